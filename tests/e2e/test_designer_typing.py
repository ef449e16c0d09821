"""Editing in the designer as a person does it from one moment to the next: a double-click on
the item selected a while ago, place and size typed in whatever order, and typed values read
back from the stored design as they were typed."""
import json

import pytest
import requests
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select
from test_designer_daily import SIZES, browser, chrome, editor_value, posted, saved, speak, url  # noqa: F401
from test_designer_layout import viewport
from test_designer_tools import geometry, opened, selection, type_geometry
from test_label_designer import console_errors

SAVED = {"en": "All changes saved", "de": "Alle Änderungen gespeichert"}
# Longer than any browser's double-click interval: the click before is a click of its own.
APART_S = 1.2


def clicks(d, x, y, *counts, touch=False):
    """Clicks (or taps) at (x, y) percent of the label, a while apart: each count 1 is a click,
    2 a double-click, 0 only the while."""
    sheet = d.find(".label-sheet")
    size = sheet.size
    dx, dy = int(size["width"] * (x / 100 - 0.5)), int(size["height"] * (y / 100 - 0.5))
    pointer = PointerInput(interaction.POINTER_TOUCH if touch else interaction.POINTER_MOUSE,
                           "finger" if touch else "mouse")
    actions = ActionBuilder(d.driver, mouse=pointer)
    actions.pointer_action.move_to(sheet, dx, dy)
    for k, count in enumerate(counts):
        if k:
            actions.pointer_action.pause(APART_S)
        for _ in range(count):
            actions.pointer_action.pointer_down().pause(0.05).pointer_up().pause(0.05)
    actions.perform()


def drawn(browser, url, design_id):
    """The designer with the design's picture drawn, so that the label stands still."""
    d = opened(browser, url, design_id)
    d.wait(lambda: "has-picture" in d.find("#stage").get_attribute("class"), "the server's picture")
    return d


def test_a_double_click_a_while_after_a_click_edits_the_item_that_click_selected(url, browser):
    design_id = posted(
        url, {"type": "box", "position": {"left": 10, "top": 10, "width": 70, "height": 70}, "form": {"name": "BOX"}},
        *({"type": "field", "position": {"left": 20, "top": 20, "width": 40, "height": 30},
           "form": {"name": name, "font": "Helvetica", "data": {"type": "static", "value": name}}}
          for name in ("MIDDLE", "TOP")))
    runs = [(language, size, False) for language in ("en", "de") for size in SIZES] + [("de", SIZES[2], True)]
    for language, (width, height), touch in runs:
        speak(browser, language)
        viewport(browser, width, height)
        d = drawn(browser, url, design_id)
        at = (language, width, touch)
        clicks(d, 30, 30, 1, 2, touch=touch)
        d.wait(lambda: editor_value(d), "the text editor")  # a tap's click may come late
        assert selection(d) == [3], at
        assert editor_value(d) == ["TOP", "TOP"], at
        browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        # Clicks at one spot a while apart still go down the stack, and a double-click then
        # edits the item they reached.
        d = drawn(browser, url, design_id)
        clicks(d, 30, 30, 1, 1, touch=touch)
        d.wait(lambda: selection(d) == [2], f"the second click picking the item below at {at}")
        clicks(d, 30, 30, 0, 2, touch=touch)
        d.wait(lambda: editor_value(d), "the text editor")
        assert selection(d) == [2] and editor_value(d) == ["MIDDLE", "MIDDLE"], at
        browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    assert console_errors(browser) == []


CAPTIONS = {"en": ("Format or Unit", "Width", "Height"), "de": ("Format oder Einheit", "Breite", "Höhe")}


def label_of(d, unit, width, height, language="en"):
    unit_caption, width_caption, height_caption = CAPTIONS[language]
    Select(d.control(unit_caption)).select_by_value(unit)
    d.type_into(width_caption, width)
    d.type_into(height_caption, height)


def read_back(url, design_id):
    """The stored design as the designer reads it."""
    answer = requests.get(url + "/designjson", params={"id": design_id}, timeout=10).json()
    return json.loads(answer) if isinstance(answer, str) else answer


@pytest.mark.parametrize("language, order", [
    ("en", "xywh"), ("de", "xywh"), ("en", "whxy"), ("de", "hxwy"),
])
def test_place_and_size_typed_in_any_order_are_kept_together(url, browser, language, order):
    """On a 90 × 60 mm label an item 54 mm wide cannot start at 62 mm; once its width of 25 mm is
    typed, it can, and it goes there, whichever was typed first."""
    speak(browser, language)
    wanted = {"x": "62", "y": "41.5", "w": "25", "h": "12.75"}
    for width, height in SIZES:
        viewport(browser, width, height)
        d = opened(browser, url)
        label_of(d, "mm", "90", "60", language)
        index = d.add("field")
        type_geometry(d, "w", "54")
        type_geometry(d, "h", "40")
        for name in order:
            type_geometry(d, name, wanted[name].replace(".", "," if language == "de" else "."))
        shown = [float(v.replace(",", ".")) for v in geometry(d)[:4]]
        assert shown == [float(wanted[n]) for n in "xywh"], (order, width)
        assert not d.find(".geometry-error").is_displayed()
        stored = read_back(url, saved_id(d, language))[index]["position"]
        got = [stored["left"] * 0.9, stored["top"] * 0.6, stored["width"] * 0.9, stored["height"] * 0.6]
        assert got == pytest.approx([float(wanted[n]) for n in "xywh"], abs=1e-6), (order, width)
    assert console_errors(browser) == []


def saved_id(d, language):
    d.find("#save").click()
    d.wait(lambda: d.find("#name-dialog").is_displayed() or d.find("#save-state").text == SAVED[language], "saved")
    if d.find("#name-dialog").is_displayed():
        d.driver.find_element("css selector", "#name-dialog button[value=keep]").click()
    d.wait(lambda: d.find("#save-state").text == SAVED[language], "saved")
    return d.driver.execute_script("return document.getElementById('editor').dataset.id")


@pytest.mark.parametrize("language, said", [("en", "Applied as 65.0 mm"), ("de", "Übernommen als 65,0 mm")])
def test_a_typed_value_that_cannot_fit_says_what_was_applied_and_the_rest_holds(url, browser, language, said):
    speak(browser, language)
    viewport(browser, 1024, 768)
    d = opened(browser, url)
    label_of(d, "mm", "90", "60", language)
    d.add("field")
    type_geometry(d, "w", "25")
    type_geometry(d, "x", "70")
    note = d.find(".geometry-error")
    assert note.is_displayed() and note.text.startswith(said), note.text
    # Wider than the label: as wide as it, from its left edge; X says nothing, W does.
    type_geometry(d, "w", "95")
    assert geometry(d)[0] in ("0.0", "0,0") and geometry(d)[2] in ("90.0", "90,0")
    assert note.is_displayed() and note.text.startswith(said.replace("65", "90")), note.text
    # Narrow again, the item goes back to the place typed for it as far as the label lets it.
    type_geometry(d, "w", "10")
    assert [float(v.replace(",", ".")) for v in geometry(d)[:3:2]] == [70, 10]
    assert not note.is_displayed()
    # A drag or a nudge is a new start: a later size keeps the place it left.
    browser.execute_script("document.querySelector('.label-box.primary').focus()")
    browser.switch_to.active_element.send_keys(Keys.ARROW_LEFT)
    type_geometry(d, "w", "40")
    assert geometry(d)[0].replace(",", ".") == "50.0" and not note.is_displayed()


@pytest.mark.parametrize("unit, size, typed", [
    ("pt", ("288", "144"), {"x": "100.4", "w": "61.7"}),
    ("mm", ("70", "40"), {"x": "30.25", "y": "7.3", "w": "12.1"}),
    ("mm", ("90", "60"), {"x": "62", "w": "25.25", "h": "3.35"}),
    ("in", ("3", "2"), {"x": "1.125", "y": "0.333", "w": "0.7"}),
])
def test_a_typed_value_reads_back_from_the_stored_design_as_typed(url, browser, unit, size, typed):
    d = opened(browser, url)
    label_of(d, unit, *size)
    index = d.add("field")
    for name, value in typed.items():
        type_geometry(d, name, value)
    position = read_back(url, saved_id(d, "en"))[index]["position"]
    span = {"x": ("left", size[0]), "y": ("top", size[1]), "w": ("width", size[0]), "h": ("height", size[1])}
    for name, value in typed.items():
        member, along = span[name]
        assert round(position[member] * float(along) / 100, 9) == float(value), (name, position)


def test_a_label_typed_in_german_at_1024_prints_each_text_where_it_was_typed(url, browser, tmp_path):
    """From an empty label to the try-out PDF in German at 1024 × 768, X, Y, W and H typed in that
    order for every item: two texts side by side print side by side, not over each other."""
    import re
    import subprocess
    speak(browser, "de")
    viewport(browser, 1024, 768)
    d = opened(browser, url)
    label_of(d, "mm", "90", "40", "de")
    placed = {"Basil": ("4", "5", "50", "12"), "Thyme": ("62", "5", "25", "12")}
    for text, values in placed.items():
        d.add("field")
        browser.switch_to.active_element.send_keys(Keys.ENTER)
        browser.switch_to.active_element.send_keys(text, Keys.ENTER)
        for name, value in zip("xywh", values):
            type_geometry(d, name, value)
        assert [float(v.replace(",", ".")) for v in geometry(d)[:4]] == [float(v) for v in values], text
        assert not d.find(".geometry-error").is_displayed()
    d.find("#try").click()
    d.wait(lambda: len(browser.window_handles) == 2, "a tab for the try-out")
    browser.switch_to.window(browser.window_handles[1])
    d.wait(lambda: "/show/" in browser.current_url, "the try-out's address")
    (tmp_path / "try.pdf").write_bytes(requests.get(browser.current_url, timeout=20).content)
    browser.close()
    browser.switch_to.window(browser.window_handles[0])
    words = subprocess.run(["pdftotext", "-bbox", str(tmp_path / "try.pdf"), "-"], capture_output=True, text=True,
                           check=True).stdout
    left = {m.group(2): float(m.group(1)) for m in re.finditer(r'<word xMin="([\d.]+)"[^>]*>(\w+)</word>', words)}
    mm = 72 / 25.4
    assert left["Basil"] == pytest.approx(4 * mm, abs=2 * mm), words
    assert left["Thyme"] == pytest.approx(62 * mm, abs=2 * mm), words
    assert console_errors(browser) == []
