"""The server keeps an Intermec printer connected that starts after it: the printer gets its
program on connecting, and a store of the operator's form brings one batch frame with the
master's label as a run-length raster, its length and its count, byte for byte."""
import json
import socket
import sqlite3
import time

import requests

from conftest import SOURCE, free_port

LABEL = [{"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "60",
                                     "label_page_height": "40"}},
         {"type": "field", "position": {"top": 1, "left": 1, "width": 40, "height": 10},
          "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "batch", "value": ""}}}]
PROGRAM = b"PGM\x00\r\n\xffEND"


def read_exactly(conn, buffer, size, timeout=20):
    conn.settimeout(timeout)
    while len(buffer) < size:
        chunk = conn.recv(65536)
        assert chunk, "the printer's link was closed"
        buffer += chunk
    return buffer[:size], buffer[size:]


def read_line(conn, buffer):
    while b"\n" not in buffer:
        chunk = conn.recv(65536)
        assert chunk, "the printer's link was closed"
        buffer += chunk
    line, _, rest = buffer.partition(b"\n")
    return line, rest


def test_a_store_of_the_master_prints_one_batch(start_server, workdir):
    port = free_port()
    program = workdir / "packer.pgm"
    program.write_bytes(PROGRAM)
    extra = {"interfaces": {"devices": {"packer": {
        "entryPoint": "standalone.intermec.PrinterFactory", "printer": f"127.0.0.1:{port}",
        "reconnectDelay": 0.2, "master": "m-packer", "producerParms": {}, "intervall": 0,
        "pgm": str(program), "printerParms": "<P>"}}},
        "pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
        "labels": {"types": {"mm": {"printerParms": "<mm>", "convert": {"resolution": 100}}}}}
    server = start_server(extra=extra)
    server.wait_listening()
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        for key, status, code in (("P", "Design", LABEL),
                                  ("m-packer", "Master", {"main": "P", "deviceId": "packer"})):
            db.execute("insert into Design (key_name, id, name, owner, status, code) values (?, ?, ?, 'x', ?, ?)",
                       (key, key, key, status, json.dumps(code)))

    time.sleep(0.5)  # refused so far, silently
    with socket.create_server(("127.0.0.1", port)) as listener:
        listener.settimeout(10)
        conn, _ = listener.accept()
        with conn:
            got, buffer = read_exactly(conn, b"", len(PROGRAM))
            assert got == PROGRAM
            answer = requests.get(server.url() + "/storeMaster", params={
                "master": "m-packer", "main": "P", "deviceId": "packer", "id": "P", "batch": "L-0815", "labelCount": "25"}, timeout=20)
            assert answer.status_code == 200, answer.text
            head, buffer = read_exactly(conn, buffer, len(b"{STOP}<P><mm>\n"))
            assert head == b"{STOP}<P><mm>\n"
            length, buffer = read_line(conn, buffer)
            count, buffer = read_line(conn, buffer)
            assert count == b"25"
            image, buffer = read_exactly(conn, buffer, int(length))
            # PRBUF: "@", format 2, then width and height, big-endian: 60 x 40 mm at 100 dpi,
            # turned across the printer's head.
            assert image[:2] == b"@\x02"
            assert (int.from_bytes(image[2:4], "big"), int.from_bytes(image[4:6], "big")) == (157, 236)
            conn.settimeout(0.5)
            try:
                assert conn.recv(1) == b"", "nothing may follow the image"
            except socket.timeout:
                pass
    assert server.stop() == 0
    log = server.log()
    assert "packer: Connected" in log
    assert "packer: Connection lost" in log
