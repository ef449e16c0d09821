"""The designer's tools for precise work, in Chromium with the real property panel: typed
places and sizes, several items selected and arranged at once, the clipboard between two
designs, snapping while dragging, and a second click that picks what lies below."""
import json

import pytest
from conftest import chromium, shoot
import requests
from test_designer_layout import viewport
from test_designer_walk import Designer
from test_label_designer import console_errors, design, serve, stored


@pytest.fixture
def url(start_server, site):  # noqa: F811
    return serve(start_server)


def browser_at(tmp_path, name, language="en", size="1440,900"):
    driver = chromium(tmp_path / name, size=size, wait=2)
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": language}})
    return driver


@pytest.fixture
def browser(tmp_path):
    driver = browser_at(tmp_path, "profile")
    yield driver
    driver.quit()


def opened(driver, url, design_id=None):
    driver.get(url + "/design" + (f"?id={design_id}" if design_id else ""))
    d = Designer(driver)
    d.wait(lambda: driver.execute_script("return document.querySelectorAll('#palette button').length") > 5, "palette")
    return d


def boxes(d):
    """Every box on the label in percent: {index: [left, top, width, height]}."""
    return {int(k): v for k, v in d.driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('.label-box')].map((b) => [b.dataset.index,"
        " [b.style.left, b.style.top, b.style.width, b.style.height].map(parseFloat)]))").items()}


def selection(d):
    return d.driver.execute_script(
        "return [...document.querySelectorAll('.label-box.selected')].map((b) => Number(b.dataset.index)).sort()")


def primary(d):
    return d.driver.execute_script("return Number(document.querySelector('.label-box.primary')?.dataset.index || 0)")


def flat(rows):
    return [v for row in rows for v in row]


def geometry(d):
    return [d.find(f"#geometry-{k}").get_attribute("value") for k in "xywh"]


def type_geometry(d, name, text, finish="\n"):
    from selenium.webdriver.common.keys import Keys
    field = d.find(f"#geometry-{name}")
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text, finish)


def chord(driver, key, *modifiers):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    keys = {"ctrl": Keys.CONTROL, "shift": Keys.SHIFT, "alt": Keys.ALT}
    chain = ActionChains(driver)
    for m in modifiers:
        chain.key_down(keys[m])
    chain.send_keys(key)
    for m in reversed(modifiers):
        chain.key_up(keys[m])
    chain.perform()


def click_at(d, x, y, *modifiers):
    """A click at (x, y) percent of the label, with the modifier keys held."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    sheet = d.find(".label-sheet")
    size = sheet.size
    chain = ActionChains(d.driver)
    for m in modifiers:
        chain.key_down({"ctrl": Keys.CONTROL, "shift": Keys.SHIFT}[m])
    chain.move_to_element_with_offset(sheet, size["width"] * (x / 100 - 0.5), size["height"] * (y / 100 - 0.5)).click()
    for m in modifiers:
        chain.key_up({"ctrl": Keys.CONTROL, "shift": Keys.SHIFT}[m])
    chain.perform()


def saved_design(d, workdir):
    from selenium.webdriver.common.keys import Keys
    d.find("#save").click()
    d.wait(lambda: d.find("#save-state").text == "All changes saved", "saved")
    design_id = d.driver.execute_script("return document.getElementById('editor').dataset.id")
    return stored(workdir, design_id)[0]


def test_typed_places_a_selection_of_three_aligned_and_a_duplicate(url, browser, workdir):
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
    d = opened(browser, url)
    # A new design of 100 x 50 mm, so that a millimetre across is 1 % and down 2 %.
    Select(d.control("Format or Unit")).select_by_value("mm")
    d.type_into("Width", "100")
    d.type_into("Height", "50")
    d.wait(lambda: d.find("#label-size").text == "100.0 × 50.0 mm", "the label is 100 x 50 mm")
    assert not d.find("#geometry-x").is_enabled()

    # Three fields placed by typing, each on Enter or when the input is left.
    typed = {}
    for n, (x, y) in enumerate([("4.9", "5"), ("5,1", "20"), ("5", "35")]):
        index = d.add("field")
        type_geometry(d, "x", x)
        type_geometry(d, "y", y, finish="\t")
        type_geometry(d, "w", "40")
        type_geometry(d, "h", "8")
        typed[index] = boxes(d)[index]
    assert flat(typed.values()) == pytest.approx(flat([[4.9, 10, 40, 16], [5.1, 40, 40, 16], [5, 70, 40, 16]]))
    assert "in mm" in d.find("#readout").text

    # Each typed value is one step back.
    d.find("#undo").click()
    assert boxes(d)[3] == pytest.approx([5, 70, 40, 14])  # a new field's height
    d.find("#redo").click()
    assert boxes(d)[3] == pytest.approx(typed[3])

    # A refused number is said in words, and nothing moves.
    type_geometry(d, "w", "wide")
    assert "greater than 0" in d.find(".geometry-error").text
    assert d.find("#geometry-w").get_attribute("aria-invalid") == "true"
    assert boxes(d)[3] == pytest.approx(typed[3])

    # One click, then Shift and Ctrl add the others; the inputs show the bounds of the three.
    click_at(d, 20, 14)
    click_at(d, 20, 44, "shift")
    click_at(d, 20, 74, "ctrl")
    assert selection(d) == [1, 2, 3] and primary(d) == 3
    assert geometry(d) == ["4.9", "5.0", "40.2", "38.0"]
    assert "3 items" in d.find("#readout").text
    assert not d.find("#distribute-y").get_attribute("disabled")
    shoot(browser, "designer-three-selected")

    # Aligned to one left edge, then spread down with equal room, each one step.
    d.find("#align-left").click()
    assert [b[0] for b in boxes(d).values()] == [4.9, 4.9, 4.9]
    type_geometry(d, "y", "10")
    assert [b[1] for b in boxes(d).values()] == pytest.approx([20, 50, 80])
    d.find("#distribute-y").click()
    # The arrow keys move all three together, from any of their boxes (Tab reaches each).
    browser.execute_script("document.querySelector('.label-box[data-index=\"2\"]').focus()")
    assert selection(d) == [1, 2, 3]
    browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    assert [b[0] for b in boxes(d).values()] == pytest.approx([5.4] * 3)

    # Ctrl+D duplicates the selection one grid step (2 mm) further on and selects the copies.
    chord(browser, "d", "ctrl")
    after = boxes(d)
    assert len(after) == 6 and selection(d) == [4, 5, 6]
    assert flat(after[i] for i in (4, 5, 6)) == pytest.approx(flat([b[0] + 2, b[1] + 4, b[2], b[3]] for b in
                                                                 (after[1], after[2], after[3])))
    # Delete takes the copies away together; Ctrl+A selects everything again.
    browser.switch_to.active_element.send_keys(Keys.DELETE)
    assert len(boxes(d)) == 3 and "Deleted 3 items" in d.find("#outcome").text
    chord(browser, "a", "ctrl")
    assert selection(d) == [1, 2, 3]

    saved = saved_design(d, workdir)
    lefts = [e["position"]["left"] for e in saved[1:]]
    assert len(saved) == 4 and lefts[0] == lefts[1] == lefts[2] == pytest.approx(5.4)
    assert console_errors(browser) == []


def test_a_frame_selects_what_lies_inside_and_the_turn_is_typed(url, browser, workdir):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.support.ui import Select
    code = design({"type": "field", "position": {"left": 10, "top": 10, "width": 20, "height": 20}, "form": {"name": "A"}},
                  {"type": "field", "position": {"left": 40, "top": 10, "width": 20, "height": 20}, "form": {"name": "B"}},
                  {"type": "box", "position": {"left": 70, "top": 60, "width": 20, "height": 20}, "form": {"name": "C"}})
    design_id = requests.post(url + "/design", data=json.dumps(code), timeout=10).text
    d = opened(browser, url, design_id)
    sheet = d.find(".label-sheet").size
    # From an empty spot above and left of A to below and right of B: C stays out.
    ActionChains(browser).move_to_element_with_offset(d.find(".label-sheet"), -sheet["width"] * 0.45, -sheet["height"] * 0.45) \
        .click_and_hold().move_by_offset(sheet["width"] * 0.6, sheet["height"] * 0.5).release().perform()
    assert selection(d) == [1, 2]
    # Both fields can turn; the turn of both is typed at once.
    Select(d.find("#geometry-turn")).select_by_value("90")
    saved = saved_design(d, workdir)
    assert [e["form"].get("direction") for e in saved[1:]] == ["90", "90", None]
    # A click on an empty spot leaves the label settings selected.
    click_at(d, 50, 90)
    assert selection(d) == [] and d.find("#properties-title").text == "Label settings"


def test_content_copied_in_one_tab_is_pasted_into_a_design_in_another(url, browser, workdir):
    from selenium.webdriver.common.keys import Keys
    first = requests.post(url + "/design", data=json.dumps(design(
        {"type": "box", "position": {"left": 10, "top": 20, "width": 20, "height": 40}, "form": {"name": "Frame"}},
        name="First"))).text
    # The second label is half as wide: the frame keeps its 20 x 20 mm, which is 40 % across there.
    second_code = design(name="Second")
    second_code[0]["form"]["label_page_width"] = "50"
    second = requests.post(url + "/design", data=json.dumps(second_code)).text
    d = opened(browser, url, first)
    click_at(d, 20, 40)
    chord(browser, "c", "ctrl")
    # Copying and pasting go through the clipboard, which answers a moment later.
    d.wait(lambda: "Copied “Frame”" in d.find("#outcome").text, "the copy")

    browser.switch_to.new_window("tab")
    d2 = opened(browser, url, second)
    # Typed into an input, the keys are the input's own: nothing is pasted.
    d2.find("#grid-step").click()
    chord(browser, "v", "ctrl")
    assert boxes(d2) == {}
    d2.find(".label-sheet").click()
    chord(browser, "v", "ctrl")
    d2.wait(lambda: boxes(d2), "the paste")
    # One grid step (2 mm) from where it was, and selected.
    assert boxes(d2) == {1: pytest.approx([24, 24, 40, 40])}
    assert selection(d2) == [1]
    # The button reads the clipboard too, or the site's own copy where the page may not.
    d2.find("#paste").click()
    d2.wait(lambda: 2 in boxes(d2), "the copy that the Paste button reads from the clipboard")
    assert boxes(d2)[2] == pytest.approx([28, 28, 40, 40])
    saved = saved_design(d2, workdir)
    assert [e["form"]["name"] for e in saved[1:]] == ["Frame", "Frame"]
    # Cut takes it away here and pastes back.
    chord(browser, "x", "ctrl")
    d2.wait(lambda: list(boxes(d2)) == [1], "the cut")
    browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    assert console_errors(browser) == []


def drag(driver, element, dx, dy, *, alt=False, release=True):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    chain = ActionChains(driver)
    if alt:
        chain.key_down(Keys.ALT)
    chain.click_and_hold(element)
    for step in range(1, 5):
        chain.move_by_offset(dx / 4, dy / 4)
    if release:
        chain.release()
    if alt:
        chain.key_up(Keys.ALT)
    chain.perform()


def test_a_drag_snaps_to_another_items_edge_and_alt_drags_freely(url, browser, workdir):
    code = design({"type": "box", "position": {"left": 10, "top": 10, "width": 30.25, "height": 30}, "form": {"name": "A"}},
                  {"type": "box", "position": {"left": 60, "top": 60, "width": 20, "height": 20}, "form": {"name": "B"}})
    design_id = requests.post(url + "/design", data=json.dumps(code), timeout=10).text
    d = opened(browser, url, design_id)
    sheet = d.find(".label-sheet").size
    b = d.find(".label-box[data-index='2']")
    # To a few pixels right of A's right edge (40.25 %): it snaps there, and a guide shows where.
    drag(browser, b, -(60 - 40.6) * sheet["width"] / 100, -(60 - 45.3) * sheet["height"] / 100, release=False)
    assert d.find(".guide-x").is_displayed()
    from selenium.webdriver.common.action_chains import ActionChains
    ActionChains(browser).release().perform()
    assert not d.find(".guide-x").is_displayed()
    assert boxes(d)[2][0] == 40.25
    saved = saved_design(d, workdir)
    assert saved[2]["position"]["left"] == saved[1]["position"]["left"] + saved[1]["position"]["width"]

    # With Alt it goes where it is dragged, even this close to the edge it left.
    drag(browser, d.find(".label-box[data-index='2']"), 8, 0, alt=True)
    assert boxes(d)[2][0] == pytest.approx(40.25 + 800 / sheet["width"], abs=0.01)

    # A resize snaps the edge it moves, here to the label's middle.
    top, height = boxes(d)[2][1], boxes(d)[2][3]
    drag(browser, d.find(".label-box.primary .handle-s"), 0, (50.4 - top - height) * sheet["height"] / 100)
    assert boxes(d)[2][1] == top and boxes(d)[2][1] + boxes(d)[2][3] == pytest.approx(50, abs=0.001)


def test_the_grid_is_kept_in_the_browser_and_draws_rulers(url, browser):
    d = opened(browser, url, requests.post(url + "/design", data=json.dumps(design(
        {"type": "box", "position": {"left": 10, "top": 10, "width": 20, "height": 20}, "form": {"name": "A"}}))).text)
    d.find("#grid-show").click()
    click_at(d, 20, 20)
    type_geometry(d, "x", "0")
    step = d.find("#grid-step")
    step.click()
    from selenium.webdriver.common.keys import Keys
    step.send_keys(Keys.CONTROL, "a")
    step.send_keys("5", "\n")
    assert d.find(".label-grid").is_displayed()
    sheet = d.find(".label-sheet").size
    # Dragged by 13 mm, the box lands on the grid line at 15 mm.
    drag(browser, d.find(".label-box[data-index='1']"), 13.2 * sheet["width"] / 100, 0)
    assert boxes(d)[1][0] == pytest.approx(15)
    browser.refresh()
    d.wait(lambda: browser.execute_script("return document.querySelectorAll('.label-box').length") == 1, "reloaded")
    assert d.find("#grid-show").is_selected() and d.find("#grid-step").get_attribute("value") == "5"
    # The rulers are drawn along the label, the one across as wide as the label.
    ruler = d.find(".ruler-across")
    assert ruler.size["width"] == pytest.approx(d.find(".label-sheet").size["width"], abs=1)


def test_a_second_click_at_one_spot_picks_the_item_below(url, browser):
    code = design({"type": "box", "position": {"left": 10, "top": 10, "width": 60, "height": 60}, "form": {"name": "Under"}},
                  {"type": "field", "position": {"left": 20, "top": 20, "width": 30, "height": 30}, "form": {"name": "Over"}},
                  {"type": "field", "position": {"left": 75, "top": 10, "width": 20, "height": 20}, "form": {"name": "Apart"}})
    design_id = requests.post(url + "/design", data=json.dumps(code), timeout=10).text
    d = opened(browser, url, design_id)
    click_at(d, 30, 30)
    assert selection(d) == [2]
    click_at(d, 30, 30)
    assert selection(d) == [1] and "Under" in d.find("#properties-title").text
    click_at(d, 30, 30)
    assert selection(d) == [2]
    # Elsewhere the topmost again; the box below, once picked, drags from where the other lies.
    click_at(d, 80, 20)
    assert selection(d) == [3]


@pytest.mark.parametrize("language", ["en", "de"])
@pytest.mark.parametrize("width,height", [(1440, 900), (1024, 768), (820, 1180)])
def test_three_selected_with_every_tool_in_view(url, tmp_path, width, height, language):
    code = design(*[{"type": kind, "position": {"left": 6 + 30 * i, "top": 10 + 15 * i, "width": 26, "height": 30},
                     "form": {"name": name}} for i, (kind, name) in enumerate([("field", "Title"), ("box", "Frame"), ("bar", "EAN")])])
    design_id = requests.post(url + "/design", data=json.dumps(code), timeout=10).text
    driver = browser_at(tmp_path, "shots", language)
    try:
        viewport(driver, width, height)
        d = opened(driver, url, design_id)
        d.find("#grid-show").click()
        click_at(d, 10, 15)
        chord(driver, "a", "ctrl")
        assert selection(d) == [1, 2, 3]
        d.wait(lambda: d.find(".label-picture").get_property("naturalWidth") > 0, "the server's picture")
        # Every tool, the inputs and the whole label are in the window, and nothing is cut off sideways.
        out = driver.execute_script(
            "return [...document.querySelectorAll('.edit-tools button, .edit-tools input, #geometry input, #geometry select, .label-sheet')]"
            ".filter((e) => { const r = e.getBoundingClientRect(); return r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth; })"
            ".map((e) => e.id || e.className)")
        assert out == []
        assert driver.execute_script("return document.documentElement.scrollWidth") <= width
        words = {"en": ("3 items", "Align left edges"), "de": ("3 Elemente", "Linke Kanten ausrichten")}[language]
        assert words[0] in d.find("#readout").text and d.find("#align-left").get_attribute("title") == words[1]
        # What the inputs measure is read whole, not cut to the readout's width; the note on the
        # picture, kept to one line, is read whole on pointing.
        assert driver.execute_script("const r = document.getElementById('readout'); return r.scrollWidth <= r.clientWidth")
        state = d.find("#picture-state")
        assert state.get_attribute("title") == state.get_attribute("textContent") != ""
        shoot(driver, f"designer-three-selected-{width}x{height}-{language}")
        assert console_errors(driver) == []
    finally:
        driver.quit()
