"""A new label design made from the design list in Chromium with the real property panel: it
starts at 100 x 50 mm, its fields are bound to the columns of a data file, and its picture
steps through the records, each drawn whole (zbarimg reads the EAN off the picture the page
shows). The operator form of the design asks for the columns by name."""
import base64
import json
import subprocess

import pytest
import requests
from conftest import chromium, shoot, sign_in_browser
from test_designer_layout import viewport
from test_designer_walk import Designer
from test_label_designer import serve

RECORDS = [("4000417025005", "Black Coffee", "1.99"), ("4006381333931", "Oat Milk", "2.49"),
           ("5901234123457", "Green Tea", "3.29")]
SIZES = [(1440, 900), (1024, 768), (820, 1180)]


@pytest.fixture
def person(start_server, site, dravo_bin, tmp_path):  # noqa: F811
    """A signed-in person in Chromium, and the server's address."""
    url = serve(start_server)
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "ann@example.com", "--name", "Ann",
                    "--pwd", "ann-Pass-1", "--role", "User"], cwd=site, check=True, capture_output=True, timeout=30)
    driver = chromium(tmp_path / "profile", size="1440,1000", wait=2)
    try:
        sign_in_browser(driver, url, "ann@example.com", "ann-Pass-1", page="/designlist")
        assert driver.current_url.startswith(url + "/designlist")
        yield driver, url
        assert [e for e in driver.get_log("browser") if e["level"] == "SEVERE"
                and "favicon.ico" not in e["message"]] == []
    finally:
        driver.quit()


def shown_picture(driver):
    """The bytes of the picture the designer shows now, and the address it was drawn from."""
    data = driver.execute_async_script(
        "const done = arguments[0]; const img = document.querySelector('.label-picture');"
        "fetch(img.src).then((a) => a.arrayBuffer()).then((b) => {"
        "  let s = ''; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); });")
    return base64.b64decode(data), driver.execute_script(
        "return document.querySelector('.label-picture').dataset.source")


def picture_words(driver, source):
    """The words of the label the picture at `source` shows, read from the same drawing as PDF."""
    cookies = {c["name"]: c["value"] for c in driver.get_cookies()}
    pdf = requests.get(source.replace("format=png", "format=pdf"), cookies=cookies, timeout=30)
    assert pdf.status_code == 200, pdf.text[:200]
    text = subprocess.run(["pdftotext", "-", "-"], input=pdf.content, capture_output=True, check=True).stdout
    return text.decode().split()


def test_a_new_design_steps_its_picture_through_the_records(person, tmp_path):
    driver, url = person
    d = Designer(driver)
    csv = tmp_path / "shop.csv"
    csv.write_text("sku,title,price\n" + "".join(",".join(r) + "\n" for r in RECORDS))

    # The design list leads with the designs and the way to a new one; no templates, none offered.
    driver.get(url + "/designlist")
    new = d.find("#new-design")
    assert new.location["y"] < d.find("#list").location["y"] < d.find("#design-tools").location["y"]
    d.wait(lambda: not d.find("#live").text.startswith("Loading"), "the list")
    assert not d.find("#from-template").is_displayed()
    new.click()
    d.wait(lambda: driver.execute_script("return document.querySelectorAll('#palette button').length") > 5, "palette")
    # A new design starts at a label's usual size.
    assert d.find("#label-size").text == "100.0 × 50.0 mm"
    assert not d.find("#record-step").is_displayed()

    d.tab("Data")
    d.upload("label_data", csv)
    d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
    title = d.add("field")
    d.bind("title")
    d.place(title, 4, 4, 60, 28)
    price = d.add("price")
    d.bind("price")
    d.place(price, 66, 4, 30, 28)
    code = d.add("bar")
    d.bind("sku")
    d.place(code, 4, 38, 60, 58)

    def on_record(number):
        d.wait(lambda: d.find("#record-number").get_attribute("value") == str(number)
               and "prints" in d.find("#picture-state").text
               and f"record={number}" in (d.find(".label-picture").get_attribute("data-source") or ""),
               f"the picture of record {number}")

    on_record(1)
    assert d.find("[data-record=count]").text == "of 3"
    assert not d.find("[data-record=previous]").is_enabled() and d.find("[data-record=next]").is_enabled()
    d.find("[data-record=next]").click()
    on_record(2)
    d.find("[data-record=next]").click()
    on_record(3)
    assert not d.find("[data-record=next]").is_enabled() and not d.find("[data-record=last]").is_enabled()

    # Record 3 whole: its name, its price and its EAN, none of another record's.
    png, source = shown_picture(driver)
    (tmp_path / "record3.png").write_bytes(png)
    decoded = subprocess.run(["zbarimg", "-q", "--raw", str(tmp_path / "record3.png")], capture_output=True, text=True)
    assert decoded.stdout.split() == [RECORDS[2][0]]
    # The name's field ends where the price begins, so the text extraction may run the two
    # together: what counts is that each is there, and nothing of another record.
    words = picture_words(driver, source)
    shown = " ".join(words)
    assert "Green" in shown and "Tea" in shown, words
    assert not any(other in shown for other in ("Coffee", "Milk", "Black", "Oat", "1,", "2,", "99", "49")), words
    # The price with raised cents: the units and the cents as text of their own.
    assert "3," in shown and "29" in words, words

    # A number typed past the end shows the last record; first goes back to the start.
    number = d.find("#record-number")
    number.clear()
    number.send_keys("9\n")
    on_record(3)
    d.find("[data-record=first]").click()
    on_record(1)
    png, _ = shown_picture(driver)
    (tmp_path / "record1.png").write_bytes(png)
    decoded = subprocess.run(["zbarimg", "-q", "--raw", str(tmp_path / "record1.png")], capture_output=True, text=True)
    assert decoded.stdout.split() == [RECORDS[0][0]]

    d.find("#save").click()
    d.wait(lambda: d.find("#save-state").text == "All changes saved", "saved")
    design_id = driver.execute_script("return document.getElementById('editor').dataset.id")
    shoot(driver, "designer-records-1440")

    # Bound to the columns, named after them, with neither a sample nor a starting value.
    forms = [e["form"]["data"] for e in design_code(driver, url, design_id)[1:]]
    assert [(f["xPath"], f["prompt"], f["sample"], f["value"]) for f in forms] == [
        ("title", "title", "", ""), ("price", "price", "", ""), ("sku", "sku", "", "")]

    # The operator form asks for the columns by name.
    driver.get(url + "/vform?id=" + design_id)
    d.wait(lambda: len(driver.find_elements("css selector", "#vform-entries .field")) == 3, "the form's inputs")
    captions = [label.text for label in driver.find_elements("css selector", "#vform-entries label")]
    assert captions == ["title", "price", "sku"]
    # Nothing prints there but what the operator types: each input is marked as needed, and the
    # barcode's starts empty, not as a run of zeros.
    inputs = driver.find_elements("css selector", "#vform-entries .field input")
    assert [(i.get_attribute("value"), i.get_attribute("required")) for i in inputs] == [("", "true")] * 3
    assert all(label.get_attribute("data-required") == "required"
               for label in driver.find_elements("css selector", "#vform-entries label"))


def design_code(driver, url, design_id):
    cookies = {c["name"]: c["value"] for c in driver.get_cookies()}
    answer = requests.get(url + "/designjson", params={"id": design_id}, cookies=cookies, timeout=10)
    return json.loads(answer.json())


# The settings of the label in view at once: rows of the panel whose control lies wholly inside
# the panel's own box and the window.
SETTINGS_IN_VIEW = """
const box = document.getElementById('properties').getBoundingClientRect();
return [...document.querySelectorAll('#properties .panel-field')].filter((row) => {
  const control = row.querySelector('input, select, textarea');
  if (!control || !row.offsetParent) return false;
  const r = control.getBoundingClientRect();
  return r.height > 0 && r.top >= box.top && r.bottom <= Math.min(box.bottom, innerHeight) + 0.5;
}).map((row) => row.dataset.field);
"""


def test_the_pages_of_a_design_with_data_in_both_languages_and_three_sizes(person, tmp_path):
    """The design list, the designer and the operator form, kept as screenshots for a person to
    look at; at 1024 x 768 the designer shows the whole label and at least eight settings
    without the page scrolling."""
    driver, url = person
    d = Designer(driver)
    owner = requests.Session()
    owner.trust_env = False
    for c in driver.get_cookies():
        owner.cookies.set(c["name"], c["value"])
    slot = owner.get(url + "/upload", params={"type": "Data"}, timeout=10).json()["url"]
    csv = "sku,title,price\n" + "".join(",".join(r) + "\n" for r in RECORDS)
    uploaded = owner.post(url + slot, files={"fileContent": ("shop.csv", csv)},
                          data={"fileName": "shop.csv", "fileDescription": ""}, timeout=10)
    data_id = uploaded.url.split("id=")[1]

    def bound(kind, name, path, box, **form):
        reference = {"value": "", "type": "dynamic", "prompt": path, "xPath": path, "sample": "",
                     "fieldType": "TEXT", "min": "", "max": "", "textmapping": {}, "dataScript": "",
                     "dataMapping": "NO", "dataScriptSelect": "NO"}
        return {"type": kind, "form": {"name": name, "data": reference, **form},
                "position": dict(zip(("left", "top", "width", "height"), box), zIndex=1)}
    code = [{"type": "#Label", "form": {"name": "Shop shelf", "label_page_format": "mm", "label_page_width": "100",
                                         "label_page_height": "50", "label_data": data_id,
                                         "label_data_format": "csv"}},
            bound("field", "Name", "title", (4, 4, 60, 28), font="Helvetica"),
            bound("price", "Price", "price", (66, 4, 30, 28), font="Helvetica"),
            bound("bar", "EAN", "sku", (4, 38, 60, 58), barcodeType="EAN-13")]
    design_id = owner.post(url + "/design", data=json.dumps(code), timeout=10).text

    for language in ("en", "de"):
        driver.add_cookie({"name": "LANGUAGE", "value": language, "path": "/"})
        for width, height in SIZES:
            viewport(driver, width, height)
            size = f"{width}x{height}-{language}"
            driver.get(url + "/designlist")
            d.wait(lambda: "Shop shelf" in d.find("#list").text, "the list")
            shoot(driver, f"pages-designlist-{size}")
            assert driver.execute_script("return document.documentElement.scrollWidth") <= width, size

            driver.get(url + "/design?id=" + design_id)
            d.wait(lambda: d.find("#record-step").is_displayed() and
                   d.find(".label-picture").get_property("naturalWidth") > 0, "the picture of record 1")
            d.find("[data-record=last]").click()
            d.wait(lambda: "record=3" in (d.find(".label-picture").get_attribute("data-source") or ""), "record 3")
            shoot(driver, f"pages-designer-{size}")
            # The header is one bar, and the label lies whole in the window.
            assert d.find(".site-header").rect["height"] < 60, size
            sheet = d.find(".label-sheet").rect
            assert sheet["y"] >= 0 and sheet["y"] + sheet["height"] <= height, (size, sheet)
            if (width, height) == (1024, 768):
                assert driver.execute_script("return document.documentElement.scrollHeight") <= height
                seen = driver.execute_script(SETTINGS_IN_VIEW)
                assert len(seen) >= 8, (size, seen)

            driver.get(url + "/vform?id=" + design_id)
            d.wait(lambda: len(driver.find_elements("css selector", "#vform-entries .field input")) == 3, "the form")
            sku, name, cost = RECORDS[1]
            for field, value in zip(driver.find_elements("css selector", "#vform-entries .field input"),
                                    (name, cost, sku)):
                field.send_keys(value)
            d.find("#vform-preview").click()
            d.wait(lambda: d.find("#vform-image").get_property("naturalWidth") > 0, "the operator form's preview")
            shoot(driver, f"pages-vform-{size}")
