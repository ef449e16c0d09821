#!/usr/bin/env python3
"""Operator label output through HTTP: one reference label (the design of bench_job) posted to
"/produceLabel" as a PDF and as a PNG preview, against a request for a small static file of the
same server, measured in the same run over one kept-alive connection each; and the designer's
picture of the label (a PNG for the box its preview asks for) against the label's PDF.

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    http_label_bench.py BUILD_DIR
"""
import json
import pathlib
import statistics
import sys
import tempfile
import time

import requests

from http_job_bench import DESIGN, ROOT, Server

ROUNDS, WARM = 200, 20
VALUES = {"name": "Pallet 7 of order 100007", "code": "LOT-0000007", "address": "https://ex.org/l/A00000007"}


def store_design(url):
    person = requests.Session()
    form = person.get(url + "/login", timeout=10)
    session_id = form.text.split('name="sessionId" value="')[1].split('"')[0]
    person.post(url + "/signon2", data={"sessionId": session_id, "email": "bench@x", "password": "bench-Pass-1"},
                timeout=10)
    assert person.post(url + "/design", params={"id": "reference"}, data=json.dumps(DESIGN), timeout=10).ok


def median_ms(request, check):
    """The median of ROUNDS requests after WARM unmeasured ones, in milliseconds."""
    times = []
    for n in range(WARM + ROUNDS):
        start = time.perf_counter()
        answer = request()
        elapsed = time.perf_counter() - start
        assert answer.status_code == 200 and check(answer), answer.status_code
        if n >= WARM:
            times.append(elapsed)
    return statistics.median(times) * 1e3


# The box that the designer's preview asks for on a screen of one device pixel a CSS pixel: its
# picture is 600 pixels wide at the least (source/vform.js, `preview`).
DESIGNER_BOX = 600


def designer_png_rows(url):
    """The designer's PNG of the reference label against its PDF, requests taken in turns so
    that both meet the same load of the machine: their medians and their ratio."""
    session = requests.Session()
    form = {"id": "reference", **VALUES}
    picture = {**form, "_targetFormat": "png", "_width": str(DESIGNER_BOX), "_height": str(DESIGNER_BOX)}
    times = {"pdf": [], "png": []}
    for n in range(WARM + ROUNDS):
        for kind, data, head in (("pdf", form, b"%PDF-"), ("png", picture, b"\x89PNG")):
            start = time.perf_counter()
            answer = session.post(url + "/produceLabel", data=data, timeout=30)
            elapsed = time.perf_counter() - start
            assert answer.status_code == 200 and answer.content.startswith(head), answer.status_code
            if n >= WARM:
                times[kind].append(elapsed)
    pdf, png = (statistics.median(times[k]) * 1e3 for k in ("pdf", "png"))
    return [
        {"name": f"reference label as the designer's PNG ({DESIGNER_BOX} px box), median", "figure": png,
         "unit": "ms", "target": None, "pass": None},
        {"name": "designer's PNG : PDF of the label, taken in turns", "figure": png / pdf, "unit": "x",
         "target": "<= 5", "pass": png / pdf <= 5},
    ]


def main(build):
    build = pathlib.Path(build).resolve()
    with tempfile.TemporaryDirectory(prefix="dravo-bench-") as scratch:
        server = Server(build / "dravo", pathlib.Path(scratch),
                        extra={"pdfium": {"library": str(ROOT / "lib" / "libpdfium.so")}})
        try:
            url = server.url
            store_design(url)
            (pathlib.Path(scratch) / "static" / "small.txt").write_text("label server\n" * 8)
            static, label = requests.Session(), requests.Session()
            small = median_ms(lambda: static.get(url + "/static/small.txt", timeout=10),
                              lambda a: len(a.content) < 4096)
            pdf = median_ms(lambda: label.post(url + "/produceLabel", timeout=30,
                                               data={"id": "reference", **VALUES}),
                            lambda a: a.content.startswith(b"%PDF-"))
            png = median_ms(lambda: label.post(url + "/produceLabel", timeout=30,
                                               data={"id": "reference", "_targetFormat": "png", "_width": "400",
                                                     "_height": "400", **VALUES}),
                            lambda a: a.content.startswith(b"\x89PNG"))
            designer = designer_png_rows(url)
        finally:
            server.stop()
    rows = [
        {"name": "small static file over HTTP, median", "figure": small, "unit": "ms", "target": None, "pass": None},
        {"name": "reference label through /produceLabel as PDF, median", "figure": pdf, "unit": "ms",
         "target": None, "pass": None},
        {"name": "reference label through /produceLabel as PNG 400 px, median", "figure": png, "unit": "ms",
         "target": None, "pass": None},
        {"name": "label PDF : static file", "figure": pdf / small, "unit": "x", "target": "<= 5",
         "pass": pdf / small <= 5},
        {"name": "label PNG : static file", "figure": png / small, "unit": "x", "target": None, "pass": None},
    ]
    rows += designer
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
