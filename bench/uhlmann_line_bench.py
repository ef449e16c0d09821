#!/usr/bin/env python3
"""Requests of an Uhlmann line through the running server: a line server on loopback sends
"XMLSET" requests that the adapter provisions into a master record, timed from the request's
last byte to its answer's last byte, one at a time, and then 200 sent in one write until the
last answer.

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    uhlmann_line_bench.py BUILD_DIR
"""
import json
import pathlib
import socket
import sqlite3
import statistics
import sys
import tempfile
import time

from http_job_bench import ROOT, Server, free_port

ROUNDS, WARM, BURST = 200, 20, 200
MAIN = [{"type": "#Label", "form": {}},
        {"type": "sublabel", "form": {"sublabel": {"xPath": "variant", "prompt": "Item", "mapping": {"A": "P"}}}}]
LABEL = [{"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "60",
                                     "label_page_height": "40"}},
         {"type": "field", "position": {"top": 1, "left": 1, "width": 40, "height": 10},
          "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "batch", "value": ""}}}]


def request(n):
    return (f'XMLSET <MSG DEV="LS" ID="{n}" TYPE="REQ"><BATCHNO>B{n}</BATCHNO>'
            f'<EXP>2025-01</EXP></MSG>\r').encode()


class Link:
    """The line server's side of the adapter's connection."""

    def __init__(self, connection):
        self.connection, self.buffer = connection, b""

    def frames(self, count):
        while self.buffer.count(b"\r") < count:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise RuntimeError("the adapter closed the link")
            self.buffer += chunk
        *frames, self.buffer = self.buffer.split(b"\r", count)
        for frame in frames:
            if b"<ReturnCode>200</ReturnCode>" not in frame and b'TYPE="REQ"' not in frame:
                raise RuntimeError(f"unexpected answer {frame!r}")
        return frames


def main(build):
    build = pathlib.Path(build).resolve()
    port = free_port()
    device = {"entryPoint": "standalone.uhlmann.UhlmannFactory", "lineServer": f"127.0.0.1:{port}",
              "reconnectDelay": 0.2, "deviceId": "L7", "provisioningUrl": "/dataProvisioning",
              "map": {"BATCHNO": "batch", "EXP": ["expiry", "bestBefore"]},
              "defaults": {"master": "bench", "itemId": "A"}}
    with tempfile.TemporaryDirectory(prefix="dravo-bench-") as scratch, \
            socket.create_server(("127.0.0.1", port)) as listener:
        server = Server(build / "dravo", pathlib.Path(scratch),
                        extra={"interfaces": {"devices": {"pack": device}}})
        try:
            with sqlite3.connect(pathlib.Path(scratch) / "data" / "db" / "dravo.db") as db:
                for key, status, code in (("MAIN", "Design", MAIN), ("P", "Design", LABEL),
                                          ("bench", "Master", {"main": "MAIN", "deviceId": "pack"})):
                    db.execute("insert into Design (key_name, id, name, owner, status, code) "
                               "values (?, ?, ?, 'x', ?, ?)", (key, key, key, status, json.dumps(code)))
            listener.settimeout(30)
            connection, _ = listener.accept()
            with connection:
                link = Link(connection)
                link.frames(1)  # the login
                times = []
                for n in range(WARM + ROUNDS):
                    start = time.perf_counter()
                    connection.sendall(request(n))
                    link.frames(1)
                    if n >= WARM:
                        times.append(time.perf_counter() - start)
                start = time.perf_counter()
                connection.sendall(b"".join(request(1000 + n) for n in range(BURST)))
                link.frames(BURST)
                burst = time.perf_counter() - start
        finally:
            server.stop()
    rows = [
        {"name": "Uhlmann request to its answer, one at a time, median", "figure": statistics.median(times) * 1e3,
         "unit": "ms", "target": None, "pass": None},
        {"name": f"Uhlmann requests answered, {BURST} sent at once", "figure": BURST / burst, "unit": "1/s",
         "target": None, "pass": None},
    ]
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
