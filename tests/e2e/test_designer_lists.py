"""Lists without clutter: a design list row keeps its actions on one line, a data file uploaded
again under the same name is offered or replaced rather than listed twice, and a design saved
from a German page is described in German."""
import sqlite3

import pytest
from conftest import SOURCE, shoot, sign_in_browser
from test_design_list import Page, user_verb
from test_designer_layout import viewport
from test_label_designer import console_errors

BROWSER_WINDOW = ("1440,900", 5)

# Each row's height and the tops of its action buttons.
ROWS = """
return [...document.querySelectorAll('#list > tbody > tr')].map((tr) => [
  tr.querySelector('th').textContent, tr.querySelector('td:nth-child(3)').textContent,
  Math.round(tr.getBoundingClientRect().height),
  [...new Set([...tr.querySelectorAll('td.actions button, td.actions .button')].map((b) => Math.round(b.getBoundingClientRect().top)))].length])"""


def save_from(browser, language, form):
    return browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        document.cookie = "LANGUAGE=" + arguments[0] + ";path=/";
        fetch("/design", {method: "POST", body: JSON.stringify([{type: "#Label", form: arguments[1]}]),
                          headers: {"Content-Type": "application/json"}, credentials: "same-origin"})
            .then((r) => r.text().then((t) => done([r.status, t])), () => done([0, ""]));""", language, form)


def test_a_design_list_row_keeps_its_actions_on_one_line(start_server, site, dravo_bin, browser):
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})  # previews
    url = server.wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--pwd", "ann-Pass-1", "--role", "User")
    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1", page="/designlist")
    browser.get(url + "/designlist")
    # Saved as the designer saves a new design, from a German and from an English page.
    for language, name in (("de", "Regaletikett Kräuter"), ("en", "Shelf label")):
        assert save_from(browser, language, {"name": name, "label_page_format": "mm", "label_page_width": "90",
                                             "label_page_height": "40"})[0] == 200
    page = Page(browser, browser.current_window_handle)
    for language in ("de", "en"):
        for width, height in ((1440, 900), (1024, 768), (820, 1180)):
            browser.add_cookie({"name": "LANGUAGE", "value": language, "path": "/"})
            viewport(browser, width, height)
            browser.get(url + "/designlist")
            page.wait_for(lambda names: len(names) == 2, "both designs")
            rows = {name: (description, tall, lines) for name, description, tall, lines in browser.execute_script(ROWS)}
            # The description is stored in the language of the page it was saved from.
            assert rows["Regaletikett Kräuter"][0] == "Neues Etikett" and rows["Shelf label"][0] == "New Label"
            assert all(lines == 1 for _, _, lines in rows.values()), (language, width, rows)
            if width == 1440:
                assert all(tall < 72 for _, tall, _ in rows.values()), (language, rows)
                shoot(browser, f"designlist-rows-1440-{language}")
    assert "ERROR" not in server.log()


def stored_named(workdir, name):
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        return db.execute("select count(*) from Design where name = ?", (name,)).fetchone()[0]


def offered(d):
    return d.driver.execute_script(
        "return [...document.querySelectorAll('#properties [data-field=label_data] option')].map((o) => o.textContent)")


@pytest.mark.parametrize("language, words", [
    ("en", ("A file “shipments.csv” is stored already.", "Use the stored one", "Replace it with this one", "of ")),
    ("de", ("Eine Datei „shipments.csv“ ist schon gespeichert.", "Die gespeicherte nehmen", "Durch diese ersetzen",
            "von ")),
])
def test_a_data_file_uploaded_again_is_offered_or_replaced_and_listed_once(start_server, site, browser, tmp_path,
                                                                          language, words):
    from selenium.webdriver.common.keys import Keys
    from test_designer_daily import speak
    from test_designer_tools import opened
    from test_label_designer import serve
    url = serve(start_server)
    browser.execute_cdp_cmd("Network.enable", {})
    speak(browser, language)
    csv = tmp_path / "shipments.csv"
    csv.write_text("sku,city\n4000417025005,Bonn\n4006381333931,Köln\n")
    question, use, replace, of = words
    data = {"en": "Data", "de": "Daten"}[language]
    for width, height in ((1440, 900), (1024, 768), (820, 1180)):
        viewport(browser, width, height)
        d = opened(browser, url)
        d.tab(data)
        asked = d.find("#properties [data-field=label_data] .panel-question")
        d.upload("label_data", csv)
        if width == 1440:
            d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
            assert not asked.is_displayed()  # the first upload of a name asks nothing
        else:
            # A new design of the same visitor: the file is stored already, and is offered.
            d.wait(lambda: asked.is_displayed(), "the question")
            browser.switch_to.active_element.click()
            d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
        # The same name again: asked, and Escape leaves everything as it was.
        d.upload("label_data", csv)
        d.wait(lambda: asked.is_displayed(), "the question")
        assert asked.find_element("css selector", "p").text == question
        browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        assert not asked.is_displayed()
        # The stored one, as it is.
        d.upload("label_data", csv)
        d.wait(lambda: asked.is_displayed(), "the question")
        assert browser.switch_to.active_element.text == use
        browser.switch_to.active_element.click()
        assert stored_named(site, "shipments.csv") == 1, width
        assert offered(d).count("shipments.csv") == 1
        # A new version of it takes its place: the picture steps through its records.
        csv.write_text("sku,city\n4000417025005,Bonn\n4006381333931,Köln\n4008400402222,Ulm\n")
        d.upload("label_data", csv)
        d.wait(lambda: asked.is_displayed(), "the question")
        asked.find_element("xpath", f".//button[normalize-space()='{replace}']").click()
        d.wait(lambda: d.find("#record-step [data-record=count]").text == of + "3", "the new file's records")
        assert stored_named(site, "shipments.csv") == 1 and offered(d).count("shipments.csv") == 1
        if width == 1024:
            shoot(browser, f"designer-data-file-once-{language}")
        csv.write_text("sku,city\n4000417025005,Bonn\n4006381333931,Köln\n")
    assert console_errors(browser) == []


# Holds the page's reads of the stored files back until `window.releaseLists()`.
HOLD_LISTS = """{
  const real = window.fetch.bind(window);
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  window.releaseLists = () => release();
  window.fetch = (input, init) => {
    const url = new URL(typeof input === "string" ? input : input.url, location.href);
    return url.pathname === "/designlistjson" ? released.then(() => real(input, init)) : real(input, init);
  };
}"""


def test_a_data_file_chosen_before_the_stored_files_are_listed_is_asked_about_all_the_same(
        start_server, site, browser, tmp_path):
    from test_designer_tools import opened
    from test_label_designer import serve
    url = serve(start_server)
    csv = tmp_path / "shipments.csv"
    csv.write_text("sku,city\n4000417025005,Bonn\n")
    d = opened(browser, url)
    d.tab("Data")
    d.upload("label_data", csv)
    d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
    # A new design, whose list of stored files has not arrived when the same file is chosen.
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOLD_LISTS})
    d = opened(browser, url)
    d.tab("Data")
    asked = d.find("#properties [data-field=label_data] .panel-question")
    d.upload("label_data", csv)
    browser.execute_script("window.releaseLists()")
    d.wait(lambda: asked.is_displayed(), "the question")
    browser.switch_to.active_element.click()
    d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
    assert stored_named(site, "shipments.csv") == 1
    assert offered(d).count("shipments.csv") == 1
    # A new file chosen twice before the list has come: stored once, and the second time asked.
    returns = tmp_path / "returns.csv"
    returns.write_text("sku,city\n4006381333931,Köln\n")
    d = opened(browser, url)
    d.tab("Data")
    asked = d.find("#properties [data-field=label_data] .panel-question")
    d.upload("label_data", returns)
    d.upload("label_data", returns)
    browser.execute_script("window.releaseLists()")
    d.wait(lambda: asked.is_displayed(), "the question for the second choice")
    browser.switch_to.active_element.click()
    d.wait(lambda: d.find("#record-step").is_displayed(), "the record stepper")
    assert stored_named(site, "returns.csv") == 1
    assert offered(d).count("returns.csv") == 1
    assert console_errors(browser) == []
