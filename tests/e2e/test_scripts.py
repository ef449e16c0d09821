"""The check of every stored data script, as an administrator starts it in the browser."""
import json
import sqlite3
import time

from conftest import copy_site, menu_link, shoot, sign_in_browser, wait_for
from test_accounts import DEBUG_LOGGING, user_verb


DESIGNS = [
    # key, status, code
    ("D", "Design", json.dumps([{"type": "#Label", "labelScript": "val = ("},
                                {"form": {"K": {"dataScript": "val = val.upper()"},
                                          "L": {"dataScript": "val = ("}}}])),
    ("broken", "Design", "[{\"form\": "),
    ("M", "Master", json.dumps([{"form": {"K": {"dataScript": "val = ("}}}])),
    ("E", "Design", json.dumps([{"form": {"text": {"dataScript": "a = 1\nb = 'Grüße'"}}}])),
]


def store_designs(workdir):
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        for key, status, code in DESIGNS:
            db.execute("insert into Design (key_name, id, owner, status, code) values (?, ?, 'admin', ?, ?)",
                       (key, key, status, code))


def heading(browser):
    """The page's heading, or None while the page is being replaced."""
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By

    try:
        return browser.find_element(By.TAG_NAME, "h1").text
    except StaleElementReferenceException:
        return None


def test_an_admin_checks_every_stored_script(start_server, workdir, dravo_bin, browser):  # noqa: F811
    from selenium.webdriver.common.by import By

    copy_site(workdir, scripts=False)
    server = start_server(extra={"logging": DEBUG_LOGGING})
    url = server.wait_listening()[0]
    assert user_verb(dravo_bin, workdir, "--email", "admin", "--pwd", "admin-Pass", "--role", "Admin").returncode == 0
    assert user_verb(dravo_bin, workdir, "--email", "op", "--pwd", "op-Pass", "--role", "Operator").returncode == 0
    store_designs(workdir)
    report = workdir / "data" / "log" / "scripts.txt"

    # An operator is turned away and nothing is checked.
    sign_in_browser(browser, url, "op", "op-Pass")
    assert not browser.find_elements(By.CSS_SELECTOR, "header a[href='/verifyScripts']")
    browser.get(url + "/verifyScripts")
    assert "This page needs the role Admin." in browser.page_source
    time.sleep(0.5)
    assert not report.exists()
    browser.find_element(By.LINK_TEXT, "Sign out").click()

    sign_in_browser(browser, url, "admin", "admin-Pass")
    menu_link(browser, "Script check").click()
    assert wait_for(lambda: heading(browser) == "Script check started")
    assert browser.find_element(By.CSS_SELECTOR, "nav a[aria-current=page]").get_attribute("textContent") == "Script check"
    shoot(browser, "verification-started")
    assert wait_for(lambda: "Script verification complete" in server.log()), server.log()
    assert report.read_bytes().decode("utf-8") == (
        "OK: D/1/form/K: val = val.upper()\n"
        "Error: D/1/form/L: val = (\n"
        "OK: E/0/form/text: a = 1\nb = 'Grüße'\n")
    log = server.log()
    assert "Validating D/1/form/L" in log and "Validating broken" in log
    assert "Validating M" not in log

    # The German page, and a second run that writes the report anew.
    report.write_text("stale\n")
    # The language is chosen in the account's menu of the header.
    browser.find_element(By.CSS_SELECTOR, "header .account-menu summary").click()
    browser.find_element(By.CSS_SELECTOR, "#language-choice option[value='de']").click()
    browser.find_element(By.CSS_SELECTOR, "form.language-choice button[type=submit]").click()
    assert wait_for(lambda: heading(browser) == "Skriptprüfung gestartet")
    shoot(browser, "verification-started-de")
    assert wait_for(lambda: report.read_text(encoding="utf-8").startswith("OK: D/1/form/K"))
