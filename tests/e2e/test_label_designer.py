"""The label designer in Chromium: the shell around the property panel. The panel is a stand-in
that keeps to the panel's contract, so that these tests see only the designer: loading, the
label, selection, dragging, keys, undo, saving and what happens when the server says no."""
import base64
import json
import pathlib
import shutil
import sqlite3
import subprocess
import urllib.parse

import pytest
from conftest import chromium, free_port, png_image, shoot
import requests

SOURCE = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures"


@pytest.fixture
def site_with_panel_stand_in(site):
    """The site with a stand-in for the property panel."""
    shutil.copy(FIXTURES / "panel_standin.js", site / "source" / "editor" / "panel.js")
    return site

def serve(start_server):
    """A server that draws the pictures of labels: with PDFium, and with label workers that read
    the design back from it on its own port."""
    port = free_port()
    server = start_server(web={"plainServer": f"tcp:{port}:interface=127.0.0.1"}, extra={
        "pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
        "datasource": {"url": f"http://127.0.0.1:{port}/cacheGet"}})
    return server.wait_listening()[0]


@pytest.fixture
def url(start_server, site_with_panel_stand_in):
    return serve(start_server)


def gray_png(size=8):
    return png_image(size, size, lambda x, y: b"\x80")

def answer_script(routes):
    """A script that runs before the page's own and answers `fetch` of the given paths itself:
    {path: (status, body)}, or (status, body, "POST") for that method only."""
    return """{
      const routes = %s;
      const real = window.fetch.bind(window);
      window.fetch = (input, init = {}) => {
        const url = new URL(typeof input === "string" ? input : input.url, location.href);
        const found = routes[url.pathname];
        const method = (init.method || "GET").toUpperCase();
        if (found && (!found[2] || found[2] === method))
          return Promise.resolve(new Response(found[1], { status: found[0], statusText: "Refused",
            headers: { "Content-Type": "application/json" } }));
        return real(input, init);
      };
    }""" % json.dumps(routes)


BROWSER_WINDOW = ("1440,1000", 2)


def answer_instead(driver, routes):
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": answer_script(routes)})


def stored(workdir, design_id):
    """The stored description of a design, and its folder and whether it is public."""
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        found = db.execute("select code, parentDesign, isPublic from Design where key_name = ?",
                           (design_id,)).fetchone()
    return (json.loads(found[0]), (found[1], bool(found[2]))) if found else (None, None)


def wait(driver, test, what, timeout=10):
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import StaleElementReferenceException
    return WebDriverWait(driver, timeout, ignored_exceptions=(StaleElementReferenceException,)).until(
        lambda d: test(), message=what)


def ready(driver):
    wait(driver, lambda: driver.execute_script(
        "return document.querySelectorAll('#commands li').length > 0 && document.querySelectorAll('#palette button').length > 0"),
        "the designer is ready")


def rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#commands .command-name > span:first-of-type')].map((s) => s.textContent)")


def position(driver, index):
    return driver.execute_script(
        "const b = document.querySelector(`.label-box[data-index='${arguments[0]}']`);"
        "return b && [parseFloat(b.style.left), parseFloat(b.style.top), parseFloat(b.style.width), parseFloat(b.style.height)]",
        index)


def console_errors(driver):
    # The browser asks every site for /favicon.ico, which this one has not; its 404 may come late.
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE" and "favicon.ico" not in e["message"]]


def design(*commands, name="Shelf label"):
    return [{"type": "#Label", "form": {"name": name, "label_page_format": "mm",
                                         "label_page_width": "100", "label_page_height": "50"}}, *commands]


def test_every_form_of_the_address_opens_the_design(url, browser, workdir):
    from selenium.webdriver.common.by import By
    visitor = requests.Session()
    code = design({"type": "field", "position": {"left": 10, "top": 10, "width": 50, "height": 20},
                   "form": {"name": "Title"}})
    design_id = visitor.post(url + "/design", data=json.dumps(code), timeout=10).text

    for fragment in (design_id, urllib.parse.quote(json.dumps({"designId": design_id})),
                     json.dumps({"designId": design_id, "continueUrl": "/a%zz"})):
        browser.get(url + "/jqedit.html#" + fragment)
        ready(browser)
        assert browser.execute_script("return location.pathname + location.search") == "/design?id=" + design_id
        assert rows(browser) == ["Label settings", "Title"]
        assert browser.find_element(By.ID, "design-name").text == "Shelf label"
        assert browser.find_element(By.ID, "label-size").text == "100.0 × 50.0 mm"

    # The label keeps its proportions: 100 x 50 mm is twice as wide as it is high.
    sheet = browser.find_element(By.CSS_SELECTOR, ".label-sheet").size
    assert abs(sheet["width"] / sheet["height"] - 2) < 0.02

    # No fragment at all starts a new design.
    browser.get(url + "/jqedit.html")
    ready(browser)
    assert browser.execute_script("return location.pathname") == "/design"
    assert rows(browser) == ["Label settings"]
    assert browser.find_element(By.ID, "design-name").text == "New design"
    # A visitor's few links leave the header one row high at 1024 px, sign-in and all.
    browser.set_window_size(1024, 800)
    header = browser.find_element(By.CSS_SELECTOR, ".site-header").rect
    assert header["height"] < 80, header
    assert console_errors(browser) == []


def test_the_designer_speaks_german(url, browser):
    from selenium.webdriver.common.by import By
    page = requests.get(url + "/design", headers={"Accept-Language": "de"}, timeout=10).text
    texts = json.loads(page.split('id="editor-texts">')[1].split("</script>")[0])
    assert texts["labelSettings"] == "Etiketteneinstellungen"
    assert texts["removed"] == "„%s“ gelöscht. Rückgängig holt es zurück."
    assert ">Rückgängig</button>" in page and ">Speichern</button>" in page
    # Sizes are written as German writes numbers.
    design_id = requests.post(url + "/design", data=json.dumps(design()), timeout=10).text
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": "de"}})
    browser.get(url + "/design?id=" + design_id)
    ready(browser)
    assert browser.find_element(By.ID, "label-size").text == "100,0 × 50,0 mm"


@pytest.mark.parametrize("continue_url, lands_on", [
    ("javascript:alert(1)", "/signon"),  # the design list, which asks for a sign-in first
    ("/static/page.html", "/static/page.html"),
    ("data:text/html,hello", "/signon"),
])
def test_close_follows_only_web_addresses(url, browser, continue_url, lands_on):
    from selenium.webdriver.common.by import By
    design_id = requests.post(url + "/design", data=json.dumps(design()), timeout=10).text
    browser.get(url + "/jqedit.html#" + json.dumps({"designId": design_id, "continueUrl": continue_url}))
    ready(browser)
    browser.find_element(By.ID, "close").click()
    wait(browser, lambda: browser.execute_script("return location.pathname") == lands_on, "closed")


def test_a_person_builds_a_label_by_pointer_and_keyboard(url, browser, workdir):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    # A stored design with members this designer does not know: they must come back unchanged.
    code = design({"type": "bar", "position": {"left": 50, "top": 40, "width": 40, "height": 40, "zIndex": 3},
                   "form": {"name": "Code", "futureOption": {"a": [1, 2]}}, "comment": "kept"})
    code[0]["form"]["futureSetting"] = "YES"
    owner = requests.Session()
    assert owner.post(url + "/createFolder", data={"id": "shelf-folder", "name": "Shelf"}, timeout=10).ok
    design_id = owner.post(url + "/design", params={"parent": "shelf-folder", "public": "1"},
                           data=json.dumps(code), timeout=10).text
    for name, value in owner.cookies.items():
        browser.get(url + "/robots.txt")
        browser.add_cookie({"name": name, "value": value, "path": "/"})
    browser.get_log("browser")  # what the plain file for the cookie said is no page's error
    browser.get(url + "/design?id=" + design_id)
    ready(browser)
    assert browser.find_element(By.ID, "save-state").text == "All changes saved"

    # Add a field from the palette: it is selected, focused and listed.
    browser.find_element(By.CSS_SELECTOR, "#palette [data-kind=field]").click()
    assert rows(browser) == ["Label settings", "Code", "Field 1"]
    box = browser.switch_to.active_element
    assert box.get_attribute("data-index") == "2"
    assert "Field 1" in browser.find_element(By.ID, "properties-title").text
    start = position(browser, 2)

    # The picture is the server's rendering, and it follows each edit.
    picture = browser.find_element(By.CSS_SELECTOR, ".label-picture")
    wait(browser, lambda: "/show/" in (picture.get_attribute("data-source") or "") and
         picture.get_property("naturalWidth") > 0, "the picture of the label")
    first_picture = picture.get_attribute("data-source")

    # Drag it with the mouse: 10 % of the label's width to the right, 20 % of its height down.
    sheet = browser.find_element(By.CSS_SELECTOR, ".label-sheet").size
    ActionChains(browser).click_and_hold(box).move_by_offset(sheet["width"] / 10, sheet["height"] / 5).release().perform()
    dragged = position(browser, 2)
    assert dragged[0] == pytest.approx(start[0] + 10, abs=0.6)
    assert dragged[1] == pytest.approx(start[1] + 20, abs=0.6)
    wait(browser, lambda: picture.get_attribute("data-source") != first_picture, "a new picture after the drag")

    # The south-east handle makes it larger.
    handle = browser.find_element(By.CSS_SELECTOR, ".label-box.selected .handle-se")
    ActionChains(browser).click_and_hold(handle).move_by_offset(sheet["width"] / 20, sheet["height"] / 10).release().perform()
    resized = position(browser, 2)
    assert resized[2] == pytest.approx(dragged[2] + 5, abs=0.6)
    assert resized[3] == pytest.approx(dragged[3] + 10, abs=0.6)

    # Arrow keys: half a millimetre (0.5 % of 100 mm), with Shift five; Ctrl changes the size.
    box = browser.find_element(By.CSS_SELECTOR, ".label-box[data-index='2']")
    box.send_keys(Keys.ARROW_LEFT)
    box = browser.switch_to.active_element
    box.send_keys(Keys.SHIFT, Keys.ARROW_UP)
    box = browser.switch_to.active_element
    box.send_keys(Keys.CONTROL, Keys.ARROW_RIGHT)
    keyed = position(browser, 2)
    assert keyed[0] == pytest.approx(resized[0] - 0.5, abs=0.01)
    assert keyed[1] == pytest.approx(resized[1] - 10, abs=0.01)  # 5 mm of 50 mm
    assert keyed[2] == pytest.approx(resized[2] + 0.5, abs=0.01)
    assert "mm" in browser.find_element(By.ID, "readout").text

    # Select the barcode on the label, then by the list; reorder it after the field.
    browser.find_element(By.CSS_SELECTOR, ".label-box[data-index='1']").click()
    assert "Code" in browser.find_element(By.ID, "properties-title").text
    browser.find_element(By.CSS_SELECTOR, "[data-action=down][data-index='1']").click()
    assert rows(browser) == ["Label settings", "Field 1", "Code"]
    assert browser.switch_to.active_element.get_attribute("data-index") == "2"

    # The panel edits the entry; the list follows.
    browser.find_element(By.CSS_SELECTOR, "[data-action=select][data-index='1']").click()
    name = browser.find_element(By.CSS_SELECTOR, "#properties input[data-field=name]")
    name.clear()
    name.send_keys("Title")
    assert rows(browser) == ["Label settings", "Title", "Code"]

    # Delete at once with the key; Ctrl+Z brings it back, Ctrl+Y deletes it again.
    browser.find_element(By.CSS_SELECTOR, ".label-box[data-index='1']").click()
    browser.switch_to.active_element.send_keys(Keys.DELETE)
    assert rows(browser) == ["Label settings", "Code"]
    assert "Undo brings it back" in browser.find_element(By.ID, "outcome").text
    # The keyboard goes on from the list, not from the top of the page.
    assert browser.switch_to.active_element.get_attribute("data-action") == "select"
    ActionChains(browser).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
    assert rows(browser) == ["Label settings", "Title", "Code"]
    assert position(browser, 1) == pytest.approx(keyed, abs=0.01)
    ActionChains(browser).key_down(Keys.CONTROL).send_keys("y").key_up(Keys.CONTROL).perform()
    assert rows(browser) == ["Label settings", "Code"]
    browser.find_element(By.ID, "undo").click()
    assert rows(browser) == ["Label settings", "Title", "Code"]
    assert browser.find_element(By.ID, "save-state").text == "Unsaved changes"
    shoot(browser, "designer-editing")

    # Save with the button: the stored description is what the designer shows, and what it
    # did not know is still there.
    browser.find_element(By.ID, "save").click()
    wait(browser, lambda: browser.find_element(By.ID, "save-state").text == "All changes saved", "saved")
    saved, place = stored(workdir, design_id)
    # The save names the design's folder and keeps it public, as it found it.
    assert place == ("shelf-folder", True)
    assert [e["type"] for e in saved] == ["#Label", "field", "bar"]
    assert saved[0]["form"]["futureSetting"] == "YES"
    assert saved[2]["comment"] == "kept"
    assert saved[2]["form"]["futureOption"] == {"a": [1, 2]}
    assert saved[2]["position"]["zIndex"] == 3
    assert saved[1]["form"]["name"] == "Title"
    assert [saved[1]["position"][k] for k in ("left", "top", "width", "height")] == pytest.approx(keyed, abs=0.01)
    assert console_errors(browser) == []


def test_a_new_container_gets_a_guid_that_the_others_can_name(url, browser, workdir):
    from selenium.webdriver.common.by import By
    browser.get(url + "/design")
    ready(browser)
    for kind in ("container", "container", "field"):
        browser.find_element(By.CSS_SELECTOR, f"#palette [data-kind={kind}]").click()
    # The panel of the field offers both containers by the guid it would store.
    offered = browser.execute_script("return window.standinContext.containers()")
    assert [c["name"] for c in offered] == ["Container 1", "Container 2"]
    # "Essentials only" builds the panel again from the wizard view of the form.
    assert browser.execute_script("return window.standinContext.wizard") is False
    browser.find_element(By.ID, "wizard").click()
    assert browser.execute_script("return window.standinContext.wizard") is True
    browser.find_element(By.ID, "save").click()
    wait(browser, lambda: browser.find_element(By.ID, "save-state").text == "All changes saved", "saved")
    design_id = browser.execute_script("return document.getElementById('editor').dataset.id")
    saved, _ = stored(workdir, design_id)
    guids = [e["form"]["guid"] for e in saved if e["type"] == "container"]
    assert guids == [c["guid"] for c in offered] and len(set(guids)) == 2
    assert all(len(g) == 36 for g in guids)


def test_a_refused_save_or_picture_is_said_and_the_work_stays(url, browser, workdir):
    from selenium.webdriver.common.by import By
    answer_instead(browser, {"/design": [500, "The database is locked.", "POST"],
                          "/try": [503, "Busy", "POST"]})
    browser.get(url + "/design")
    ready(browser)
    browser.find_element(By.CSS_SELECTOR, "#palette [data-kind=bar]").click()
    wait(browser, lambda: "could not be drawn" in browser.find_element(By.ID, "picture-state").text, "picture refused")
    assert "Busy" in browser.find_element(By.ID, "picture-state").text
    browser.find_element(By.ID, "save").click()
    outcome = browser.find_element(By.ID, "outcome")
    wait(browser, lambda: "not saved" in outcome.text, "save refused")
    assert "The database is locked." in outcome.text
    assert outcome.get_attribute("role") == "alert"
    assert rows(browser) == ["Label settings", "Barcode 1"]
    assert browser.find_element(By.ID, "save-state").text == "Unsaved changes"
    # Leaving now asks first.
    asks = browser.execute_script(
        "const e = new Event('beforeunload', { cancelable: true }); window.dispatchEvent(e); return e.defaultPrevented")
    assert asks is True
    shoot(browser, "designer-refused")


def test_the_picture_is_said_to_be_current_only_once_the_last_change_is_drawn(url, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    browser.get(url + "/design")
    ready(browser)
    browser.find_element(By.CSS_SELECTOR, "#palette [data-kind=box]").click()
    state = browser.find_element(By.ID, "picture-state")
    wait(browser, lambda: "as it prints" in state.text, "the first picture")
    # A change made while the last picture still comes in: that picture, arriving late, is
    # not the label as it now stands.
    browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    assert "Drawing" in state.text
    browser.execute_script("document.querySelector('.label-picture').dispatchEvent(new Event('load'))")
    assert "Drawing" in state.text
    wait(browser, lambda: "as it prints" in state.text, "the picture of the moved box")
    assert console_errors(browser) == []


def awaited(driver, expression, *args):
    """The value of an awaited expression in the page, or "refused: " and the error's message."""
    driver.set_script_timeout(10)
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        f"Promise.resolve().then(async () => {expression}).then(done, (e) => done('refused: ' + e.message));",
        *args)


UPLOAD = "window.standinContext.upload(new File([arguments[0]], arguments[1]), arguments[2])"


def test_the_panel_uploads_lists_and_reads_data_files(url, browser):
    """What the designer gives the property panel: uploads, the user's resources by kind and
    the paths of the chosen data file."""
    from selenium.webdriver.common.by import By
    browser.get(url + "/design")
    ready(browser)
    data_id = awaited(browser, UPLOAD, "sku;title;price\n4006381333931;Basil;1.99\n", "shelf.csv", "Data")
    assert len(data_id) == 36, data_id
    listed = awaited(browser, "window.standinContext.designs('Data')")
    assert data_id in [row[0] for row in listed]

    # A picture that is none is refused in words.
    refused = awaited(browser, UPLOAD, "no picture", "logo.png", "Graphic")
    assert refused.startswith("refused: ") and len(refused) > len("refused: ") + 5

    # A scan of a preprinted form, chosen as the positioning aid, lies under the label's picture.
    scan = awaited(browser, "window.standinContext.upload(new File([Uint8Array.from(atob(arguments[0]), (c) => "
                   "c.charCodeAt(0))], 'form.png'), 'Graphic')", base64.b64encode(gray_png()).decode())
    assert len(scan) == 36, scan
    # Chosen at once, as from a list.
    browser.execute_script("const i = document.querySelector('#properties input[data-field=label_background]');"
                           "i.value = arguments[0]; i.dispatchEvent(new Event('input'));", scan)
    aid = browser.find_element(By.CSS_SELECTOR, ".label-background")
    wait(browser, lambda: aid.is_displayed() and aid.get_property("naturalWidth") == 8, "the positioning aid")
    assert scan in aid.get_attribute("src")

    # No data file chosen: no paths. Once the label names one, its structure.
    assert awaited(browser, "window.standinContext.dataPaths()") is None
    browser.find_element(By.CSS_SELECTOR, "#properties input[data-field=label_data]").send_keys(data_id)
    paths = awaited(browser, "window.standinContext.dataPaths()")
    assert "struct" in paths and "values" in json.dumps(paths)
    assert console_errors(browser) == []


def test_a_finger_drags_and_resizes_on_a_tablet(start_server, site_with_panel_stand_in, tmp_path):
    from selenium.webdriver.common.by import By
    url = serve(start_server)
    code = design({"type": "box", "position": {"left": 10, "top": 10, "width": 30, "height": 30}, "form": {"name": "Frame"}})
    design_id = requests.post(url + "/design", data=json.dumps(code), timeout=10).text
    tablet = chromium(tmp_path / "tablet", size="1024,768", wait=2)
    try:
        tablet.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        tablet.get(url + "/design?id=" + design_id)
        ready(tablet)
        sheet = tablet.find_element(By.CSS_SELECTOR, ".label-sheet").rect

        def swipe(x, y, dx, dy):
            touch = lambda kind, px, py: tablet.execute_cdp_cmd("Input.dispatchTouchEvent", {
                "type": kind, "touchPoints": [] if kind == "touchEnd" else [{"x": px, "y": py}]})
            touch("touchStart", x, y)
            for step in range(1, 6):
                touch("touchMove", x + dx * step / 5, y + dy * step / 5)
            touch("touchEnd", 0, 0)

        # Tap selects, a swipe moves by a fifth of the label's width.
        left, top = sheet["x"] + sheet["width"] * 0.25, sheet["y"] + sheet["height"] * 0.25
        swipe(left, top, sheet["width"] / 5, 0)
        assert position(tablet, 1) == pytest.approx([30, 10, 30, 30], abs=0.6)
        # The lower right handle, dragged up and left, makes the frame smaller.
        corner = tablet.find_element(By.CSS_SELECTOR, ".label-box.selected .handle-se").rect
        swipe(corner["x"] + corner["width"] / 2, corner["y"] + corner["height"] / 2,
              -sheet["width"] / 10, -sheet["height"] / 10)
        assert position(tablet, 1) == pytest.approx([30, 10, 20, 20], abs=0.6)
        tablet.find_element(By.ID, "undo").click()
        assert position(tablet, 1) == pytest.approx([30, 10, 30, 30], abs=0.6)
        shoot(tablet, "designer-1024")
    finally:
        tablet.quit()


def test_try_out_opens_the_pdf_and_print_asks_for_a_save(url, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    code = design({"type": "field", "position": {"left": 5, "top": 5, "width": 60, "height": 30},
                   "form": {"name": "Title", "data": {"type": "static", "value": "Basil"}}})
    design_id = requests.post(url + "/design", data=json.dumps(code), timeout=10).text
    browser.get(url + "/design?id=" + design_id)
    ready(browser)
    browser.find_element(By.CSS_SELECTOR, ".label-box[data-index='1']").click()
    browser.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
    browser.find_element(By.ID, "print").click()
    assert browser.find_element(By.ID, "outcome").text == "Save the design before printing it."
    assert len(browser.window_handles) == 1

    # The try-out is of the design as it stands, unsaved.
    browser.find_element(By.ID, "try").click()
    wait(browser, lambda: len(browser.window_handles) == 2, "a tab for the try-out")
    browser.switch_to.window(browser.window_handles[1])
    wait(browser, lambda: "/show/" in browser.current_url, "the try-out's address")
    pdf = requests.get(browser.current_url, timeout=20)
    assert pdf.headers["Content-Type"].startswith("application/pdf")
    (tmp_path / "try.pdf").write_bytes(pdf.content)
    text = subprocess.run(["pdftotext", str(tmp_path / "try.pdf"), "-"], capture_output=True, text=True, check=True)
    assert text.stdout.split() == ["Basil"]


def test_saving_someone_elses_design_goes_on_with_the_copy(url, browser, workdir):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    code = design({"type": "box", "position": {"left": 10, "top": 10, "width": 30, "height": 30}, "form": {"name": "Frame"}})
    theirs = requests.post(url + "/design", data=json.dumps(code), timeout=10).text
    browser.get(url + "/jqedit.html#" + json.dumps({"designId": theirs, "continueUrl": "**close**"}))
    ready(browser)
    browser.find_element(By.CSS_SELECTOR, ".label-box[data-index='1']").click()
    browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    browser.find_element(By.ID, "save").click()
    wait(browser, lambda: browser.find_element(By.ID, "save-state").text == "All changes saved", "saved")
    mine = browser.execute_script("return document.getElementById('editor').dataset.id")
    assert mine != theirs
    # The address names the copy and still carries where to go when done.
    assert browser.execute_script("return location.pathname + location.search") == "/design?id=" + mine
    assert json.loads(urllib.parse.unquote(browser.execute_script("return location.hash.slice(1)"))) == {
        "designId": mine, "continueUrl": "**close**"}
    assert stored(workdir, theirs)[0][1]["position"]["left"] == 10
    assert stored(workdir, mine)[0][1]["position"]["left"] == pytest.approx(10.5)
