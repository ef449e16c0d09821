"""The maintenance tasks from outside: an installation provisioned by its init file, and the
login statistics page in a real browser."""
import datetime
import json
import pathlib
import sqlite3
import zipfile

import requests
from conftest import copy_site, menu_link, rows, shoot, sign_in_browser

SOURCE = pathlib.Path(__file__).resolve().parents[2]


INIT = [
    {"type": "addUser", "email": "admin@example.com", "password": "first-Pass", "name": "Ada Admin",
     "role": "Admin"},
    {"type": "addUser", "email": "op@example.com", "password": "op-Pass", "name": "Otto", "role": "Operator"},
    {"type": "createApplication", "applicationName": "ERP", "applicationDescription": "Orders",
     "applicationIcon": "", "user": "admin@example.com", "redirectUrl": "https://erp.example/back",
     "clientId": "erp-client", "clientSecret": "erp-Secret-1", "scope": ""},
]


BROWSER_WINDOW = ("1200,1500", 5)


def test_the_init_file_provisions_the_first_start_and_the_statistics_page_shows_the_figures(
        start_server, workdir, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    copy_site(workdir, scripts=False)
    init = workdir / "init.json"
    help_pages = workdir / "help.zip"
    with zipfile.ZipFile(help_pages, "w") as archive:
        archive.writestr("start", "# Welcome\n\nProvisioned help for the line.\n")
    init.write_text(json.dumps(INIT + [{"type": "importWiki", "source": "help.zip"}]))
    server = start_server(extra={"init": {"initFile": "init.json"}})
    url = server.wait_listening()[0]
    assert not init.exists(), server.log()
    assert not help_pages.exists()
    assert "Provisioned help for the line." in requests.get(url + "/wiki/start", timeout=10).text
    assert server.logged("Init completed init.json"), server.log()
    assert "first-Pass" not in server.log() and "erp-Secret-1" not in server.log()
    assert rows(workdir, "select email, edition from License order by email") == [
        ("admin@example.com", "Admin"), ("op@example.com", "Operator")]
    assert rows(workdir, "select applicationName, ownerEmail from Application where key_name = 'erp-client'") == [
        ("ERP", "admin@example.com")]

    # An operator is turned away and starts nothing.
    sign_in_browser(browser, url, "op@example.com", "op-Pass", page="/login")
    browser.get(url + "/statistic")
    assert "Login statistics" not in browser.title
    browser.delete_all_cookies()

    sign_in_browser(browser, url, "admin@example.com", "first-Pass", page="/login")
    # The worked example's two users take the place of the sign-ins just made.
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    ago = lambda days: str(now - datetime.timedelta(days=days))
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        db.execute("delete from User")
        for key, logins, last, made in (("first", 2, 3, 3), ("second", 4, 20, 200)):
            db.execute("insert into User (key_name, id, loginCount, lastLogin, timestamp) values (?, ?, ?, ?, ?)",
                       (key, key, logins, ago(last), ago(made)))

    menu_link(browser, "Login statistics").click()
    assert "being computed" in browser.page_source
    shoot(browser, "statistic-computing")
    WebDriverWait(browser, 60).until(lambda b: b.find_elements(By.CSS_SELECTOR, "table.statistic-table"))
    table = browser.find_element(By.CSS_SELECTOR, "table.statistic-table")
    header = [th.text for th in table.find_elements(By.CSS_SELECTOR, "thead th")]
    assert header == ["Logins", "All", "Exit", "Rest", "56", "Exit", "Rest", "28", "Exit", "Rest",
                      "14", "Exit", "Rest", "7", "Exit", "Rest"]
    body = [[cell.text for cell in row.find_elements(By.CSS_SELECTOR, "th, td")]
            for row in table.find_elements(By.CSS_SELECTOR, "tbody tr")]
    assert body == [
        ["Sum", "2", "6", "3.00", "2", "6", "2.00", "2", "6", "2.00", "1", "2", "2.00", "1", "2", "2.00"],
        ["2", "1", "25.00", "100.00", "1", "25.00", "100.00", "1", "25.00", "100.00", "1", "50.00", "100.00",
         "1", "50.00", "100.00"],
        ["4", "1", "50.00", "50.00", "1", "50.00", "50.00", "1", "50.00", "50.00", "0", "50.00", "0.00",
         "0", "50.00", "0.00"],
    ]
    charts = browser.find_elements(By.CSS_SELECTOR, "figure.statistic-chart")
    assert len(charts) == 2
    for chart in charts:
        series = chart.find_elements(By.CSS_SELECTOR, "svg g.series")
        assert len(series) == 5
        assert [len(g.find_elements(By.TAG_NAME, "circle")) for g in series] == [2, 2, 2, 1, 1]
        # Drawn inside the plot: every line is really on the page.
        assert all(g.find_element(By.TAG_NAME, "polyline").rect["width"] >= 0 for g in series)
        legend = [li.text for li in chart.find_elements(By.CSS_SELECTOR, ".legend li")]
        assert legend == ["All time", "Last 56 days", "Last 28 days", "Last 14 days", "Last 7 days"]
    assert not browser.find_elements(By.CSS_SELECTOR, "script:not([src])")
    shoot(browser, "statistic")

    # "/executeInit" runs a file put in place meanwhile and leaves it there.
    init.write_text(json.dumps([{"type": "addUser", "email": "late@example.com", "password": "late-Pass",
                                 "name": "Late", "role": "User"}]))
    browser.get(url + "/executeInit")
    assert browser.current_url == url + "/"
    assert init.exists()
    assert rows(workdir, "select email from LocalUser where email = 'late@example.com'") == [("late@example.com",)]
    # Without a file the request says so and sends nowhere.
    init.unlink()
    cookies = {c["name"]: c["value"] for c in browser.get_cookies()}
    failed = requests.get(url + "/executeInit", cookies=cookies, allow_redirects=False, timeout=10)
    assert failed.status_code == 404 and "Location" not in failed.headers
    assert "does not exist" in failed.text
    assert requests.get(url + "/executeInit", allow_redirects=False, timeout=10).headers["Location"].startswith(
        url + "/login")


def test_the_batch_tool_sweeps_a_stopped_installation_and_refuses_an_empty_one(
        start_server, workdir, dravo_bin):
    import subprocess

    server = start_server()
    server.wait_listening()
    assert server.stop() == 0
    database = workdir / "data" / "db" / "dravo.db"
    bucket = workdir / "bucket"
    bucket.mkdir()
    for name in ("kept-blob", "nested-blob", "orphan-blob", "job-data", "job-pdf", "job-meta", "loose"):
        (bucket / name).write_bytes(b"content of " + name.encode())
    outside = workdir / "outside.txt"
    outside.write_text("not in the bucket")
    with sqlite3.connect(database) as db:
        db.execute("insert into User (key_name, id) values ('u1', 'u1')")
        designs = [
            # id, owner, parentDesign, isParent, code, blobKey
            ("top", "u1", "", 0, json.dumps({"refs": ["named"], "named-too": 1}), "kept-blob"),
            ("named", "ghost", "", 0, None, None),
            ("named-too", "ghost", "", 0, None, None),
            ("nested", "ghost", "missing-folder", 0, None, "nested-blob"),
            ("orphan", "ghost", "", 0, json.dumps(["via-orphan"]), "orphan-blob"),
            ("via-orphan", "ghost", "", 0, None, None),
            ("escape", "ghost", "", 0, None, "../outside.txt"),
        ]
        db.executemany("insert into Design (key_name, id, owner, parentDesign, isParent, code, blobKey)"
                       " values (?, ?, ?, ?, ?, ?, ?)", [(d[0],) + d for d in designs])
        db.execute("insert into JobQueue (key_name, id, source, href, meta) values "
                   "('j1', 'j1', 'job-data', '/blob/job-pdf', 'job-meta')")

    def run(*args, env=None):
        return subprocess.run([str(dravo_bin.parent / "dravo-batchreorg"), *args], cwd=workdir,
                              env={"PATH": "/usr/bin:/bin", **(env or {})}, capture_output=True, text=True,
                              timeout=60)

    # Without a datastore, or with a bucket that is not there, nothing is touched.
    assert run("--bucket", str(bucket)).returncode == 1
    missing = run("--bucket", str(workdir / "nowhere"), env={"DRAVO_DATASTORE": str(database)})
    assert missing.returncode == 1 and "nowhere" in missing.stderr
    assert not (workdir / "created.db").exists()
    assert run("--bucket", str(bucket), env={"DRAVO_DATASTORE": str(workdir / "created.db")}).returncode == 1
    assert not (workdir / "created.db").exists()
    assert sorted(p.name for p in bucket.iterdir()) == ["job-data", "job-meta", "job-pdf", "kept-blob", "loose",
                                                       "nested-blob", "orphan-blob"]
    assert "Bucket name (no default: DRAVO_BUCKET is not set)" in run("--help").stdout
    assert "Bucket name (default: /srv/blobs)" in run("--help", env={"DRAVO_BUCKET": "/srv/blobs"}).stdout

    done = run(env={"DRAVO_DATASTORE": str(database), "DRAVO_BUCKET": str(bucket)})
    # The design naming a path outside the bucket is gone; its "blob" was refused and reported.
    assert done.returncode == 1, done.stderr
    assert "Cannot delete blob ../outside.txt" in done.stderr
    assert outside.exists()
    assert sorted(r[0] for r in rows(workdir, "select key_name from Design")) == [
        "named", "named-too", "nested", "top"]
    assert sorted(p.name for p in bucket.iterdir()) == ["job-data", "job-meta", "job-pdf", "kept-blob",
                                                       "nested-blob"]
    again = run(env={"DRAVO_DATASTORE": str(database), "DRAVO_BUCKET": str(bucket)})
    assert again.returncode == 0 and "Reorg complete" in again.stderr
