"""The job list in a real browser: a person sees own and group jobs with preview, status and
pages, opens a PDF, watches a row change when another client assigns the job, and deletes the
printed jobs and then all jobs after a question; a visitor without an account gets the page of a
temporary identity."""
import base64
import json
import struct
import subprocess
import uuid
import zlib

import pytest
import requests
from conftest import chromium, database, shoot, sign_in_browser

PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
       b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 144 72]>>endobj\n"
       b"trailer<</Root 1 0 R>>\n%%EOF\n")


def png_url(width=48, height=24):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes([0 if (x // 4 + y // 4) % 2 else 255 for x in range(width)])
                    for y in range(height))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return "data:image/png;base64," + base64.b64encode(png).decode()


BROWSER_WINDOW = ("1280,1000", 2)


def add_job(workdir, owner, status, description, href=None, preview=None, size=None, target=None, note=None):
    """A job as production leaves it; the job services under test take it from there."""
    job_id = str(uuid.uuid4())
    # A printer's note is kept in the job's metadata blob.
    meta = None
    if note is not None:
        meta = str(uuid.uuid4())
        add_blob(workdir, meta, json.dumps({"note": note}).encode(), "application/json")
    with database(workdir) as db:
        db.execute("insert into JobQueue (key_name, id, href, description, size, timestamp, status, owner,"
                   " updated, preview, target, meta) values (?, ?, ?, ?, ?, '2026-03-01 08:00:00', ?, ?,"
                   " '2026-03-01 08:00:00', ?, ?, ?)",
                   (job_id, job_id, href, description, size, status, owner, preview, target, meta))
    return job_id


def add_blob(workdir, key, content, mime):
    with database(workdir) as db:
        db.execute("insert into BlobModel (key_name, filename, mime_type, size) values (?, ?, ?, ?)",
                   (key, key, mime, len(content)))
        db.execute("insert into BLOB (ID, CONTENT) values (?, ?)", (key, content))
    return "/blob/" + key


def status(workdir, job_id):
    with database(workdir) as db:
        return db.execute("select status from JobQueue where key_name = ?", (job_id,)).fetchone()[0]


def test_a_person_follows_opens_and_deletes_jobs(start_server, site, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    done = subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "ann@example.com",
                           "--name", "Ann", "--pwd", "ann-Pass-1", "--role", "User"],
                          cwd=site, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1", page="/jobqueue")  # sign-in comes first
    WebDriverWait(browser, 60).until(lambda d: d.current_url.startswith(url + "/jobqueue"))
    WebDriverWait(browser, 60).until(lambda d: d.find_element(By.ID, "empty").is_displayed(),
                                     message="a user without jobs sees the empty state")
    with database(site) as db:
        ann = db.execute("select id from User where email = 'ann@example.com'").fetchone()[0]
        group = str(uuid.uuid4())
        db.execute("insert into UserGroup (key_name, id, name, owner) values (?, ?, 'Packing', ?)",
                   (group, group, ann))
        db.execute("insert into GroupMember (key_name, id, groupId, userId, owner) values (?, ?, ?, ?, ?)",
                   ("m1", "m1", group, ann, ann))
        db.execute("insert into Printer (key_name, id, name, owner) values ('p9', 'p9', 'Hall printer', ?)",
                   (group,))

    pdf = add_blob(site, "pdf-1", PDF, "application/pdf")
    report = add_blob(site, "err-1", b"KeyError: 'price'\n", "text/plain")
    ready = add_job(site, ann, "Ready", "Shelf labels", pdf, png_url(), 1)
    printed = add_job(site, ann, "Printed", "Yesterday's labels", pdf, png_url(), 2)
    failed = add_job(site, ann, "Error", "Broken data", report, None, 0)
    shared = add_job(site, group, "Ready", "Packing list", pdf, png_url(), 1)
    unmade = add_job(site, ann, "Queued", "Handed in as queued", None, None, 0)  # has no PDF
    others = add_job(site, "someone-else", "Ready", "Not Ann's", pdf, None, 1)
    browser.refresh()


    def rows():
        return browser.execute_script(
            "return [...document.querySelectorAll('#list tbody tr')].map((tr) => ({id: tr.dataset.id,"
            " cells: [...tr.children].map((c) => c.textContent.trim()),"
            " preview: !!tr.querySelector('img.preview')}))")

    def wait_rows(test, what):
        WebDriverWait(browser, 60).until(lambda d: test(rows()), message=what)
        return rows()

    listed = wait_rows(lambda r: len(r) == 5, "own and group jobs are listed")
    assert [r["id"] for r in listed] == [failed, printed, unmade, ready, shared]
    by_id = {r["id"]: r for r in listed}
    assert by_id[ready]["cells"][1:5] == ["Shelf labels", "Ready", "1", "2026-03-01 08:00:00"]
    assert by_id[ready]["preview"] and not by_id[failed]["preview"]
    assert by_id[failed]["cells"][0] == "No preview"  # a failed job never gets one
    assert others not in by_id
    # Only a job with a PDF can be sent to a printer.
    assert not browser.find_elements(By.CSS_SELECTOR, f"tr[data-id='{unmade}'] select")
    assert browser.find_elements(By.CSS_SELECTOR, f"tr[data-id='{ready}'] select")
    WebDriverWait(browser, 60).until(lambda d: "appear here" in d.find_element(By.ID, "live").text,
                                     message="the page follows the channel")
    shoot(browser, "jobqueue-list")

    # The PDF opens inline under the job's name; a failed job shows its report.
    row = browser.find_element(By.CSS_SELECTOR, f"tr[data-id='{ready}']")
    link = row.find_element(By.PARTIAL_LINK_TEXT, "Open PDF").get_attribute("href")
    got = requests.get(link, timeout=10)
    assert got.status_code == 200 and got.content == PDF
    assert got.headers["Content-Disposition"] == "inline; filename=Shelf labels.pdf"
    error_link = browser.find_element(By.CSS_SELECTOR, f"tr[data-id='{failed}']").find_element(
        By.PARTIAL_LINK_TEXT, "Show error").get_attribute("href")
    assert requests.get(error_link, timeout=10).content == b"KeyError: 'price'\n"

    # Another client assigns the job to a printer: its row changes without a reload.
    assert requests.post(url + "/assignJob", data={"id": ready, "printer": "p9"}, timeout=10).status_code == 200
    wait_rows(lambda r: any(x["id"] == ready and x["cells"][2] == "Queued" for x in r), "the row shows Queued")
    assert status(site, ready) == "Queued"

    # The person sends the group's job to the group's printer.
    row = browser.find_element(By.CSS_SELECTOR, f"tr[data-id='{shared}']")
    Select(row.find_element(By.TAG_NAME, "select")).select_by_visible_text("Hall printer")
    assert row.find_element(By.TAG_NAME, "label").get_attribute("for") == \
        row.find_element(By.TAG_NAME, "select").get_attribute("id")
    row.find_element(By.XPATH, ".//button[starts-with(normalize-space(), 'Print')]").click()
    wait_rows(lambda r: any(x["id"] == shared and x["cells"][2] == "Queued" for x in r),
              "the assigned job shows Queued")
    WebDriverWait(browser, 60).until(
        lambda d: d.find_element(By.CSS_SELECTOR, f"tr[data-id='{shared}'] .outcome").text
        == "The job was sent to the printer.", message="the outcome shows beside the action")
    with database(site) as db:
        assert db.execute("select status, target from JobQueue where key_name = ?", (shared,)).fetchone() \
            == ("Queued", "p9")
    shoot(browser, "jobqueue-assigned")

    # Deleting printed jobs asks first; cancelling keeps them.
    browser.find_element(By.ID, "delete-printed").click()
    dialog = browser.find_element(By.ID, "confirm-delete")
    assert "Delete the printed jobs of this list (1)?" in dialog.text
    shoot(browser, "jobqueue-delete-question")
    dialog.find_element(By.CSS_SELECTOR, "button[value=cancel]").click()
    assert status(site, printed) == "Printed"
    browser.find_element(By.ID, "delete-printed").click()
    browser.find_element(By.CSS_SELECTOR, "#confirm-delete button[value=delete]").click()
    wait_rows(lambda r: printed not in [x["id"] for x in r] and len(r) == 4, "the printed job is gone")
    assert status(site, printed) == "Deleted" and status(site, ready) == "Queued"
    assert browser.find_element(By.ID, "tools-outcome").text == "The printed jobs were deleted."

    # Deleting all takes the group's job too, and leaves the empty state.
    browser.find_element(By.ID, "delete-all").click()
    assert "Delete all jobs of this list (4)?" in browser.find_element(By.ID, "confirm-delete").text
    browser.find_element(By.CSS_SELECTOR, "#confirm-delete button[value=delete]").click()
    WebDriverWait(browser, 60).until(lambda d: d.find_element(By.ID, "empty").is_displayed(),
                                     message="the empty state shows")
    assert [status(site, j) for j in (ready, failed, shared, unmade)] == ["Deleted"] * 4
    assert status(site, others) == "Ready"
    shoot(browser, "jobqueue-empty")


def test_a_visitor_sees_the_jobs_of_a_temporary_identity(start_server, site, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    browser.get(url + "/jobbase")
    WebDriverWait(browser, 60).until(lambda d: d.find_element(By.ID, "empty").is_displayed())
    visitor = next(c["value"] for c in browser.get_cookies() if c["name"] == "QLX_TMP_USER")
    job = add_job(site, visitor, "Ready", "Visitor's labels", None, None, 1)
    mailing = add_job(site, visitor, "Email", "Price change", None, None, 3)
    browser.refresh()
    WebDriverWait(browser, 60).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, f"tr[data-id='{job}']"), message="the visitor's job shows")
    assert "not signed in" in browser.find_element(By.ID, "jobs").text

    # Only an "Email" job offers to send its pages, through a form with labelled fields.
    assert not browser.find_elements(By.CSS_SELECTOR, f"tr[data-id='{job}'] details")
    row = browser.find_element(By.CSS_SELECTOR, f"tr[data-id='{mailing}']")
    row.find_element(By.TAG_NAME, "summary").click()
    form = row.find_element(By.CSS_SELECTOR, "details form")
    assert form.get_attribute("action") == url + "/splitMail"
    assert form.find_element(By.NAME, "id").get_attribute("value") == mailing
    assert row.find_element(By.XPATH, ".//label[normalize-space()='Subject']").get_attribute("for") == \
        form.find_element(By.NAME, "subject").get_attribute("id")
    assert form.find_element(By.NAME, "filename").get_attribute("value") == "Price change.pdf"
    shoot(browser, "jobbase")

    # The channel the page follows is the temporary identity's.
    token = requests.get(url + "/joblistToken", cookies={"QLX_TMP_USER": visitor}, timeout=10).json()
    assert token["user"] == visitor


def test_the_list_reads_again_what_changed_while_the_server_was_away(start_server, site, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from conftest import free_port

    port = free_port()
    listen = {"plainServer": f"tcp:{port}:interface=127.0.0.1"}
    server = start_server(web=listen)
    url = server.wait_listening()[0]
    browser.get(url + "/jobbase")
    WebDriverWait(browser, 60).until(lambda d: d.find_element(By.ID, "empty").is_displayed())
    visitor = next(c["value"] for c in browser.get_cookies() if c["name"] == "QLX_TMP_USER")
    job = add_job(site, visitor, "Creating", "Night run")
    browser.refresh()
    cell = f"//tr[@data-id='{job}']/td[contains(@class, 'status')]"
    WebDriverWait(browser, 60).until(lambda d: d.find_elements(By.XPATH, cell + "[normalize-space()='Creating']"))
    WebDriverWait(browser, 60).until(lambda d: "appear here" in d.find_element(By.ID, "live").text)

    # The job ends while nobody can announce it, as a restart ends an interrupted production.
    assert server.stop() == 0
    with database(site) as db:
        db.execute("update JobQueue set status = 'Error' where key_name = ?", (job,))
    start_server(web=listen).wait_listening()
    WebDriverWait(browser, 60).until(lambda d: d.find_elements(By.XPATH, cell + "[normalize-space()='Error']"),
                                     message="the row shows what happened while the page was cut off")


def test_a_submitted_job_appears_and_changes_without_a_reload(start_server, site, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from test_submit import access_token

    server = start_server()
    url = server.wait_listening()[0]
    token = access_token(url, site, dravo_bin)  # also makes the operator "ops@x"
    sign_in_browser(browser, url, "ops@x", "ops-Pass", page="/jobqueue")
    WebDriverWait(browser, 60).until(lambda d: "appear here" in d.find_element(By.ID, "live").text,
                                     message="the page follows the channel")

    # A program submits a job for a design that does not exist: it is stored, then fails.
    answer = requests.post(url + "/submit", headers={"Authorization": "Bearer " + token}, timeout=10,
                           data={"output": "json", "format": "no-such-design", "title": "Night shift"},
                           files={"data": ("prices.csv", b"sku\n1\n", "text/csv")})
    assert answer.status_code == 200, answer.text
    job = answer.json()["id"]
    WebDriverWait(browser, 60).until(
        lambda d: d.find_elements(By.XPATH, f"//tr[@data-id='{job}']/td[contains(@class, 'status')]"
                                            "[normalize-space()='Error']"),
        message="the new job shows, and then its failure")
    # The row may be drawn anew between two looks at it, so the link is found in one.
    report = browser.find_element(
        By.XPATH, f"//tr[@data-id='{job}']//a[contains(., 'Show error')]").get_attribute("href")
    assert requests.get(report, timeout=10).text
    shoot(browser, "jobqueue-submitted")


NOTES = {"en": ("Waits for its printer: ", "Not printed: ", "Open PDF"),
         "de": ("Wartet auf seinen Drucker: ", "Nicht gedruckt: ", "PDF öffnen")}
# The server's own words for a job that a stopped queue holds.
QUEUE_STOPPED = {"en": "Waits for its printer: the queue is stopped",
                 "de": "Wartet auf seinen Drucker: die Warteschlange ist angehalten"}
SCHEDULER_OUT_OF_REACH = {"en": "Waits for its printer: the print scheduler cannot be reached",
                          "de": "Wartet auf seinen Drucker: der Druckdienst ist nicht erreichbar"}


@pytest.mark.parametrize("language", ["en", "de"])
def test_a_job_its_printer_refused_says_why_in_the_page_language(start_server, site, tmp_path, language):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    waits, failed, open_pdf = NOTES[language]
    server = start_server()
    url = server.wait_listening()[0]
    driver = chromium(tmp_path / "profile", wait=2)
    try:
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": language}})
        driver.get(url + "/jobbase")
        WebDriverWait(driver, 60).until(lambda d: d.find_element(By.ID, "empty").is_displayed())
        visitor = next(c["value"] for c in driver.get_cookies() if c["name"] == "QLX_TMP_USER")
        pdf = add_blob(site, "pdf-1", PDF, "application/pdf")
        stopped = "The printer \u201cLabels\u201d refused the job: not accepting jobs"
        refused = "The printer \u201cSealed\u201d refused the job: document format not supported"
        waiting = add_job(site, visitor, "Printing", "Crates", pdf, None, 1, note=stopped)
        ended = add_job(site, visitor, "Error", "Pallets", pdf, None, 1, note=refused)
        plain = add_job(site, visitor, "Printing", "Boxes", pdf, None, 1)
        held = add_job(site, visitor, "Printing", "Sacks", pdf, None, 1, note="the queue is stopped")
        unanswered = add_job(site, visitor, "Printing", "Drums", pdf, None, 1,
                             note="the print scheduler cannot be reached")
        driver.refresh()
        WebDriverWait(driver, 60).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#list tbody tr")) == 5)

        def row(job):
            return driver.find_element(By.CSS_SELECTOR, f"tr[data-id='{job}']")
        assert row(waiting).find_element(By.CSS_SELECTOR, ".status-note").text == waits + stopped
        assert row(ended).find_element(By.CSS_SELECTOR, ".status-note").text == failed + refused
        assert not row(plain).find_elements(By.CSS_SELECTOR, ".status-note")
        assert row(held).find_element(By.CSS_SELECTOR, ".status-note").text == QUEUE_STOPPED[language]
        assert row(unanswered).find_element(By.CSS_SELECTOR, ".status-note").text == \
            SCHEDULER_OUT_OF_REACH[language]
        # The refused job keeps its PDF, which opens as any other.
        link = row(ended).find_element(By.PARTIAL_LINK_TEXT, open_pdf).get_attribute("href")
        assert requests.get(link, timeout=10).content == PDF
        shoot(driver, "jobqueue-printer-notes-" + language)
    finally:
        driver.quit()


JOB_TABLE = ("CREATE TABLE JobQueue (key_name unique,id ,href ,description ,size ,timestamp ,status ,owner ,source "
             ",format ,storage ,target ,updated ,jobParms ,preview ,meta )")


def test_the_job_table_keeps_its_columns_and_an_older_one_keeps_its_printers_notes(
        start_server, site, dravo_bin):
    from conftest import add_user, rows, signed_in

    # A new database has the job table as other programs and stored files know it.
    server = start_server()
    server.wait_listening()
    assert rows(site, "select sql from sqlite_master where name = 'JobQueue'") == [(JOB_TABLE,)]
    assert server.stop() == 0

    # One that an earlier version gave a column "note", with notes in it and a job whose
    # metadata blob holds something of its own.
    owner = "ann-to-be"
    with database(site) as db:
        db.execute("alter table JobQueue add column note")
    stopped = "The printer \u201cLabels\u201d refused the job: not accepting jobs"
    waiting = add_job(site, owner, "Printing", "Crates", size=1)
    ended = add_job(site, owner, "Error", "Pallets", size=1)
    kept = add_job(site, owner, "Printing", "Sacks", size=1)
    plain = add_job(site, owner, "Printed", "Boxes", size=1)
    add_blob(site, "own-meta", json.dumps({"lot": 7}).encode(), "application/json")
    with database(site) as db:
        for job, note in ((waiting, stopped), (ended, "document format not supported"), (kept, "paper out")):
            db.execute("update JobQueue set note = ? where id = ?", (note, job))
        db.execute("update JobQueue set meta = 'own-meta' where id = ?", (kept,))

    server = start_server()
    url = server.wait_listening()[0]
    add_user(dravo_bin, site, "ann@example.com", "ann-Pass-1")
    with database(site) as db:
        db.execute("update JobQueue set owner = (select id from License where email = 'ann@example.com')")
    ann = signed_in(url, "ann@example.com", "ann-Pass-1")
    listed = {job["id"]: job for job in ann.get(url + "/joblist2", timeout=10).json()["jobs"]}
    assert {job: listed[job].get("note") for job in (waiting, ended, kept, plain)} == {
        waiting: stopped, ended: "document format not supported", kept: "paper out", plain: None}
    # The notes moved into the jobs' metadata; the column stays, empty.
    assert rows(site, "select count(*) from JobQueue where note is not null") == [(0,)]
    [(meta,)] = rows(site, "select meta from JobQueue where id = ?", kept)
    [(content,)] = rows(site, "select CONTENT from BLOB where ID = ?", meta)
    assert json.loads(content) == {"lot": 7, "note": "paper out"}
    assert rows(site, "select count(*) from BLOB where ID = 'own-meta'") == [(0,)]

    # The jobs move on: their notes go, and what else a job's metadata held stays.
    notes = [key for (key,) in rows(site, "select meta from JobQueue where id in (?, ?)", waiting, ended)]
    assert ann.get(url + "/deleteJobs", timeout=10).status_code == 200
    assert rows(site, "select meta from JobQueue where id in (?, ?)", waiting, ended) == [(None,), (None,)]
    assert rows(site, "select count(*) from BLOB where ID in (?, ?)", *notes) == [(0,)]
    [(meta,)] = rows(site, "select meta from JobQueue where id = ?", kept)
    [(content,)] = rows(site, "select CONTENT from BLOB where ID = ?", meta)
    assert json.loads(content) == {"lot": 7}
    assert "note" not in ann.get(url + "/joblist2", timeout=10).text
    assert server.stop() == 0
    assert "ERROR" not in server.log()
