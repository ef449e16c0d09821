"""Groups, print routes and printers, used by a person in Chromium: a group gets a member and a
printer, a route is added, and each deletion asks first."""
import pathlib

import requests
from conftest import add_user, copy_site, database, menu_link, rows, shoot, sign_in_browser

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def click_and_load(browser, find):
    """Clicks the element that `find()` gives and waits until the page it leads to has replaced
    the current one. Chromium may still be settling the page that the last click loaded and
    refuse a node found a moment before ("does not belong to the document"): the element is then
    found again and clicked."""
    import time

    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait

    deadline = time.monotonic() + 60
    while True:
        old = browser.find_element(By.TAG_NAME, "html")
        try:
            find().click()
            break
        except StaleElementReferenceException:
            pass
        except WebDriverException as e:
            if "does not belong to the document" not in str(e):
                raise
        if expected_conditions.staleness_of(old)(browser):
            break  # the click went through after all: its page is on its way
        if time.monotonic() > deadline:
            raise AssertionError("the element could not be clicked within a minute")
    WebDriverWait(browser, 60).until(expected_conditions.staleness_of(old))
    # The old page is gone once the new one starts; it is in place once it has loaded.
    WebDriverWait(browser, 60).until(lambda b: b.execute_script("return document.readyState") == "complete")


def test_a_person_shares_a_printer_through_a_group_and_routes_jobs(start_server, workdir, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    copy_site(workdir)
    server = start_server()
    url = server.wait_listening()[0]
    add_user(dravo_bin, workdir, "admin@example.com", "admin-Pass-1", "Admin")
    add_user(dravo_bin, workdir, "ann@example.com", "ann-Pass-1", "User")
    with database(workdir) as db:
        db.execute("insert into Printer (key_name, id, name, description, timestamp, owner, deviceType)"
                   " values ('hall-1', 'hall-1', 'Hall <Zebra>', 'by the door', '2026-12-01 08:00:00', '',"
                   " 'printserver')")

    sign_in_browser(browser, url, "admin@example.com", "admin-Pass-1", page="/showGroupList")
    assert browser.current_url == url + "/showGroupList"
    assert "There are no groups yet" in browser.page_source
    assert menu_link(browser, "Groups").get_attribute("aria-current") == "page"
    shoot(browser, "grouplist-empty")

    # A new group lands on its own page, ready for members and printers.
    click_and_load(browser, lambda: browser.find_element(By.LINK_TEXT, "New group"))
    browser.find_element(By.ID, "group-name").send_keys("Packing <night>")
    browser.find_element(By.ID, "group-description").send_keys("Line 4, second shift")
    click_and_load(browser, lambda: browser.find_element(By.CSS_SELECTOR, "form[action='/group'] button[type=submit]"))
    [(group_id,)] = rows(workdir, "select id from UserGroup")
    assert browser.current_url == url + "/group?id=" + group_id
    assert browser.find_element(By.TAG_NAME, "h1").text == "Group Packing <night>"
    assert "This group has no members yet." in browser.page_source

    Select(browser.find_element(By.ID, "group-new-member")).select_by_visible_text("ann@example.com")
    click_and_load(browser, lambda: browser.find_element(By.CSS_SELECTOR, "form[action='/addGroupMember'] button"))
    assert browser.find_element(By.CSS_SELECTOR, "ul.members").text.startswith("ann@example.com")
    assert rows(workdir, "select count(*) from GroupMember where groupId = ?", group_id) == [(1,)]

    Select(browser.find_element(By.ID, "group-new-printer")).select_by_visible_text("Hall <Zebra>")
    click_and_load(browser, lambda: browser.find_element(By.CSS_SELECTOR, "form[action='/assignPrinter'] button"))
    assert browser.current_url == url + "/group?id=" + group_id
    assert "Hall <Zebra>" in browser.find_element(By.CSS_SELECTOR, "ul.group-printers").text
    assert not browser.find_element(By.XPATH, "//p[text()='No printer belongs to this group.']").is_displayed()
    assert rows(workdir, "select owner from Printer") == [(group_id,)]
    assert not browser.find_element(By.CSS_SELECTOR, "form[action='/assignPrinter']").is_displayed()
    members = browser.find_element(By.XPATH, "//h2[text()='Members']")
    browser.execute_script("arguments[0].scrollIntoView()", members)
    shoot(browser, "group-with-member-and-printer")

    # A route for Ann on the group's printer.
    click_and_load(browser, lambda: menu_link(browser, "Print routes"))
    assert "There are no print routes yet." in browser.page_source
    click_and_load(browser, lambda: browser.find_element(By.LINK_TEXT, "New route"))
    browser.find_element(By.ID, "route-name").send_keys("Night crates")
    browser.find_element(By.ID, "route-criteria").send_keys("CRATE-7")
    Select(browser.find_element(By.ID, "route-user")).select_by_visible_text("ann@example.com")
    Select(browser.find_element(By.ID, "route-printer")).select_by_visible_text("Hall <Zebra>")
    shoot(browser, "route-form")
    click_and_load(browser, lambda: browser.find_element(By.CSS_SELECTOR, "form[action='/route'] button[type=submit]"))
    assert browser.current_url == url + "/routeList"
    [(route_id, user, printer, criteria)] = rows(workdir, "select id, user, printer, criteria from Route")
    assert (printer, criteria) == ("hall-1", "CRATE-7")
    assert rows(workdir, "select email from License where id = ?", user) == [("ann@example.com",)]
    shoot(browser, "routelist")

    # Every deletion asks first; cancelling keeps the route.
    delete = browser.find_element(By.CSS_SELECTOR, "form[action='/deleteRoute'] button")
    delete.click()
    dialog = browser.find_element(By.ID, "confirm-delete")
    assert dialog.is_displayed()
    assert "Night crates" in browser.find_element(By.ID, "confirm-text").text
    shoot(browser, "routelist-question")
    dialog.find_element(By.CSS_SELECTOR, "button[value=cancel]").click()
    assert not dialog.is_displayed()
    assert rows(workdir, "select count(*) from Route") == [(1,)]
    delete.click()
    click_and_load(browser, lambda: dialog.find_element(By.CSS_SELECTOR, "button[value=delete]"))
    assert "There are no print routes yet." in browser.page_source
    assert rows(workdir, "select count(*) from Route") == [(0,)]

    click_and_load(browser, lambda: menu_link(browser, "Printers"))
    assert "Hall <Zebra>" in browser.find_element(By.CSS_SELECTOR, "section.printers table").text
    shoot(browser, "printers")
    browser.find_element(By.CSS_SELECTOR, "form[action='/deletePrinter'] button").click()
    assert "comes back when it registers again" in browser.find_element(By.ID, "confirm-text").text
    click_and_load(browser, lambda: browser.find_element(By.CSS_SELECTOR, "#confirm-delete button[value=delete]"))
    assert "No printer has registered yet." in browser.page_source
    assert requests.get(url + "/printerList", timeout=10).json() == []

    click_and_load(browser, lambda: menu_link(browser, "Groups"))
    browser.find_element(By.CSS_SELECTOR, "form[action='/deleteGroup'] button").click()
    assert "Packing <night>" in browser.find_element(By.ID, "confirm-text").text
    shoot(browser, "grouplist-question")
    click_and_load(browser, lambda: browser.find_element(By.CSS_SELECTOR, "#confirm-delete button[value=delete]"))
    assert "There are no groups yet" in browser.page_source
    assert rows(workdir, "select count(*) from UserGroup") == [(0,)]
    assert rows(workdir, "select count(*) from GroupMember") == [(0,)]
    assert requests.get(url + "/groupList", timeout=10).json() == []

    # In German, the same page speaks German.
    browser.get(url + "/showGroupList")
    # The language is chosen in the account's menu of the header.
    browser.find_element(By.CSS_SELECTOR, "header .account-menu summary").click()
    Select(browser.find_element(By.ID, "language-choice")).select_by_value("de")
    click_and_load(browser, lambda: browser.find_element(By.CSS_SELECTOR, "form.language-choice button"))
    assert "Es gibt noch keine Gruppen." in browser.page_source
    shoot(browser, "grouplist-de")
