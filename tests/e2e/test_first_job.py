"""The road of one job as an outside client walks it, with the shipped example design and data:
a token, a CSV handed to "/submit", the job's statuses heard on its channel, and a PDF whose
barcodes read back. And a server killed while jobs come in loses none of the accepted ones."""
import csv
import io
import json
import pathlib
import signal
import subprocess
import threading
import urllib.parse

import requests

from conftest import add_user, copy_site, free_port, rows, signed_in_by_login, wait_for

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples"
DESIGN = "shipping-label"
PASSWORD = "first-Job-7"


def serve(start_server, workdir, port=None):
    """A server on a port of its own, whose label workers find it there without being told."""
    copy_site(workdir, scripts=False)
    port = port or free_port()
    server = start_server(web={"plainServer": f"tcp:{port}:interface=127.0.0.1"})
    server.port = port
    return server, server.wait_listening()[0]


def register_secret(workdir):
    return json.loads((workdir / "test.json").read_text())["register"]["clientSecret"]


def operator_signed_in_by_login(url, workdir, dravo_bin, email="ops@x"):
    """A browser-like client of a new Operator, signed in through the login page's form (not the
    sign-on page that `conftest.signed_in` takes)."""
    add_user(dravo_bin, workdir, email, PASSWORD, "Operator")
    return signed_in_by_login(url, email, PASSWORD)

def code_for(person, url, client, redirect, scope):
    consent = person.get(url + "/authorize", params={"response_type": "code", "client_id": client, "state": "s",
                                                      "redirect_uri": redirect, "scope": scope}, timeout=10)
    form_token = consent.text.split('name="formToken" value="')[1].split('"')[0]
    approved = person.post(url + "/authorize", data={"formToken": form_token, "approve": "1"},
                           allow_redirects=False, timeout=10)
    return urllib.parse.parse_qs(urllib.parse.urlsplit(approved.headers["Location"]).query)["code"][0]


def token_for(person, url, client, secret, redirect, scope):
    code = code_for(person, url, client, redirect, scope)
    answer = requests.post(url + "/auth", timeout=10, data={
        "grant_type": "authorization_code", "code": code, "redirect_uri": redirect,
        "client_id": client, "client_secret": secret})
    assert answer.status_code == 200, answer.text
    return answer.json()["access_token"]


def client_token(person, url, workdir):
    """A "label" token of a client application that the user registers for itself, as the README
    shows: the registration client's token creates the application, which the user then approves."""
    register = token_for(person, url, "dravo-register", register_secret(workdir), url + "/registerAuthorized",
                         "register")
    app = requests.post(url + "/createApplication", headers={"Authorization": "Bearer " + register}, timeout=10,
                        data={"applicationName": "ERP", "scope": "label", "redirectUrl": url + "/"}).json()
    return token_for(person, url, app["client_id"], app["client_secret"], url + "/", "label")


def store_example_design(person, url):
    answer = person.post(url + "/design", params={"id": DESIGN}, timeout=10,
                         data=(EXAMPLES / "shipping-label.json").read_bytes())
    assert answer.status_code == 200 and answer.text == DESIGN, answer.text


class Channel:
    """An event stream of "/sse/" + channel, read on a thread of its own until the server ends."""

    def __init__(self, url, channel):
        self.messages = []
        self.answer = requests.get(url + "/sse/" + channel, stream=True, timeout=30)
        assert self.answer.status_code == 200
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            for line in self.answer.iter_lines(chunk_size=1, decode_unicode=True):
                if line and line.startswith("data:"):
                    self.messages.append(json.loads(line[5:]))
        except (requests.RequestException, ValueError):
            pass

    def statuses(self, job_id):
        return [m["status"] for m in self.messages if isinstance(m, dict) and m.get("id") == job_id]


def decoded(tmp_path, pdf):
    """Every symbol zbar finds on the pages of `pdf`, rendered at 300 dpi in grey, as (type, text)."""
    (tmp_path / "job.pdf").write_bytes(pdf)
    subprocess.run(["pdftoppm", "-r", "300", "-gray", "-png", str(tmp_path / "job.pdf"), str(tmp_path / "page")],
                   check=True, timeout=60)
    found = []
    for page in sorted(tmp_path.glob("page*.png")):
        read = subprocess.run(["zbarimg", "-q", str(page)], capture_output=True, text=True, timeout=60)
        found += [tuple(line.split(":", 1)) for line in read.stdout.splitlines()]
    return found


def test_a_client_submits_the_example_data_hears_its_job_and_reads_the_barcodes_of_its_pdf(
        start_server, workdir, dravo_bin, tmp_path):
    server, url = serve(start_server, workdir)
    person = operator_signed_in_by_login(url, workdir, dravo_bin)
    store_example_design(person, url)
    token = client_token(person, url, workdir)
    bearer = {"Authorization": "Bearer " + token}

    listed = requests.get(url + "/joblist2service", headers=bearer, timeout=10).json()
    # The signed-in page finds the same channel through "/joblistToken".
    assert person.get(url + "/joblistToken", timeout=10).json()["token"] == listed["token"]
    # The server takes the stream's subscription before its answer begins: every status of the
    # job reaches it.
    channel = Channel(url, listed["token"])

    data = (EXAMPLES / "shipments.csv").read_bytes()
    answer = requests.post(url + "/submit", headers=bearer, timeout=10,
                           data={"output": "json", "format": DESIGN, "title": "Parcels"},
                           files={"data": ("shipments.csv", data, "text/csv")})
    assert answer.status_code == 200 and answer.json()["result"] == "Success", answer.text
    job_id = answer.json()["id"]
    wait_for(lambda: {"Ready", "Error"} & set(channel.statuses(job_id)))
    assert channel.statuses(job_id) == ["New", "Creating", "Ready"]

    [job] = [j for j in requests.get(url + "/joblist2service", headers=bearer, timeout=10).json()["jobs"]
             if j["id"] == job_id]
    assert job["status"] == "Ready"
    pdf = requests.get(url + job["href"], timeout=10)
    assert pdf.status_code == 200 and pdf.content.startswith(b"%PDF-")
    records = list(csv.DictReader(io.StringIO(data.decode())))
    expected = sorted([("CODE-128", r["parcel"]) for r in records] + [("QR-Code", r["tracking"]) for r in records])
    assert sorted(decoded(tmp_path, pdf.content)) == expected


def test_the_example_design_asks_for_each_value_by_name_and_shows_the_first_parcel(
        start_server, workdir, dravo_bin, tmp_path):
    server, url = serve(start_server, workdir)
    person = operator_signed_in_by_login(url, workdir, dravo_bin)
    store_example_design(person, url)
    # The operator form names its inputs, rather than calling every one of them "data".
    elements = person.get(url + "/vformjson", params={"id": DESIGN}, timeout=10).json()["elements"]
    assert {e["name"]: e["caption"] for e in elements if e["type"] != "hidden"} == {
        "recipient": "Recipient", "street": "Street", "city": "Postcode and city",
        "parcel": "Parcel number", "tracking": "Tracking address", "service": "Service"}
    # A label without values, as the designer and the try-out draw it, shows the first parcel.
    pdf = person.get(url + "/produceLabel", params={"id": DESIGN}, timeout=10)
    assert pdf.status_code == 200 and pdf.content.startswith(b"%PDF-"), pdf.text[:300]
    first = next(csv.DictReader(io.StringIO((EXAMPLES / "shipments.csv").read_text())))
    assert sorted(decoded(tmp_path, pdf.content)) == [("CODE-128", first["parcel"]),
                                                      ("QR-Code", first["tracking"])]


def test_a_server_killed_during_submissions_keeps_every_accepted_job_and_finishes_them(
        start_server, workdir, dravo_bin):
    server, url = serve(start_server, workdir)
    person = operator_signed_in_by_login(url, workdir, dravo_bin)
    store_example_design(person, url)
    token = client_token(person, url, workdir)
    bearer = {"Authorization": "Bearer " + token}
    data = (EXAMPLES / "shipments.csv").read_bytes()

    accepted, stop = [], threading.Event()

    def submit():
        while not stop.is_set():
            try:
                answer = requests.post(url + "/submit", headers=bearer, timeout=10,
                                       data={"output": "json", "format": DESIGN, "data": data})
            except requests.RequestException:
                return
            if answer.status_code == 200 and answer.json().get("result") == "Success":
                accepted.append(answer.json()["id"])

    clients = [threading.Thread(target=submit) for _ in range(4)]
    for client in clients:
        client.start()
    # Killed once forty are accepted and one is on its way, whatever the machine's load lets finish.
    on_the_way = lambda: {"New", "Creating"} & {status for _, status in rows(workdir, "select id, status from JobQueue")}
    wait_for(lambda: len(accepted) >= 40 and on_the_way())
    server.proc.send_signal(signal.SIGKILL)
    server.proc.wait(timeout=10)
    stop.set()
    for client in clients:
        client.join(timeout=15)

    # The kill caught jobs on their way, so the start below has something to recover.
    # One was on its way a moment before the kill; whether it finished in that moment the kill
    # decides, and the start below must recover whatever it left.
    again, _ = serve(start_server, workdir, server.port)
    stored = lambda: dict(rows(workdir, "select id, status from JobQueue"))
    assert set(accepted) <= set(stored())
    settled = wait_for(lambda: (lambda s: s if not {"New", "Creating"} & set(s.values()) else None)(stored()), 120)
    # A job that was being drawn when the server died ends in "Error"; every other one is drawn.
    # The server draws at most ten at once, one on each task thread.
    assert set(settled.values()) <= {"Ready", "Error"} and list(settled.values()).count("Ready") >= len(accepted) - 10
    for (report,) in rows(workdir, "select CONTENT from BLOB where ID in"
                                   " (select storage from JobQueue where status = 'Error')"):
        assert report.startswith(b"Production was interrupted"), report
    assert rows(workdir, "pragma integrity_check") == [("ok",)]
    assert again.stop() == 0
