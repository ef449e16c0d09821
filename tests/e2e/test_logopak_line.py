"""A Logopak print-and-apply system, played on four loopback ports, asks the running server and
the stand-alone connector for a label: the reset channel is held and closed, the leap command
and the frame are acknowledged, and the answer "000" ACK comes back. The frame's print data is
the label as a PNG picture with its last 27 bytes moved to the front."""
import json
import signal
import socket
import sqlite3
import subprocess
import threading
import time
from xml.etree import ElementTree

import requests

from conftest import SOURCE, wait_for

STX, ETX, ACK = b"\x02", b"\x03", b"\x06"
LABEL = [{"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "60",
                                     "label_page_height": "40"}},
         {"type": "field", "position": {"top": 1, "left": 1, "width": 40, "height": 10},
          "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "batch", "value": ""}}}]
PDFIUM = {"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}}
TYPES = {"small": {"width": 60, "height": 40, "leap": ["LEAP 1\r"], "convert": {"resolution": 100},
                   "control": "CTRL"}}


class System:
    """The four channels of one system, each a listening socket on loopback."""

    def __init__(self):
        self.listeners = {key: socket.create_server(("127.0.0.1", 0))
                          for key in ("reset", "leap", "data", "request")}
        for listener in self.listeners.values():
            listener.settimeout(60)

    def entry(self, **more):
        entry = {key: f"127.0.0.1:{listener.getsockname()[1]}" for key, listener in self.listeners.items()}
        entry.update({"entryPoint": "standalone.logopak.PrinterFactory", "master": "m-line",
                      "producerParms": {}, **more})
        return entry

    def accept(self, key):
        conn, _ = self.listeners[key].accept()
        conn.settimeout(60)
        return conn

    def close(self):
        for listener in self.listeners.values():
            listener.close()


def read_until_quiet(conn, ending):
    """What arrives until it ends with `ending` and nothing follows for a moment."""
    data = b""
    while True:
        conn.settimeout(60 if not data.endswith(ending) else 0.3)
        try:
            chunk = conn.recv(65536)
        except socket.timeout:
            return data
        assert chunk, "the connection was closed"
        data += chunk


def insert_records(db_path, labelNo=7):
    with sqlite3.connect(db_path) as db:
        for key, status, code in (("P", "Design", LABEL),
                                  ("m-line", "Master", {"master": "m-line", "id": "P", "labelSize": "small", "batch": "B-17",
                                                        "_labelNo": labelNo, "$version": "1"})):
            db.execute("insert or replace into Design (key_name, id, name, owner, status, code) "
                       "values (?, ?, ?, 'x', ?, ?)", (key, key, key, status, json.dumps(code)))


def has_design_table(db_path):
    if not db_path.exists():
        return False
    with sqlite3.connect(db_path) as db:
        return db.execute("select 1 from sqlite_master where name = 'Design'").fetchone() is not None


def stored_label_no(db_path):
    with sqlite3.connect(db_path) as db:
        return json.loads(db.execute("select code from Design where key_name = 'm-line'").fetchone()[0])["_labelNo"]


def serve_one_label(system, counter):
    """Plays one start of the line and one label; returns the print data of the frame."""
    reset = system.accept("reset")
    opened = time.monotonic()
    assert reset.recv(16) == b"", "the server sends nothing on the reset channel and closes it"
    # Held for the line's second (a little less, as the accept took a moment), then closed; the
    # upper bound leaves room for a loaded machine.
    assert 0.8 < time.monotonic() - opened < 10
    reset.close()
    leap, data = system.accept("leap"), system.accept("data")
    request = system.accept("request")
    with leap, data, request:
        request.sendall(STX + b"REQUEST" + ETX)
        assert leap.recv(64) == b"LEAP 1\r"
        leap.sendall(ACK)
        frame = read_until_quiet(data, ETX)
        header = STX + b"^FX CTRL\rCOUNTER=" + b"%05d" % counter + b"\r"
        assert frame.startswith(header) and frame.endswith(ETX)
        payload = frame[len(header):-1]
        data.sendall(ACK)
        assert request.recv(16) == b"000" + ACK
    return payload[27:] + payload[:27]


def assert_png(picture):
    assert picture.startswith(b"\x89PNG\r\n\x1a\n"), picture[:16]
    assert picture.endswith(b"IEND\xaeB`\x82")


def test_the_server_serves_a_label_on_request(start_server, workdir):
    system = System()
    server = start_server(extra={"interfaces": {"devices": {"line1": system.entry(reconnectDelay=0.5)}},
                                 "labels": {"types": TYPES}, **PDFIUM})
    server.wait_listening()
    db_path = workdir / "data" / "db" / "dravo.db"
    insert_records(db_path)
    assert_png(serve_one_label(system, 7))
    assert stored_label_no(db_path) == 8
    assert server.stop() == 0
    system.close()
    assert server.logged("line1: Connected"), server.log()


def merged(lower, upper):
    out = dict(lower)
    for key, value in upper.items():
        out[key] = merged(out[key], value) if isinstance(value, dict) and isinstance(out.get(key), dict) else value
    return out


def test_the_connector_runs_the_line_from_its_own_file(workdir, dravo_bin):
    system = System()
    # The connector reads its file alone: it holds everything label production reads.
    config = merged(json.loads((SOURCE / "conf" / "default.json").read_text()),
                    json.loads((SOURCE / "conf" / "standalone.json").read_text()))
    config = merged(config, {"interfaces": {"devices": {"line1": system.entry(reconnectDelay=0.3)}},
                             "labels": {"types": TYPES}, "processor": {"count": 0}, **PDFIUM})
    (workdir / "printer.json").write_text(json.dumps(config))
    (workdir / "args.txt").write_text("-c\nprinter.json\n")
    (workdir / "data" / "db").mkdir(parents=True)
    tool = subprocess.Popen([str(dravo_bin.parent / "dravo-logopak"), "@args.txt"], cwd=workdir,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    said = []
    reader = threading.Thread(target=lambda: said.extend(iter(tool.stderr.readline, b"")), daemon=True)
    reader.start()
    try:
        db_path = workdir / "data" / "db" / "dravo.db"
        deadline = time.monotonic() + 60
        # The connector opens its record store, tables and all, before the line.
        while not has_design_table(db_path) and time.monotonic() < deadline:
            time.sleep(0.05)
        insert_records(db_path, labelNo=100006)
        assert_png(serve_one_label(system, 6))
        assert stored_label_no(db_path) == 100007
        system.close()  # the channels closed above reset the line, whose next start finds nobody
        wait_for(lambda: b"None: Failure" in b"".join(said), what="the line's next start to find nobody")
    finally:
        tool.send_signal(signal.SIGTERM)
        tool.wait(timeout=10)
        reader.join(timeout=10)
    err = b"".join(said).decode()
    assert tool.returncode == 0, err
    assert "None: Failure" in err, err


NUMBERED = [{"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "60",
                                        "label_page_height": "40", "label_data_format": "csv"}},
            {"type": "bar", "position": {"top": 2, "left": 2, "width": 56, "height": 30},
             "form": {"barcodeType": "Code-128", "humanReadable": "NO", "vision_control": "Check", "direction": "0",
                      "data": {"type": "dynamic", "xPath": "_labelNo", "value": "", "dataScriptSelect": "NO"}}}]


def read_code(tmp_path, picture):
    """The Code 128 that zbar reads on a label picture."""
    (tmp_path / "label.png").write_bytes(picture)
    read = subprocess.run(["zbarimg", "-q", "--raw", str(tmp_path / "label.png")], capture_output=True, text=True,
                          timeout=30)
    return read.stdout.strip()


def test_after_a_store_of_the_master_the_labels_count_from_one_without_a_repeat(start_server, workdir, tmp_path):
    system = System()
    server = start_server(extra={"interfaces": {"devices": {"line1": system.entry(reconnectDelay=0.5)}},
                                 "labels": {"types": TYPES}, **PDFIUM})
    server.wait_listening()
    db_path = workdir / "data" / "db" / "dravo.db"
    insert_records(db_path, labelNo=7)
    with sqlite3.connect(db_path) as db:
        db.execute("update Design set code = ? where key_name = 'P'", (json.dumps(NUMBERED),))
    # The store replaces the value set whole: the number the master had goes with it.
    answer = requests.get(server.url() + "/storeMaster", params={
        "master": "m-line", "main": "P", "id": "P", "labelSize": "small", "batch": "B-18"}, timeout=20)
    assert answer.status_code == 200, answer.text
    assert "_labelNo" not in json.loads(sqlite3.connect(db_path).execute(
        "select code from Design where key_name = 'm-line'").fetchone()[0])

    reset = system.accept("reset")
    assert reset.recv(16) == b""
    reset.close()
    leap, data, request = system.accept("leap"), system.accept("data"), system.accept("request")
    printed = []
    with leap, data, request:
        for _ in range(3):
            request.sendall(STX + b"REQUEST" + ETX)
            assert leap.recv(64) == b"LEAP 1\r"
            leap.sendall(ACK)
            frame = read_until_quiet(data, ETX)
            counter = frame.split(b"COUNTER=", 1)[1][:5]
            payload = frame[frame.index(b"\r", frame.index(b"COUNTER=")) + 1:-1]
            data.sendall(ACK)
            assert request.recv(16) == b"000" + ACK
            # The camera checks the label just handed out against its description.
            vision = requests.get(server.url() + "/visionControl", params={"master": "m-line"}, timeout=10)
            assert vision.status_code == 200, vision.text
            checked = ElementTree.fromstring(vision.content).find("barcode").get("content")
            printed.append((read_code(tmp_path, payload[27:] + payload[:27]), checked, int(counter),
                            stored_label_no(db_path)))
    # Each label's code, the camera's content, the counter of its frame and the number stored after it.
    assert printed == [("1", "1", 1, 2), ("2", "2", 2, 3), ("3", "3", 3, 4)]
    assert server.stop() == 0
    system.close()
