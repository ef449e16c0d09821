"""Data files from outside: the structure description of /dataParser, the spreadsheet grid of
/xls and its save through /xlsWrite, and the spreadsheet editor page in a real browser. The
workbooks are made, and the saved ones read back, by gnumeric's ssconvert."""
import json
import pathlib
import sqlite3
import subprocess
import uuid
from concurrent.futures import ThreadPoolExecutor

import pytest
from conftest import add_user, copy_site, menu_link, shoot, sign_in_browser, signed_in
import requests

SOURCE = pathlib.Path(__file__).resolve().parents[2]

ORDERS = [
    ["Article", "Price", "id", "", "Price"],
    ["A1", "3", "x1", "n", "4"],
    ["", "5", "x2", "", ""],
    ["A1", "6", "x3", "", ""],
    ["0", "", "", "", "last"],
]
TOTALS = [["Sum", "Count"], ["-12", "3"]]


def gnumeric_sheet(name, rows):
    cells = []
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            if value == "":
                continue
            number = value.lstrip("-").replace(".", "", 1).isdigit()
            escaped = value.replace("&", "&amp;").replace("<", "&lt;")
            cells.append(f'<gnm:Cell Row="{r}" Col="{c}" ValueType="{40 if number else 60}">{escaped}</gnm:Cell>')
    return f"<gnm:Sheet><gnm:Name>{name}</gnm:Name><gnm:Cells>{''.join(cells)}</gnm:Cells></gnm:Sheet>"


def workbook(tmp_path, sheets, extension):
    """A workbook of the given sheets, written by ssconvert in the format of `extension`."""
    names = "".join(f"<gnm:SheetName>{name}</gnm:SheetName>" for name, _ in sheets)
    source = tmp_path / f"book-{uuid.uuid4().hex}.gnumeric"
    source.write_text('<?xml version="1.0" encoding="UTF-8"?>'
                      '<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">'
                      f"<gnm:SheetNameIndex>{names}</gnm:SheetNameIndex>"
                      f"<gnm:Sheets>{''.join(gnumeric_sheet(n, rows) for n, rows in sheets)}</gnm:Sheets>"
                      "</gnm:Workbook>")
    target = source.with_suffix(extension)
    convert(tmp_path, source, target)
    return target.read_bytes()


def convert(tmp_path, source, target, *options):
    done = subprocess.run(["ssconvert", *options, str(source), str(target)], capture_output=True, text=True,
                          env={"HOME": str(tmp_path), "PATH": "/usr/bin:/bin"}, timeout=60)
    assert done.returncode == 0, done.stderr


def sheets_of(tmp_path, xls):
    """Every sheet of an xls file as ssconvert reads it: {sheet index: CSV text}."""
    folder = tmp_path / f"read-{uuid.uuid4().hex}"
    folder.mkdir()
    (folder / "in.xls").write_bytes(xls)
    convert(tmp_path, folder / "in.xls", folder / "sheet%n.csv", "-S")
    return {int(p.stem[5:]): p.read_text() for p in folder.glob("sheet*.csv")}


class Store:
    """The server's database, written as the design store writes it."""

    def __init__(self, workdir):
        self.path = workdir / "data" / "db" / "dravo.db"

    def rows(self, sql, *args):
        with sqlite3.connect(self.path) as db:
            return db.execute(sql, args).fetchall()

    def design(self, id, owner, content=None, status="Data", extension=".xlsx", code=None, name=None):
        key = None
        with sqlite3.connect(self.path) as db:
            if content is not None:
                key = str(uuid.uuid4())
                db.execute("insert into BlobModel (key_name, mime_type, size) values (?, ?, ?)",
                           (key, "application/octet-stream", len(content)))
                db.execute("insert into BLOB (ID, CONTENT) values (?, ?)", (key, content))
            db.execute("insert or replace into Design (key_name, id, name, owner, status, code, blobKey, extension)"
                       " values (?, ?, ?, ?, ?, ?, ?, ?)", (id, id, name or id, owner, status, code, key, extension))
        return key

    def blob(self, key):
        found = self.rows("select CONTENT from BLOB where ID = ?", key)
        return found[0][0] if found else None

    def record(self, id):
        return self.rows("select blobKey, extension from Design where key_name = ?", id)[0]


@pytest.fixture
def server(start_server, workdir):
    copy_site(workdir)
    first = start_server()
    first.wait_listening()
    assert first.stop() == 0  # the first start creates the database
    running = start_server()
    running.base = running.wait_listening()[0]
    running.store = Store(workdir)
    return running


def signed_in_with_id(base, dravo_bin, workdir, email, role="Operator"):
    """A signed-in requests session of a new local account, and the user id it acts as."""
    add_user(dravo_bin, workdir, email, "pw-Pass-1", role)
    person = signed_in(base, email, "pw-Pass-1")
    page = person.get(base + "/xlsedit", timeout=10)
    assert "Signed in as" in page.text
    [(user_id,)] = Store(workdir).rows("select key_name from User where email = ?", email)
    return person, user_id

def test_the_data_parser_describes_a_file_once_read_and_nothing_else(server):
    base, store = server.base, server.store
    key = store.design("orders", "u1", b"Article,Qty\nA1,3\nB2,5\n", extension=".csv")
    first = requests.get(base + "/dataParser", params={"id": "orders"}, timeout=10)
    assert first.headers["Content-Type"] == "application/json"
    assert first.headers["Access-Control-Allow-Origin"] == "*"
    description = first.json()
    assert list(description) == ["formatName", "values", "struct", "extension", "mimeType"]
    assert description["formatName"] == "csv"
    assert ["Qty", ["3", "5"]] in description["values"]

    # Kept: a changed file is not read again until a save or an upload drops the entry.
    with sqlite3.connect(store.path) as db:
        db.execute("update BLOB set CONTENT = ? where ID = ?", (b"<a><b>1</b></a>", key))
    assert requests.get(base + "/dataParser", params={"id": "orders"}, timeout=10).json() == description

    wrapped = requests.get(base + "/dataParser", params={"id": "orders", "callback": "editor.got"}, timeout=10)
    assert wrapped.headers["Content-Type"] == "text/javascript"
    assert wrapped.text == "editor.got(" + first.text + ")"

    # Without content there is only the fallback, and it is not kept: a file stored later under
    # the same id is described as soon as it is there.
    for id in ("", "later", "label"):
        fallback = requests.get(base + "/dataParser", params={"id": id}, timeout=10).json()
        assert fallback["formatName"] == "" and fallback["struct"] == [""], id
        assert fallback["extension"] == "" and fallback["mimeType"] == "application/octet-stream"
    store.design("label", "u1", status="Design", code='[{"type": "#Label"}]', extension="")
    assert requests.get(base + "/dataParser", params={"id": "label"}, timeout=10).json()["formatName"] == ""
    store.design("later", "u1", b'{"a": 1}', extension=".json")
    assert requests.get(base + "/dataParser", params={"id": "later"}, timeout=10).json()["formatName"] == "json"

    posted = requests.post(base + "/dataParser", params={"id": "orders"}, timeout=10)
    assert posted.status_code == 200 and posted.content == b""
    assert server.stop() == 0


def test_the_grid_shows_every_row_and_a_save_keeps_what_it_did_not_show(server, tmp_path, dravo_bin, workdir):
    base, store = server.base, server.store
    owner, owner_id = signed_in_with_id(base, dravo_bin, workdir, "ann@example.com")
    old_key = store.design("orders", owner_id, workbook(tmp_path, [("Orders", ORDERS), ("Totals", TOTALS)], ".xlsx"))
    requests.get(base + "/dataParser", params={"id": "orders"}, timeout=10)  # now kept as "xls"

    answer = requests.get(base + "/xls", params={"id": "orders"}, timeout=10)
    assert answer.status_code == 200
    grid = answer.json()
    assert list(grid) == ["id", "columns", "data", "record", "sheetName"]
    assert grid["sheetName"] == "Orders"
    fields = [c["field"] for c in grid["columns"]]
    assert [c["name"] for c in grid["columns"]] == ["Article", "Price", "id", "3", "Price"]
    assert len(set(fields)) == 5 and "id" not in fields
    assert [row["id"] for row in grid["data"]] == ["A1", "row 3", "row 4", "0"]
    assert all(set(row) == {"id", *fields} for row in grid["data"])

    def save(session, update, **kw):
        return session.post(base + "/xlsWrite", data=json.dumps(update).encode(),
                            headers={"Content-Type": "application/json"}, timeout=30, **kw)

    update = {"id": "orders", "sheetName": grid["sheetName"], "columns": grid["columns"], "data": grid["data"]}
    update["data"][1][fields[0]] = "B7"
    store.design("logo", owner_id, b"\x89PNG", status="Graphic", extension=".png")
    blobs_before = store.rows("select count(*) from BLOB")

    # Refusals come before anything is stored.
    other, other_id = signed_in_with_id(base, dravo_bin, workdir, "bob@example.com")
    stranger = requests.Session()
    stranger.cookies.set("QLX_TMP_USER", "T" + str(uuid.uuid4()))
    short = json.loads(json.dumps(update))
    del short["data"][2][fields[4]]
    refused = [
        (save(requests.Session(), update), 403),
        (save(other, update), 403),
        (save(stranger, update), 403),
        (save(owner, dict(update, id="logo")), 403),
        (save(owner, dict(update, id="nothing")), 404),
        (save(owner, short), 400),
        (save(owner, dict(update, sheetName="Totals")), 400),  # the name of the sheet carried over
        (owner.post(base + "/xlsWrite", data=b"{not json", timeout=10), 400),
        # More values than the largest grid the editor shows: counted before it is read, once
        # the caller may write the file (anybody else hears that first).
        (save(owner, dict(update, more=[0] * 2133136)), 413),
    ]
    for answer, status in refused:
        assert answer.status_code == status, answer.text
    assert "has no value for the column" in refused[5][0].text
    assert refused[8][0].text == "The update holds more values than the spreadsheet editor shows (at most 2133136)."
    assert store.rows("select count(*) from BLOB") == blobs_before
    assert store.record("orders") == (old_key, ".xlsx")

    saved = save(owner, update)
    assert saved.status_code == 200 and saved.content == b""
    new_key, extension = store.record("orders")
    assert new_key != old_key and extension == ".xls"
    assert store.blob(old_key) is None
    assert store.rows("select mime_type from BlobModel where key_name = ?", new_key) == [("application/vnd.ms-excel",)]
    assert store.rows("select count(*) from BLOB") == blobs_before

    # Saves at the same time take turns: each replaces the file of the one before, none is left.
    with ThreadPoolExecutor(6) as pool:
        assert list(pool.map(lambda _: save(owner, update).status_code, range(6))) == [200] * 6
    assert store.rows("select count(*) from BLOB") == blobs_before
    assert store.rows("select count(*) from BlobModel") == blobs_before
    new_key, _ = store.record("orders")

    # An independent program reads the saved file: every row, the headers as they were, and
    # the further sheet.
    sheets = sheets_of(tmp_path, store.blob(new_key))
    assert sheets[0] == ("Article,Price,id,3,Price\nA1,3,x1,n,4\nB7,5,x2,,\nA1,6,x3,,\n0,,,,last\n")
    assert sheets[1] == "Sum,Count\n-12,3\n"

    again = requests.get(base + "/xls", params={"id": "orders"}, timeout=10).json()
    assert again["data"][1][fields[0]] == "B7"
    described = requests.get(base + "/dataParser", params={"id": "orders"}, timeout=10).json()
    assert described["formatName"] == "xls" and described["extension"] == ".xls"

    # An Admin may save another's file; a visitor saves one owned by their temporary identity.
    admin, _ = signed_in_with_id(base, dravo_bin, workdir, "root@example.com", role="Admin")
    assert save(admin, update).status_code == 200
    visitor_id = "T" + str(uuid.uuid4())
    store.design("mine", visitor_id, workbook(tmp_path, [("S", [["a"], ["1"]])], ".xls"))
    visitor = requests.Session()
    visitor.cookies.set("QLX_TMP_USER", visitor_id)
    mine = requests.get(base + "/xls", params={"id": "mine"}, timeout=10).json()
    assert save(visitor, {"id": "mine", **{k: mine[k] for k in ("sheetName", "columns", "data")}}).status_code == 200
    visitor.cookies.set("QLX_TMP_USER", visitor_id + "x")
    assert save(visitor, {"id": "mine", **{k: mine[k] for k in ("sheetName", "columns", "data")}}).status_code == 403
    assert other_id != owner_id
    assert server.stop() == 0


def test_a_file_that_is_no_workbook_answers_null_and_one_that_is_not_there_says_so(server):
    base, store = server.base, server.store
    store.design("text", "u1", b"a,b\n1,2\n", extension=".csv")
    for params in ({"id": "text"}, {"id": "text", "callback": "got"}):
        answer = requests.get(base + "/xls", params=params, timeout=10)
        assert answer.status_code == 500, params
        assert answer.text == ("got(null)" if "callback" in params else "null")
    # A file the caller does not name, or that is not stored, is his mistake and no fault.
    missing = requests.get(base + "/xls", timeout=10)
    assert (missing.status_code, missing.text) == (400, "No data file is given: name it with the parameter id.")
    unknown = requests.get(base + "/xls", params={"id": "missing"}, timeout=10)
    assert (unknown.status_code, unknown.text) == (404, "There is no data file missing.")
    assert server.stop() == 0
    assert server.log().count("Loading XLS for editing") == 2
    # A file that is no workbook is the uploader's, no fault of the server's: a warning.
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.log().splitlines()), server.log()


def test_a_person_sorts_edits_and_saves_a_sheet_in_the_browser(server, tmp_path, dravo_bin, workdir, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    base, store = server.base, server.store
    made = subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "ann@example.com",
                           "--pwd", "pw-Pass-1", "--role", "Operator"], cwd=workdir, capture_output=True, timeout=30)
    assert made.returncode == 0
    sign_in_browser(browser, base, "ann@example.com", "pw-Pass-1")
    # The user record is made by the sign-in itself: wait for the signed-in page first.
    spreadsheets = WebDriverWait(browser, 60).until(lambda b: menu_link(b, "Spreadsheets"))
    [(user_id,)] = store.rows("select key_name from User where email = 'ann@example.com'")

    spreadsheets.click()
    assert "You have no spreadsheet data files yet" in browser.page_source
    store.design("orders", user_id, workbook(tmp_path, [("Orders", ORDERS), ("Totals", TOTALS)], ".xlsx"),
                 name="Orders 2027")
    browser.refresh()
    shoot(browser, "xlsedit-choose")
    browser.find_element(By.LINK_TEXT, "Orders 2027").click()

    wait = WebDriverWait(browser, 60)
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#sheet-grid tbody tr")) == 4)
    assert browser.find_element(By.ID, "sheet-name").text == "Orders"

    def column(name_index):
        return [row.find_elements(By.TAG_NAME, "input")[name_index].get_attribute("value")
                for row in browser.find_elements(By.CSS_SELECTOR, "#sheet-grid tbody tr")]

    price = browser.find_elements(By.CSS_SELECTOR, "#sheet-grid thead th")[1]
    price.find_element(By.TAG_NAME, "button").click()
    assert column(1) == ["", "3", "5", "6"]
    price = browser.find_elements(By.CSS_SELECTOR, "#sheet-grid thead th")[1]
    assert price.get_attribute("aria-sort") == "ascending"
    price.find_element(By.TAG_NAME, "button").click()
    assert column(1) == ["6", "5", "3", ""]
    assert browser.find_elements(By.CSS_SELECTOR, "#sheet-grid thead th")[1].get_attribute("aria-sort") == "descending"

    cell = browser.find_element(By.CSS_SELECTOR, "input[aria-label='Row 4, Article']")
    cell.clear()
    cell.send_keys("Z9")
    assert browser.find_element(By.ID, "sheet-status").text == "Changes not saved yet."
    shoot(browser, "xlsedit-edited")
    browser.find_element(By.ID, "sheet-save").click()
    wait.until(lambda d: d.find_element(By.ID, "sheet-status").text.startswith("Saved."))
    shoot(browser, "xlsedit-saved")

    key, extension = store.record("orders")
    assert extension == ".xls"
    sheets = sheets_of(tmp_path, store.blob(key))
    assert sheets[0] == "Article,Price,id,3,Price\nA1,6,x3,,\n,5,x2,,\nA1,3,x1,n,4\nZ9,,,,last\n"
    assert sheets[1] == "Sum,Count\n-12,3\n"

    # The file now belongs to somebody else: the save is refused in words, the file unchanged.
    with sqlite3.connect(store.path) as db:
        db.execute("update Design set owner = 'someone-else' where key_name = 'orders'")
    cell = browser.find_element(By.CSS_SELECTOR, "input[aria-label='Row 1, Price']")
    cell.send_keys("0")
    browser.find_element(By.ID, "sheet-save").click()
    alert = wait.until(lambda d: d.find_element(By.ID, "sheet-error") if d.find_element(
        By.ID, "sheet-error").is_displayed() else None)
    assert "only the owner of this data file or an administrator may change it" in alert.text
    shoot(browser, "xlsedit-refused")
    assert store.record("orders") == (key, ".xls")

    # A file that is no workbook leaves only the reason on the page.
    browser.get(base + "/xlsedit?id=nothing")
    wait.until(lambda d: d.find_element(By.ID, "sheet-error").is_displayed())
    assert browser.find_element(By.ID, "sheet-error").text == "This data file cannot be opened as a spreadsheet."
    assert not browser.find_element(By.ID, "sheet-save").is_displayed()
    browser.back()

    # In German, the page speaks German.
    # The language is chosen in the account's menu of the header.
    browser.find_element(By.CSS_SELECTOR, "header .account-menu summary").click()
    browser.find_element(By.CSS_SELECTOR, "#language-choice option[value='de']").click()
    browser.find_element(By.CSS_SELECTOR, "form.language-choice button[type=submit]").click()
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#sheet-grid tbody tr")) == 4)
    assert browser.find_element(By.CSS_SELECTOR, "input[aria-label='Zeile 4, Article']").get_attribute("value") == "Z9"
    shoot(browser, "xlsedit-de")

    # A save refused for now, as while the server stops, shows the server's words beside the
    # page's own, and the edits stay on the page to be saved again.
    stopping = "Der Server wird gerade beendet. Bitte versuchen Sie es erneut, sobald er wieder gestartet ist."
    browser.execute_script("""
        const words = arguments[0];
        window.fetch = async () => new Response(words, {status: 503, headers: {"Retry-After": "2"}});
    """, stopping)
    cell = browser.find_element(By.CSS_SELECTOR, "input[aria-label='Zeile 4, Article']")
    cell.send_keys("0")
    browser.find_element(By.ID, "sheet-save").click()
    alert = wait.until(lambda d: d.find_element(By.ID, "sheet-error") if d.find_element(
        By.ID, "sheet-error").is_displayed() else None)
    assert alert.text.startswith("Nicht gespeichert: Der Server konnte die Datei nicht speichern.")
    detail = browser.find_element(By.CSS_SELECTOR, "#sheet-error .detail")
    assert (detail.text, detail.get_attribute("lang")) == (stopping, "de")
    assert browser.find_element(By.ID, "sheet-save").is_enabled()
    assert cell.get_attribute("value") == "Z90"
    assert server.stop() == 0


def test_a_workbook_uploaded_on_the_design_list_opens_in_the_editor(server, tmp_path, dravo_bin, workdir, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    base, store = server.base, server.store
    made = subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "cy@example.com",
                           "--pwd", "pw-Pass-1", "--role", "User"], cwd=workdir, capture_output=True, timeout=30)
    assert made.returncode == 0
    sign_in_browser(browser, base, "cy@example.com", "pw-Pass-1", page="/designlist")
    wait = WebDriverWait(browser, 60)
    wait.until(lambda d: d.current_url.startswith(base + "/designlist"))

    (tmp_path / "stock.xls").write_bytes(workbook(tmp_path, [("Stock", [["Item", "Qty"], ["Tea", "2"], ["Cake", "9"]])],
                                                  ".xls"))
    (tmp_path / "stock.csv").write_bytes(b"Item,Qty\nTea,2\n")
    for name in ("stock.xls", "stock.csv"):
        Select(browser.find_element(By.ID, "upload-kind")).select_by_value("Data")
        browser.find_element(By.ID, "upload-file").send_keys(str(tmp_path / name))
        browser.find_element(By.CSS_SELECTOR, "#upload button[type=submit]").click()
        wait.until(lambda d: name in d.execute_script(
            "return [...document.querySelectorAll('#list tbody th')].map((th) => th.textContent.trim())"))

    def row(name):
        return browser.find_element(By.XPATH, f"//table[@id='list']//tr[th[normalize-space()='{name}']]")

    edit = ".//a[starts-with(normalize-space(), 'Edit sheet')]"
    assert not row("stock.csv").find_elements(By.XPATH, edit)  # no workbook, nothing to edit
    browser.execute_script("arguments[0].scrollIntoView()", row("stock.csv"))
    shoot(browser, "designlist-workbook")
    row("stock.xls").find_element(By.XPATH, edit).click()

    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#sheet-grid tbody tr")) == 2)
    assert browser.find_element(By.ID, "sheet-name").text == "Stock"
    assert browser.find_element(By.CSS_SELECTOR, "p.lead code").text == "stock.xls"
    qty = browser.find_elements(By.CSS_SELECTOR, "#sheet-grid thead th")[1]
    qty.find_element(By.TAG_NAME, "button").click()
    browser.find_elements(By.CSS_SELECTOR, "#sheet-grid thead th")[1].find_element(By.TAG_NAME, "button").click()
    cell = browser.find_element(By.CSS_SELECTOR, "input[aria-label='Row 1, Qty']")
    assert cell.get_attribute("value") == "9"
    cell.clear()
    cell.send_keys("12")
    browser.find_element(By.ID, "sheet-save").click()
    wait.until(lambda d: d.find_element(By.ID, "sheet-status").text.startswith("Saved."))
    shoot(browser, "xlsedit-from-designlist")

    [(key,)] = store.rows("select blobKey from Design where name = 'stock.xls'")
    assert sheets_of(tmp_path, store.blob(key))[0] == "Item,Qty\nCake,12\nTea,2\n"
    assert server.stop() == 0
