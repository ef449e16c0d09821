"""An operator chooses the label of a master on its page in Chromium at tablet size, fills its
value and stores it; a second tab of the same master follows at once over the master's channel,
and follows a reset made there too. The record then holds what was stored."""
import json
import sqlite3

import pytest
from conftest import chromium, shoot


def label(field):
    return json.dumps([
        {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "300",
                                    "label_page_height": "150"}},
        {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
         "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": field, "prompt": field.title(),
                                                "fieldType": "TEXT"}}},
    ])


MAIN = json.dumps([
    {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "300",
                                "label_page_height": "150"}},
    {"type": "sublabel", "position": {"top": 0, "left": 0, "width": 100, "height": 100},
     "form": {"sublabel": {"prompt": "Product", "xPath": "variant", "value": "crate",
                           "mapping": {"Crate": "crate", "Jar": "jar"}}}},
])


@pytest.fixture
def site(workdir):
    import shutil
    from conftest import SOURCE

    for name in ("templates", "locale", "source"):
        shutil.copytree(SOURCE / name, workdir / name, dirs_exist_ok=True)
    shutil.copy(SOURCE / "static" / "css" / "dravo.css", workdir / "static" / "css" / "dravo.css")
    return workdir


@pytest.fixture
def tabs(tmp_path):
    drivers = [chromium(tmp_path / f"profile{i}", size="820,1180", wait=2) for i in range(2)]
    yield drivers
    for driver in drivers:
        driver.quit()


def stored(site):
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        return json.loads(db.execute("select code from Design where key_name = 'm1'").fetchone()[0])


def test_a_store_on_one_tab_shows_on_the_other(start_server, site, tabs):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        for key, status, code in (("crate", "Design", label("weight")), ("jar", "Design", label("price")),
                                  ("line-main", "Design", MAIN),
                                  ("m1", "Master", json.dumps({"main": "line-main", "deviceId": "line1"}))):
            db.execute("insert into Design (key_name, id, name, owner, status, code) values (?, ?, ?, 'olga', ?, ?)",
                       (key, key, key, status, code))

    operator, follower = tabs
    for tab in tabs:
        tab.get(url + "/master.html?master=m1")
        WebDriverWait(tab, 10).until(lambda d: "Live" in d.find_element(By.ID, "master-live").text,
                                     message="the page follows the master")
    choice = Select(operator.find_element(By.XPATH, "//label[normalize-space()='Product']/following-sibling::select"))
    assert [o.text for o in choice.options][1:] == ["Crate", "Jar"]
    assert "Choose the label" in operator.find_element(By.ID, "master-input").text
    assert operator.find_element(By.ID, "master-device").text == "line1"

    choice.select_by_visible_text("Jar")
    price = WebDriverWait(operator, 10).until(
        lambda d: d.find_element(By.XPATH, "//label[normalize-space()='Price']/following-sibling::input"))
    price.send_keys("3.20")
    operator.find_element(By.ID, "master-store").click()
    WebDriverWait(operator, 10).until(lambda d: "Stored" in d.find_element(By.ID, "master-status").text)
    shoot(operator, "master-stored")

    # The other tab shows the stored label and value without being touched.
    shown = WebDriverWait(follower, 10).until(
        lambda d: d.find_elements(By.XPATH, "//label[normalize-space()='Price']/following-sibling::input"))
    assert shown[0].get_attribute("value") == "3.20"
    assert Select(follower.find_element(By.CSS_SELECTOR, "#master-select select")).first_selected_option.text == "Jar"
    assert "changed elsewhere" in follower.find_element(By.ID, "master-status").text
    shoot(follower, "master-followed")

    values = stored(site)
    assert [values[k] for k in ("master", "main", "deviceId", "id", "price")] == ["m1", "line-main", "line1", "jar", "3.20"]
    assert len(values["$version"]) == 36

    # A reset asks first; the first tab follows it.
    follower.find_element(By.ID, "master-reset").click()
    follower.find_element(By.CSS_SELECTOR, "#master-reset-dialog button[value=reset]").click()
    WebDriverWait(operator, 10).until(lambda d: "Choose the label" in d.find_element(By.ID, "master-input").text)
    assert Select(operator.find_element(By.CSS_SELECTOR, "#master-select select")).first_selected_option.get_attribute("value") == ""
    after = stored(site)
    assert sorted(after) == ["$version", "deviceId", "main"] and after["$version"] != values["$version"]
    assert "Setting master m1 to " in server.log()
