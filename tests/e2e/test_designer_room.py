"""Room for the label in a laptop's window: at 1024 × 768 the label at Fit is large enough to
work on, no name tag hides its text, nothing of the page's titles and notes is cut, and every
setting of a bound field's Data tab is in view, in English and in German."""
import json

import pytest
import requests
from selenium.webdriver.common.keys import Keys
from conftest import shoot
from test_designer_daily import SIZES, browser, chrome, posted, speak, url  # noqa: F401
from test_designer_layout import viewport
from test_designer_tools import click_at, opened
from test_label_designer import console_errors

DATA = {"en": "Data", "de": "Daten"}

# The settings of the panel's open page that are shown, and those of them wholly in view.
SETTINGS_IN_VIEW = """
const panel = document.getElementById('properties').getBoundingClientRect();
const shown = [...document.querySelectorAll('#properties .panel-field')].filter((f) => f.getClientRects().length);
const out = shown.filter((f) => { const r = f.getBoundingClientRect(); return r.top < panel.top || r.bottom > panel.bottom; });
return [shown.length, out.map((f) => f.textContent.trim().slice(0, 30))]"""

# Texts of the page cut short with an ellipsis. (The stepper's English caption, "Record of the
# data file", is cut where room is short, and read whole on pointing.)
CUT = """
const ids = ['design-name', 'save-state', 'picture-state', 'readout', 'properties-title'];
if (document.documentElement.lang === 'de') ids.push('record-step-title');
return ids.map((id) => document.getElementById(id))
  .filter((e) => e.getClientRects().length && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1))
  .map((e) => e.id)"""

# Name tags that show over the server's picture of an item that prints something.
TAGS_SHOWN = """
return [...document.querySelectorAll('.label-box:not(.is-blank) .label-box-name')]
  .filter((t) => getComputedStyle(t).opacity !== '0' && t.getClientRects().length).map((t) => t.textContent)"""

# The label's place and size each time the note on the picture changes.
SHEET_PER_NOTE = """
const sheet = () => JSON.stringify(document.querySelector('.label-sheet').getBoundingClientRect());
window.sheetPerNote = [sheet()];
new MutationObserver(() => window.sheetPerNote.push(sheet()))
  .observe(document.getElementById('picture-state'), {childList: true, characterData: true, subtree: true});"""
READY = {"en": "The picture shows the label as it prints.", "de": "Das Bild zeigt das Etikett, wie es gedruckt wird."}


def opened_with_data(driver, base, design_id, tmp_path, language, size):
    """The design opened in a window of the size, with a data file, so that the record stepper
    takes its room, and the server's picture drawn."""
    viewport(driver, *size)
    d = opened(driver, base, design_id)
    d.tab(DATA[language])
    csv = tmp_path / f"shipments-{size[0]}.csv"
    csv.write_text("sku,title,city\n4000417025005,Basil,Bonn\n4006381333931,Thyme,Köln\n")
    d.upload("label_data", csv)
    d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
    d.wait(lambda: "has-picture" in d.find("#stage").get_attribute("class"), "the server's picture")
    return d


@pytest.mark.parametrize("language", ["en", "de"])
def test_the_label_and_a_fields_data_have_room_at_every_size(url, browser, tmp_path, language):
    design_id = posted(
        url, {"type": "field", "position": {"left": 5, "top": 10, "width": 60, "height": 20},
              "form": {"name": "Title", "font": "Helvetica", "data": {"type": "dynamic", "xPath": "title",
                                                                       "sample": "Basil"}}},
        {"type": "field", "position": {"left": 5, "top": 32, "width": 40, "height": 20},
         "form": {"name": "City", "font": "Helvetica", "data": {"type": "static", "value": "Bonn"}}},
        {"type": "box", "position": {"left": 70, "top": 60, "width": 20, "height": 20}, "form": {"name": "Frame"}})
    speak(browser, language)
    for width, height in SIZES:
        d = opened_with_data(browser, url, design_id, tmp_path, language, (width, height))
        click_at(d, 20, 20)
        d.tab(DATA[language])
        at = (width, language)
        sheet = d.find(".label-sheet").size
        if width == 1024:
            assert sheet["width"] >= 480, at
            shoot(browser, f"designer-room-1024-{language}")
        count, out = browser.execute_script(SETTINGS_IN_VIEW)
        assert count >= 10 and out == [], at
        assert browser.execute_script(CUT) == [], at
        # The selected item and the one under the pointer keep their text in sight.
        assert browser.execute_script(TAGS_SHOWN) == [], at
        assert d.find(".label-box.primary").get_attribute("aria-label").startswith("Title")
        # The whole label, the record stepper and the typed place are in the window.
        for css in (".label-sheet", "#record-step", "#geometry-x", "#geometry-turn", "#picture-state"):
            r = browser.execute_script("return arguments[0].getBoundingClientRect().toJSON()", d.find(css))
            assert r["top"] >= 0 and r["bottom"] <= height and r["right"] <= width, (css, at)
        # The label stays where it is while its picture is drawn anew: a press aimed at a handle
        # lands on it whatever the note under the label says.
        click_at(d, 80, 70)
        browser.execute_script(SHEET_PER_NOTE)
        browser.execute_script("document.querySelector('.label-box.primary').focus()")
        browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
        d.wait(lambda: len(browser.execute_script("return window.sheetPerNote")) >= 2
               and "has-picture" in d.find("#stage").get_attribute("class")
               and d.find("#picture-state").text == READY[language], "the picture drawn anew")
        assert len(set(browser.execute_script("return window.sheetPerNote"))) == 1, at
    assert console_errors(browser) == []


@pytest.mark.parametrize("language", ["en", "de"])
def test_a_shelf_label_of_any_common_shape_is_large_at_fit_at_1024(url, browser, language):
    """The stage keeps only the rulers' room around the label: a label as high as the stage
    allows is as large as a wide one."""
    speak(browser, language)
    viewport(browser, 1024, 768)
    for width, height in (("100", "50"), ("90", "60"), ("60", "90")):
        design_id = requests.post(url + "/design", timeout=10, data=json.dumps([{"type": "#Label", "form": {
            "name": "Shelf label", "label_page_format": "mm", "label_page_width": width, "label_page_height": height}}])).text
        d = opened(browser, url, design_id)
        d.wait(lambda: "has-picture" in d.find("#stage").get_attribute("class"), "the server's picture")
        sheet = browser.execute_script("return document.querySelector('.label-sheet').getBoundingClientRect().toJSON()")
        stage = browser.execute_script("return document.getElementById('stage').getBoundingClientRect().toJSON()")
        # As wide as 480 pixels, or as high as the stage less the ruler along the top.
        assert sheet["width"] >= 480 or sheet["height"] >= stage["height"] - 30, (width, height, sheet, stage)
        assert stage["top"] < sheet["top"] and sheet["bottom"] < stage["bottom"], (width, height)
        if width == "90":
            assert sheet["width"] >= 480, (language, sheet)
    assert console_errors(browser) == []


@pytest.mark.parametrize("language", ["en", "de"])
def test_the_keys_dialog_shows_its_heading_and_its_button_in_any_window(url, browser, language):
    """The list of keys is longer than a laptop's window is high: it scrolls under its heading."""
    speak(browser, language)
    for width, height in SIZES + [(1024, 625)]:
        viewport(browser, width, height)
        d = opened(browser, url)
        d.find("#keys").click()
        dialog = d.find("#keys-dialog")
        d.wait(lambda: dialog.is_displayed(), "the keys")
        for css in ("#keys-title", "#keys-dialog > form > button"):
            r = browser.execute_script("return arguments[0].getBoundingClientRect().toJSON()", d.find(css))
            assert 0 <= r["top"] and r["bottom"] <= height, (css, width, height)
        # Every key is reached by scrolling the list.
        last = d.find(".keys-table tr:last-child")
        browser.execute_script("arguments[0].scrollIntoView()", last)
        r = browser.execute_script("return arguments[0].getBoundingClientRect().toJSON()", last)
        assert r["bottom"] <= height, (width, height)
        d.find("#keys-dialog > form > button").click()
        assert not dialog.is_displayed()


# Every control of the panel's open page that is shown, with those not wholly inside both the
# panel's box and the window as it stands, unscrolled.
CONTROLS_OUT = """
const box = document.getElementById('properties');
const panel = box.getBoundingClientRect();
const shown = [...box.querySelectorAll('.panel-page:not([hidden]) :is(input, select, textarea, button)')]
  .filter((c) => c.checkVisibility({visibilityProperty: true}));
const out = shown.filter((c) => {
  const r = c.getBoundingClientRect();
  return r.top < Math.max(panel.top, 0) - 0.5 || r.bottom > Math.min(panel.bottom, innerHeight) + 0.5
    || r.left < panel.left - 0.5 || r.right > Math.min(panel.right, innerWidth) + 0.5;
});
const name = (c) => (c.closest('.panel-field')?.querySelector('label, .panel-label')?.textContent || c.id || c.name || '').trim();
return [box.scrollTop, shown.length, out.map(name)]"""

BOUND = {"type": "dynamic", "xPath": "title", "sample": "Basil"}
KINDS = {
    "text": {"type": "field", "form": {"font": "Helvetica", "data": BOUND}},
    "price": {"type": "price", "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "price", "sample": "2.49"}}},
    "multi-line": {"type": "multi", "form": {"font": "Helvetica", "justify": "LEFT", "align": "NW", "data": BOUND}},
    "barcode": {"type": "bar", "form": {"barcodeType": "EAN-13", "data": {"type": "dynamic", "xPath": "sku", "sample": "4000417025005"}}},
}
# The names the palette gives, the longest the title and the readout are asked to hold.
NAMES = {"en": "Multi-line field 1", "de": "Mehrzeiliges Feld 1"}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("language", ["en", "de"])
def test_every_setting_of_a_fields_data_is_in_view_without_scrolling(url, browser, tmp_path, language, kind):
    command = dict(KINDS[kind], position={"left": 5, "top": 10, "width": 60, "height": 40})
    command["form"] = dict(command["form"], name=NAMES[language])
    design_id = posted(url, command)
    speak(browser, language)
    for width, height in SIZES:
        d = opened_with_data(browser, url, design_id, tmp_path, language, (width, height))
        click_at(d, 30, 30)
        d.wait(lambda: d.find(".label-box.primary").is_displayed(), "the field selected")
        d.tab(DATA[language])
        at = (kind, width, language)
        if width == 1024:
            shoot(browser, f"designer-room-data-{kind}-{language}")
        scrolled, count, out = browser.execute_script(CONTROLS_OUT)
        assert scrolled == 0 and count >= 3 and out == [], at
        assert browser.execute_script(CUT) == [], at
        # Nothing of the page itself is scrolled to reach them.
        assert browser.execute_script("return document.scrollingElement.scrollTop") == 0, at
    assert console_errors(browser) == []
