"""The machine's print queues as printers of the server, against a CUPS scheduler of the test's own.

The scheduler runs from a temporary folder on a free loopback port; only the server under test is
pointed at it (CUPS_SERVER in its environment), so the machine's own queues are never touched.
"""
import hashlib
import hmac
import json
import os
import pathlib
import pwd
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import uuid
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from conftest import fill_secrets, free_port, pdf_file, rows, signed_in, store_designs, wait_for
from test_submit import CSV, access_token

SOURCE = pathlib.Path(__file__).resolve().parents[2]
GENERIC_PDF = "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd"
# A label of one field that shows the "name" of each record.
NAMES = [{"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "60", "label_page_height": "30",
                                     "label_data_format": "csv"}},
         {"type": "field", "position": {"top": 2, "left": 2, "width": 50, "height": 10},
          "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name", "value": ""}}}]


def sample_pdf(widths=(40,)):
    """Landscape pages of 200 x 100 points, each with a black block 20 points high at its top-left
    corner, as wide as the page's entry of `widths`."""
    count = len(widths)
    kids = b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(count))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, count)]
    for i, width in enumerate(widths):
        content = b"0 g 0 80 %d 20 re f" % width
        objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents %d 0 R >>" % (4 + 2 * i),
                    b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    return pdf_file(objects)


def admin(server, program, *args):
    path = "/usr/sbin/" + program if os.path.exists("/usr/sbin/" + program) else program
    done = subprocess.run([path, "-h", server, *args], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def cups():
    """A private scheduler with the queue "Labels" (the generic PDF printer) writing into a file."""
    # Directly in the system's temporary folder: the scheduler's filters run as the user lp, who
    # must reach the spool.
    folder = tempfile.TemporaryDirectory(prefix="dravo-cups-")
    root = pathlib.Path(folder.name)
    root.chmod(0o755)
    for sub in ("spool/tmp", "cache", "state", "log", "out"):
        (root / sub).mkdir(parents=True)
    port = free_port()
    server = f"127.0.0.1:{port}"
    (root / "cupsd.conf").write_text(
        f"Listen {server}\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
        "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
    (root / "cups-files.conf").write_text(
        f"ServerRoot {root}\nRequestRoot {root}/spool\nTempDir {root}/spool/tmp\nCacheDir {root}/cache\n"
        f"StateDir {root}/state\nErrorLog {root}/log/error_log\nAccessLog {root}/log/access_log\n"
        f"PageLog {root}/log/page_log\nPrintcap {root}/printcap\nFileDevice Yes\n")
    proc = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", str(root / "cupsd.conf"), "-s",
                             str(root / "cups-files.conf")], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                assert proc.poll() is None and time.monotonic() < deadline, "cupsd did not start"
                time.sleep(0.05)
        out = root / "out" / "labels.pdf"
        admin(server, "lpadmin", "-p", "Labels", "-E", "-v", f"file://{out}", "-m", GENERIC_PDF)
        yield {"server": server, "out": out, "pid": proc.pid}
    finally:
        proc.kill()
        proc.wait()
        folder.cleanup()


def add_job(workdir, pdf, owner="ops"):
    job_id, key = str(uuid.uuid4()), str(uuid.uuid4())
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        db.execute("insert into BlobModel (key_name, filename, mime_type, size) values (?, ?, ?, ?)",
                   (key, "labels.pdf", "application/pdf", len(pdf)))
        db.execute("insert into BLOB (ID, CONTENT) values (?, ?)", (key, pdf))
        db.execute("insert into JobQueue (key_name, id, href, description, size, timestamp, status, owner, updated)"
                   " values (?, ?, ?, 'Crate labels', 1, '2026-03-01 08:00:00', 'Ready', ?,"
                   " '2026-03-01 08:00:00')", (job_id, job_id, "/blob/" + key, owner))
    return job_id


def job_state(workdir, job):
    """The status of job `job` and its printer's note (kept in its metadata blob), or None."""
    # One statement, so that both come from one state of the database.
    [(status, content)] = rows(workdir, "select status, (select CONTENT from BLOB where ID = meta)"
                                        " from JobQueue where id = ?", job)
    return status, json.loads(content).get("note") if content is not None else None


def sealed_ppd(folder):
    """The generic PDF printer's driver description, but taking only a format that nothing
    converts to: the scheduler refuses every PDF for it."""
    generic = next(pathlib.Path("/usr/share/ppd").rglob("Generic-PDF_Printer-PDF.ppd"))
    text = generic.read_text().replace('*cupsFilter: "application/vnd.cups-pdf 0 -"',
                                       '*cupsFilter2: "application/vnd.dravo-sealed application/vnd.dravo-sealed 0 -"')
    assert "dravo-sealed" in text
    path = pathlib.Path(folder) / "sealed.ppd"
    path.write_text(text)
    return path


def dark_box(pdf):
    """The smallest box (left, top, right, bottom, in points from the top-left corner) around the
    dark pixels of the file's first page, as poppler draws it at 72 dots per inch."""
    pgm = subprocess.run(["pdftoppm", "-r", "72", "-gray", "-f", "1", "-l", "1", str(pdf)],
                         capture_output=True, check=True).stdout
    magic, size, depth, pixels = pgm.split(b"\n", 3)
    width, height = map(int, size.split())
    dark = [i for i, v in enumerate(pixels[:width * height]) if v < 128]
    xs, ys = [i % width for i in dark], [i // width for i in dark]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def test_a_queue_becomes_a_printer_and_its_jobs_print_on_it(start_server, workdir, cups):
    server = start_server(
        extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
               "interfaces": {"devices": {"local": {"entryPoint": "standalone.localprinter.LocalPrinter",
                                                    "printerPattern": "Labels@"}}}},
        env={"CUPS_SERVER": cups["server"], "COMPUTERNAME": "HALL3"})
    url = server.wait_listening()[0]

    # A second after the start the queue is registered, under an id made with the installation's key.
    key = json.loads((workdir / "test.json").read_text())["user"]["PRINTER_NAME_KEY"]
    printer_id = hmac.new(key.encode(), b"Labels@HALL3", hashlib.md5).hexdigest()
    wait_for(lambda: rows(workdir, "select count(*) from Printer") == [(1,)], what="no printer registered:\n" + server.log())
    assert rows(workdir, "select id, name, description, deviceType, owner from Printer") == \
        [(printer_id, "Labels@HALL3", "localprinter", "localprinter", None)]

    job = add_job(workdir, sample_pdf())
    assert requests.post(url + "/assignJob", data={"id": job, "printer": printer_id}, timeout=30).status_code == 200
    assert rows(workdir, "select status from JobQueue where id = ?", job) == [("Printed",)]
    wait_for(lambda: cups["out"].exists() and admin(cups["server"], "lpstat", "-o") == "", what="the job did not print")
    info = subprocess.run(["pdfinfo", str(cups["out"])], capture_output=True, text=True, check=True).stdout
    assert "Pages:           1" in info
    assert "612 x 792 pts" in info  # the driver's Letter sheet
    # The landscape page lies turned clockwise at the sheet's top-left corner, at actual size:
    # its block of 40 x 20 points from the page's top-left corner is now 20 x 40 at the right
    # edge of the 100 points that the turned page spans.
    assert dark_box(cups["out"]) == (80, 0, 100, 40)

    # A queue that rejects jobs: the assignment stands and the job waits, saying why; that is the
    # queue's state, no fault, and the job never shows "Printed".
    admin(cups["server"], "cupsreject", "Labels")
    refused = add_job(workdir, sample_pdf())
    answer = requests.post(url + "/assignJob", data={"id": refused, "printer": printer_id}, timeout=30)
    assert (answer.status_code, answer.text) == (200, "")
    assert server.logged(f"Job {refused} assigned to printer {printer_id} waits for it"), server.log()
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    status, note = job_state(workdir, refused)
    assert status == "Printing" and "refused the job" in note, note
    assert admin(cups["server"], "lpstat", "-o") == ""
    assert server.proc.poll() is None


def test_the_pdf_printer_tool_prints_a_page_range_on_a_named_queue(dravo_bin, tmp_path, cups):
    tool = dravo_bin.parent / "dravo-pdfprinter"
    env = dict(os.environ, CUPS_SERVER=cups["server"])
    pdf = tmp_path / "three.pdf"
    pdf.write_bytes(sample_pdf((20, 40, 60)))

    def run(*args):
        return subprocess.run([str(tool), *args], cwd=SOURCE, env=env, capture_output=True, text=True, timeout=60)

    done = run("--printer", "Labels", "--firstPage", "2", "--lastPage", "3", "--docName", "Crates", str(pdf))
    assert done.returncode == 0, done.stderr
    wait_for(lambda: cups["out"].exists() and admin(cups["server"], "lpstat", "-o") == "",
             what="the tool's job did not print")
    info = subprocess.run(["pdfinfo", str(cups["out"])], capture_output=True, text=True, check=True).stdout
    assert "Pages:           2" in info
    # The first sheet carries the second page: its block of 40 x 20 points, turned clockwise.
    assert dark_box(cups["out"]) == (80, 0, 100, 40)

    # Usage errors answer 2, failures 1, each with a word on the error stream.
    for args, status, said in [((), 2, "pdf"), ((str(pdf),), 2, "--printer"),
                               (("--printer", "Labels", str(tmp_path / "none.pdf")), 1, "none.pdf"),
                               (("--printer", "Nowhere", str(pdf)), 1, "Nowhere"),
                               (("--printer", "Labels", "--firstPage", "4", "--lastPage", "2", str(pdf)), 1,
                                "Nothing was printed")]:
        failed = run(*args)
        assert (failed.returncode, said in failed.stderr) == (status, True), (args, failed.stderr)


def test_the_device_pages_list_the_local_printer_and_a_start_after_a_stop_registers_again(
        start_server, workdir, dravo_bin, cups):
    shutil.copytree(SOURCE / "templates", workdir / "templates", dirs_exist_ok=True)
    shutil.copytree(SOURCE / "locale", workdir / "locale", dirs_exist_ok=True)
    server = start_server(
        extra={"interfaces": {"devices": {"hall printers": {"entryPoint": "standalone.localprinter.LocalPrinter",
                                                            "printerPattern": "Labels"}}}},
        env={"CUPS_SERVER": cups["server"], "COMPUTERNAME": "HALL3"})
    url = server.wait_listening()[0]
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "admin", "--pwd", "a-Pass-1",
                    "--role", "Admin"], cwd=workdir, check=True, capture_output=True, timeout=30)
    admin_client = signed_in(url, "admin", "a-Pass-1")
    wait_for(lambda: rows(workdir, "select name from Printer") == [("Labels@HALL3",)],
             what="no printer registered:\n" + server.log())

    def status():
        page = admin_client.get(url + "/deviceManagement", timeout=10)
        assert page.status_code == 200, page.text
        row = page.text.split('<tr data-device="hall printers">')[1]
        return row.split('data-status="')[1].split('"')[0]

    assert status() == "Active"
    stopped = admin_client.post(url + "/deviceManagement", data={"device": "hall printers", "op": "Stop"},
                                allow_redirects=False, timeout=10)
    assert stopped.status_code in (302, 303), stopped.text
    assert status() == "Stopped"

    # A queue added while the device is stopped becomes a printer at its next start.
    admin(cups["server"], "lpadmin", "-p", "Labels2", "-E", "-v", "file:///dev/null", "-m", GENERIC_PDF)
    assert rows(workdir, "select count(*) from Printer") == [(1,)]
    started = admin_client.post(url + "/deviceManagement", data={"device": "hall printers", "op": "Start"},
                                allow_redirects=False, timeout=10)
    assert started.status_code in (302, 303), started.text
    assert status() == "Active"
    wait_for(lambda: sorted(rows(workdir, "select name from Printer")) == [("Labels2@HALL3",), ("Labels@HALL3",)],
             what="the start did not register the queues again:\n" + server.log())
    assert not [line for line in server.lines if line.startswith("ERROR")], server.log()


def test_a_job_its_printer_can_never_print_ends_in_error_and_one_that_may_print_waits_saying_why(
        start_server, workdir, dravo_bin, cups, tmp_path):
    shutil.copytree(SOURCE / "templates", workdir / "templates", dirs_exist_ok=True)
    shutil.copytree(SOURCE / "locale", workdir / "locale", dirs_exist_ok=True)
    admin(cups["server"], "lpadmin", "-p", "Sealed", "-E", "-v", "file:///dev/null", "-P", str(sealed_ppd(tmp_path)))
    server = start_server(
        extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
               "interfaces": {"devices": {"hall": {"entryPoint": "standalone.localprinter.LocalPrinter",
                                                   "printerPattern": "(Labels|Sealed)@"}}}},
        env={"CUPS_SERVER": cups["server"], "COMPUTERNAME": "HALL3"})
    url = server.wait_listening()[0]
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "admin", "--pwd", "a-Pass-1",
                    "--role", "Admin"], cwd=workdir, check=True, capture_output=True, timeout=30)
    person = signed_in(url, "admin", "a-Pass-1")
    [(owner,)] = rows(workdir, "select id from User where email = 'admin'")
    wait_for(lambda: len(rows(workdir, "select id from Printer")) == 2, what="no printers registered:\n" + server.log())
    printer = dict(rows(workdir, "select name, id from Printer"))
    admin(cups["server"], "cupsreject", "Labels")

    # Each job goes to its printer; the request hears in words of a refusal for good, and a job
    # refused for now waits without a fault.
    cases = [  # printer, document, answer, status after, words of the note
        ("Labels@HALL3", b"no PDF at all", 422, "Error", "no readable PDF"),
        ("Sealed@HALL3", sample_pdf(), 422, "Error", "refused the job"),
        ("Labels@HALL3", sample_pdf(), 200, "Printing", "refused the job"),  # not accepting jobs for now
    ]
    jobs = []
    for name, document, code, _, words in cases:
        job = add_job(workdir, document, owner)
        jobs.append(job)
        answer = requests.post(url + "/assignJob", data={"id": job, "printer": printer[name]}, timeout=30)
        assert answer.status_code == code, answer.text
        if code == 422:
            assert answer.text.startswith("The printer refused the job: ") and words in answer.text, answer.text
    listed = {entry["id"]: entry for entry in person.get(url + "/joblist2", timeout=10).json()["jobs"]}
    for job, (name, _, _, status, words) in zip(jobs, cases):
        assert (listed[job]["status"], words in listed[job].get("note", "")) == (status, True), (name, listed[job])
    # The German caller reads the refusal, and its reason where it is the server's own, in German.
    answer = requests.post(url + "/assignJob", data={"id": add_job(workdir, b"no PDF at all", owner),
                                                     "printer": printer["Labels@HALL3"]},
                           headers={"Accept-Language": "de"}, timeout=30)
    assert (answer.status_code, answer.text) == (
        422, "Der Drucker hat den Auftrag abgelehnt: Das zu druckende Dokument ist kein lesbares PDF"), answer.text
    # A job produced for the queue waits the same way once its production is done.
    store_designs(workdir, {"names": NAMES})
    bearer = {"Authorization": "Bearer " + access_token(url, workdir, dravo_bin)}
    answer = requests.post(url + "/submit", headers=bearer, timeout=30, files={"data": ("names.csv", CSV, "text/csv")},
                           data={"output": "json", "format": "names", "title": "Names",
                                 "printerId": printer["Labels@HALL3"]})
    assert answer.status_code == 200, answer.text
    jobs.append(answer.json()["id"])
    wait_for(lambda: job_state(workdir, jobs[3])[0] == "Error" or job_state(workdir, jobs[3])[1],
             what="the produced job did not go out")
    status, note = job_state(workdir, jobs[3])
    assert status == "Printing" and "refused the job" in note, (status, note)
    assert admin(cups["server"], "lpstat", "-o") == ""

    # The next registration tries the waiting job again, and only that one.
    admin(cups["server"], "cupsaccept", "Labels")
    before = len(server.lines)
    for op in ("Stop", "Start"):
        done = person.post(url + "/deviceManagement", data={"device": "hall", "op": op}, allow_redirects=False,
                           timeout=10)
        assert done.status_code in (302, 303), done.text
    for job in jobs[2:]:
        wait_for(lambda: job_state(workdir, job) == ("Printed", None),
                 what="a waiting job did not print:\n" + server.log())
    wait_for(lambda: cups["out"].exists() and admin(cups["server"], "lpstat", "-o") == "", what="the job did not print")
    assert [status for job in jobs[:2] for (status,) in rows(workdir, "select status from JobQueue where id = ?", job)] \
        == ["Error", "Error"]
    assert not [line for line in server.lines[before:] if "could not be printed again" in line], server.log()


def test_a_waiting_job_prints_by_itself_once_its_queue_accepts_and_one_in_a_stopped_queue_waits_there(
        start_server, workdir, dravo_bin, cups):
    shutil.copytree(SOURCE / "templates", workdir / "templates", dirs_exist_ok=True)
    shutil.copytree(SOURCE / "locale", workdir / "locale", dirs_exist_ok=True)
    settings = {"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
                "interfaces": {"devices": {"hall": {"entryPoint": "standalone.localprinter.LocalPrinter",
                                                    "printerPattern": "Labels@"}}}}
    fill_secrets(settings)  # the same at both starts: the printer keeps its id
    server = start_server(extra=settings, env={"CUPS_SERVER": cups["server"], "COMPUTERNAME": "HALL3"})
    url = server.wait_listening()[0]
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "admin", "--pwd", "a-Pass-1",
                    "--role", "Admin"], cwd=workdir, check=True, capture_output=True, timeout=30)
    person = signed_in(url, "admin", "a-Pass-1")
    [(owner,)] = rows(workdir, "select id from User where email = 'admin'")
    wait_for(lambda: rows(workdir, "select id from Printer"), what="no printer registered:\n" + server.log())
    [(printer,)] = rows(workdir, "select id from Printer")

    def listed(job):
        return next(entry for entry in person.get(url + "/joblist2", timeout=10).json()["jobs"] if entry["id"] == job)

    # A queue that rejects jobs: the job waits, saying why.
    admin(cups["server"], "cupsreject", "Labels")
    refused = add_job(workdir, sample_pdf(), owner)
    assert requests.post(url + "/assignJob", data={"id": refused, "printer": printer}, timeout=30).status_code == 200
    assert listed(refused)["status"] == "Printing" and "refused the job" in listed(refused)["note"]

    # Once the queue accepts again the job prints by itself: no stop and start, no restart.
    admin(cups["server"], "cupsaccept", "Labels")
    wait_for(lambda: job_state(workdir, refused) == ("Printed", None), what="the waiting job did not print:\n" + server.log())
    wait_for(lambda: cups["out"].exists() and admin(cups["server"], "lpstat", "-o") == "", what="the job did not print")
    assert "note" not in listed(refused)

    # A stopped queue takes the job and holds it: the job waits until the scheduler has printed it.
    cups["out"].unlink()
    admin(cups["server"], "cupsdisable", "Labels")
    held = add_job(workdir, sample_pdf(), owner)
    assert requests.post(url + "/assignJob", data={"id": held, "printer": printer}, timeout=30).status_code == 200
    assert (listed(held)["status"], listed(held)["note"]) == ("Printing", "the queue is stopped")
    assert len(admin(cups["server"], "lpstat", "-o").splitlines()) == 1
    assert not cups["out"].exists()

    [queued] = [line.split()[0].rsplit("-", 1)[1] for line in admin(cups["server"], "lpstat", "-o").splitlines()]
    # Another job of the same name comes after it: another program's, or the same label printed again.
    other = admin(cups["server"], "lp", "-d", "Labels", "-t", "Crate labels", str(workdir / "test.json"))
    other = re.search(r"Labels-(\d+)", other).group(1)

    # A restart meanwhile finds the job in its queue and does not send it again.
    assert server.stop() == 0
    server = start_server(extra=settings, env={"CUPS_SERVER": cups["server"], "COMPUTERNAME": "HALL3"})
    server.wait_listening()
    wait_for(lambda: any("of the stopped queue" in line for line in server.lines),
             what="the restarted server did not find the job:\n" + server.log())
    assert f"Job {held} is job {queued} of the stopped queue Labels" in server.log()
    assert len(admin(cups["server"], "lpstat", "-o").splitlines()) == 2
    assert job_state(workdir, held) == ("Printing", "the queue is stopped")
    # The other job's fate is not the job's.
    admin(cups["server"], "cancel", other)
    admin(cups["server"], "cupsenable", "Labels")
    wait_for(lambda: job_state(workdir, held) == ("Printed", None), what="the held job did not end:\n" + server.log())
    assert cups["out"].exists() and admin(cups["server"], "lpstat", "-o") == ""
    assert not [line for line in server.lines if line.startswith("ERROR")], server.log()


# How long an assignment may wait for a scheduler that does not answer: its bound of 15 seconds,
# with room for a loaded machine. A request that waited on it past that bound would take longer.
SCHEDULER_BOUND = 15 + 10
# Other requests answer without waiting for the scheduler: well within its bound even when the
# machine is loaded (they take some milliseconds).
UNHELD = 5


def test_a_hung_scheduler_holds_no_request_thread_and_each_job_prints_once_it_answers_again(
        start_server, workdir, cups):
    shutil.copytree(SOURCE / "templates", workdir / "templates", dirs_exist_ok=True)
    shutil.copytree(SOURCE / "locale", workdir / "locale", dirs_exist_ok=True)
    server = start_server(
        extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
               "interfaces": {"devices": {"hall": {"entryPoint": "standalone.localprinter.LocalPrinter",
                                                   "printerPattern": "Labels@"}}}},
        env={"CUPS_SERVER": cups["server"], "COMPUTERNAME": "HALL3"})
    url = server.wait_listening()[0]
    wait_for(lambda: rows(workdir, "select id from Printer"), what="no printer registered:\n" + server.log())
    [(printer,)] = rows(workdir, "select id from Printer")
    jobs = [add_job(workdir, sample_pdf()) for _ in range(40)]

    def assign(job):
        began = time.monotonic()
        answer = requests.post(url + "/assignJob", data={"id": job, "printer": printer}, timeout=120)
        return answer.status_code, answer.text, time.monotonic() - began

    def answer_time(path):
        began = time.monotonic()
        assert requests.get(url + path, timeout=30).status_code == 200
        return time.monotonic() - began

    # The scheduler takes connections and never answers, as a daemon does that hangs.
    os.kill(cups["pid"], signal.SIGSTOP)
    try:
        with ThreadPoolExecutor(len(jobs)) as pool:
            assigned = [pool.submit(assign, job) for job in jobs]
            # Once some assignments are held by the scheduler and the rest have gone to the
            # device's own thread, the server still answers everybody else at once.
            assert server.logged("is printed by the local printer's own thread"), server.log()
            waiting = [answer_time(path) for path in ("/", "/login") * 3]
            answers = [future.result() for future in assigned]
        assert max(waiting) < UNHELD, waiting
        assert [(code, text) for code, text, _ in answers] == [(200, "")] * len(jobs), answers
        assert max(took for _, _, took in answers) < SCHEDULER_BOUND, answers
        for job in jobs:
            wait_for(lambda: job_state(workdir, job) == ("Printing", "the print scheduler cannot be reached"),
                     what="a job did not wait for the scheduler:\n" + server.log())
        assert server.logged("the print scheduler at " + cups["server"] + " cannot be reached"), server.log()
    finally:
        os.kill(cups["pid"], signal.SIGCONT)

    # Once it answers again, each job prints by itself, once.
    for job in jobs:
        wait_for(lambda: job_state(workdir, job) == ("Printed", None), timeout=120,
                 what="a waiting job did not print:\n" + server.log())
    wait_for(lambda: admin(cups["server"], "lpstat", "-o") == "", what="the jobs did not print")
    completed = admin(cups["server"], "lpstat", "-W", "completed", "-o", "Labels").splitlines()
    assert len(completed) == len(jobs), completed
    assert not [line for line in server.lines if line.startswith(("ERROR", "CRITICAL"))], server.log()


def test_a_server_that_finds_no_scheduler_says_so_in_words_and_errs_only_when_it_misses_its_printers(
        start_server, workdir, cups):
    # A port bound without listening refuses every connection.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    nowhere = "127.0.0.1:%d" % closed.getsockname()[1]
    words = f"Cannot list the printers: the print scheduler at {nowhere} cannot be reached (it takes no connection)"
    settings = {"interfaces": {"devices": {"hall": {"entryPoint": "standalone.localprinter.LocalPrinter",
                                                    "printerPattern": "Labels@"}}}}
    fill_secrets(settings)  # the same at every start: the printer keeps its id

    def start(scheduler):
        server = start_server(extra=settings, env={"CUPS_SERVER": scheduler, "COMPUTERNAME": "HALL3"})
        server.wait_listening()
        return server

    try:
        # No local printer was ever registered: nothing is missed, and it is a warning.
        server = start(nowhere)
        assert server.logged("WARNING localprinter: " + words), server.log()
        assert not [line for line in server.lines if line.startswith(("ERROR", "CRITICAL"))], server.log()
        assert server.stop() == 0
        # A scheduler that does not answer at the start: once it does, its queues are registered
        # by themselves.
        os.kill(cups["pid"], signal.SIGSTOP)
        try:
            server = start(cups["server"])
            assert server.logged(f"WARNING localprinter: Cannot list the printers: the print scheduler at "
                                 f"{cups['server']} cannot be reached (no answer within 15 s)"), server.log()
        finally:
            os.kill(cups["pid"], signal.SIGCONT)
        wait_for(lambda: rows(workdir, "select id from Printer"), what="no printer registered:\n" + server.log())
        assert not [line for line in server.lines if line.startswith(("ERROR", "CRITICAL"))], server.log()
        assert server.stop() == 0
        # Now a registered printer cannot be reached.
        server = start(nowhere)
        assert server.logged("ERROR localprinter: " + words), server.log()
    finally:
        closed.close()


class AnswerLost:
    """A loopback stand-in between the server and the scheduler that passes everything on, but
    keeps back the scheduler's answer to the first request that makes a job, and everything after
    it on that connection, as though the scheduler went out of reach right after it made the job.
    """
    # The start of an IPP request of the operation Create-Job (5), whose first attribute is, as
    # always, attributes-charset.
    CREATE_JOB = re.compile(rb"[\x01\x02][\x00\x01]\x00\x05.{4}\x01\x47\x00\x12attributes-charset", re.S)

    def __init__(self, upstream):
        self.upstream = upstream
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.swallowed = threading.Event()
        self.closed = False
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            host, port = self.upstream.split(":")
            scheduler = socket.create_connection((host, int(port)))
            self.sockets += [client, scheduler]
            held = threading.Event()
            threading.Thread(target=self._requests, args=(client, scheduler, held), daemon=True).start()
            threading.Thread(target=self._answers, args=(scheduler, client, held), daemon=True).start()

    def _requests(self, client, scheduler, held):
        seen = b""
        while data := self._recv(client):
            seen = (seen + data)[-4096:]
            if not self.swallowed.is_set() and self.CREATE_JOB.search(seen):
                held.set()
                self.swallowed.set()
            scheduler.sendall(data)
        scheduler.close()

    def _answers(self, scheduler, client, held):
        while data := self._recv(scheduler):
            if not held.is_set():
                client.sendall(data)
        if not held.is_set():
            client.close()

    @staticmethod
    def _recv(sock):
        try:
            return sock.recv(65536)
        except OSError:
            return b""

    def close(self):
        self.closed = True
        self.listener.close()
        for sock in self.sockets:
            sock.close()


def create_job_without_document(server, title, user):
    """Has the scheduler make a job in "Labels" that waits for a document, as another program
    does between making a job and sending its document; gives its id."""
    with tempfile.NamedTemporaryFile("w", suffix=".test") as test:
        test.write('{ NAME "create" OPERATION Create-Job GROUP operation-attributes-tag\n'
                   'ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en\n'
                   f'ATTR uri printer-uri $uri ATTR name requesting-user-name "{user}"\n'
                   f'ATTR name job-name "{title}" STATUS successful-ok DISPLAY job-id }}\n')
        test.flush()
        done = subprocess.run(["ipptool", "-t", f"ipp://{server}/printers/Labels", test.name],
                              capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stdout + done.stderr
    return int(re.search(r"job-id \(integer\) = (\d+)", done.stdout).group(1))


def test_a_job_made_while_the_scheduler_went_out_of_reach_is_cancelled_and_the_job_printed_once(
        start_server, workdir, cups):
    lost = AnswerLost(cups["server"])
    try:
        server = start_server(
            extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
                   "interfaces": {"devices": {"hall": {"entryPoint": "standalone.localprinter.LocalPrinter",
                                                       "printerPattern": "Labels@"}}}},
            env={"CUPS_SERVER": lost.address, "COMPUTERNAME": "HALL3"})
        url = server.wait_listening()[0]
        wait_for(lambda: rows(workdir, "select id from Printer"), what="no printer registered:\n" + server.log())
        [(printer,)] = rows(workdir, "select id from Printer")
        # Another program's job of the same name and user, still waiting for its document.
        other = create_job_without_document(cups["server"], "Crate labels", pwd.getpwuid(os.getuid()).pw_name)

        job = add_job(workdir, sample_pdf())
        answer = requests.post(url + "/assignJob", data={"id": job, "printer": printer}, timeout=120)
        assert answer.status_code == 200, answer.text
        assert lost.swallowed.is_set()
        assert job_state(workdir, job) == ("Printing", "the print scheduler cannot be reached")
        wait_for(lambda: job_state(workdir, job) == ("Printed", None), timeout=120,
                 what="the job did not print:\n" + server.log())
        wait_for(lambda: len(admin(cups["server"], "lpstat", "-o").splitlines()) == 1,
                 what="the job made without its document was not cancelled")
        # Printed once; the job made for it without its document cancelled; the other
        # program's job left as it was.
        # (Ended jobs are listed with the bytes they hold.)
        ended = [line.split() for line in admin(cups["server"], "lpstat", "-W", "completed", "-o", "Labels").splitlines()]
        assert sorted(int(fields[2]) > 0 for fields in ended) == [False, True], ended
        assert admin(cups["server"], "lpstat", "-o").startswith(f"Labels-{other} "), admin(cups["server"], "lpstat", "-o")
        assert server.logged("which the print scheduler holds without its whole document, is cancelled"), server.log()
        assert not [line for line in server.lines if line.startswith(("ERROR", "CRITICAL"))], server.log()
    finally:
        lost.close()
