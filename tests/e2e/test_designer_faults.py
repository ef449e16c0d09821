"""What the designer and the server say of a label that cannot be drawn, and that drawing labels
the designer made leaves no error in the server's log."""
import json
import os
import time

import pytest
import requests
from conftest import chromium, shoot
from test_designer_walk import Designer
from test_label_designer import serve, stored

# What a program may have stored: a title whose alignment no table knows.
AT_FAULT = [
    {"type": "#Label", "form": {"name": "Shelf label", "label_page_format": "mm", "label_page_width": "100",
                                "label_page_height": "50"}},
    {"type": "field", "position": {"left": 5, "top": 5, "width": 60, "height": 20},
     "form": {"name": "Title", "font": "Helvetica", "data": {"type": "static", "value": "Basil"}, "align": "C"}},
    {"type": "price", "position": {"left": 60, "top": 40, "width": 35, "height": 40},
     "form": {"name": "Price", "font": "Helvetica"}},
]

WORDS = {
    "en": {"title": "This label cannot be drawn", "in": "In “Title”:", "caption": "Alignment (align):",
           "show": "Select “Title”", "saved": "cannot print yet", "cause": 'no alignment "C"'},
    "de": {"title": "Dieses Etikett lässt sich nicht zeichnen", "in": "In „Title“:", "caption": "Ausrichtung (align):",
           "show": "„Title“ auswählen", "saved": "noch nicht gedruckt", "cause": "keine Ausrichtung „C“"},
}


def logged(server, level):
    return [line for line in server.lines if line.startswith(level)]


def keep_server(start_server):
    servers = []

    def start(**options):
        servers.append(start_server(**options))
        return servers[-1]
    return servers, start


@pytest.mark.parametrize("language", ["en", "de"])
def test_the_designer_says_why_the_label_cannot_be_drawn_and_still_saves_it(start_server, site, tmp_path, language):
    from selenium.webdriver.common.keys import Keys
    words = WORDS[language]
    servers, start = keep_server(start_server)
    url = serve(start)
    visitor = requests.Session()
    design_id = visitor.post(url + "/design", data=json.dumps(AT_FAULT), timeout=10).text
    driver = chromium(tmp_path / "profile", size="1440,1000", wait=2)
    try:
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": language}})
        for name, value in visitor.cookies.items():
            driver.get(url + "/robots.txt")
            driver.add_cookie({"name": name, "value": value, "path": "/"})
        driver.get(url + "/design?id=" + design_id)
        d = Designer(driver)
        fault = d.find("#label-fault")
        d.wait(lambda: fault.is_displayed(), "the reason in place of the picture")
        # Where the picture would be, in the page's language, naming the item and its setting.
        assert words["title"] in fault.text
        reason = d.find("#label-fault-reason").text
        assert reason.startswith(words["in"]) and words["caption"] in reason and words["cause"] in reason, reason
        assert not d.find(".label-picture").is_displayed()
        sheet, box = d.find(".label-sheet").rect, fault.rect
        assert sheet["y"] <= box["y"] and box["y"] + box["height"] <= sheet["y"] + sheet["height"]
        assert driver.execute_script(
            "return [...document.querySelectorAll('.label-box.at-fault')].map((b) => b.dataset.index)") == ["1"]
        assert "error" in d.find("#picture-state").get_attribute("class")
        shoot(driver, f"designer-fault-{language}")

        # The button selects the item at fault.
        d.find("#label-fault-show").click()
        assert d.find("#label-fault-show").text == words["show"]
        assert "Title" in d.find("#properties-title").text
        assert driver.switch_to.active_element.get_attribute("data-index") == "1"

        # Work in progress is kept: a save stores it as it stands, and says it cannot print yet.
        d.add("field")
        d.find("#save").click()
        outcome = d.find("#outcome")
        d.wait(lambda: words["saved"] in outcome.text, "saved, but not printable yet")
        assert d.find("#save-state").get_attribute("class") == "save-state"
        code, _ = stored(site, design_id)
        assert [e["type"] for e in code] == ["#Label", "field", "price", "field"]
        assert code[1]["form"]["align"] == "C"
        d.find("#print").click()
        assert len(driver.window_handles) == 1
        assert words["saved"] in outcome.text

        # Without the title the label draws again, and the reason is gone.
        d.find(".label-box[data-index='1']").click()
        driver.switch_to.active_element.send_keys(Keys.DELETE)
        d.wait(lambda: not fault.is_displayed() and d.find(".label-picture").get_property("naturalWidth") > 0,
               "the picture is back")
        assert driver.execute_script("return document.querySelectorAll('.label-box.at-fault').length") == 0
        assert "error" not in d.find("#picture-state").get_attribute("class")
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"
                  and "favicon.ico" not in e["message"] and "422" not in e["message"]]
        assert errors == []
    finally:
        driver.quit()
    assert logged(servers[0], "ERROR") == []


# Drawn this many times through the designer's and the operator form's routes. 1,000 draws take
# about 95 s here, so a test run draws 600 (about a minute); DRAVO_DRAWS=1000 draws them all.
DRAWS = int(os.environ.get("DRAVO_DRAWS", "600"))


def test_labels_the_designer_made_draw_a_thousand_times_without_an_error_line(start_server, site, tmp_path):
    from selenium.webdriver.support.ui import Select
    servers, start = keep_server(start_server)
    url = serve(start)
    driver = chromium(tmp_path / "profile", size="1440,1000", wait=2)
    try:
        # Made as a person makes it: a text, a price, a DataBar whose data is still to come
        # (no sample, so the preview shows a placeholder) and a QR Code.
        driver.get(url + "/design")
        d = Designer(driver)
        d.wait(lambda: driver.execute_script("return document.querySelectorAll('#palette button').length") > 5, "palette")
        d.add("field")
        d.add("price")
        d.add("bar")
        d.tab("Data")
        Select(d.control("Type")).select_by_value("GS1 Databar Expanded")
        d.control("From the data").click()
        d.add("bar")
        d.tab("Data")
        Select(d.control("Type")).select_by_value("QR-M")
        d.find("#save").click()
        d.wait(lambda: d.find("#save-state").text == "All changes saved", "saved")
        d.wait(lambda: "as it prints" in d.find("#picture-state").text, "the picture")
        design_id = driver.execute_script("return document.getElementById('editor').dataset.id")
        code, _ = stored(site, design_id)
        preview = driver.execute_script("return document.querySelector('.label-picture').dataset.source")
    finally:
        driver.quit()
    assert [e["type"] for e in code] == ["#Label", "field", "price", "bar", "bar"]
    assert all(e["form"]["font"] == "Helvetica" for e in code[1:3])
    assert code[3]["form"]["data"]["type"] == "dynamic" and code[3]["form"]["data"]["sample"] == ""

    # What the designer made before it stored fonts: read and drawn, warned of once.
    old = [dict(e, form={k: v for k, v in e["form"].items() if k != "font"}) for e in code]
    person = requests.Session()
    old_id = person.post(url + "/design", data=json.dumps(old), timeout=10).text
    text = json.dumps(code)
    routes = [
        lambda: person.get(url + person.post(url + "/try", data=text, timeout=10).json()["url"],
                           params={"format": "png", "dpi": "96"}, timeout=30),
        lambda: person.get(preview.replace("format=png", "format=pdf"), timeout=30),
        lambda: person.post(url + "/produceLabel", data={"id": design_id, "_targetFormat": "png",
                                                         "_width": "400", "_height": "400"}, timeout=30),
        lambda: person.post(url + "/produceLabel", data={"id": old_id, "_targetFormat": "pdf"}, timeout=30),
    ]
    began = time.monotonic()
    for draw in range(DRAWS):
        answer = routes[draw % len(routes)]()
        assert answer.status_code == 200, (draw, answer.text[:200])
        if draw % len(routes) == 0:
            # The designer opening the old design reads it as well.
            assert person.get(url + "/designjson", params={"id": old_id}, timeout=10).status_code == 200
    took = time.monotonic() - began
    print(f"{DRAWS} draws in {took:.1f} s")
    lines = servers[0].lines
    assert logged(servers[0], "ERROR") == [], "\n".join(logged(servers[0], "ERROR")[:5])
    # Once for each stored form of the design, by its id, in the server and at most once in each
    # label worker: the design is stored twice, as it was posted and with its preview, which on a
    # busy machine may come a second later and so be another version.
    warned = [line for line in lines if line.startswith("WARNING tryupdate")]
    assert warned and all(old_id in line or "given as text" in line for line in warned), warned
    of_old = [line for line in warned if old_id in line]
    assert 1 <= len(of_old) <= 2 and len(set(of_old)) == len(of_old), warned
    assert len(warned) <= 5, warned
