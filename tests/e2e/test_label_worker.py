"""The dravo executable in the role of a label worker: spoken to as the server's pool speaks to it
(length-prefixed messages on a socket that it finds as descriptor 3), and as the pool of a running
server that produces its new jobs."""
import http.server
import json
import os
import pathlib
import signal
import socket
import sqlite3
import struct
import subprocess
import threading
import time

import pytest

from conftest import SOURCE, free_port, wait_for
from test_spreadsheets import Store

RUN_ID = "e2e-label-worker-run"

DESIGN = json.dumps([
    {"type": "#Label", "form": {"label_page_format": "pt", "label_data_format": "csv",
                                "label_page_width": "200", "label_page_height": "200",
                                "label_count_x": "2", "label_count_y": "2"}},
    {"type": "field", "position": {"top": 10, "left": 10, "width": 80, "height": 30},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
])


def text(value):
    if value is None:
        return b"\0"
    raw = value.encode() if isinstance(value, str) else value
    return b"\1" + struct.pack("<Q", len(raw)) + raw


def produce_task(code=None, id=None, data=None, count=1, record=0):
    """A production task: a design, CSV bytes as its data (every record, or only `record`), no
    previews, the whole page as viewport."""
    body = text(code) + text(id)
    body += b"\0" if data is None else b"\2" + struct.pack("<Q", len(data)) + data
    body += b"\0" + struct.pack("<Q", 0) + b"\1" + struct.pack("<4d", 0, 0, 0, 0)
    return b"P" + body + struct.pack("<qq", count, record) + text(None)


class Reader:
    def __init__(self, raw):
        self.raw, self.pos = raw, 0

    def take(self, n):
        part = self.raw[self.pos:self.pos + n]
        self.pos += n
        return part

    def optional_text(self):
        if self.take(1) == b"\0":
            return None
        return self.take(struct.unpack("<Q", self.take(8))[0])


def result(answer):
    """The PDF (or report) and page count of a production's answer."""
    assert answer[:1] == b"\0", answer[1:].decode("utf-8", "replace")
    r = Reader(answer[1:])
    pdf = r.optional_text()
    return pdf, struct.unpack("<q", r.take(8))[0]


class Worker:
    def __init__(self, dravo_bin, workdir):
        self.sock, theirs = socket.socketpair()
        fd = theirs.fileno()
        # The socket becomes descriptor 3 in the child only; nothing else of this process goes along.
        self.proc = subprocess.Popen([str(dravo_bin), "--multiprocessing-fork"], cwd=workdir,
                                     preexec_fn=lambda: os.dup2(fd, 3), pass_fds=(3,),
                                     stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        theirs.close()
        self.records = []

    def send(self, message):
        self.sock.sendall(struct.pack("<Q", len(message)) + message)

    def receive(self):
        """The next answer; the log records sent before it are kept in `records`."""
        while True:
            head = self.sock.recv(8, socket.MSG_WAITALL)
            if len(head) < 8:
                return None
            size = struct.unpack("<Q", head)[0]
            message = self.sock.recv(size, socket.MSG_WAITALL) if size else b""
            if not message.startswith(b"\2"):
                return message
            self.records.append(json.loads(message[1:]))

    def set_up(self, run_id=RUN_ID):
        self.send(json.dumps({"config": "test.json", "runId": run_id}).encode())
        assert self.receive() == b"\0"

    def end(self):
        self.sock.close()
        return self.proc.wait(timeout=10)


@pytest.fixture
def server(start_server, workdir):
    first = start_server()
    first.wait_listening()
    assert first.stop() == 0  # the first start creates the database
    Store(workdir).design("grid", "u1", status="Design", code=DESIGN, extension="")
    running = start_server()
    base = running.wait_listening()[0]
    config = json.loads((workdir / "test.json").read_text())
    config["datasource"] = {"url": base + "/cacheGet"}
    (workdir / "test.json").write_text(json.dumps(config))
    return running


@pytest.fixture
def worker(server, dravo_bin, workdir):
    started = Worker(dravo_bin, workdir)
    yield started
    if started.proc.poll() is None:
        started.proc.kill()
        started.proc.wait()


def pdf_tool(tmp_path, pdf, *command):
    """Runs an outside PDF tool on the bytes; "{}" in the command stands for the file."""
    path = tmp_path / f"job-{time.monotonic_ns()}.pdf"
    path.write_bytes(pdf)
    return subprocess.run([part.replace("{}", str(path)) for part in command], capture_output=True, text=True)


def test_a_worker_draws_a_design_with_csv_data_into_a_sound_pdf_task_after_task(worker, tmp_path):
    worker.set_up()
    rows = "".join(f"label {i}\n" for i in range(1, 7))
    worker.send(produce_task(code=DESIGN, data=("name\n" + rows).encode()))
    pdf, pages = result(worker.receive())
    assert pages == 2
    assert pdf_tool(tmp_path, pdf, "qpdf", "--check", "{}").returncode == 0
    assert "Pages:           2" in pdf_tool(tmp_path, pdf, "pdfinfo", "{}").stdout
    shown = pdf_tool(tmp_path, pdf, "pdftotext", "{}", "-").stdout
    assert all(f"label {i}" in shown for i in range(1, 7))

    # The same worker goes on with the next task. This server does not know the run id given
    # here, so the stored design cannot be read: that fails only its own task.
    worker.send(produce_task(id="grid"))
    report, pages = result(worker.receive())
    assert pages == 0 and b"grid" in report and b"403" in report
    # The failure also went to the server's log, as a record sent ahead of the answer.
    assert [(r["name"], r["level"]) for r in worker.records] == [("generator", 40)]
    assert "HTTP status 403" in worker.records[0]["exception"]
    worker.send(produce_task(code=DESIGN, data=b"name\nagain\n"))
    pdf, pages = result(worker.receive())
    assert pages == 1 and pdf.startswith(b"%PDF")
    assert worker.end() == 0


def test_a_worker_whose_server_goes_ends_even_during_a_task(worker):
    worker.set_up()
    rows = "".join(f"label {i}\n" for i in range(200000))
    worker.send(produce_task(code=DESIGN, data=("name\n" + rows).encode()))
    time.sleep(0.3)
    assert worker.proc.poll() is None  # still drawing
    worker.sock.close()
    assert worker.proc.wait(timeout=5) == 0


class BusyThenServing(http.server.BaseHTTPRequestHandler):
    """A data source that refuses its first request for a second, as a busy server does, and
    then gives the design."""
    asked = []

    def do_GET(self):
        type(self).asked.append((time.monotonic(), self.path))
        busy = len(type(self).asked) == 1
        body = b"busy" if busy else DESIGN.encode()
        self.send_response(503 if busy else 200)
        if busy:
            self.send_header("Retry-After", "1")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_a_worker_whose_design_is_refused_for_a_moment_asks_again_after_the_pause(server, worker, workdir):
    source = http.server.ThreadingHTTPServer(("127.0.0.1", 0), BusyThenServing)
    threading.Thread(target=source.serve_forever, daemon=True).start()
    try:
        config = json.loads((workdir / "test.json").read_text())
        config["datasource"] = {"url": f"http://127.0.0.1:{source.server_port}/cacheGet"}
        (workdir / "test.json").write_text(json.dumps(config))
        worker.set_up()
        worker.send(produce_task(id="grid"))
        pdf, pages = result(worker.receive())
    finally:
        source.shutdown()
    assert pages == 1 and pdf.startswith(b"%PDF"), pdf[:300]
    (first, path), (again, same) = BusyThenServing.asked
    assert path == same and "id=grid" in path
    assert again - first >= 1, "asked again before the server's Retry-After"
    assert worker.end() == 0


def test_a_worker_refuses_a_set_up_it_cannot_use_and_says_why(server, dravo_bin, workdir):
    worker = Worker(dravo_bin, workdir)
    worker.send(json.dumps({"config": "missing.json", "runId": RUN_ID}).encode())
    answer = worker.receive()
    assert answer[:1] == b"\1" and b"missing.json" in answer
    assert worker.proc.wait(timeout=10) == 1
    worker.sock.close()


def workers_of(server):
    """The label workers among the server's children, by process id."""
    found = []
    for task in pathlib.Path(f"/proc/{server.proc.pid}/task").iterdir():
        for pid in (task / "children").read_text().split():
            cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            if b"--multiprocessing-fork" in cmdline:
                found.append(int(pid))
    return sorted(found)


def cpu_time(pid):
    return sum(int(v) for v in pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[11:13])


def job(store, id, data):
    key = f"data-{id}"
    with sqlite3.connect(store.path) as db:
        db.execute("insert into BlobModel (key_name, mime_type, size) values (?, ?, ?)", (key, "text/csv", len(data)))
        db.execute("insert into BLOB (ID, CONTENT) values (?, ?)", (key, data))
        db.execute("insert into JobQueue (key_name, id, status, owner, source, format, description)"
                   " values (?, ?, 'New', 'u1', ?, 'grid', ?)", (id, id, key, id))


def pooled_site(start_server, workdir, **extra):
    """The settings of a server with two label workers that read from its own listener, and its
    store, made by a first start, with the design "grid"."""
    port = free_port()
    settings = {"web": {"plainServer": f"tcp:{port}:interface=127.0.0.1"},
                "extra": {"processor": {"count": 2, "maxTasks": None},
                          "datasource": {"url": f"http://127.0.0.1:{port}/cacheGet"}, **extra}}
    first = start_server(**settings)
    first.wait_listening()
    assert first.stop() == 0  # the first start creates the database
    store = Store(workdir)
    store.design("grid", "u1", status="Design", code=DESIGN, extension="")
    return settings, store


def test_the_server_produces_in_its_workers_and_a_killed_worker_fails_only_its_job(start_server, workdir, tmp_path):
    settings, store = pooled_site(start_server, workdir)
    job(store, "small", b"name\n" + b"".join(b"label %d\n" % i for i in range(1, 7)))
    job(store, "big", b"name\n" + b"".join(b"label %d\n" % i for i in range(400000)))

    # At its start the server produces the new jobs, each in a worker of its own.
    server = start_server(**settings)
    server.wait_listening()
    status = lambda id: store.rows("select status, storage from JobQueue where id = ?", id)[0]
    wait_for(lambda: status("small")[0] not in ("New", "Creating"))
    state, storage = status("small")
    assert state != "Error", status("small")
    pdf = store.blob(storage)
    assert pdf_tool(tmp_path, pdf, "qpdf", "--check", "{}").returncode == 0
    assert "label 6" in pdf_tool(tmp_path, pdf, "pdftotext", "{}", "-").stdout

    wait_for(lambda: status("big")[0] == "Creating")
    workers = wait_for(lambda: len(workers_of(server)) == 2 and workers_of(server))
    before = {pid: cpu_time(pid) for pid in workers}

    def drawing():
        """The worker that spent a fifth of a second on the big job by now, if one has."""
        spent = {pid: cpu_time(pid) - before[pid] for pid in workers}
        pid = max(spent, key=spent.get)
        return pid if spent[pid] >= 20 else None  # clock ticks of a hundredth of a second

    busy = wait_for(drawing, what="the worker that draws the big job")
    os.kill(busy, signal.SIGKILL)
    wait_for(lambda: status("big")[0] == "Error")
    assert b"ended during its task" in store.blob(status("big")[1])
    # The dead worker is reaped and another takes its place; the idle one goes on serving.
    now = wait_for(lambda: len(workers_of(server)) == 2 and workers_of(server))
    assert busy not in now and set(workers) - {busy} <= set(now)
    assert not pathlib.Path(f"/proc/{busy}").exists()

    assert server.stop() == 0
    for pid in now:
        assert not pathlib.Path(f"/proc/{pid}").exists(), f"worker {pid} outlived the server"


def test_a_production_that_fails_in_a_worker_leaves_its_reason_in_the_log_file(start_server, workdir):
    port = free_port()
    # The shipped log file, beside the console that the fixture reads.
    logging = {"conf": {"version": 1,
                        "formatters": {"standard": {"format": "%(levelname)s %(name)s: %(message)s"}},
                        "handlers": {"console": {"class": "logging.StreamHandler", "formatter": "standard"},
                                     "file": {"class": "logging.FileHandler", "formatter": "standard",
                                              "filename": "data/log/dravo.log"}},
                        "root": {"level": "INFO", "handlers": ["console", "file"]}}}
    settings = {"web": {"plainServer": f"tcp:{port}:interface=127.0.0.1"},
                "extra": {"processor": {"count": 1, "maxTasks": None}, "logging": logging,
                          "datasource": {"url": f"http://127.0.0.1:{port}/cacheGet"}}}
    first = start_server(**settings)
    first.wait_listening()
    assert first.stop() == 0  # the first start creates the database
    store = Store(workdir)
    # A design whose description breaks off: the worker cannot read it.
    store.design("broken", "u1", status="Design", code=DESIGN[:40], extension="")
    job(store, "doomed", b"name\nlabel 1\n")
    with sqlite3.connect(store.path) as db:
        db.execute("update JobQueue set format = 'broken' where id = 'doomed'")

    server = start_server(**settings)
    server.wait_listening()
    status = lambda: store.rows("select status from JobQueue where id = 'doomed'")[0][0]
    wait_for(lambda: status() not in ("New", "Creating"))
    assert status() == "Error"
    assert server.stop() == 0
    written = (workdir / "data" / "log" / "dravo.log").read_text()
    # A design that cannot be read is its maker's to mend: a warning that names it and the cause.
    failure = [line for line in written.splitlines() if "[worker]:" in line]
    assert failure and failure[0].startswith("WARNING "), written
    assert "Design broken cannot be drawn: JSON: unterminated string" in failure[0], written


def errors(server):
    return [line for line in server.lines if line.startswith("ERROR")]


def design_reading(data_format, data=None):
    """DESIGN with job data of `data_format` and the field's `data` in place of its own."""
    label, field = json.loads(DESIGN)
    label["form"]["label_data_format"] = data_format
    if data is not None:
        field["form"]["data"] = data
    return json.dumps([label, field])


def test_bad_job_data_and_a_raising_script_are_the_callers_and_log_no_error(start_server, workdir):
    settings, store = pooled_site(start_server, workdir,
                                  pdfium={"library": str(SOURCE / "lib" / "libpdfium.so")})
    store.design("json", "u1", status="Design", code=design_reading("json"), extension="")
    store.design("xml", "u1", status="Design", code=design_reading("xml"), extension="")
    store.design("raising", "u1", status="Design", extension="", code=design_reading(
        "csv", {"type": "dynamic", "xPath": "name", "dataScript": "raise ValueError('no lot')"}))
    jobs = {"json": (b'{"name": ', "Error"), "xml": (b"<labels><name>x</labels>", "Error"),
            "raising": (b"name\nlabel 1\nlabel 2\nlabel 3\n", "Ready"),
            "nosuchdesign": (b"name\nlabel 1\n", "Error")}
    for design, (data, _) in jobs.items():
        job(store, design, data)
        with sqlite3.connect(store.path) as db:
            db.execute("update JobQueue set format = ? where id = ?", (design, design))

    server = start_server(**settings)
    server.wait_listening()
    status = lambda id: store.rows("select status, storage from JobQueue where id = ?", id)[0]
    for design, (_, state) in jobs.items():
        wait_for(lambda: status(design)[0] not in ("New", "Creating"))
        assert status(design)[0] == state, (design, server.log())
    # The job keeps the reader's reason; the log has it as a warning.
    assert store.blob(status("json")[1]).startswith(b"JSON: expected a value")
    assert store.blob(status("xml")[1]).startswith(b"XML")
    warnings = [line for line in server.lines if line.startswith("WARNING")]
    for words in ("design json cannot be read: JSON", "design xml cannot be read: XML",
                  "ValueError: no lot", "design nosuchdesign cannot be read"):
        assert any(words in line for line in warnings), (words, server.log())
    # The reason in words: a user does not read the server's type names.
    assert not [line for line in warnings if "cannot be read" in line and "dravo::" in line], server.log()
    assert server.stop() == 0
    assert errors(server) == [], server.log()


@pytest.mark.parametrize("grace", [30, 1])
def test_an_orderly_stop_lets_a_running_production_finish_and_logs_no_error(start_server, workdir, tmp_path, grace):
    """A stop with SIGTERM while a 30,000-label job produces: within `server.stopGrace` the job
    finishes and is "Ready"; a job still running at the limit is left as a kill leaves it, and the
    next start says that it was interrupted. Neither logs an ERROR line."""
    labels = 30000 if grace > 1 else 400000
    settings, store = pooled_site(start_server, workdir,
                                  server={"stopGrace": grace, "tempPrefix": "tmp"},
                                  pdfium={"library": str(SOURCE / "lib" / "libpdfium.so")},
                                  producer={"resolve": {}, "preProduce": 50, "maxRecords": 10000,
                                            "maxJobRecords": labels})
    job(store, "big", b"name\n" + b"".join(b"label %d\n" % i for i in range(labels)))

    server = start_server(**settings)
    server.wait_listening()
    status = lambda: store.rows("select status, storage from JobQueue where id = 'big'")[0]
    wait_for(lambda: status()[0] == "Creating")
    server.proc.send_signal(signal.SIGTERM)
    assert server.proc.wait(timeout=grace + 60) == 0
    assert server.logged("Stopping: 1 running task(s)"), "the job was not running at the signal"
    assert errors(server) == [], server.log()

    again = start_server(**settings)
    again.wait_listening()
    if grace > 1:
        state, storage = status()
        assert state == "Ready", server.log()
        assert f"Pages:           {labels // 4}" in pdf_tool(tmp_path, store.blob(storage), "pdfinfo", "{}").stdout
    else:
        assert server.logged("still running"), server.log()
        wait_for(lambda: status()[0] == "Error")
        assert b"Production was interrupted" in store.blob(status()[1])
    assert again.stop() == 0
    assert errors(again) == [], again.log()


def test_a_job_whose_barcode_fails_on_every_label_logs_it_once(start_server, workdir):
    """Ten thousand labels in a label worker, each with a code whose kind cannot take its data: one
    ERROR with the cause, one warning that counts the rest, and the job is "Ready"."""
    settings, store = pooled_site(start_server, workdir,
                                  pdfium={"library": str(SOURCE / "lib" / "libpdfium.so")})
    label, field = json.loads(DESIGN)
    code = {"type": "bar", "position": {"top": 50, "left": 10, "width": 80, "height": 40},
            "form": {"barcodeType": "Interleaved 2 of 5", "humanReadable": "YES",
                     "data": {"type": "dynamic", "xPath": "name"}}}
    store.design("unfit", "u1", status="Design", code=json.dumps([label, field, code]), extension="")
    job(store, "unfit", b"name\n" + b"".join(b"lot %d\n" % i for i in range(10000)))
    with sqlite3.connect(store.path) as db:
        db.execute("update JobQueue set format = 'unfit' where id = 'unfit'")

    server = start_server(**settings)
    server.wait_listening()
    status = lambda: store.rows("select status from JobQueue where id = 'unfit'")[0][0]
    wait_for(lambda: status() not in ("New", "Creating"), timeout=300)
    assert status() == "Ready", server.log()
    summed = wait_for(lambda: [line for line in server.lines if "more barcodes of this drawing" in line])
    assert len(summed) == 1 and summed[0].startswith("WARNING"), server.log()
    assert "9999 more barcodes of this drawing could not be drawn" in summed[0]
    assert len(errors(server)) == 1 and "Barcode" in errors(server)[0], server.log()
    assert server.stop() == 0
