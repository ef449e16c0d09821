"""The designer's daily work in Chromium, driven by mouse, keys and touch at the window sizes of a
desktop, a laptop and a tablet: zoom that keeps the whole label in reach, typed values stored as
typed, naming on the first save, text edited on the label, stacking order, resizing several
items at once, pictures placed at their shape and the snap switch."""
import json

import pytest
from conftest import chromium, shoot
import requests
from test_designer_layout import viewport
from test_designer_tools import boxes, chord, click_at, drag, geometry, opened, selection, type_geometry
from test_label_designer import console_errors, design, serve, stored

SIZES = [(1440, 900), (1024, 768), (820, 1180)]


@pytest.fixture
def url(start_server, site):  # noqa: F811
    return serve(start_server)


@pytest.fixture(scope="module")
def chrome(tmp_path_factory):
    driver = chromium(tmp_path_factory.mktemp("daily") / "profile", size="1440,900", wait=2)
    driver.execute_cdp_cmd("Network.enable", {})
    yield driver
    driver.quit()


@pytest.fixture
def browser(chrome):
    """The file's one browser, in English at 1440 x 900 unless a test says otherwise."""
    speak(chrome, "en")
    viewport(chrome, 1440, 900)
    yield chrome
    chrome.get("about:blank")


def speak(driver, language):
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": language}})


def posted(url, *commands, name="Shelf label"):
    return requests.post(url + "/design", data=json.dumps(design(*commands, name=name)), timeout=10).text


def saved(d, workdir, ready="All changes saved"):
    d.find("#save").click()
    d.wait(lambda: d.find("#save-state").text == ready, "saved")
    return stored(workdir, d.driver.execute_script("return document.getElementById('editor').dataset.id"))[0]


def rect(driver, css):
    return driver.execute_script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}", css)


def test_every_part_of_a_zoomed_label_scrolls_into_view(url, browser):
    from selenium.webdriver.support.ui import Select
    design_id = posted(url, {"type": "field", "position": {"left": 5, "top": 10, "width": 30, "height": 20},
                             "form": {"name": "Edge"}})
    for language, (width, height) in [("en", s) for s in SIZES] + [("de", (820, 1180))]:
        speak(browser, language)
        viewport(browser, width, height)
        d = opened(browser, url, design_id)
        for zoom in ("1.5", "2", "3"):
            Select(d.find("#zoom")).select_by_value(zoom)
            browser.execute_script("const s = document.getElementById('stage'); s.scrollLeft = 0; s.scrollTop = 0")
            stage, sheet, ruler = rect(browser, "#stage"), rect(browser, ".label-sheet"), rect(browser, ".ruler-down")
            at = f"{zoom} at {width} in {language}"
            assert sheet["left"] >= stage["left"] and sheet["top"] >= stage["top"], at
            assert ruler["left"] >= stage["left"] - 1, at
            if (zoom, width, language) == ("3", 1024, "en"):
                shoot(browser, "designer-zoom-300-scrolled-left")
            browser.execute_script("const s = document.getElementById('stage'); s.scrollLeft = s.scrollTop = 1e6")
            stage, sheet = rect(browser, "#stage"), rect(browser, ".label-sheet")
            assert sheet["right"] <= stage["right"] and sheet["bottom"] <= stage["bottom"], at
        Select(d.find("#zoom")).select_by_value("fit")
        stage, sheet = rect(browser, "#stage"), rect(browser, ".label-sheet")
        assert stage["left"] < sheet["left"] < sheet["right"] < stage["right"]
        assert stage["top"] < sheet["top"] < sheet["bottom"] < stage["bottom"]
    assert console_errors(browser) == []


@pytest.mark.parametrize("unit, size, typed, shown", [
    ("mm", ("100", "50"), "30.25", "30.25"),
    ("in", ("4", "2"), "1.125", "1.125"),
    ("pt", ("288", "144"), "100.4", "100.4"),
])
def test_a_typed_value_is_stored_as_typed_in_one_step(url, browser, workdir, unit, size, typed, shown):
    from selenium.webdriver.support.ui import Select
    d = opened(browser, url)
    Select(d.control("Format or Unit")).select_by_value(unit)
    d.type_into("Width", size[0])
    d.type_into("Height", size[1])
    index = d.add("field")
    before = boxes(d)[index]
    # Enter applies; a click on Y then leaves the input, which must not apply its display.
    type_geometry(d, "w", typed)
    d.find("#geometry-y").click()
    assert geometry(d)[2] == shown
    expected = float(typed) * 100 / float(size[0])
    assert boxes(d)[index][2] == pytest.approx(expected, abs=1e-3)
    # One typed value is one step back.
    d.find("#undo").click()
    assert boxes(d)[index] == pytest.approx(before)
    d.find("#redo").click()
    stored_box = saved(d, workdir)[index]["position"]
    assert stored_box["width"] == pytest.approx(expected, abs=1e-3)



@pytest.mark.parametrize("language, said", [("en", "Applied as 60.0 mm"), ("de", "Übernommen als 60,0 mm")])
def test_a_typed_place_that_the_label_stops_short_shows_what_was_applied(url, browser, workdir, language, said):
    """A field 40 mm wide cannot start at 68 mm on a label of 100 mm: the input says at once
    where it went, not only once it is left."""
    speak(browser, language)
    design_id = posted(url, {"type": "field", "position": {"left": 5, "top": 10, "width": 40, "height": 20},
                             "form": {"name": "Wide", "data": {"type": "static", "value": "Basil"}}})
    d = opened(browser, url, design_id)
    click_at(d, 20, 20)
    type_geometry(d, "x", "68")
    assert d.find("#geometry-x").get_attribute("value") == said.split()[-2]
    note = d.find(".geometry-error")
    assert note.is_displayed() and note.text.startswith(said), note.text
    # A value that fits is kept as typed and says nothing.
    type_geometry(d, "x", "12.25")
    assert d.find("#geometry-x").get_attribute("value") == "12.25"
    assert not note.is_displayed()
    assert saved(d, workdir, "All changes saved" if language == "en" else "Alle Änderungen gespeichert")[1][
        "position"]["left"] == pytest.approx(12.25)



def test_the_record_stepper_speaks_german_whole_on_one_row(url, browser, tmp_path):
    speak(browser, "de")
    for width, height in SIZES[1:]:
        # A file of its own each time: a name uploaded again is asked about.
        csv = tmp_path / f"herbs-{width}.csv"
        csv.write_text("sku,title\n4000417025005,Basil\n4006381333931,Thyme\n")
        viewport(browser, width, height)
        d = opened(browser, url)
        d.tab("Daten")
        d.upload("label_data", csv)
        d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
        caption = d.find("#record-step-title")
        assert caption.text == "Datensatz"
        assert browser.execute_script("return arguments[0].scrollWidth <= arguments[0].clientWidth", caption), width
        assert d.find("#record-step").size["height"] < 50, width


def double_click_at(d, x, y, touch=False):
    """A double-click (or a double tap) at (x, y) percent of the label, once its items are shown.

    The mouse's two clicks go to the browser as the system sends them, the second with a click
    count of two: a double-click of WebDriver's actions is counted by the time between its clicks,
    which a loaded machine can stretch into two single clicks."""
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.common.actions.pointer_input import PointerInput
    from selenium.webdriver.common.actions import interaction
    d.wait(lambda: d.driver.execute_script("return document.querySelectorAll('.label-sheet .label-box').length"),
           "the label's items")
    sheet = d.find(".label-sheet")
    if not touch:
        left, top, width, height = d.driver.execute_script(
            "const r = document.querySelector('.label-sheet').getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height]")
        at = {"x": left + width * x / 100, "y": top + height * y / 100}
        d.driver.execute_cdp_cmd("Input.dispatchMouseEvent", {"type": "mouseMoved", **at})
        for count in (1, 2):
            for kind in ("mousePressed", "mouseReleased"):
                d.driver.execute_cdp_cmd("Input.dispatchMouseEvent", {
                    "type": kind, **at, "button": "left", "buttons": 1 if kind == "mousePressed" else 0,
                    "clickCount": count})
        return
    size = sheet.size
    dx, dy = size["width"] * (x / 100 - 0.5), size["height"] * (y / 100 - 0.5)
    finger = PointerInput(interaction.POINTER_TOUCH, "finger")
    actions = ActionBuilder(d.driver, mouse=finger)
    actions.pointer_action.move_to(sheet, int(dx), int(dy))
    for _ in range(2):
        actions.pointer_action.pointer_down().pause(0.05).pointer_up().pause(0.05)
    actions.perform()


def editor_value(d):
    return d.driver.execute_script(
        "const e = document.activeElement; return e.classList.contains('inplace-editor') ?"
        " [e.value, e.value.slice(e.selectionStart, e.selectionEnd)] : null")


def test_a_double_click_keeps_the_item_and_edits_its_text_where_it_stands(url, browser, workdir):
    from selenium.webdriver.common.keys import Keys
    design_id = posted(
        url, {"type": "box", "position": {"left": 10, "top": 10, "width": 60, "height": 60}, "form": {"name": "Under"}},
        {"type": "field", "position": {"left": 20, "top": 20, "width": 30, "height": 30},
         "form": {"name": "Over", "font": "Helvetica", "data": {"type": "static", "value": "Basil"}}})
    for language, (width, height), touch in [("en", (1440, 900), False), ("de", (1024, 768), False),
                                             ("en", (820, 1180), True)]:
        speak(browser, language)
        viewport(browser, width, height)
        d = opened(browser, url, design_id)
        double_click_at(d, 30, 30, touch)
        assert selection(d) == [2], (language, width)
        assert editor_value(d) == ["Basil", "Basil"], (language, width)
        if touch:
            shoot(browser, "designer-text-edited-in-place")
        # Escape cancels: nothing changes and nothing is there to undo.
        browser.switch_to.active_element.send_keys("Thyme", Keys.ESCAPE)
        assert editor_value(d) is None and not d.find("#undo").is_enabled()

    # Enter applies, in one step of the history.
    double_click_at(d, 30, 30)
    browser.switch_to.active_element.send_keys(Keys.CONTROL, "a")
    browser.switch_to.active_element.send_keys("Thyme", Keys.ENTER)
    assert selection(d) == [2] and editor_value(d) is None
    d.tab("Data")
    assert d.control("Value to print").get_attribute("value") == "Thyme"
    d.find("#undo").click()
    assert d.control("Value to print").get_attribute("value") == "Basil" and not d.find("#undo").is_enabled()
    # From the keyboard: Enter on the item edits it, and leaving the input applies as well.
    browser.execute_script("document.querySelector('.label-box[data-index=\"2\"]').focus()")
    browser.switch_to.active_element.send_keys(Keys.ENTER)
    browser.switch_to.active_element.send_keys("Sage", Keys.TAB)
    assert editor_value(d) is None
    assert saved(d, workdir)[2]["form"]["data"]["value"] == "Sage"
    assert console_errors(browser) == []


def test_a_text_edited_on_the_label_applies_on_a_click_elsewhere_and_on_save(url, browser, workdir):
    from selenium.webdriver.common.keys import Keys
    design_id = posted(url, {"type": "field", "position": {"left": 10, "top": 10, "width": 40, "height": 30},
                             "form": {"name": "Herb", "font": "Helvetica", "data": {"type": "static", "value": "Basil"}}})
    d = opened(browser, url, design_id)
    double_click_at(d, 30, 25)
    browser.switch_to.active_element.send_keys("Thyme")
    # A click on an empty spot of the label leaves the text, which applies it.
    click_at(d, 80, 80)
    assert editor_value(d) is None and selection(d) == []
    click_at(d, 30, 25)
    d.tab("Data")
    assert d.control("Value to print").get_attribute("value") == "Thyme"
    # Ctrl+S while typing applies the text and saves it.
    double_click_at(d, 30, 25)
    browser.switch_to.active_element.send_keys("Sage")
    chord(browser, "s", "ctrl")
    d.wait(lambda: d.find("#save-state").text == "All changes saved", "saved")
    saved_id = browser.execute_script("return document.getElementById('editor').dataset.id")
    assert stored(workdir, saved_id)[0][1]["form"]["data"]["value"] == "Sage"
    d.find("#undo").click()
    assert d.control("Value to print").get_attribute("value") == "Thyme"


def test_a_double_click_on_a_text_from_the_data_file_goes_to_its_data_path(url, browser, workdir, tmp_path):
    """With no data file the picture prints a bound text's sample, which is edited on the label;
    once it shows a record, the record's value prints, and the caret goes to the data path."""
    from selenium.webdriver.common.keys import Keys
    csv = tmp_path / "herbs.csv"
    csv.write_text("sku,title\n4000417025005,Basil\n4006381333931,Thyme\n")
    viewport(browser, 1024, 768)
    d = opened(browser, url)
    index = d.add("field")
    d.tab("Data")
    d.control("From the data").click()
    d.type_into("Data path", "title")
    double_click_at(d, 20, 10)
    assert editor_value(d) == ["", ""]
    browser.switch_to.active_element.send_keys("Sage", Keys.ENTER)
    d.tab("Data")
    assert d.control("Sample").get_attribute("value") == "Sage"

    d.find("#commands li").click()  # the label settings
    d.tab("Data")
    d.upload("label_data", csv)
    d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
    double_click_at(d, 20, 10)
    path = d.control("Data path")
    assert editor_value(d) is None and selection(d) == [index]
    assert browser.switch_to.active_element == path
    assert browser.execute_script("const e = arguments[0]; return e.value.slice(e.selectionStart, e.selectionEnd)",
                                  path) == "title"
    path.send_keys("sku", Keys.TAB)
    assert saved(d, workdir, "All changes saved")[index]["form"]["data"]["xPath"] == "sku"


def test_a_new_field_shows_its_name_until_it_has_a_value(url, browser):
    from selenium.webdriver.common.keys import Keys
    d = opened(browser, url)
    index = d.add("field")
    d.wait(lambda: "has-picture" in d.find("#stage").get_attribute("class"), "the server's picture")
    box = d.find(f'.label-box[data-index="{index}"]')
    name = box.find_element("css selector", ".label-box-name")
    assert "is-blank" in box.get_attribute("class") and name.is_displayed() and name.text
    shoot(browser, "designer-new-field-blank")
    browser.switch_to.active_element.send_keys(Keys.ENTER)
    browser.switch_to.active_element.send_keys("Basil", Keys.ENTER)
    assert "is-blank" not in box.get_attribute("class")


@pytest.mark.parametrize("language, text, proposed, heading", [
    ("en", "Basil", "Basil", "Herbs"),
    ("de", None, "Unbenannt", "Kräuter"),
])
def test_the_first_save_asks_for_a_name_proposed_from_the_content(url, browser, workdir, language, text, proposed,
                                                                  heading):
    from selenium.webdriver.common.keys import Keys
    speak(browser, language)
    viewport(browser, 1024, 768)
    d = opened(browser, url)
    if text:
        d.add("field")
        browser.switch_to.active_element.send_keys(Keys.ENTER)
        browser.switch_to.active_element.send_keys(text, Keys.ENTER)
    d.find("#save").click()
    # Saved at once under the proposal, which the question offers, selected, to be changed.
    dialog = d.find("#name-dialog")
    d.wait(lambda: dialog.is_displayed(), "the question for the name")
    design_id = browser.execute_script("return document.getElementById('editor').dataset.id")
    assert stored(workdir, design_id)[0][0]["form"]["name"] == proposed
    assert browser.execute_script("const e = document.activeElement; return e.value.slice(e.selectionStart, e.selectionEnd)") \
        == proposed
    assert d.find("#design-name").text == proposed
    shoot(browser, f"designer-first-save-{language}")
    browser.switch_to.active_element.send_keys(heading, Keys.ENTER)
    d.wait(lambda: stored(workdir, design_id)[0][0]["form"]["name"] == heading, "the name given, saved")
    assert not dialog.is_displayed() and d.find("#design-name").text == heading
    # A design once saved is not asked for again.
    d.find("#save").click()
    d.wait(lambda: d.find("#outcome").text in ("Saved.", "Gespeichert."), "saved again")
    assert not dialog.is_displayed()
    assert console_errors(browser) == []


def names_in_order(d):
    return d.driver.execute_script(
        "return [...document.querySelectorAll('#commands .command-name > span:first-of-type')].map((s) => s.textContent)")


def test_the_order_changes_by_buttons_and_keys_one_step_each(url, browser, workdir):
    items = [{"type": "box", "position": {"left": 10 + 10 * i, "top": 10 + 10 * i, "width": 30, "height": 30},
              "form": {"name": name}} for i, name in enumerate("ABCD")]
    design_id = posted(url, *items)
    for language, (width, height) in [("en", (1440, 900)), ("de", (1024, 768)), ("en", (820, 1180))]:
        speak(browser, language)
        viewport(browser, width, height)
        d = opened(browser, url, design_id)
        assert names_in_order(d)[1:] == list("ABCD")
        click_at(d, 12, 12)  # A alone
        steps = [("button", "order-front", "BCDA"), ("key", ("[", "ctrl"), "BCAD"),
                 ("key", ("]", "ctrl"), "BCDA"), ("key", ("[", "ctrl", "shift"), "ABCD")]
        for how, what, order in steps:
            if how == "button":
                d.find(f"#{what}").click()
            else:
                chord(browser, *what)
            assert names_in_order(d)[1:] == list(order), (language, width, what)
            assert d.find(".label-box.primary .label-box-name").get_attribute("textContent") == "A"
        # Each change is one step back.
        d.find("#undo").click()
        assert names_in_order(d)[1:] == list("BCDA")
        d.find("#redo").click()
        assert names_in_order(d)[1:] == list("ABCD")
    # Two selected travel together and keep their order.
    click_at(d, 12, 12)
    click_at(d, 32, 32, "shift")  # A and C
    d.find("#order-front").click()
    assert names_in_order(d)[1:] == list("BDAC")
    assert d.find("#order-front").get_attribute("title") == "Bring to front (Ctrl+Shift+])"
    shoot(browser, "designer-order-front")
    assert [e["form"]["name"] for e in saved(d, workdir)[1:]] == list("BDAC")


# The settings of the panel's open page wholly in view, and how many it has.
IN_VIEW = """
const panel = document.getElementById('properties').getBoundingClientRect();
const shown = [...document.querySelectorAll('#properties .panel-field')].filter((f) => f.getClientRects().length);
return [shown.filter((f) => {
  const r = f.getBoundingClientRect();
  return r.top >= panel.top && r.bottom <= panel.bottom;
}).length, shown.length]"""


def test_the_order_keys_work_where_a_bracket_takes_altgr(url, browser):
    """On a German keyboard ] and [ are AltGr+9 and 8, which some systems report with Ctrl and Alt."""
    design_id = posted(url, *({"type": "box", "position": {"left": 10 + 30 * k, "top": 10, "width": 20, "height": 20},
                               "form": {"name": n}} for k, n in enumerate("AB")))
    speak(browser, "de")
    d = opened(browser, url, design_id)
    click_at(d, 20, 20)
    chord(browser, "]", "ctrl", "alt")
    assert names_in_order(d)[1:] == ["B", "A"]
    chord(browser, "[", "ctrl", "alt")
    assert names_in_order(d)[1:] == ["A", "B"]
    # Alt with any other key is left alone: Ctrl+Alt+A selects nothing more.
    chord(browser, "a", "ctrl", "alt")
    assert selection(d) == [1]


def enough_in_view(driver):
    seen, settings = driver.execute_script(IN_VIEW)
    return seen >= min(8, settings), (seen, settings)


@pytest.mark.parametrize("language", ["en", "de"])
def test_eight_settings_are_in_view_and_a_hint_shows_on_focus(url, browser, language):
    from selenium.webdriver.common.action_chains import ActionChains
    design_id = posted(url, {"type": "field", "position": {"left": 10, "top": 10, "width": 50, "height": 20},
                             "form": {"name": "Title", "font": "Helvetica",
                                      "data": {"type": "dynamic", "xPath": "title", "sample": "Basil"}}})
    speak(browser, language)
    viewport(browser, 1024, 768)
    d = opened(browser, url, design_id)
    ok, seen = enough_in_view(browser)
    assert ok, f"label settings: {seen}"
    click_at(d, 20, 20)
    d.tab({"en": "Data", "de": "Daten"}[language])
    ok, seen = enough_in_view(browser)
    shoot(browser, f"zz-{language}")
    assert ok, f"the field's data: {seen}"
    # A hint is hidden until its control is pointed at or focused, and said to a screen reader.
    field = d.find("#properties .panel-field:has(> .panel-hint)")
    hint = field.find_element("css selector", ".panel-hint")
    control = field.find_element("css selector", "input, select, textarea")
    assert not hint.is_displayed() or hint.size["height"] <= 1
    assert hint.get_attribute("id") in control.get_attribute("aria-describedby")
    control.click()
    assert hint.size["height"] > 10 and hint.text
    shoot(browser, f"designer-data-tab-1024-{language}")
    ActionChains(browser).move_to_element(d.find("#design-name")).perform()
    d.find("#design-name").click()
    assert hint.size["height"] <= 1


def test_a_picture_placed_into_a_new_picture_item_keeps_its_shape(url, browser, workdir, tmp_path):
    from conftest import png_image
    wide = tmp_path / "wide.png"
    wide.write_bytes(png_image(200, 100, lambda x, y: b"\x40"))
    for language, (width, height) in [("en", (1440, 900)), ("de", (820, 1180))]:
        speak(browser, language)
        viewport(browser, width, height)
        d = opened(browser, url)
        index = d.add("bitmap")
        assert boxes(d)[index][2:] == pytest.approx([25, 30])  # 25 x 15 mm
        d.tab({"en": "Data", "de": "Daten"}[language])
        d.upload("bitmap", wide)
        # 25 mm wide, so 12.5 mm high: a quarter of the label's 50 mm.
        d.wait(lambda: boxes(d)[index][3] == pytest.approx(25), "the box takes the picture's shape")
        assert boxes(d)[index][2] == pytest.approx(25)
    shoot(browser, "designer-picture-placed-820-de")
    code = saved(d, workdir, ready="Alle Änderungen gespeichert")
    assert code[index]["position"]["height"] == pytest.approx(25) and code[index]["form"]["bitmap"]["value"]
    # Placing the picture and its shape are one step back.
    browser.find_element("css selector", "#name-dialog button[value=keep]").click()
    d.find("#undo").click()
    assert boxes(d)[index][2:] == pytest.approx([25, 30])


def test_snapping_switches_off_apart_from_the_grid_and_an_inch_label_nudges_in_inches(url, browser, workdir):
    from selenium.webdriver.common.keys import Keys
    design_id = posted(
        url, {"type": "box", "position": {"left": 10, "top": 10, "width": 30.25, "height": 30}, "form": {"name": "A"}},
        {"type": "box", "position": {"left": 60, "top": 60, "width": 20, "height": 20}, "form": {"name": "B"}})
    speak(browser, "de")
    viewport(browser, 1024, 768)
    d = opened(browser, url, design_id)
    assert d.find("#snap").is_selected()
    d.find("#snap").click()
    d.find("#grid-show").click()
    # Kept in this browser: a new page has the grid shown and snapping off.
    d = opened(browser, url, design_id)
    assert not d.find("#snap").is_selected() and d.find("#grid-show").is_selected()
    assert d.find(".label-grid").is_displayed()
    sheet = d.find(".label-sheet").size
    # A few pixels right of A's right edge (40.25 %) and off the grid's lines: it stays there.
    drag(browser, d.find(".label-box[data-index='2']"), -(60 - 40.6) * sheet["width"] / 100, 0)
    assert not d.find(".guide-x").is_displayed()
    assert boxes(d)[2][0] == pytest.approx(40.6, abs=0.8) and boxes(d)[2][0] not in (40, 40.25, 42)
    shoot(browser, "designer-snap-off-de")
    d.find("#snap").click()
    d.find("#grid-show").click()

    # A label of 4 × 2 inches: a nudge is a hundredth of an inch, with Shift a tenth.
    inches = requests.post(url + "/design", data=json.dumps([
        {"type": "#Label", "form": {"name": "Inches", "label_page_format": "in", "label_page_width": "4",
                                    "label_page_height": "2"}},
        {"type": "box", "position": {"left": 25, "top": 25, "width": 25, "height": 25}, "form": {"name": "A"}}]),
        timeout=10).text
    speak(browser, "en")
    d = opened(browser, url, inches)
    click_at(d, 30, 30)
    browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    assert geometry(d)[0] == "1.01"
    browser.switch_to.active_element.send_keys(Keys.SHIFT, Keys.ARROW_DOWN)
    assert geometry(d)[1] == "0.60"
    assert saved(d, workdir)[1]["position"]["left"] == pytest.approx(25.25)


def touch_drag(driver, element, dx, dy):
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.common.actions.pointer_input import PointerInput
    from selenium.webdriver.common.actions import interaction
    finger = PointerInput(interaction.POINTER_TOUCH, "finger")
    actions = ActionBuilder(driver, mouse=finger)
    actions.pointer_action.move_to(element).pointer_down()
    for _ in range(4):
        actions.pointer_action.move_by(int(dx / 4), int(dy / 4))
    actions.pointer_action.pointer_up()
    actions.perform()


def test_the_handles_around_several_items_scale_them_as_one(url, browser, workdir):
    design_id = posted(
        url, {"type": "box", "position": {"left": 10, "top": 10, "width": 20, "height": 20}, "form": {"name": "A"}},
        {"type": "box", "position": {"left": 40, "top": 40, "width": 20, "height": 20}, "form": {"name": "B"}})
    for language, (width, height), touch in [("en", (1440, 900), False), ("de", (820, 1180), True)]:
        speak(browser, language)
        viewport(browser, width, height)
        d = opened(browser, url, design_id)
        click_at(d, 15, 15)
        click_at(d, 45, 45, "shift")
        frame = d.find(".selection-bounds")
        assert frame.is_displayed() and not d.find(".label-box.primary .handle-se").is_displayed()
        sheet = d.find(".label-sheet").size
        handle = frame.find_element("css selector", ".handle-se")
        # The frame's corner from 60 % to 85 % across and down: everything half as large again.
        dx, dy = 25 * sheet["width"] / 100, 25 * sheet["height"] / 100
        if touch:
            touch_drag(browser, handle, dx, dy)
        else:
            drag(browser, handle, dx, dy)
        got = boxes(d)
        assert got[1] == pytest.approx([10, 10, 30, 30], abs=1), (language, width)
        assert got[2] == pytest.approx([55, 55, 30, 30], abs=1), (language, width)
        shoot(browser, f"designer-two-scaled-{width}-{language}")
        d.find("#undo").click()
        assert boxes(d) == {1: [10, 10, 20, 20], 2: [40, 40, 20, 20]}
        d.find("#redo").click()
    stored_boxes = [e["position"] for e in saved(d, workdir, ready="Alle Änderungen gespeichert")[1:]]
    assert [p["width"] for p in stored_boxes] == pytest.approx([30, 30], abs=0.6)


@pytest.mark.parametrize("language, words", [("en", ("Undo (Ctrl+Z)", "Bring to front")),
                                             ("de", ("Rückgängig (Strg+Z)", "In den Vordergrund"))])
def test_the_keys_are_listed_on_the_question_mark_and_in_the_tooltips(url, browser, language, words):
    from selenium.webdriver.common.keys import Keys
    speak(browser, language)
    viewport(browser, 1024, 768)
    d = opened(browser, url)
    assert d.find("#undo").get_attribute("title") == words[0]
    for button in ("undo", "redo", "save", "cut", "copy", "paste", "duplicate", "order-front", "order-up",
                   "order-down", "order-back"):
        assert "+" in d.find(f"#{button}").get_attribute("title"), button
    d.find("#palette button").send_keys("?")  # with the focus anywhere but in an input
    dialog = d.find("#keys-dialog")
    assert dialog.is_displayed() and words[1] in dialog.text and "Ctrl+]" in dialog.text.replace("Strg", "Ctrl")
    shoot(browser, f"designer-keys-{language}")
    browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    assert not dialog.is_displayed()
    d.find("#keys").click()
    assert dialog.is_displayed()


@pytest.mark.parametrize("language, delete, order", [("en", "Delete, Backspace", "Ctrl+Shift+], Ctrl+Shift+["),
                                                     ("de", "Entf, Rücktaste", "Strg+Umschalt+], Strg+Umschalt+[")])
def test_the_help_lists_the_keys_as_the_keyboard_names_them(url, browser, language, delete, order):
    from selenium.webdriver.common.by import By
    speak(browser, language)
    d = opened(browser, url)
    d.find("#keys").click()
    assert delete in d.find("#keys-dialog").text
    d.find("#keys-dialog button").click()
    # The site's Help, reached from the designer's header, lists them too.
    browser.find_element(By.XPATH, "//header//a[normalize-space(.)='Help' or normalize-space(.)='Hilfe']").click()
    d.wait(lambda: "/help/start.md" in browser.current_url, "the help page")
    rows = [r.text for r in browser.find_elements(By.CSS_SELECTOR, "main tr")]
    assert any(r.startswith(delete) for r in rows), rows
    assert any(r.startswith(order) for r in rows), rows
