"""An Admin binds a design to a device in Chromium, sees the device's status on the device page,
stops it after the question and starts it again. The master record then holds exactly the two
values the binding sets, and a stranger can neither see nor change the devices."""
import json
import sqlite3

import requests
from conftest import add_user, menu_link, replaced, shoot, sign_in_browser, signed_in

DEVICES = {"interfaces": {"devices": {
    "line1": {"entryPoint": "standalone.nulldevice.NullDeviceFactory", "master": "m-line1",
              "reconnectDelay": 5},
}}}


BROWSER_WINDOW = ("820,1180", 5)


def status_of(browser, device):
    from selenium.webdriver.common.by import By
    return browser.find_element(By.CSS_SELECTOR, f"tr[data-device='{device}'] .status").get_attribute("data-status")


def test_an_admin_binds_a_device_and_stops_and_starts_it(start_server, site, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support.ui import Select, WebDriverWait

    server = start_server(extra=DEVICES)
    url = server.wait_listening()[0]
    add_user(dravo_bin, site, "admin", "a-Pass-1", "Admin")
    add_user(dravo_bin, site, "press", "a-Pass-1", "Device")
    add_user(dravo_bin, site, "olga", "a-Pass-1", "Operator")
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        admin = db.execute("select id from License where email = 'admin'").fetchone()[0]
        db.execute("insert into Design (key_name, id, name, owner, status, code, parentDesign, isParent) "
                   "values ('crate', 'crate', 'Crate', ?, 'Design', '[]', '', 0)", (admin,))
        db.execute("insert into Design (key_name, id, name, owner, status, code) values "
                   "('m-line1', 'm-line1', 'old', 'x', 'Master', ?)",
                   (json.dumps({"main": "old", "deviceId": "line1", "_labelNo": 41, "$version": "v1"}),))

    sign_in_browser(browser, url, "admin", "a-Pass-1")

    browser.get(url + "/designlist")
    link = WebDriverWait(browser, 60).until(
        lambda d: d.find_element(By.CSS_SELECTOR, "a[href='/deviceAdmin?design=crate']"))
    link.click()
    assert browser.find_element(By.ID, "main").get_attribute("value") == "crate"
    owners = Select(browser.find_element(By.XPATH, "//label[normalize-space()='Owner of the master label']"
                                                   "/following-sibling::select"))
    assert [o.text for o in owners.options] == ["admin (Admin)", "press (Device)"], "Admins first, no Operator"
    Select(browser.find_element(By.ID, "device")).select_by_visible_text("line1")
    owners.select_by_visible_text("admin (Admin)")
    shoot(browser, "device-admin")
    save = browser.find_element(By.CSS_SELECTOR, "form[action='/deviceAdmin'] button[type=submit]")
    save.click()
    WebDriverWait(browser, 60).until(replaced(save))
    assert browser.current_url == url + "/designlist"
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        name, owner, description, code = db.execute(
            "select name, owner, description, code from Design where key_name = 'm-line1'").fetchone()
    assert (name, owner, description) == ("line1", admin, "Device Control")
    assert json.loads(code) == {"main": "crate", "deviceId": "line1"}

    masters = menu_link(browser, "Master labels")
    masters.click()
    WebDriverWait(browser, 60).until(replaced(masters))
    assert browser.find_element(By.XPATH, "//th[normalize-space()='line1']/following-sibling::td").text \
        == "Device Control"

    devices = menu_link(browser, "Devices")
    devices.click()
    WebDriverWait(browser, 60).until(replaced(devices))
    assert status_of(browser, "line1") == "Connected"
    start, stop = (browser.find_element(By.XPATH, f"//tr[@data-device='line1']//button[contains(., '{op}')]")
                   for op in ("Start", "Stop"))
    assert start.location["y"] == stop.location["y"], "Start and Stop side by side"
    # A running device can only be stopped.
    assert not start.is_enabled() and stop.is_enabled()
    shoot(browser, "device-management")
    browser.find_element(By.XPATH, "//tr[@data-device='line1']//button[contains(., 'Stop')]").click()
    dialog = browser.find_element(By.ID, "confirm-delete")
    assert "Stop line1?" in dialog.text
    shoot(browser, "device-stop-question")
    dialog.find_element(By.CSS_SELECTOR, "button[value=delete]").click()
    # The row may be drawn anew while it is read.
    redrawn = [StaleElementReferenceException]
    WebDriverWait(browser, 60, ignored_exceptions=redrawn).until(
        lambda d: status_of(d, "line1") == "Stopped", message="the page shows the stop, refreshed in place")
    buttons = {op: browser.find_element(By.XPATH, f"//tr[@data-device='line1']//button[contains(., '{op}')]")
               for op in ("Start", "Stop")}
    assert buttons["Start"].is_enabled() and not buttons["Stop"].is_enabled()
    browser.find_element(By.XPATH, "//tr[@data-device='line1']//button[contains(., 'Start')]").click()
    WebDriverWait(browser, 60, ignored_exceptions=redrawn).until(lambda d: status_of(d, "line1") == "Connected")
    assert server.logged("line1: Stopped by user") and server.logged("line1: Started by user"), server.log()


def test_only_an_admin_reaches_the_device_pages(start_server, site, dravo_bin):
    server = start_server(extra=DEVICES)
    url = server.wait_listening()[0]
    add_user(dravo_bin, site, "olga", "a-Pass-1", "Operator")
    anonymous = requests.get(url + "/deviceManagement", allow_redirects=False, timeout=10)
    assert anonymous.status_code in (302, 303) and "/login?" in anonymous.headers["Location"]
    olga = signed_in(url, "olga", "a-Pass-1")
    assert "Signed in as olga" in olga.get(url + "/", timeout=10).text
    assert olga.post(url + "/deviceManagement", data={"device": "line1", "op": "Stop"},
                     allow_redirects=False, timeout=10).status_code == 403
    refused = olga.post(url + "/deviceAdmin", data={"main": "x", "device": "line1", "user": "olga"},
                        allow_redirects=False, timeout=10)
    assert refused.status_code == 403 and "This page needs the role Admin." in refused.text
    assert "Stopped by user" not in server.log()
