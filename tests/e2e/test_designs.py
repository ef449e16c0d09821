"""The design store as its clients see it: the editor's save, content reads, folders, the font
service and the identity of visitors who are not signed in."""
import json
import pathlib
import sqlite3
import subprocess
import urllib.parse

import pytest
from conftest import add_user, chromium, copy_site, shoot, signed_in
import requests

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")


def label(name, description="shelf label"):
    return json.dumps([{"type": "#Label", "form": {"name": name, "label_description": description}}])


def db(workdir):
    return sqlite3.connect(workdir / "data" / "db" / "dravo.db")


def row(workdir, design_id):
    with db(workdir) as conn:
        conn.row_factory = sqlite3.Row
        found = conn.execute("select * from Design where key_name = ?", (design_id,)).fetchone()
    return dict(found) if found else None


def new_account_signed_in(url, dravo_bin, workdir, email, role):
    """A client signed in as a new local account with that role."""
    add_user(dravo_bin, workdir, email, "pw-1", role)
    return signed_in(url, email, "pw-1")

@pytest.fixture
def server_url(start_server, workdir):
    copy_site(workdir)
    server = start_server()
    return server.wait_listening()[0]


def test_a_visitor_saves_reads_and_lists_designs(server_url, workdir):
    visitor = requests.Session()
    saved = visitor.post(server_url + "/design", data=label("Grüße"), timeout=10)
    assert saved.status_code == 200
    design_id = saved.text
    tmp = visitor.cookies["QLX_TMP_USER"]
    assert tmp.startswith("T") and len(tmp) == 37
    assert row(workdir, design_id)["owner"] == tmp

    again = visitor.post(server_url + "/design", params={"id": design_id}, data=label("Second"), timeout=10)
    assert again.text == design_id and "QLX_TMP_USER" not in again.cookies
    described = visitor.get(server_url + "/designjson", params={"id": design_id}, timeout=10)
    assert json.loads(json.loads(described.text))[0]["form"]["name"] == "Second"

    folder = visitor.post(server_url + "/createFolder", data={"id": "f-1", "name": "Fruit"}, timeout=10)
    assert folder.status_code == 200 and folder.json()["type"] == "Folder"
    listed = visitor.get(server_url + "/designlistjson2", timeout=10).json()
    assert [d["id"] for d in listed["designs"]] == ["f-1", design_id]
    assert len(listed["dirChannel"]) == 32

    # Another visitor neither sees nor changes it.
    stranger = requests.Session()
    assert stranger.get(server_url + "/designlistjson2", timeout=10).json()["designs"] == []
    assert stranger.get(server_url + "/deletedesign", params={"id": design_id}, timeout=10).status_code == 403
    copy = stranger.post(server_url + "/design", params={"id": design_id}, data=label("Mine"), timeout=10)
    assert copy.text != design_id and row(workdir, design_id)["name"] == "Second"

    gone = visitor.get(server_url + "/deletedesign", params={"id": design_id}, timeout=10)
    assert gone.json() == {"id": design_id, "type": "Deleted"}
    assert row(workdir, design_id)["status"] == "Deleted"


def test_a_cookie_holding_a_users_id_is_no_identity(server_url, workdir, dravo_bin):
    owner = new_account_signed_in(server_url, dravo_bin, workdir, "ann@x", "User")
    design_id = owner.post(server_url + "/design", data=label("Ann's"), timeout=10).text
    ann = row(workdir, design_id)["owner"]
    assert not ann.startswith("T")

    forger = requests.Session()
    forger.cookies.set("QLX_TMP_USER", ann)
    assert forger.get(server_url + "/designlistjson2", timeout=10).json()["designs"] == []
    assert forger.get(server_url + "/deletedesign", params={"id": design_id}, timeout=10).status_code == 403
    assert forger.post(server_url + "/renamedesign", data={"id": design_id, "name": "x"},
                       timeout=10).status_code == 403
    assert row(workdir, design_id)["name"] == "Ann's"


def test_content_routes_answer_clients_and_refuse_strangers(server_url, workdir):
    font = DEJAVU.read_bytes()
    with db(workdir) as conn:
        for key, data, mime in (("kf", font, "font/ttf"), ("kh", b"<script>alert(1)</script>", "text/html")):
            conn.execute("insert into BlobModel (key_name, mime_type, filename) values (?, ?, ?)", (key, mime, key))
            conn.execute("insert into BLOB (ID, CONTENT) values (?, ?)", (key, data))
        conn.execute("insert into Design (key_name, id, owner, status, blobKey, name) values "
                     "('font-1', 'font-1', 'u', 'Font', 'kf', 'Sans'), ('page-1', 'page-1', 'u', 'Data', 'kh', 'P')")

    served = requests.get(server_url + "/font/font-1", timeout=10)
    assert served.status_code == 200 and served.content == font
    assert served.headers["Content-Type"] == "application/x-font-ttf"
    assert requests.get(server_url + "/font/page-1", timeout=10).status_code == 404
    assert requests.get(server_url + "/font/no-such-font", timeout=10).status_code == 404
    family = requests.get(server_url + "/font/Courier-Oblique", timeout=10)
    assert family.text == '{"family": "Courier", "weight": "normal", "style": "italic"}'

    page = requests.get(server_url + "/designBlob/page-1", params={"filename": "p", "extension": ".html"}, timeout=10)
    assert page.status_code == 200 and page.headers["Content-Disposition"] == "attachment; filename*=UTF-8''p.html"
    assert page.headers["Content-Security-Policy"] == "sandbox"
    assert page.headers["X-Content-Type-Options"] == "nosniff"
    missing = requests.get(server_url + "/designBlob/nothing", timeout=10)
    assert missing.status_code == 404 and "Content-Disposition" not in missing.headers

    for params in ({"id": "font-1"}, {"id": "font-1", "runId": "guessed"}):
        refused = requests.get(server_url + "/cacheGet", params=params, timeout=10)
        assert refused.status_code == 403 and refused.content == b""


def test_the_editor_page_in_a_browser(server_url, workdir, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support.ui import WebDriverWait

    def page_shows(driver, heading):
        WebDriverWait(driver, 60, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: d.find_element(By.TAG_NAME, "h1").text == heading)

    design_id = requests.post(server_url + "/design", data=label("Shelf label"), timeout=10).text
    driver = chromium(tmp_path / "profile")
    try:
        driver.get(server_url + "/design?id=" + design_id)
        assert driver.find_element(By.TAG_NAME, "h1").text == "Shelf label"
        shoot(driver, "design-editor")
        driver.get(server_url + "/design?id=no-such-design")
        assert driver.find_element(By.TAG_NAME, "h1").text == "Design not found"
        shoot(driver, "design-missing")
        assert driver.find_element(By.LINK_TEXT, "Back to the designs").get_attribute("href").endswith("/designlist")

        # The lists and "/editLayout" link the editor as /jqedit.html with the design in the
        # fragment, percent-encoded or raw: the page must open that design, not call it missing.
        for fragment in (urllib.parse.quote(json.dumps({"designId": design_id})),
                         json.dumps({"designId": design_id, "continueUrl": "/a%zz"})):
            driver.get(server_url + "/jqedit.html#" + fragment)
            page_shows(driver, "Shelf label")
            assert driver.execute_script("return location.pathname + location.search") == "/design?id=" + design_id
        shoot(driver, "design-editor-by-fragment")
        driver.get(server_url + "/jqedit.html")
        page_shows(driver, "New design")
    finally:
        driver.quit()


def test_the_form_tool_prints_the_sample_form_that_formdata_serves(server_url, dravo_bin, workdir):
    printed = subprocess.run([str(dravo_bin.parent / "dravo-formdata")], capture_output=True, timeout=20)
    assert printed.returncode == 0, printed.stderr
    assert printed.stdout.endswith(b"\n")
    person = new_account_signed_in(server_url, dravo_bin, workdir, "forms@x", "User")
    served = person.get(server_url + "/formdata", timeout=10)
    assert served.headers["Content-Type"] == "application/json"
    assert printed.stdout == served.content + b"\n"
    elements = json.loads(printed.stdout)["elements"]
    assert [e.get("name", e["type"]) for e in elements] == ["name", "description", "fieldset", "format", "tabs"]
