"""The design list in a real browser: a person creates a folder, uploads a graphic, a font and a
data file, renames, moves, downloads and deletes them, while a second tab follows every change
without a reload; a refused upload says why and changes nothing."""
import pathlib
import sqlite3
import subprocess

from conftest import png_image, shoot, sign_in_browser
import pytest
import requests

SOURCE = pathlib.Path(__file__).resolve().parents[2]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def png_bytes(width=8, height=8):
    """A grey PNG whose columns darken from left to right."""
    return png_image(width, height, lambda x, y: bytes([(x * 32) % 256]))

BROWSER_WINDOW = ("1280,1000", 2)



def user_verb(dravo_bin, workdir, *args):
    done = subprocess.run([str(dravo_bin), "--config", "test.json", "user", *args], cwd=workdir,
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr


def count(workdir, sql):
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        return db.execute(sql).fetchone()[0]


class Page:
    """One tab on the design list."""

    def __init__(self, driver, handle):
        self.driver = driver
        self.handle = handle

    def use(self):
        self.driver.switch_to.window(self.handle)
        return self

    def names(self):
        # Read in one step: the page redraws the list whenever the folder changes.
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#list tbody th')].map((th) => th.textContent.trim())")

    def wait_for(self, test, what, timeout=60):
        from selenium.webdriver.support.ui import WebDriverWait
        self.use()
        WebDriverWait(self.driver, timeout).until(lambda d: test(self.names()), message=what)

    def row(self, name):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.XPATH, f"//table[@id='list']//tr[th[normalize-space()='{name}']]")

    def action(self, name, label, timeout=60):
        from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait

        # A live update may redraw the list between finding the row and clicking it: a click on
        # a row that went stale never happened, so find it again.
        def click(driver):
            self.row(name).find_element(
                By.XPATH, f".//*[self::button or self::a][starts-with(normalize-space(), '{label}')]").click()
            return True

        WebDriverWait(self.driver, timeout, ignored_exceptions=(
            NoSuchElementException, StaleElementReferenceException)).until(
                click, message=f"{label} on {name}")


def test_a_person_manages_designs_and_a_second_tab_follows(start_server, site, dravo_bin, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--name", "Ann", "--pwd", "ann-Pass-1",
              "--role", "User")

    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1", page="/designlist")  # sign-in comes first
    WebDriverWait(browser, 60).until(lambda d: d.current_url.startswith(url + "/designlist"))
    a = Page(browser, browser.current_window_handle)
    WebDriverWait(browser, 60).until(lambda d: not d.find_element(By.ID, "empty").get_attribute("hidden"))
    shoot(browser, "designlist-empty")

    browser.switch_to.new_window("tab")
    browser.get(url + "/designlist")
    b = Page(browser, browser.current_window_handle)
    WebDriverWait(browser, 60).until(
        lambda d: "appear here" in d.find_element(By.ID, "live").text, message="the second tab follows the channel")

    # A folder.
    a.use()
    browser.find_element(By.ID, "folder-name").send_keys("Labels")
    browser.find_element(By.CSS_SELECTOR, "#new-folder button[type=submit]").click()
    a.wait_for(lambda names: "Labels" in names, "the folder is listed")
    b.wait_for(lambda names: "Labels" in names, "the second tab shows the new folder")

    # A graphic, a font and a data file.
    files = {"logo.png": png_bytes(), "DejaVuSans.ttf": pathlib.Path(FONT).read_bytes(),
             "prices.csv": b"item,price\nTea,2.50\nCoffee,3.10\n", "notes.txt": b"not a picture at all\n"}
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)

    def upload(kind, name):
        a.use()
        Select(browser.find_element(By.ID, "upload-kind")).select_by_value(kind)
        browser.find_element(By.ID, "upload-file").send_keys(str(tmp_path / name))
        browser.find_element(By.CSS_SELECTOR, "#upload button[type=submit]").click()
        outcome = browser.find_element(By.CSS_SELECTOR, "#upload .outcome")
        WebDriverWait(browser, 60).until(lambda d: outcome.text and outcome.text != "Uploading…")
        return outcome.text

    for kind, name in (("Graphic", "logo.png"), ("Font", "DejaVuSans.ttf"), ("Data", "prices.csv")):
        assert upload(kind, name) == "The file was uploaded.", name
        a.wait_for(lambda names, n=name: n in names, f"{name} is listed")
        b.wait_for(lambda names, n=name: n in names, f"the second tab shows {name}")
    a.use()
    shoot(browser, "designlist-uploaded")

    # A refused upload says why and changes nothing.
    before = count(site, "select count(*) from Design")
    message = upload("Graphic", "notes.txt")
    assert message == "Invalid Image (only PNG, JPEG, GIF, PNG and SVG supported)"
    assert "alert" == browser.find_element(By.CSS_SELECTOR, "#upload .outcome").get_attribute("role")
    shoot(browser, "designlist-refused")
    assert count(site, "select count(*) from Design") == before
    assert "notes.txt" not in a.names()

    # Rename.
    a.action("logo.png", "Rename")
    field = browser.find_element(By.CSS_SELECTOR, ".inline-edit input[name=name]")
    field.clear()
    field.send_keys("Company logo")
    shoot(browser, "designlist-rename")
    browser.find_element(By.CSS_SELECTOR, ".inline-edit button:not([type=button])").click()
    a.wait_for(lambda names: "Company logo" in names and "logo.png" not in names, "the new name shows")
    b.wait_for(lambda names: "Company logo" in names, "the second tab shows the new name")

    # Download: the link gives the stored bytes back.
    a.use()
    link = a.row("prices.csv").find_element(By.PARTIAL_LINK_TEXT, "Download").get_attribute("href")
    cookies = {c["name"]: c["value"] for c in browser.get_cookies()}
    got = requests.get(link, cookies=cookies, timeout=10)
    assert got.status_code == 200 and got.content == files["prices.csv"]
    assert "attachment" in got.headers["Content-Disposition"]
    # A file renamed without its ending is still saved with it.
    link = a.row("Company logo").find_element(By.PARTIAL_LINK_TEXT, "Download").get_attribute("href")
    got = requests.get(link, cookies=cookies, timeout=10)
    assert got.content == files["logo.png"]
    assert got.headers["Content-Disposition"].endswith("''Company%20logo.png"), got.headers["Content-Disposition"]

    # Move the logo into the folder.
    a.action("Company logo", "Move")
    Select(browser.find_element(By.CSS_SELECTOR, ".inline-edit select")).select_by_visible_text("Labels")
    browser.find_element(By.CSS_SELECTOR, ".inline-edit button:not([type=button])").click()
    a.wait_for(lambda names: "Company logo" not in names, "the logo left the top level")
    b.wait_for(lambda names: "Company logo" not in names, "the second tab saw it leave")
    a.use()
    a.row("Labels").find_element(By.TAG_NAME, "a").click()
    a.wait_for(lambda names: names == ["Company logo"], "the logo is in the folder")
    assert "Labels" in browser.find_element(By.ID, "path").text
    shoot(browser, "designlist-folder")
    browser.find_element(By.CSS_SELECTOR, "#path a").click()
    a.wait_for(lambda names: "Labels" in names, "back at the top level")

    # Delete, after a question; cancelling keeps it.
    a.action("prices.csv", "Delete")
    dialog = browser.find_element(By.ID, "confirm-delete")
    assert "prices.csv" in dialog.text
    shoot(browser, "designlist-delete")
    dialog.find_element(By.CSS_SELECTOR, "button[value=cancel]").click()
    assert "prices.csv" in a.names()
    a.action("prices.csv", "Delete")
    browser.find_element(By.CSS_SELECTOR, "#confirm-delete button[value=delete]").click()
    a.wait_for(lambda names: "prices.csv" not in names, "the data file is gone")
    b.wait_for(lambda names: "prices.csv" not in names, "the second tab saw it go")
    b.use()
    shoot(browser, "designlist-second-tab")

    for page in ("devicelist", "templatelist"):
        browser.get(f"{url}/{page}")
        assert browser.find_element(By.TAG_NAME, "h1").text
        shoot(browser, page)
    assert server.stop() == 0


def test_an_admin_hands_a_design_over_and_a_relay_shows_it(start_server, site, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "admin", "--pwd", "admin-Pass-1", "--role", "Admin")
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--pwd", "ann-Pass-1", "--role", "User")
    user_verb(dravo_bin, site, "--email", "op@example.com", "--pwd", "op-Pass-1", "--role", "Operator")
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        db.execute("insert into Design (key_name, id, name, owner, status, code, parentDesign, isParent)"
                   " values ('d1', 'd1', 'Shelf label', 'someone', 'Design', ?, 'f9', 0)",
                   ('[{"type": "#Label", "form": {"label_data": "data-7"}}]',))

    sign_in_browser(browser, url, "admin", "admin-Pass-1", page="/assignUser?id=d1")
    browser.get(url + "/assignUser?id=d1")
    offered = [label.text for label in browser.find_elements(By.CSS_SELECTOR, ".assign-user label")]
    assert any("admin" in o for o in offered) and any("ann@example.com" in o for o in offered)
    assert not any("op@example.com" in o for o in offered)
    shoot(browser, "assignuser")
    browser.find_element(By.XPATH, "//label[contains(., 'ann@example.com')]/input").click()
    browser.find_element(By.CSS_SELECTOR, ".assign-user button[type=submit]").click()
    WebDriverWait(browser, 60).until(lambda d: d.current_url.startswith(url + "/designlist"))
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        owner, parent = db.execute("select owner, parentDesign from Design where key_name='d1'").fetchone()
        [(ann,)] = db.execute("select key_name from License where email='ann@example.com'").fetchall()
    assert (owner, parent) == (ann, "")

    browser.get(url + "/relay?design=d1&data=data-7")
    assert "Your design is ready" in browser.page_source
    shoot(browser, "relay")
    assert server.stop() == 0


def test_an_admin_works_on_another_users_list(start_server, site, dravo_bin, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "admin", "--pwd", "admin-Pass-1", "--role", "Admin")
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--pwd", "ann-Pass-1", "--role", "User")
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        ann = db.execute("select id from License where email = 'ann@example.com'").fetchone()[0]
        db.execute("insert into Design (key_name, id, name, owner, status, parentDesign, isParent)"
                   " values ('f1', 'f1', 'Ann folder', ?, 'Folder', '', 1)", (ann,))
        admin = db.execute("select id from License where email = 'admin'").fetchone()[0]
        db.execute("insert into Design (key_name, id, name, owner, status, parentDesign, isParent)"
                   " values ('f2', 'f2', 'Admin folder', ?, 'Folder', '', 1)", (admin,))

    sign_in_browser(browser, url, "admin", "admin-Pass-1", page="/designlist")
    browser.get(url + "/designlist?forUser=" + ann)
    page = Page(browser, browser.current_window_handle)
    page.wait_for(lambda names: names == ["Ann folder"], "Ann's list is shown")

    # What the Admin makes on Ann's list is Ann's, and so stays on the list, inside a folder too.
    browser.find_element(By.ID, "folder-name").send_keys("Made by the admin")
    browser.find_element(By.CSS_SELECTOR, "#new-folder button[type=submit]").click()
    page.wait_for(lambda names: "Made by the admin" in names, "the new folder is on Ann's list")
    page.action("Ann folder", "Ann folder")
    page.wait_for(lambda names: names == [], "inside Ann's folder")
    (tmp_path / "logo.png").write_bytes(png_bytes())
    browser.find_element(By.ID, "upload-file").send_keys(str(tmp_path / "logo.png"))
    browser.find_element(By.CSS_SELECTOR, "#upload button[type=submit]").click()
    page.wait_for(lambda names: names == ["logo.png"], "the upload is in Ann's folder")
    shoot(browser, "designlist-for-user")
    owners = {row[0] for row in sqlite3.connect(site / "data" / "db" / "dravo.db").execute(
        "select owner from Design where name in ('Made by the admin', 'logo.png')")}
    assert owners == {ann}

    # Moving offers only Ann's top level: the Admin's own folders would hide her record.
    page.action("logo.png", "Move")
    choices = [o.text for o in browser.find_elements(By.CSS_SELECTOR, ".inline-edit select option")]
    assert choices == ["Top level"], choices


def test_a_design_saved_without_a_name_shows_as_untitled_in_the_pages_language(start_server, site, dravo_bin,
                                                                                 browser):
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})  # previews
    url = server.wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--pwd", "ann-Pass-1", "--role", "User")
    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1", page="/designlist")
    browser.get(url + "/designlist")
    # Saved as the designer saves, from an English and from a German page.
    for language, name in (("en", ""), ("de", ""), ("en", "Shelf label")):
        form = {"label_page_format": "pt", "label_page_width": "100", "label_page_height": "50"}
        if name:
            form["name"] = name
        saved = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            document.cookie = "LANGUAGE=" + arguments[0] + ";path=/";
            fetch("/design", {method: "POST", body: JSON.stringify([{type: "#Label", form: arguments[1]}]),
                              headers: {"Content-Type": "application/json"}, credentials: "same-origin"})
                .then((r) => done(r.status), () => done(0));""", language, form)
        assert saved == 200, (language, name)
    page = Page(browser, browser.current_window_handle)
    for language, untitled in (("en", "Untitled"), ("de", "Unbenannt")):
        browser.add_cookie({"name": "LANGUAGE", "value": language, "path": "/"})
        browser.get(url + "/designlist")
        page.wait_for(lambda names: len(names) == 3, f"the three designs in {language}")
        assert sorted(page.names()) == sorted([untitled, untitled, "Shelf label"]), language
        shoot(browser, f"designlist-untitled-{language}")
    # What is stored stays as it was.
    assert count(site, "select count(*) from Design where name = 'Design' and status = 'Design'") == 2
    assert "ERROR" not in server.log()


def store_unannounced(workdir, owner_email, key, name, kind="Design"):
    """A label design (or with `kind` "Folder" a folder) of the user's top level, stored straight
    in the database, as another program or a server that is away would store it: nobody
    announces it on the list's channel."""
    code = '[{"type": "#Label", "form": {}}]' if kind == "Design" else None
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db", timeout=30) as db:
        owner = db.execute("select id from License where email = ?", (owner_email,)).fetchone()[0]
        db.execute("insert into Design (key_name, id, name, owner, status, code, parentDesign, isParent)"
                   " values (?, ?, ?, ?, ?, ?, '', ?)", (key, key, name, owner, kind, code, kind == "Folder"))


def test_the_list_shows_what_was_stored_before_its_channel_opened_and_across_a_restart(
        start_server, site, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from conftest import fill_secrets, free_port

    listen = {"plainServer": f"tcp:{free_port()}:interface=127.0.0.1"}
    secrets = {}
    fill_secrets(secrets)  # the same at both starts: the channel's name and the account stay valid
    server = start_server(web=listen, extra=secrets)
    url = server.wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--pwd", "ann-Pass-1", "--role", "User")
    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1")

    # The channel cannot open yet: the list is read, and a design is stored after that.
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*/sse/*"]})
    browser.get(url + "/designlist")
    page = Page(browser, browser.current_window_handle)
    WebDriverWait(browser, 60).until(lambda d: d.execute_script(
        "return !document.getElementById('empty').hidden"), message="the empty list is read")
    store_unannounced(site, "ann@example.com", "d1", "Stored before the channel opened")
    browser.execute_cdp_cmd("Network.setBlockedURLs", {"urls": []})
    page.wait_for(lambda names: names == ["Stored before the channel opened"],
                  "the design appears once the channel opens")

    # A design stored while the server is away. The session ends with the server; the
    # remembered sign-on starts a new one when the person opens the list in another tab, while
    # this tab's channel waits.
    browser.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*/sse/*"]})
    assert server.stop() == 0
    WebDriverWait(browser, 60).until(lambda d: "not connected" in d.find_element(By.ID, "live").text)
    store_unannounced(site, "ann@example.com", "d2", "Stored while the server was away")
    server = start_server(web=listen, extra=secrets)
    server.wait_listening()
    browser.switch_to.new_window("tab")
    browser.get(url + "/designlist")
    Page(browser, browser.current_window_handle).wait_for(lambda names: len(names) == 2, "the other tab's list")
    page.use()
    browser.execute_cdp_cmd("Network.setBlockedURLs", {"urls": []})
    both = ["Stored before the channel opened", "Stored while the server was away"]
    page.wait_for(lambda names: sorted(names) == both, "the design appears once the channel opens again")
    assert "ERROR" not in server.log()


@pytest.mark.parametrize("language, folders_failed, list_failed", [
    ("en", "Your folders could not be read", "The list could not be loaded"),
    ("de", "Ihre Ordner konnten nicht gelesen werden", "Die Liste konnte nicht geladen werden"),
])
def test_a_failed_read_says_so_instead_of_an_empty_list(start_server, site, dravo_bin, browser, language,
                                                        folders_failed, list_failed):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--pwd", "ann-Pass-1", "--role", "User")
    store_unannounced(site, "ann@example.com", "f1", "Boxes", kind="Folder")
    store_unannounced(site, "ann@example.com", "f2", "Crates", kind="Folder")
    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1")
    browser.add_cookie({"name": "LANGUAGE", "value": language, "path": "/"})
    browser.execute_cdp_cmd("Network.enable", {})

    # The folders to move to cannot be read: moving says so rather than offering the top level.
    browser.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*/designlistjson?*"]})
    browser.get(url + "/designlist")
    page = Page(browser, browser.current_window_handle)
    page.wait_for(lambda names: sorted(names) == ["Boxes", "Crates"], "the list")
    page.action("Crates", {"en": "Move", "de": "Verschieben"}[language])
    outcome = page.row("Crates").find_element(By.CSS_SELECTOR, ".outcome")
    WebDriverWait(browser, 60).until(lambda d: folders_failed in outcome.text, message="the move says why")
    assert outcome.get_attribute("role") == "alert"
    assert not browser.find_elements(By.CSS_SELECTOR, ".inline-edit select")

    # Once they can be read, moving offers them.
    browser.execute_cdp_cmd("Network.setBlockedURLs", {"urls": []})
    page.action("Crates", {"en": "Move", "de": "Verschieben"}[language])
    choices = [o.text for o in browser.find_elements(By.CSS_SELECTOR, ".inline-edit select option")]
    assert "Boxes" in choices, choices

    # The folder opened cannot be read: the page says so and shows neither the rows of the
    # folder it came from nor an empty folder.
    browser.get(url + "/designlist")
    page.wait_for(lambda names: sorted(names) == ["Boxes", "Crates"], "the list again")
    browser.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*/designlistjson2*"]})
    page.action("Boxes", "Boxes")
    live = browser.find_element(By.ID, "live")
    WebDriverWait(browser, 60).until(lambda d: list_failed in live.text, message="the failed read is said")
    assert page.names() == []
    assert not browser.find_element(By.ID, "empty").is_displayed()
    shoot(browser, f"designlist-read-failed-{language}")
    assert "ERROR" not in server.log()


# Holds every read of the top level until `releaseReads()`; counts the reads held and those whose
# answer the page has dealt with, and keeps what the table showed then.
HOLD_TOP_LEVEL_READS = """
const real = window.fetch;
const hold = window.heldReads = {held: 0, answered: 0, shown: [], gates: [], open: false};
window.fetch = (resource, init) => {
  const address = new URL(String(resource), location.href);
  if (!address.pathname.endsWith("/designlistjson2") || address.searchParams.get("parent") !== "")
    return real(resource, init);
  hold.held += 1;
  return new Promise((go) => (hold.open ? go() : hold.gates.push(go))).then(() => real(resource, init)).then((answer) => {
    const json = answer.json.bind(answer);
    // What the table shows once the page has dealt with the answer, before anything else
    // can happen (such as a read that a change of channel starts).
    answer.json = () => json().finally(() => setTimeout(() => {
      hold.shown.push([...document.querySelectorAll("#list tbody th")].map((th) => th.textContent.trim()));
      hold.answered += 1;
    }));
    return answer;
  });
};
window.releaseReads = () => {
  hold.open = true;
  hold.gates.splice(0).forEach((go) => go());
};
"""


def test_the_newest_read_of_the_list_wins_over_an_older_answer_that_comes_last(
        start_server, site, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--pwd", "ann-Pass-1", "--role", "User")
    store_unannounced(site, "ann@example.com", "f1", "Boxes", kind="Folder")
    store_unannounced(site, "ann@example.com", "f2", "Crates", kind="Folder")
    with sqlite3.connect(site / "data" / "db" / "dravo.db", timeout=30) as db:
        db.execute("update Design set parentDesign = 'f1' where id = 'f2'")  # Crates lies in Boxes
    store_unannounced(site, "ann@example.com", "f3", "Pallets", kind="Folder")
    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1", page="/designlist")
    page = Page(browser, browser.current_window_handle)
    page.wait_for(lambda names: sorted(names) == ["Boxes", "Pallets"], "the top level")

    # A read of the top level is slow: the page makes a folder, reads the top level again, and
    # the person opens "Boxes" before that answer comes.
    browser.execute_script(HOLD_TOP_LEVEL_READS)
    browser.find_element(By.ID, "folder-name").send_keys("Sacks")
    browser.find_element(By.CSS_SELECTOR, "#new-folder button[type=submit]").click()
    WebDriverWait(browser, 60).until(lambda d: d.execute_script("return window.heldReads.held") > 0,
                                     message="the top level is read again")
    page.action("Boxes", "Boxes")
    page.wait_for(lambda names: names == ["Crates"], "the folder opened")

    # The older answer comes last, and the folder stays shown.
    browser.execute_script("window.releaseReads()")
    WebDriverWait(browser, 60).until(
        lambda d: d.execute_script("const h = window.heldReads; return h.answered === h.held"),
        message="the held reads were answered")
    shown = browser.execute_script("return window.heldReads.shown")
    assert shown and all(names == ["Crates"] for names in shown), shown
    assert page.names() == ["Crates"]
    assert "Boxes" in browser.find_element(By.ID, "path").text
    assert count(site, "select count(*) from Design where name = 'Sacks'") == 1
    assert "ERROR" not in server.log()
