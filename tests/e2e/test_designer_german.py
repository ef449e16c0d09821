"""The designer in German throughout: every text of its page and of each kind's settings, new
stored texts and the reasons why a label cannot be drawn."""
import json

import pytest
import requests
from test_designer_daily import SIZES, browser, chrome, posted, speak, url  # noqa: F401
from test_designer_layout import viewport
from test_designer_tools import opened

# Every text that the designer's page shows in words (captions, tabs, buttons, choices, hints,
# titles), with each tab of the label settings and of one item of every kind opened in turn.
PAGE_TEXTS = """
const out = new Set();
const add = (t) => { t = String(t || '').replace(/\\s+/g, ' ').trim(); if (/\\p{L}{2}/u.test(t)) out.add(t); };
const root = document.querySelector('main') || document.body;
for (const e of root.querySelectorAll('label, button, [role=tab], h1, h2, h3, legend, summary, th, td, option, .panel-hint, p, span'))
  if (!e.closest('#commands, .label-boxes, #design-name') && ![...e.children].some((c) => c.textContent.trim()) &&
      !(e.tagName === 'OPTION' && e.textContent.trim() === e.value))  // a name shown as itself
    add(e.textContent);
for (const e of root.querySelectorAll('[title], [aria-label], [placeholder]'))
  for (const a of ['title', 'aria-label', 'placeholder']) add(e.getAttribute(a));
return [...out];
"""


def texts_of_every_page(d):
    """The designer's texts with the label settings and an item of each kind shown, each tab."""
    browser = d.driver
    seen = set()

    def every_tab():
        for k in range(len(browser.find_elements("css selector", "#properties [role=tab]"))):
            browser.find_elements("css selector", "#properties [role=tab]")[k].click()
            seen.update(browser.execute_script(PAGE_TEXTS))
    every_tab()
    kinds = browser.execute_script("return [...document.querySelectorAll('#palette [data-kind]')].map((b) => b.dataset.kind)")
    for kind in kinds:
        d.add(kind)
        every_tab()
    return seen


# What a German page shows as the English one does: names of things, which no language
# translates, and the words that German shares with English.
SAME_IN_GERMAN = {"Container", "Container 1", "XPath", "mm"}


def test_every_text_of_the_designer_is_german_but_names(url, browser):
    found = {}
    for language in ("en", "de"):
        speak(browser, language)
        viewport(browser, 1024, 768)
        found[language] = texts_of_every_page(opened(browser, url))
    assert found["de"] & found["en"] == SAME_IN_GERMAN
    assert {"Pixel waagerecht", "Aufrecht ⇒"} <= found["de"]


CITY = {"type": "field", "position": {"left": 10, "top": 10, "width": 50, "height": 20},
        "form": {"name": "City", "font": "Helvetica", "align": "C", "data": {"type": "static", "value": "Bonn"}}}
CODE = {"type": "bar", "position": {"left": 10, "top": 10, "width": 60, "height": 30},
        "form": {"name": "Code", "barcodeType": "EAN 13", "data": {"type": "static", "value": "4000417025005"}}}
RED = {"type": "field", "position": {"left": 10, "top": 10, "width": 50, "height": 20},
       "form": {"name": "Red", "font": "Helvetica", "color": "zz", "data": {"type": "static", "value": "Bonn"}}}


@pytest.mark.parametrize("language, command, said", [
    ("en", CITY, "In “City”: Alignment (align): no alignment \"C\""),
    ("de", CITY, "In „City“: Ausrichtung (align): keine Ausrichtung „C“"),
    ("de", CODE, "In „Code“: Typ (barcodeType): keine Barcodeart „EAN 13“"),
    ("de", RED, "In „Red“: „zz“ ist keine Farbe aus sechs Hexadezimalziffern"),
])
def test_a_label_that_cannot_be_drawn_says_why_in_the_pages_language(url, browser, language, command, said):
    design_id = posted(url, command)
    speak(browser, language)
    for width, height in SIZES:
        viewport(browser, width, height)
        d = opened(browser, url, design_id)
        reason = d.find("#label-fault-reason")
        d.wait(lambda: reason.text, "the reason")
        assert reason.text == said, width
