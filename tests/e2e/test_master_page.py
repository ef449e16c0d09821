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
        WebDriverWait(tab, 60).until(lambda d: "Live" in d.find_element(By.ID, "master-live").text,
                                     message="the page follows the master")
    choice = Select(operator.find_element(By.XPATH, "//label[normalize-space()='Product']/following-sibling::select"))
    assert [o.text for o in choice.options][1:] == ["Crate", "Jar"]
    assert "Choose the label" in operator.find_element(By.ID, "master-input").text
    assert operator.find_element(By.ID, "master-device").text == "line1"

    choice.select_by_visible_text("Jar")
    price = WebDriverWait(operator, 60).until(
        lambda d: d.find_element(By.XPATH, "//label[normalize-space()='Price']/following-sibling::input"))
    price.send_keys("3.20")
    operator.find_element(By.ID, "master-store").click()
    WebDriverWait(operator, 60).until(lambda d: "Stored" in d.find_element(By.ID, "master-status").text)
    shoot(operator, "master-stored")

    # The other tab shows the stored label and value without being touched.
    shown = WebDriverWait(follower, 60).until(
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
    WebDriverWait(operator, 60).until(lambda d: "Choose the label" in d.find_element(By.ID, "master-input").text)
    assert Select(operator.find_element(By.CSS_SELECTOR, "#master-select select")).first_selected_option.get_attribute("value") == ""
    after = stored(site)
    assert sorted(after) == ["$version", "deviceId", "main"] and after["$version"] != values["$version"]
    assert server.logged("Setting master m1 to "), server.log()


RECORD_MAIN = json.dumps([
    {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "300", "label_page_height": "150",
                                "label_data": "orders", "label_data_format": "csv",
                                "label_key": {"prompt": "Work order", "xPath": "nr"}}},
    {"type": "sublabel", "position": {"top": 0, "left": 0, "width": 100, "height": 100},
     "form": {"sublabel": {"prompt": "Product", "xPath": "kind", "value": "crate",
                           "mapping": {"a": "crate", "b": "jar"}}}},
])

# Holds back the answers of /vformjson: those for work order 20 long, the others a little.
SLOW_FORMS = """
const plain = window.fetch;
window.formsOnTheWay = 0;
window.fetch = async (url, ...rest) => {
  if (!String(url).includes("/vformjson")) return plain(url, ...rest);
  window.formsOnTheWay += 1;
  await new Promise((done) => setTimeout(done, String(url).includes("wrkId=20") ? 1500 : 300));
  try {
    return await plain(url, ...rest);
  } finally {
    setTimeout(() => (window.formsOnTheWay -= 1), 100);
  }
};
"""


def test_the_store_carries_the_label_of_the_work_order_shown(start_server, site, tabs):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
    import urllib.parse
    import urllib.request

    server = start_server()
    url = server.wait_listening()[0]
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        for key, status, code in (("crate", "Design", label("weight")), ("jar", "Design", label("price")),
                                  ("orders", "Design", "nr,kind\n10,a\n20,b\n"), ("line-main", "Design", RECORD_MAIN),
                                  ("m1", "Master", json.dumps({"main": "line-main", "deviceId": "line1",
                                                               "wrkId": "20", "id": "jar", "price": "3.20"}))):
            db.execute("insert into Design (key_name, id, name, owner, status, code) values (?, ?, ?, 'olga', ?, ?)",
                       (key, key, key, status, code))

    operator = tabs[0]
    operator.get(url + "/master.html?master=m1")
    WebDriverWait(operator, 60).until(lambda d: "Live" in d.find_element(By.ID, "master-live").text)
    operator.execute_script(SLOW_FORMS)
    choice = Select(operator.find_element(By.CSS_SELECTOR, "#master-select select"))
    store = operator.find_element(By.ID, "master-store")

    # While the entries of a choice are on their way the operator cannot store, and an answer
    # for a choice already left behind never takes the place of the one shown.
    assert store.is_enabled()
    choice.select_by_visible_text("10")
    assert not store.is_enabled(), "the stored label's values could go out with the new work order"
    choice.select_by_visible_text("20")
    choice.select_by_visible_text("10")
    WebDriverWait(operator, 60).until(lambda d: d.execute_script("return window.formsOnTheWay") == 0)
    labels = [e.text for e in operator.find_elements(By.CSS_SELECTOR, "#master-input label")]
    assert labels == ["Weight"], "the late answer for work order 20 replaced the form of 10"
    weight = operator.find_element(By.XPATH, "//label[normalize-space()='Weight']/following-sibling::input")
    weight.send_keys("7.5 kg")
    store.click()
    WebDriverWait(operator, 60).until(lambda d: "Stored" in d.find_element(By.ID, "master-status").text)
    values = stored(site)
    assert [values.get(k) for k in ("wrkId", "id", "weight")] == ["10", "crate", "7.5 kg"]

    # The camera's address becomes a link only when it is a web address.
    def report(address):
        query = urllib.parse.urlencode({"master": "m1", "url": address})
        urllib.request.urlopen(f"{url}/visionStatus?{query}").read()

    report("javascript:alert(document.cookie)")
    WebDriverWait(operator, 60).until(lambda d: "javascript:" in d.find_element(By.ID, "master-vision").text)
    assert not operator.find_elements(By.CSS_SELECTOR, "#master-vision a")
    report("http://127.0.0.1:9/camera")
    link = WebDriverWait(operator, 60).until(lambda d: d.find_element(By.CSS_SELECTOR, "#master-vision a"))
    assert link.get_attribute("href") == "http://127.0.0.1:9/camera"
    shoot(operator, "master-work-order")


def test_a_master_whose_main_design_is_its_label_says_there_is_nothing_to_choose(start_server, site, tabs):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        for key, status, code in (("plain", "Design", label("weight")),
                                  ("m2", "Master", json.dumps({"main": "plain", "id": "plain", "deviceId": "line1"}))):
            db.execute("insert into Design (key_name, id, name, owner, status, code) values (?, ?, ?, 'olga', ?, ?)",
                       (key, key, key, status, code))
    operator = tabs[0]
    operator.get(url + "/master.html?master=m2")
    WebDriverWait(operator, 60).until(
        lambda d: d.find_elements(By.XPATH, "//label[normalize-space()='Weight']/following-sibling::input"),
        message="the label's values are asked for")
    assert "no label to choose" in operator.find_element(By.ID, "master-select").text
    assert not operator.find_elements(By.CSS_SELECTOR, "#master-select select")
