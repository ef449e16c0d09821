"""What the designer and the server say of a label that cannot be drawn, and that drawing labels
the designer made leaves no error in the server's log."""
import json
import time

import pytest
import requests
from conftest import chromium, shoot
from test_designer_walk import Designer, site  # noqa: F401  (the site with the real panel)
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
           "show": "Select “Title”", "saved": "cannot print yet"},
    "de": {"title": "Dieses Etikett lässt sich nicht zeichnen", "in": "In „Title“:", "caption": "Ausrichtung (align):",
           "show": "„Title“ auswählen", "saved": "noch nicht gedruckt"},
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
        assert reason.startswith(words["in"]) and words["caption"] in reason and 'no alignment "C"' in reason, reason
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
