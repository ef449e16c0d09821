"""Job submission from outside: a client with an access token hands in a CSV through "/submit"."""
import hashlib
import pathlib
import signal
import sqlite3
import threading
import time
import urllib.parse

import requests
from conftest import add_user, copy_site, rows, shoot, signed_in

SOURCE = pathlib.Path(__file__).resolve().parents[2]
CSV = "sku;name;price\r\n4006381333931;Schrauben M4 × 20;1,99\r\n4006381333948;Muttern;0,49\r\n".encode()
BACK = "http://127.0.0.1:1/callback"
SECRET = "client-Secret-9"


def access_token(url, workdir, dravo_bin):
    """A token for the operator "ops@x" of the client "erp", by the authorisation code flow."""
    add_user(dravo_bin, workdir, "ops@x", "ops-Pass", "Operator")
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        db.execute("insert into Application (key_name, id, applicationName, applicationSecret, redirectUrl, scope)"
                   " values (?, ?, ?, ?, ?, ?)",
                   ("erp", "erp", "ERP", hashlib.sha256(SECRET.encode()).hexdigest(), BACK, "label"))
    person = signed_in(url, "ops@x", "ops-Pass")
    consent = person.get(url + "/authorize", params={"response_type": "code", "client_id": "erp", "state": "s",
                                                      "redirect_uri": BACK, "scope": "label"}, timeout=10)
    form_token = consent.text.split('name="formToken" value="')[1].split('"')[0]
    approved = person.post(url + "/authorize", data={"formToken": form_token, "approve": "1"},
                           allow_redirects=False, timeout=10)
    code = urllib.parse.parse_qs(urllib.parse.urlsplit(approved.headers["Location"]).query)["code"][0]
    token = requests.post(url + "/auth", data={"grant_type": "authorization_code", "code": code,
                                               "redirect_uri": BACK, "client_id": "erp", "client_secret": SECRET},
                          timeout=10)
    assert token.status_code == 200, token.text
    return token.json()["access_token"]


def test_a_client_with_a_token_submits_a_csv_and_the_job_is_stored_and_produced(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    token = access_token(url, workdir, dravo_bin)
    bearer = {"Authorization": "Bearer " + token}

    answer = requests.post(url + "/submit", headers=bearer, timeout=10,
                           data={"output": "json", "format": "shelf-design", "title": "Shelf 4"},
                           files={"data": ("prices.csv", CSV, "text/csv")})
    assert answer.status_code == 200, answer.text
    assert answer.headers["Content-Type"] == "application/json"
    rsp = answer.json()
    assert list(rsp) == ["id", "blob", "result"] and rsp["result"] == "Success"

    [(user_id,)] = rows(workdir, "select id from User where email = ?", "ops@x")
    [(description, source, fmt, job_owner)] = rows(
        workdir, "select description, source, format, owner from JobQueue where id = ?", rsp["id"])
    assert (description, source, fmt, job_owner) == ("Shelf 4", rsp["blob"], "shelf-design", user_id)
    # Production starts at once; the design "shelf-design" was never stored, so the job ends in
    # "Error" with a report of its own instead of labels from no design.
    deadline = time.monotonic() + 60
    while True:
        [(status, href)] = rows(workdir, "select status, href from JobQueue where id = ?", rsp["id"])
        if status not in ("New", "Creating") or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert status == "Error"
    assert href.startswith("/blob/") and href != "/blob/" + rsp["blob"]
    report = requests.get(url + href, timeout=10)
    assert report.headers["Content-Type"].startswith("text/plain") and report.text
    # The blob holds the file's bytes exactly, line ends and all.
    assert requests.get(url + "/blob/" + rsp["blob"], timeout=10).content == CSV

    refused = requests.post(url + "/submit", data={"output": "json", "data": "x"}, timeout=10)
    assert refused.status_code == 403
    assert rows(workdir, "select count(*) from JobQueue") == [(1,)]


BROWSER_WINDOW = ("1100,700", 5)


def test_a_browser_that_submits_sees_the_stored_job(start_server, workdir, dravo_bin, browser):
    from selenium.webdriver.common.by import By

    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    token = access_token(url, workdir, dravo_bin)
    browser.get(url + "/submit?" + urllib.parse.urlencode({"oauth_token": token, "title": "Shelf 4",
                                                            "format": "shelf-design", "data": "sku\n1\n"}))
    shoot(browser, "submitted")
    [(job_id,)] = rows(workdir, "select id from JobQueue")
    assert browser.find_element(By.TAG_NAME, "h1").text == "Job submitted"
    assert browser.find_element(By.CSS_SELECTOR, ".submitted dd code").text == job_id
    assert browser.find_element(By.LINK_TEXT, "Open the job queue").get_attribute("href") == url + "/jobqueue"


def test_every_answered_job_survives_a_server_killed_right_after_its_answer(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    bearer = {"Authorization": "Bearer " + access_token(url, workdir, dravo_bin)}
    answered, lock = {}, threading.Lock()

    def client(n):
        with requests.Session() as session:
            for j in range(1000):
                data = f"sku;name\r\n{n}-{j};kept\r\n".encode()
                try:
                    answer = session.post(url + "/submit", headers=bearer, timeout=10,
                                          data={"output": "json", "format": "shelf-design"},
                                          files={"data": ("prices.csv", data, "text/csv")})
                except requests.ConnectionError:
                    return  # the server is gone: this one was never answered
                rsp = answer.json()
                assert rsp["result"] == "Success", rsp
                with lock:
                    answered[rsp["id"]] = (rsp["blob"], data)
                    if len(answered) == 40:
                        server.proc.kill()  # right after the answer, commits of others in flight

    threads = [threading.Thread(target=client, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    server.proc.wait(timeout=10)
    assert server.proc.returncode == -signal.SIGKILL and len(answered) >= 40

    again = start_server()
    url = again.wait_listening()[0]
    assert rows(workdir, "pragma integrity_check") == [("ok",)]
    stored = dict(rows(workdir, "select id, source from JobQueue"))
    assert {job: stored.get(job) for job in answered} == {job: blob for job, (blob, _) in answered.items()}
    for blob, data in answered.values():
        assert requests.get(url + "/blob/" + blob, timeout=10).content == data


def test_a_jobs_parameters_keep_the_bounds_of_a_design(start_server, workdir):
    copy_site(workdir, scripts=False)  # the German catalogue
    url = start_server().wait_listening()[0]
    # A visitor's try-out token may submit: the parameters are read whole where the job is made.
    tried = requests.post(url + "/try", data='[{"type": "#Label", "form": {"name": "t"}}]', timeout=10)
    assert tried.status_code == 200, tried.text
    token = tried.json()["oauth"][0]
    bearer = {"Authorization": "Bearer " + token}
    values = '{"a": [' + ",".join(["0"] * 500_000) + "]}"
    cases = [
        (values, {}, "The job's parameters hold more values than they may (at most 500000)."),
        (values, {"Accept-Language": "de"},
         "Die Parameter des Auftrags enthalten mehr Werte, als sie dürfen (höchstens 500000)."),
        ('{"a": "' + "x" * (4 << 20) + '"}', {}, "The job's parameters are larger than they may be (at most 4 MiB)."),
    ]
    for parms, headers, text in cases:
        answer = requests.post(url + "/submit", headers={**bearer, **headers}, timeout=30,
                               data={"output": "json", "format": "shelf-design", "jobParms": parms},
                               files={"data": ("prices.csv", CSV, "text/csv")})
        assert answer.status_code == 413, answer.text[:300]
        assert answer.json() == {"error": text}, answer.text[:300]
    assert rows(workdir, "select count(*) from JobQueue") == [(0,)]
    # Parameters within them are kept as they came.
    answer = requests.post(url + "/submit", headers=bearer, timeout=30,
                           data={"output": "json", "format": "shelf-design", "jobParms": '{"copies": 2}'},
                           files={"data": ("prices.csv", CSV, "text/csv")})
    assert answer.status_code == 200, answer.text
    assert rows(workdir, "select jobParms from JobQueue") == [('{"copies": 2}',)]
