"""Faults from outside: a server killed with SIGKILL again and again while clients hand in print
jobs, and a disk that fills up under it and frees again. No job whose submission was answered
with success may be lost or changed, no job may be reported as printed that its printer never
received, every accepted job reaches its printer (or is produced) in the end, once each, without
a restart, and the database stays sound."""
import email
import random
import re
import signal
import subprocess
import threading
import time
import urllib.parse
from email import policy

import pytest
import requests
from aiosmtpd.controller import Controller
from conftest import SOURCE, copy_site, database, fill_secrets, free_port, pdf_file, rows, signed_in
from test_first_job import DESIGN, EXAMPLES, Channel, store_example_design
from test_submit import BACK, SECRET, access_token

PRINTER = "mail-printer"
DISK_FULL = "The server's disk is full; nothing was stored. Try again once there is room."
DISK_FULL_DE = ("Die Festplatte des Servers ist voll; nichts wurde gespeichert. Versuchen Sie es noch einmal, "
                "sobald wieder Platz ist.")
PRINTER_ADDRESS = "labels@printer.example"
ROUNDS = 20
CLIENTS = 4


def label_pdf(number):
    """A one-page PDF that names its own number, so that a received copy tells which job it is."""
    content = f"BT /F1 12 Tf 10 20 Td (Label {number}) Tj ET".encode()
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Contents 4 0 R"
               " /Resources << /Font << /F1 5 0 R >> >> >>",
               f"<< /Length {len(content)} >>\nstream\n{content.decode()}\nendstream",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"]
    return pdf_file(objects, f"%PDF-1.4\n% label {number}\n".encode())


class MailPrinter:
    """The e-mail printer's mailbox on loopback: the PDFs it has received, by their bytes."""

    def __init__(self):
        self.received = set()
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        mail = email.message_from_bytes(envelope.original_content, policy=policy.default)
        with self.lock:
            for part in mail.iter_attachments():
                self.received.add(part.get_content())
        return "250 OK"

    def has(self, pdf):
        with self.lock:
            return pdf in self.received


@pytest.fixture
def mail_printer():
    printer = MailPrinter()
    port = free_port()
    sink = Controller(printer, hostname="127.0.0.1", port=port)
    sink.start()
    printer.port = port
    yield printer
    sink.stop()


def mail_settings(port):
    return {"email": {"smtpServer": "127.0.0.1", "smtpPort": port, "smtpUser": "", "smtpPassword": "",
                      "sender": "dravo@example.com", "requireAuthentication": False,
                      "requireTransportSecurity": False},
            "mail": {"welcomeMail": False, "fromAddr": ""},
            "pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}}


def full_disk_env(dravo_bin, control):
    """The environment of a server whose disk fills up as `control` says. A server built with a
    sanitizer needs its runtime loaded before the shim."""
    shim = dravo_bin.parent / "libdravo_full_disk.so"
    assert shim.is_file(), f"{shim} is not built"
    linked = subprocess.run(["ldd", str(dravo_bin)], capture_output=True, text=True, check=True).stdout
    runtimes = re.findall(r"=> (\S*lib[at]san\.so\S*)", linked)
    return {"LD_PRELOAD": ":".join(runtimes + [str(shim)]), "DRAVO_FULL_DISK": str(control)}


def add_mail_printer(workdir):
    with database(workdir) as db:
        db.execute("insert into Printer (key_name, id, name, deviceType, deviceAddress) values (?, ?, ?, ?, ?)",
                   (PRINTER, PRINTER, "Mail printer", "eprint", PRINTER_ADDRESS))


def stored_jobs(workdir):
    """Every job as (status, the bytes of its PDF), by id."""
    found = rows(workdir, "select JobQueue.id, JobQueue.status, BLOB.CONTENT from JobQueue"
                          " left join BLOB on BLOB.ID = JobQueue.storage")
    return {job_id: (status, content) for job_id, status, content in found}


def submit(url, bearer, pdf, timeout=10):
    return requests.post(url + "/submit", headers=bearer, timeout=timeout,
                         data={"output": "json", "format": "pdf", "title": "Label", "printerId": PRINTER},
                         files={"data": ("label.pdf", pdf, "application/pdf")})


def succeeded(answer):
    return answer.status_code == 200 and answer.json().get("result") == "Success"


def handed_over_failed(answer):
    """The job was stored and the answer names it, but what followed its store failed: it
    stays, for the client to follow by its id."""
    if answer.status_code != 500 or not answer.headers.get("Content-Type", "").startswith("application/json"):
        return False
    rsp = answer.json()
    return rsp.get("result") == "Error" and bool(rsp.get("id"))


class Load:
    """Clients that hand in jobs as fast as the server takes them, until it stops answering."""

    def __init__(self, url, bearer, first):
        self.url, self.bearer = url, bearer
        self.accepted, self.refused = {}, []
        self.lock = threading.Lock()
        self.next = first
        self.clients = [threading.Thread(target=self._run) for _ in range(CLIENTS)]
        for client in self.clients:
            client.start()

    def _number(self):
        with self.lock:
            self.next += 1
            return self.next

    def _run(self):
        while True:
            pdf = label_pdf(self._number())
            try:
                answer = submit(self.url, self.bearer, pdf)
                accepted = succeeded(answer)
            except (requests.RequestException, ValueError):  # the kill cut the answer short
                return
            with self.lock:
                if accepted:
                    self.accepted[answer.json()["id"]] = pdf
                else:
                    self.refused.append(f"{answer.status_code} {answer.text[:300]}")

    def join(self):
        for client in self.clients:
            client.join(timeout=30)
        return self.accepted


def operator(url):
    """A session of the operator "ops@x", signed in through the sign-in form."""
    return signed_in(url, "ops@x", "ops-Pass")


def new_token(url):
    """Access tokens live in the server's memory, so after a restart the operator "ops@x" signs
    in again and the client "erp" asks for a new one."""
    person = operator(url)
    consent = person.get(url + "/authorize", params={"response_type": "code", "client_id": "erp", "state": "s",
                                                      "redirect_uri": BACK, "scope": "label"},
                          allow_redirects=False, timeout=10)
    if "Location" not in consent.headers:
        form_token = consent.text.split('name="formToken" value="')[1].split('"')[0]
        consent = person.post(url + "/authorize", data={"formToken": form_token, "approve": "1"},
                              allow_redirects=False, timeout=10)
    code = urllib.parse.parse_qs(urllib.parse.urlsplit(consent.headers["Location"]).query)["code"][0]
    answer = requests.post(url + "/auth", timeout=10, data={
        "grant_type": "authorization_code", "code": code, "redirect_uri": BACK, "client_id": "erp",
        "client_secret": SECRET})
    assert answer.status_code == 200, answer.text
    return {"Authorization": "Bearer " + answer.json()["access_token"]}


def started(start_server, port, settings, env=None):
    """A server on `port` and the seconds from its start to its first answer."""
    began = time.monotonic()
    server = start_server(web={"plainServer": f"tcp:{port}:interface=127.0.0.1"}, extra=settings, env=env)
    url = server.wait_listening()[0]
    requests.get(url + "/printerList", timeout=10).raise_for_status()
    return server, url, time.monotonic() - began


def check_no_false_print(workdir, printer, accepted):
    """Each accepted job is stored with its PDF as submitted, and is printed only when the
    printer has its PDF; the others still wait to be printed."""
    jobs = stored_jobs(workdir)
    lost = sorted(set(accepted) - set(jobs))
    assert not lost, f"accepted jobs lost: {lost}"
    changed = sorted(job_id for job_id, pdf in accepted.items() if jobs[job_id][1] != pdf)
    assert not changed, f"accepted jobs whose PDF changed: {changed}"
    for job_id, (status, pdf) in jobs.items():
        assert status in ("Queued", "Printed"), (job_id, status)
        if status == "Printed":
            assert printer.has(pdf), f"job {job_id} is reported printed, but its printer never received it"
    assert rows(workdir, "pragma integrity_check") == [("ok",)]
    return jobs


def test_twenty_kills_under_load_lose_no_accepted_job_and_print_none_falsely(
        start_server, workdir, dravo_bin, mail_printer):
    copy_site(workdir, scripts=False)
    port, settings = free_port(), mail_settings(mail_printer.port)
    fill_secrets(settings)  # the same secrets at every start, so that accounts stay valid
    server, url, _ = started(start_server, port, settings)
    bearer = {"Authorization": "Bearer " + access_token(url, workdir, dravo_bin)}
    add_mail_printer(workdir)

    accepted, recoveries, rng = {}, [], random.Random(20)
    for round_no in range(ROUNDS):
        load = Load(url, bearer, first=round_no * 100_000)
        # The kill comes at a random moment once jobs flow.
        deadline = time.monotonic() + 60
        while not load.accepted and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(rng.uniform(0.0, 0.8))
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait(timeout=10)
        round_accepted = load.join()
        assert round_accepted, f"round {round_no}: no job was accepted before the kill: " + str(load.refused[:3])
        accepted.update(round_accepted)
        time.sleep(0.2)  # the mail printer finishes reading what reached it
        check_no_false_print(workdir, mail_printer, accepted)
        server, url, recovery = started(start_server, port, settings)
        recoveries.append(recovery)
        bearer = new_token(url)

    # The last start mails at once what the kills left queued (stored, but killed before its
    # mail or its answer), and a job handed in now prints too: every job the server took
    # reaches its printer within seconds.
    last = submit(url, bearer, label_pdf(-1))
    assert succeeded(last), last.text
    accepted[last.json()["id"]] = label_pdf(-1)
    deadline = time.monotonic() + 30
    while True:
        jobs = check_no_false_print(workdir, mail_printer, accepted)
        undelivered = sorted(job_id for job_id, (status, pdf) in jobs.items()
                             if status != "Printed" or not mail_printer.has(pdf))
        if not undelivered or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert not undelivered, f"stored jobs never mailed to their printer: {undelivered}"
    assert server.stop() == 0
    print(f"\n{ROUNDS} kills: {len(accepted)} accepted jobs ({len(accepted) / ROUNDS:.0f} a round), "
          f"{len(jobs)} stored, all printed; "
          f"restart to first answer {min(recoveries):.2f} to {max(recoveries):.2f} s")


def test_a_full_disk_refuses_submissions_keeps_what_was_stored_and_serves_again_once_space_returns(
        start_server, workdir, dravo_bin, mail_printer, tmp_path):
    copy_site(workdir, scripts=False)
    full = tmp_path / "disk-full"
    port, settings = free_port(), mail_settings(mail_printer.port)
    fill_secrets(settings)
    server, url, _ = started(start_server, port, settings,
                             env=full_disk_env(dravo_bin, full))
    bearer = {"Authorization": "Bearer " + access_token(url, workdir, dravo_bin)}
    add_mail_printer(workdir)
    before = {}
    for number in range(3):
        answer = submit(url, bearer, label_pdf(number))
        assert succeeded(answer), answer.text
        before[answer.json()["id"]] = label_pdf(number)

    # No room at all, then room for part of a job, so that the database's journal or the job's
    # own writes fail half way. A submission that did get its room is a stored job like any
    # other; every other one is answered with an error.
    for budget in (0, 300, 2000, 5000, 9000, 20000, 40000, 80000, 200_000, 1_000_000, 0):
        full.write_text(str(budget))
        time.sleep(0.05)  # a new budget is told by the file's time
        answer = submit(url, bearer, label_pdf(1000 + budget))
        if succeeded(answer) or handed_over_failed(answer):
            before[answer.json()["id"]] = label_pdf(1000 + budget)
        else:
            assert answer.status_code == 507, (budget, answer.text)
            assert answer.json()["error"] == DISK_FULL, answer.text
        assert budget or answer.status_code == 507, "a submission with no room at all was accepted"
        assert server.proc.poll() is None, server.log()
        # What was stored before stays readable while the disk is full.
        listed = requests.get(url + "/joblist2service", headers=bearer, timeout=10)
        assert listed.status_code == 200, (budget, listed.text)
        for job_id, pdf in before.items():
            [job] = [j for j in listed.json()["jobs"] if j["id"] == job_id]
            assert requests.get(url + job["href"], timeout=10).content == pdf

    # The operator was told once: fifty more refusals add no line of error.
    errors = sum(line.startswith("ERROR") for line in server.lines)
    for number in range(50):
        assert submit(url, bearer, label_pdf(4000 + number)).status_code == 507
    assert sum(line.startswith("ERROR") for line in server.lines) == errors, server.log()[-3000:]
    assert server.logged("The disk is full: POST /submit")

    # A person's browser is told in the page's language.
    german = requests.post(url + "/submit", headers={**bearer, "Accept-Language": "de"}, timeout=10,
                           data={"format": "pdf", "title": "Label", "printerId": PRINTER},
                           files={"data": ("label.pdf", label_pdf(3000), "application/pdf")})
    assert german.status_code == 507 and german.text == DISK_FULL_DE, german.text
    assert german.headers["Content-Type"].startswith("text/plain")
    # So is the sender of a body too large to be held in memory, which no spool file can take.
    upload = requests.post(url + "/convert", headers={"Accept": "application/json"}, timeout=30,
                           files={"pdf": ("big.pdf", b"%PDF-1.4\n" + b"0" * (6 << 20), "application/pdf")})
    assert upload.status_code == 507, (upload.status_code, upload.text, server.log()[-2000:])
    assert upload.json() == {"error": DISK_FULL}
    assert "disk is full" in server.log()  # the refusals came from the full disk itself
    hrefs = {job["id"]: job["href"] for job in listed.json()["jobs"]}

    # Killed and started again on the full disk, the server serves what it has.
    server.proc.send_signal(signal.SIGKILL)
    server.proc.wait(timeout=10)
    server, url, _ = started(start_server, port, settings,
                             env=full_disk_env(dravo_bin, full))
    for job_id, pdf in before.items():
        assert requests.get(url + hrefs[job_id], timeout=10).content == pdf

    full.unlink()
    bearer = new_token(url)
    answer = submit(url, bearer, label_pdf(2))
    assert succeeded(answer), answer.text
    after = {answer.json()["id"]: label_pdf(2)}
    jobs = check_no_false_print(workdir, mail_printer, {**before, **after})
    assert set(jobs) == set(before) | set(after), "a refused submission left a job behind"
    assert len(before) > 3, "no budget was large enough for a job"
    assert server.stop() == 0


def submit_data(url, bearer, number):
    """A job of the example design: its data for the disk to keep, then its production."""
    return requests.post(url + "/submit", headers=bearer, timeout=10,
                         data={"output": "json", "format": DESIGN, "title": f"Parcels {number}"},
                         files={"data": ("shipments.csv", (EXAMPLES / "shipments.csv").read_bytes(), "text/csv")})


def statuses(workdir, ids):
    found = dict(rows(workdir, "select id, status from JobQueue"))
    return {job_id: found.get(job_id) for job_id in ids}


def test_jobs_that_wait_on_a_full_disk_are_ready_within_a_minute_of_space_returning_without_a_restart(
        start_server, workdir, dravo_bin, tmp_path):
    copy_site(workdir, scripts=False)
    full = tmp_path / "disk-full"
    server = start_server(env=full_disk_env(dravo_bin, full))
    url = server.wait_listening()[0]
    bearer = {"Authorization": "Bearer " + access_token(url, workdir, dravo_bin)}
    store_example_design(operator(url), url)
    # Its subscription is taken before its answer begins: every status of the jobs reaches it.
    channel = Channel(url, requests.get(url + "/joblist2service", headers=bearer, timeout=10).json()["token"])

    # Room for one job at a time, from too little for its submission to enough for its
    # production too: the disk fills up at every step of the job's writes, before production
    # (the job stays "New") and during it ("Creating").
    accepted = []
    for budget in [0, 5000, *range(40_000, 600_000, 40_000), 0]:
        full.write_text(str(budget))
        time.sleep(0.05)  # a new budget is told by the file's time
        answer = submit_data(url, bearer, budget)
        if succeeded(answer):
            accepted.append(answer.json()["id"])
            time.sleep(0.3)  # its production spends what its submission left
        else:
            assert answer.status_code == 507 and answer.json()["error"] == DISK_FULL, (budget, answer.text)

    # While the disk stays full, the jobs wait: none fails for it, and the server serves.
    time.sleep(3)
    waiting = [job_id for job_id, status in statuses(workdir, accepted).items() if status in ("New", "Creating")]
    assert waiting, "no production met the full disk: " + str(statuses(workdir, accepted))
    assert set(statuses(workdir, accepted).values()) <= {"New", "Creating", "Ready"}, statuses(workdir, accepted)
    assert requests.get(url + "/joblist2service", headers=bearer, timeout=10).status_code == 200
    said = [line for line in server.lines if "production of jobs waits for space" in line]
    assert len(said) == 1 and said[0].startswith("ERROR"), said

    # Space returns: every job is produced, once, and a new one as well, with no restart.
    full.unlink()
    freed = time.monotonic()
    answer = submit_data(url, bearer, "after")
    assert succeeded(answer), answer.text
    accepted.append(answer.json()["id"])
    while set(statuses(workdir, accepted).values()) != {"Ready"} and time.monotonic() - freed < 60:
        time.sleep(0.2)
    took = time.monotonic() - freed
    assert set(statuses(workdir, accepted).values()) == {"Ready"}, statuses(workdir, accepted)
    for job_id in accepted:
        assert channel.statuses(job_id).count("Ready") == 1, (job_id, channel.statuses(job_id))
    for _, href in rows(workdir, "select id, href from JobQueue"):
        assert requests.get(url + href, timeout=10).content.startswith(b"%PDF-")
    assert rows(workdir, "pragma integrity_check") == [("ok",)]
    assert sum("production of jobs waits for space" in line for line in server.lines) == 1
    assert server.logged("room on the disk again"), server.log()
    assert server.proc.poll() is None
    print(f"\n{len(waiting)} of {len(accepted)} jobs waited for space; all Ready {took:.1f} s after it returned")
    assert server.stop() == 0
