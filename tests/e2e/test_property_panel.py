"""The property panel in Chromium, mounted alone on a small page over the server's own command
forms: every command kind and every input it shows can be edited, each edit lands in the command's
entry under its stored key, data fields bind to a data file's columns, the paper follows its
format and unit, uploads go through the server, and the browser reports no error."""
import json
import pathlib
import shutil
import subprocess

import pytest
from conftest import chromium, shoot, sign_in_browser
from test_design_list import png_bytes
from test_label_designer import serve

SOURCE = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures"


@pytest.fixture
def site_with_panel_harness(site):
    """The site with a page that holds the property panel alone, and its harness script."""
    shutil.copy(FIXTURES / "property_panel.html", site / "templates" / "property_panel.html")
    shutil.copy(FIXTURES / "property_panel_harness.js", site / "source" / "property_panel_harness.js")
    return site

@pytest.fixture
def panel(start_server, site_with_panel_harness, dravo_bin, tmp_path):
    """A signed-in browser on the panel page."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    # The designer's picture of the label is the server's own rendering, drawn by PDFium in label
    # workers that read the design back from this server on its own port.
    url = serve(start_server)
    done = subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "ann@example.com",
                           "--name", "Ann", "--pwd", "ann-Pass-1", "--role", "User"],
                          cwd=site_with_panel_harness, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    driver = chromium(tmp_path / "profile", size="1024,900", wait=0)
    sign_in_browser(driver, url, "ann@example.com", "ann-Pass-1", page="/designlist")
    WebDriverWait(driver, 60).until(lambda d: d.current_url.startswith(url + "/designlist"))
    page = Panel(driver, url, tmp_path)
    page.open()
    yield page
    driver.quit()


class Panel:
    def __init__(self, driver, url, folder):
        self.driver = driver
        self.url = url
        self.folder = folder

    def open(self, language=None):
        from selenium.webdriver.support.ui import WebDriverWait
        if language:
            self.driver.add_cookie({"name": "LANGUAGE", "value": language, "path": "/"})
        self.driver.get(self.url + "/property_panel.html")
        WebDriverWait(self.driver, 60).until(lambda d: d.execute_script("return document.body.dataset.ready"))

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def mount(self, kind, form=None, wizard=False):
        self.js("window.mount(arguments[0], {type: arguments[0], position: {left: 5, top: 5, width: 20, height: 10},"
                " form: arguments[1]}, arguments[2])", kind, form if form is not None else {}, wizard)

    def form(self):
        # As text: the driver's own transfer does not keep the order of members.
        return json.loads(self.js("return JSON.stringify(window.entry.form || {})"))

    def wait(self, test, what, timeout=10):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, timeout).until(lambda d: test(), message=what)

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def field(self, name):
        """The control of a field, by the name it is stored under."""
        return self.find(f'[data-field="{name}"] input, [data-field="{name}"] select, [data-field="{name}"] textarea')

    def tab(self, caption):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.XPATH, f"//button[@role='tab'][normalize-space()='{caption}']").click()

    def type(self, name, text):
        control = self.field(name)
        control.clear()
        control.send_keys(text)

    def choose(self, name, value):
        from selenium.webdriver.support.ui import Select
        Select(self.field(name)).select_by_value(value)

    def upload(self, row_css, name, content):
        """Uploads a file through the panel's upload button of the row `row_css`."""
        path = self.folder / name
        path.write_bytes(content)
        chooser = self.find(f"{row_css} input[type=file]")
        self.js("arguments[0].hidden = false", chooser)  # the button opens it; a driver types into it
        chooser.send_keys(str(path))

    def errors(self):
        logged = [e["message"] for e in self.driver.get_log("browser")
                  if e["level"] == "SEVERE" and "favicon.ico" not in e["message"]]
        return logged + (self.js("return window.pageErrors") or [])


# The controls of the page shown, with what `exercise` needs of each, found in one step.
SHOWN = """
const page = document.querySelector('[role=tabpanel]:not([hidden])') || document.querySelector('.property-panel');
const shown = (c) => c.offsetParent !== null;
if (arguments[0] === 'switches')
  return [...page.querySelectorAll('input[type=radio][value=dynamic], input[type=checkbox]')].filter(shown);
if (arguments[0] === 'openers')
  return [...page.querySelectorAll('details:not([open]) > summary, .panel-mapping > button')].filter(shown);
return [...page.querySelectorAll('input, select, textarea')]
  .filter((c) => shown(c) && !c.readOnly && !['file', 'radio', 'checkbox'].includes(c.type)
          && !c.classList.contains('panel-hex'))
  .map((c) => [c, c.tagName.toLowerCase(), c.type, c.min, c.options ? c.options.length : 0,
               (c.closest('[data-field]')?.dataset.field || '').split('.')[0]]);
"""


def exercise(page):
    """Edits every control the panel shows, tab by tab, as a person would; answers the names of
    the fields it edited."""
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    edited = set()
    tabs = len(page.finds("button[role=tab]"))
    for index in range(max(tabs, 1)):
        if tabs:
            page.finds("button[role=tab]")[index].click()
        # Switches first, since they show the parts they govern.
        for box in page.js(SHOWN, "switches"):
            box.click()
        for opener in page.js(SHOWN, "openers"):
            opener.click()
        for control, tag, kind, low, options, name in page.js(SHOWN, "controls"):
            if tag == "select":
                if options < 2:
                    continue
                Select(control).select_by_index(options - 1)
            elif kind == "number":
                control.clear()
                control.send_keys(low or "1")
            elif kind == "color":
                page.js("arguments[0].value = '#ff8000';"
                        "arguments[0].dispatchEvent(new Event('input', {bubbles: true}))", control)
            elif kind == "range":
                control.send_keys(Keys.RIGHT)
            else:
                control.send_keys("7")
            edited.add(name)
    edited.discard("")
    return edited


def test_every_command_kind_and_input_is_edited_into_its_entry(panel):
    commands = panel.js("return window.commands")
    panel.js("window.containers = [{guid: 'c0ffee00-0000-4000-8000-000000000001', name: 'Row'}]")
    assert [c["type"] for c in commands][-1] == "#Label" and len(commands) == 12
    for command in commands:
        for wizard in (False, True):
            panel.mount(command["type"], {}, wizard)
            edited = exercise(panel)
            form = panel.form()
            assert edited, (command["type"], wizard)
            # Each edit is stored under the field's own name, which is its stored key.
            missing = {name for name in edited if name not in form}
            assert not missing, (command["type"], wizard, missing)
            for name, value in form.items():
                if isinstance(value, dict) and "type" in value:  # a data or resource reference
                    keys = list(value)
                    assert keys[:12] == ["value", "type", "prompt", "xPath", "sample", "fieldType", "min",
                                         "max", "textmapping", "dataScript", "dataMapping",
                                         "dataScriptSelect"], (command["type"], name, keys)
            changes = panel.js("return window.changes.map((c) => c[0])")
            assert set(changes) >= edited - {"label_page_width", "label_page_height"}, command["type"]
    assert panel.errors() == []


def test_a_data_field_binds_to_a_column_of_the_designs_data_file(panel):
    panel.mount("#Label", {})
    panel.tab("Data")
    panel.upload('[data-field="label_data"]', "prices.csv", b"item,price,ean\nTea,2.50,4006381333931\n"
                                                             b"Coffee,3.10,4006381333948\n")
    panel.wait(lambda: panel.form().get("label_data"), "the uploaded file is chosen")
    panel.wait(lambda: panel.form().get("label_data_format") == "csv", "the data format is set")
    label = panel.form()
    assert panel.field("label_data").get_attribute("value") == label["label_data"]
    assert "prices.csv" in panel.find('[data-field="label_data"] select').text
    # The label path is offered from the file and may be typed.
    panel.wait(lambda: panel.js("return [...document.querySelectorAll('[data-field=label_xpath] option')]"
                                ".map((o) => o.value)") == ["/"], "the file's label paths are offered")

    panel.mount("field", {})
    panel.find("input[type=radio][value=dynamic]").click()
    paths = "return [...document.querySelectorAll('[data-field=\"data.xPath\"] option')].map((o) => [o.value, o.label])"
    panel.wait(lambda: len(panel.js(paths)) > 3, "the file's columns are offered")
    offered = panel.js(paths)
    # The file's columns with their first sample, then the numbers every label knows.
    assert offered[:3] == [["ean", "4006381333931"], ["item", "Coffee"], ["price", "2.50"]]
    assert {p for p, _ in offered[3:]} == {"$labelItemNo", "$labelNo", "$pageNo", "$recordNo"}
    panel.type("data.xPath", "price")
    panel.field("data.sample").click()  # leaving the path binds it and names the input after it
    panel.wait(lambda: panel.form()["data"]["prompt"] == "price", "the input is named after the column")
    # A sample prints for every record that lacks the value: only the person gives one.
    assert panel.form()["data"]["sample"] == ""
    panel.type("data.sample", "2.50")
    panel.find(".panel-input > summary").click()  # the production form's input
    panel.choose("data.fieldType", "NUMBER")
    panel.type("data.min", "1")
    panel.type("data.max", "9")
    panel.type("data.prompt", "Price")

    panel.find('[data-field="data"] .panel-check input').click()  # per-language texts
    panel.find(".panel-mapping > button").click()
    cells = panel.finds(".panel-mapping tbody input")
    cells[0].send_keys("2.50")
    cells[1].clear()
    cells[1].send_keys("de")
    cells[2].send_keys("zwei fünfzig")
    panel.finds('[data-field="data"] .panel-check input')[1].click()  # the data script
    panel.field("data.dataScript").send_keys('val = val.replace(".", ",")')

    bound = {"value": "", "type": "dynamic", "prompt": "Price", "xPath": "price", "sample": "2.50",
             "fieldType": "NUMBER", "min": "1", "max": "9",
             "textmapping": {"2.50": {"de": "zwei fünfzig"}}, "dataScript": 'val = val.replace(".", ",")',
             "dataMapping": "YES", "dataScriptSelect": "YES"}
    assert panel.form()["data"] == bound
    # The server prints whatever mapping and script are stored: switched off, they are gone;
    # switched on again, they are back.
    for switch in panel.finds('[data-field="data"] .panel-check input'):
        switch.click()
    data = panel.form()["data"]
    assert [data[k] for k in ("textmapping", "dataMapping", "dataScript", "dataScriptSelect")] == [{}, "NO", "", "NO"]
    for switch in panel.finds('[data-field="data"] .panel-check input'):
        switch.click()
    assert panel.form()["data"] == bound
    panel.mount("field", {"data": {"type": "static", "value": "x", "dataScript": "val = 'y'", "dataScriptSelect": "NO"}})
    assert panel.finds('[data-field="data"] .panel-check input')[1].is_selected()
    assert panel.field("data.dataScript").is_displayed()
    panel.mount("field", {"data": bound})
    # Back to a fixed value: the binding stays stored, the fixed text is what prints.
    panel.find("input[type=radio][value=static]").click()
    panel.type("data.value", "Tea & more")
    assert panel.form()["data"]["type"] == "static" and panel.form()["data"]["xPath"] == "price"
    shoot(panel.driver, "property-panel-data")
    assert panel.errors() == []


def test_the_paper_follows_its_named_format_and_unit(panel):
    panel.mount("#Label", {})

    def sizes():
        form = panel.form()
        return [form.get(k) for k in ("label_page_width", "label_page_height", "label_left_border")]

    def locked():
        return [panel.field(n).get_attribute("readonly") is not None
                for n in ("label_page_width", "label_page_height", "label_resolution")]

    assert locked() == [True, True, False]
    panel.choose("label_page_format", "PortraitA4")
    assert sizes()[:2] == ["595", "842"] and locked() == [True, True, False]
    panel.choose("label_page_format", "mm")
    assert locked() == [False, False, False]
    assert sizes()[:2] == ["209.903", "297.039"]
    panel.type("label_page_width", "100")
    panel.type("label_page_height", "50")
    panel.type("label_left_border", "5")
    panel.choose("label_page_format", "cm")
    assert sizes() == ["10", "5", "0.5"]
    panel.choose("label_page_format", "in")
    assert sizes() == ["3.937", "1.969", "0.197"]
    # A named format with a resolution of its own; the borders go over to points.
    panel.choose("label_page_format", "ESL28")
    assert sizes() == ["232", "88", "14.173"] and panel.form()["label_resolution"] == "72"
    assert locked() == [True, True, True]
    # One unit change is one edit for the editor.
    kinds = panel.js("return window.changes.map((c) => c[0])")
    assert kinds.count("label_page_format") == 5 and "label_page_width" not in kinds[-1:]
    panel.choose("label_page_format", "pt")
    assert locked() == [False, False, False]
    assert panel.errors() == []


def test_numbers_out_of_range_are_refused_in_words_and_not_stored(panel):
    panel.mount("#Label", {"label_count_x": "2"})
    panel.type("label_count_x", "0")
    message = panel.find('[data-field="label_count_x"] .panel-error')
    assert message.text == "Give a number from 1 to 100."
    assert panel.field("label_count_x").get_attribute("aria-invalid") == "true"
    assert panel.form()["label_count_x"] == "2"
    panel.type("label_count_x", "3")
    assert not message.is_displayed() and panel.form()["label_count_x"] == "3"
    from selenium.webdriver.common.keys import Keys
    panel.field("label_resolution").send_keys(Keys.CONTROL, "a", Keys.BACKSPACE)
    assert panel.find('[data-field="label_resolution"] .panel-error').text == "This value is needed."
    assert panel.form().get("label_resolution") is None  # the default still holds


def test_barcode_data_is_checked_against_its_kind(panel):
    panel.mount("bar", {})
    # A new barcode starts with its declared data, and stores it, so that it prints.
    panel.wait(lambda: panel.form().get("data", {}).get("value") == "0000000000000", "the initial data is stored")
    message = panel.find('[data-field="data.value"] .panel-error')
    panel.type("data.value", "4006381333932")
    assert message.text == "The last digit is not the check digit; it should be 1."
    assert panel.form()["data"]["value"] == "4006381333932"  # said, not refused: the server draws it
    panel.choose("barcodeType", "QR-M")
    assert not message.is_displayed()
    panel.choose("barcodeType", "Standard-39")
    panel.type("data.value", "abc")
    assert "capital letters" in message.text
    panel.type("data.value", "ABC-12")
    assert not message.is_displayed()
    panel.choose("barcodeType", "EAN-8")
    panel.type("data.value", "12AB")
    assert message.text == "Only digits are allowed for this kind of barcode."
    assert panel.errors() == []


def test_resources_are_picked_uploaded_and_mapped_by_data_value(panel):
    panel.mount("bitmap", {})
    panel.upload('[data-field="bitmap.value"]', "logo.png", png_bytes())
    panel.wait(lambda: panel.form().get("bitmap", {}).get("value"), "the uploaded graphic is chosen")
    logo = panel.form()["bitmap"]["value"]
    assert "logo.png" in panel.find('[data-field="bitmap.value"] select').text
    assert panel.find('[data-field="bitmap.value"] .panel-error').text == "“logo.png” is uploaded and chosen."

    panel.find("input[type=radio][value=dynamic]").click()
    panel.type("bitmap.xPath", "kind")
    panel.find('[data-field="bitmap"] .panel-check input').click()
    panel.find(".panel-mapping > button").click()
    panel.find(".panel-mapping tbody input").send_keys("A")
    from selenium.webdriver.support.ui import Select
    Select(panel.find(".panel-mapping tbody select")).select_by_value(logo)
    panel.choose("bitmap.mappingValue", "A")
    reference = panel.form()["bitmap"]
    assert reference["mapping"] == {"A": logo} and reference["mappingValue"] == "A"
    assert reference["type"] == "dynamic" and reference["xPath"] == "kind" and reference["dataMapping"] == "YES"
    assert list(reference)[12:] == ["mapping", "mappingValue"]
    panel.find('[data-field="bitmap"] .panel-check input').click()
    reference = panel.form()["bitmap"]
    assert (reference["mapping"], reference["mappingValue"], reference["dataMapping"]) == ({}, "", "NO")

    # A font is chosen among the server's fonts, or uploaded.
    panel.mount("field", {})
    panel.tab("Format")
    groups = panel.js("return [...document.querySelectorAll('[data-field=font] optgroup')].map((g) => g.label)")
    assert groups[0] == "On the server"
    panel.choose("font", "Courier")
    assert panel.form()["font"] == "Courier"
    panel.upload('[data-field="font"]', "DejaVuSans.ttf", pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").read_bytes())
    panel.wait(lambda: panel.form()["font"] not in ("Courier", "Helvetica"), "the uploaded font is chosen")
    assert "DejaVuSans.ttf" in panel.find('[data-field="font"] optgroup:last-of-type').text
    assert panel.errors() == []


def test_containers_get_an_identity_that_other_commands_may_name(panel):
    panel.mount("container", {"name": "Row"})
    panel.wait(lambda: len(panel.form().get("guid", "")) == 36, "the container gets its identity")
    guid = panel.form()["guid"]
    panel.mount("container", {"name": "Row", "guid": guid})
    assert panel.form()["guid"] == guid  # kept, not made anew
    panel.js("window.containers = [{guid: arguments[0], name: 'Row'}]", guid)
    panel.mount("field", {})
    panel.tab("Positioning")
    panel.choose("container", guid)
    assert panel.form()["container"] == guid
    assert panel.js("return [...document.querySelectorAll('[data-field=container] option')].map((o) => o.text)") == [
        "(none)", "Row"]


def test_keyboard_tabs_refresh_and_language(panel):
    from selenium.webdriver.common.keys import Keys

    panel.mount("field", {"name": "Price tag"})
    first = panel.find("button[role=tab][aria-selected=true]")
    assert first.text == "Data"
    first.send_keys(Keys.ARROW_RIGHT)
    current = panel.js("return document.activeElement")
    assert current.text == "Format" and current.get_attribute("aria-selected") == "true"
    current.send_keys(Keys.END)
    assert panel.js("return document.activeElement.textContent") == "General"
    assert panel.field("name").get_attribute("value") == "Price tag"
    # Every control is labelled.
    unlabelled = panel.js("""return [...document.querySelectorAll(`.property-panel input:not([type=file]),
        .property-panel select, .property-panel textarea`)].filter((c) => !c.labels?.length
        && !c.getAttribute('aria-label')).map((c) => c.name || c.id)""")
    assert unlabelled == []
    # The editor moved or renamed the command: the panel shows what the entry now holds.
    panel.js("window.entry.form.name = 'Moved'; window.refreshPanel()")
    assert panel.field("name").get_attribute("value") == "Moved"
    # The same tab opens for the next command.
    panel.mount("price", {})
    assert panel.find("button[role=tab][aria-selected=true]").text == "General"
    shoot(panel.driver, "property-panel-1024")

    panel.open("de")
    panel.mount("field", {})
    assert panel.find("button[role=tab]").text == "Daten"
    assert "Aus den Daten" in panel.find(".panel-kind").text
    panel.driver.set_window_size(768, 1024)  # a tablet held upright
    panel.mount("#Label", {})
    width = panel.js("return document.querySelector('.property-panel').scrollWidth")
    assert width <= panel.js("return document.querySelector('.property-panel').clientWidth")
    shoot(panel.driver, "property-panel-tablet-de")
    assert panel.errors() == []


def test_help_pages_answer_in_both_languages(panel):
    import requests
    for page, english, german in (("/tip5.html", "Data files", "Datendateien"),
                                  ("/tip8.html", "Label scripts and data scripts", "Etikettenskripte und Datenskripte"),
                                  ("/tip9.html", "Text markup", "Textauszeichnung"),
                                  ("/tip10.html", "Where the labels go", "Wohin die Etiketten gehen")):
        en = requests.get(panel.url + page, headers={"Accept-Language": "en"}, timeout=10)
        de = requests.get(panel.url + page, headers={"Accept-Language": "de"}, timeout=10)
        assert en.status_code == 200 and f"<h1>{english}</h1>" in en.text, page
        assert de.status_code == 200 and f"<h1>{german}</h1>" in de.text, page
    markup = requests.get(panel.url + "/tip9.html", timeout=10).text
    for element in ("bold", "italic", "underline", "increase", "decrease", "para"):
        assert f"&lt;{element}&gt;" in markup
    assert "<code>&amp;amp;</code>" in markup and "<code>&amp;lt;</code>" in markup
    # The panel links the help its forms name.
    panel.mount("field", {})
    link = panel.find('[data-field="markupUsed"] a.panel-help')
    assert link.get_attribute("href") == panel.url + "/tip9.html"
    assert link.get_attribute("aria-label") == "Help on “Markup”"


def test_the_panels_build_a_bound_label_inside_the_designer(panel, site):
    """The real panels in the real designer, over the server's own command list."""
    from selenium.webdriver.common.by import By

    driver = panel.driver
    driver.set_window_size(1440, 1000)
    driver.get(panel.url + "/design")
    panel.wait(lambda: driver.execute_script("return document.querySelectorAll('#palette button').length > 0"
                                             " && !!document.querySelector('#properties .property-panel')"),
               "the designer shows the label settings")
    # The paper: 100 x 50 mm.
    panel.tab("Page")
    shoot(driver, "designer-label-settings-1440")
    # A choice shows its whole chosen text, not a cut-off "Portrait Lette".
    cut = panel.js("""return [...document.querySelectorAll('#properties [role=tabpanel]:not([hidden]) select')]
      .filter((s) => s.offsetParent !== null).filter((s) => {
        const probe = document.createElement('span');
        probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;font:' + getComputedStyle(s).font;
        probe.textContent = s.selectedOptions[0] ? s.selectedOptions[0].text : '';
        document.body.append(probe);
        const style = getComputedStyle(s);
        const room = s.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
        const wide = probe.offsetWidth > room;
        probe.remove();
        return wide;
      }).map((s) => s.closest('[data-field]')?.dataset.field)""")
    assert cut == [], cut
    panel.choose("label_page_format", "mm")
    panel.type("label_page_width", "100")
    panel.type("label_page_height", "50")
    # The sample data.
    panel.tab("Data")
    panel.upload('#properties [data-field="label_data"]', "items.csv",
                 b"item,price,ean\nTea,2.50,4006381333931\nCoffee,3.10,4006381333948\n")
    panel.wait(lambda: "items.csv" in panel.find('[data-field="label_data"] select').text, "the data file is chosen")

    def bind(kind, path):
        driver.find_element(By.CSS_SELECTOR, f"#palette [data-kind={kind}]").click()
        panel.wait(lambda: panel.finds("#properties input[type=radio][value=dynamic]"), f"the panel of the {kind}")
        panel.tab("Data")
        panel.find("#properties input[type=radio][value=dynamic]").click()
        panel.wait(lambda: panel.js("return document.querySelectorAll('#properties [data-field=\"data.xPath\"] option')"
                                    ".length") > 0, "the data file's columns")
        panel.type("data.xPath", path)
        panel.field("data.sample").click()

    bind("field", "item")
    bind("price", "price")
    bind("bar", "ean")
    assert panel.find('[data-field="data.sample"] .panel-error').text == ""  # no sample is no fault
    shoot(driver, "designer-panels-1440")
    driver.set_window_size(1024, 800)
    shoot(driver, "designer-panels-1024")

    driver.find_element(By.ID, "save").click()
    panel.wait(lambda: driver.find_element(By.ID, "save-state").text == "All changes saved", "saved")
    design_id = driver.execute_script("return document.getElementById('editor').dataset.id") or \
        urllib_id(driver.current_url)
    import sqlite3
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        code = json.loads(db.execute("select code from Design where key_name = ?", (design_id,)).fetchone()[0])
    label = code[0]["form"]
    assert (label["label_page_format"], label["label_page_width"], label["label_page_height"]) == ("mm", "100", "50")
    assert label["label_data_format"] == "csv" and label["label_data"]
    bound = {e["type"]: {k: e["form"]["data"][k] for k in ("type", "xPath", "sample", "prompt", "value")}
             for e in code[1:]}
    # Named after their columns, with neither a sample nor the barcode's starting value.
    assert bound == {kind: {"type": "dynamic", "xPath": path, "sample": "", "prompt": path, "value": ""}
                     for kind, path in (("field", "item"), ("price", "price"), ("bar", "ean"))}
    assert panel.errors() == []


def urllib_id(address):
    import urllib.parse
    return urllib.parse.parse_qs(urllib.parse.urlparse(address).query).get("id", [""])[0]


def test_input_types_no_command_declares_yet_are_edited_too(panel):
    """The sample form of "/formdata" and a description with the remaining input types: a new
    kind of command needs no code in the browser."""
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    panel.mount("#Label", {})
    panel.tab("Data")
    panel.upload('[data-field="label_data"]', "prices.csv", b"item,price\nTea,2.50\nCoffee,3.10\n")
    panel.wait(lambda: panel.form().get("label_data_format") == "csv", "the data file is chosen")

    # The sample form: a data path from the file ("dynaSelect"), and a sample of the path that
    # its "link" names ("dynaSelect2").
    sample_form = panel.js("return fetch('/formdata', {credentials: 'same-origin'}).then((a) => a.json())")
    panel.js("window.mountDescription(arguments[0], {type: 'sample', form: {}})", sample_form)
    panel.tab("TestTab1")
    panel.wait(lambda: len(Select(panel.field("xpath")).options) > 2, "the file's paths")
    panel.choose("xpath", "price")
    assert [o.get_attribute("value") for o in Select(panel.field("sample")).options] == ["", "2.50", "3.10"]
    panel.choose("sample", "3.10")
    panel.choose("direction", "180")
    assert {k: panel.form()[k] for k in ("xpath", "sample", "direction")} == {
        "xpath": "price", "sample": "3.10", "direction": "180"}
    assert panel.find('fieldset.panel-set > legend').text == "Printer"

    description = {"elements": [
        {"type": "slider", "caption": "Contrast", "options": {"min": 0, "max": 100, "step": 5,
                                                              "values": [0, 25, 50, 75, 100]},
         "id": "contrast", "name": "contrast"},
        {"type": "checkbox", "caption": "Cut", "value": "YES", "id": "cut", "name": "cut"},
        {"type": "div", "caption": "Notes", "id": "notes", "name": "notes"},
        {"type": "p", "caption": "<b>Mind</b> the <script>x()</script>gap", "id": "p", "name": "p"},
        {"type": "hidden", "caption": " ", "style": "display:none;", "value": "7", "id": "h", "name": "h"},
        {"type": "text", "caption": "Code", "maxlen": 4, "readonly": "true", "id": "code", "name": "code"},
        {"type": "gauge", "caption": "Gauge", "id": "gauge", "name": "gauge"}]}
    panel.js("window.mountDescription(arguments[0], {type: 'new', form: {code: 'AB'}})", description)
    panel.field("contrast").send_keys(Keys.RIGHT)
    panel.field("cut").click()
    panel.field("notes").send_keys("fragile")
    panel.field("gauge").send_keys("3")
    assert panel.form() == {"code": "AB", "contrast": "5", "cut": "YES", "notes": "fragile", "gauge": "3"}
    panel.field("cut").click()
    assert panel.form()["cut"] == "NO"
    assert panel.field("code").get_attribute("readonly") is not None
    assert panel.field("code").get_attribute("maxlength") == "4"
    note = panel.find(".panel-note")
    assert note.get_attribute("innerHTML") == "<b>Mind</b> the gap"  # markup of the form, no script
    assert panel.finds('[data-field="h"]') == []
    assert panel.errors() == []
