#!/usr/bin/env python3
"""A label printed through HTTP on a Zebra printer: the reference label (the design of
bench_job) posted to "/printLabel" for a Zebra device at 203 dpi, timed from the request to the
last byte of its ZPL job at a printer on loopback, against PDFium's own render of the same label
at the same size in the same run (bench_devices --render).

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    http_print_bench.py BUILD_DIR
"""
import http.client
import json
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from http_job_bench import ROOT, Server
from http_label_bench import VALUES, store_design

ROUNDS, WARM = 100, 10
JOB_END = b"^XGR:QLX.PNG,1,1^XZ"


def post(connection, path, fields):
    """Posts a form on a kept-alive connection: the status and the body of the answer."""
    connection.request("POST", path, body=urllib.parse.urlencode(fields),
                       headers={"Content-Type": "application/x-www-form-urlencoded"})
    answer = connection.getresponse()
    return answer.status, answer.read()


class Printer:
    """A ZPL printer on loopback that counts the jobs whose last byte it has received."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.jobs = 0
        self.changed = threading.Condition()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        connection, _ = self.listener.accept()
        tail = b""
        while chunk := connection.recv(65536):
            data = tail + chunk
            with self.changed:
                self.jobs += data.count(JOB_END)
                self.changed.notify_all()
            tail = data[-len(JOB_END):]

    def wait_for(self, jobs, timeout=30):
        with self.changed:
            if not self.changed.wait_for(lambda: self.jobs >= jobs, timeout):
                raise RuntimeError("the printer did not get the job")


def main(build):
    build = pathlib.Path(build).resolve()
    printer = Printer()
    device = {"entryPoint": "standalone.zebra.PrinterFactory", "printer": f"127.0.0.1:{printer.port}",
              "reconnectDelay": 5, "accessTimeout": 5, "master": "bench", "resolution": 203, "angle": 0,
              "init": ""}
    with tempfile.TemporaryDirectory(prefix="dravo-bench-") as scratch:
        server = Server(build / "dravo", pathlib.Path(scratch),
                        extra={"pdfium": {"library": str(ROOT / "lib" / "libpdfium.so")},
                               "interfaces": {"devices": {"zebra": device}}})
        try:
            url = server.url
            store_design(url)
            client = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
            status, pdf = post(client, "/produceLabel", {"id": "reference", **VALUES})
            assert pdf.startswith(b"%PDF-"), status
            label = pathlib.Path(scratch) / "label.pdf"
            label.write_bytes(pdf)
            times = []
            for n in range(WARM + ROUNDS):
                start = time.perf_counter()
                status, _ = post(client, "/printLabel", {"id": "reference", "_targetDevice": "zebra", **VALUES})
                assert status == 200, status
                printer.wait_for(n + 1)
                if n >= WARM:
                    times.append(time.perf_counter() - start)
            printed = statistics.median(times) * 1e3
        finally:
            server.stop()
        render = float(subprocess.run([str(build / "bench" / "bench_devices"), "--render", str(label)],
                                      cwd=ROOT, check=True, capture_output=True, text=True).stdout)
    rows = [
        {"name": "PDFium's render of the reference label at 203 dpi, median", "figure": render, "unit": "ms",
         "target": None, "pass": None},
        {"name": "/printLabel to the last ZPL byte at 203 dpi, median", "figure": printed, "unit": "ms",
         "target": None, "pass": None},
        {"name": "/printLabel : PDFium's render", "figure": printed / render, "unit": "x", "target": "<= 3",
         "pass": printed / render <= 3},
    ]
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
