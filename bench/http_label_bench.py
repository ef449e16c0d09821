#!/usr/bin/env python3
"""Operator label output through HTTP: one reference label (the design of bench_job) posted to
"/produceLabel" as a PDF and as a PNG preview, against a request for a small static file of the
same server, measured in the same run over one kept-alive connection each, and the server's
processor time for one such label; and the designer's
picture of the label (a PNG for the box its preview asks for) against the label's PDF, and the
picture of a design being edited ("/show", the try-out's PNG) against the try-out's PDF.

Then labels on demand side by side, the server held to 8 processors: the labels a second of
eight clients against one, and of eight clients while a ninth asks for a design whose data
script never ends, or whose picture address answers one byte a second; and while 64 more ask
for those designs at once, from processes of their own, each again as soon as it is answered.
Every client is a process of its own; beside each figure the processor time its clients took.

    http_label_bench.py BUILD_DIR [--side-by-side]    (the second: the side-by-side rows only)

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    http_label_bench.py BUILD_DIR
"""
import json
import multiprocessing
import os
import pathlib
import socket
import statistics
import sys
import tempfile
import threading
import time

import requests

from http_job_bench import DESIGN, ROOT, Server

ROUNDS, WARM = 200, 20
SERVER_CPUS, CLIENTS, SPAN = 8, 8, 4.0
# The attackers beside the clients: processes of so many threads each.
ATTACKERS, ATTACKER_PROCESSES = 64, 8
VALUES = {"name": "Pallet 7 of order 100007", "code": "LOT-0000007", "address": "https://ex.org/l/A00000007"}


def store_design(url, designs, person=None):
    """Signs in (`person`, else a session of its own) and stores `designs` by name."""
    person = person if person is not None else requests.Session()
    form = person.get(url + "/login", timeout=10)
    session_id = form.text.split('name="sessionId" value="')[1].split('"')[0]
    person.post(url + "/signon2", data={"sessionId": session_id, "email": "bench@x", "password": "bench-Pass-1"},
                timeout=10)
    for name, design in designs.items():
        assert person.post(url + "/design", params={"id": name}, data=json.dumps(design), timeout=10).ok


class DrippingPeer:
    """A picture address on loopback that answers every request one byte a second."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = "http://127.0.0.1:%d/logo.png" % self.listener.getsockname()[1]
        self.done = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.done.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._drip, args=(client,), daemon=True).start()

    def _drip(self, client):
        with client:
            try:
                client.recv(4096)
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100\r\n\r\n")
                while not self.done.wait(1):
                    client.sendall(b"\x89")
            except OSError:
                pass

    def close(self):
        self.done.set()
        self.listener.close()


def slow_designs(peer):
    """The reference design with a data script that never ends, and with a dripping picture."""
    looping = DESIGN[:2] + [{"type": "field", "position": {"top": 22, "left": 4, "width": 56, "height": 14},
                             "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name",
                                                                    "dataScript": "while True: pass"}}}]
    dripping = DESIGN[:2] + [{"type": "bitmap", "position": {"top": 10, "left": 64, "width": 32, "height": 80},
                              "form": {"bitmap": {"type": "static", "value": peer.address}}}]
    return {"looping": looping, "dripping": dripping}


def client_loop(args):
    """One client in a process of its own: reference labels asked one after another until
    `stop` (a monotonic time); the count of labels it got. A server that keeps a label for
    longer than the span ends the client's count there."""
    url, stop, cpus = args
    if cpus:
        os.sched_setaffinity(0, cpus)
    session, count, cpu = requests.Session(), 0, time.process_time()
    while time.monotonic() < stop:
        try:
            answer = session.post(url + "/produceLabel", data={"id": "reference", **VALUES}, timeout=10 * SPAN)
        except requests.Timeout:
            break
        assert answer.status_code == 200 and answer.content.startswith(b"%PDF-"), answer.status_code
        count += 1
    return count, time.process_time() - cpu


def labels_a_second(pool, url, clients, cpus):
    """The labels a second that `clients` clients get together over SPAN seconds, and the
    processors their processes kept busy meanwhile."""
    start = time.monotonic()
    results = pool.map(client_loop, [(url, start + SPAN, cpus)] * clients)
    elapsed = time.monotonic() - start
    return sum(n for n, _ in results) / elapsed, sum(c for _, c in results) / elapsed


def with_ninth(pool, url, design, cpus):
    """Eight clients' labels a second while a ninth asks for `design` again and again."""
    stop = threading.Event()

    def ninth():
        session = requests.Session()
        while not stop.is_set():
            try:
                session.get(url + "/produceLabel", params={"id": design}, timeout=60)
            except requests.RequestException:
                session = requests.Session()

    asking = threading.Thread(target=ninth, daemon=True)
    asking.start()
    time.sleep(0.5)  # the ninth label is being drawn
    try:
        return labels_a_second(pool, url, CLIENTS, cpus)
    finally:
        stop.set()


def attacker(args):
    """Threads of one attacking process, each asking for `design` again and again until `stop`;
    the answers they got by status. With `patient`, one refused for now waits the time its
    "Retry-After" names, as a client of a 503 should; else it asks again at once."""
    url, design, threads, stop, cpus, patient = args
    if cpus:
        os.sched_setaffinity(0, cpus)
    statuses, lock = {}, threading.Lock()

    def ask():
        session = requests.Session()
        while time.monotonic() < stop:
            wait = 0
            try:
                answer = session.get(url + "/produceLabel", params={"id": design}, timeout=60)
                status = answer.status_code
                if status == 503 and patient:
                    wait = float(answer.headers.get("Retry-After", "1"))
            except requests.RequestException:
                session, status = requests.Session(), "failed"
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
            time.sleep(min(wait, max(0, stop - time.monotonic())))

    asking = [threading.Thread(target=ask, daemon=True) for _ in range(threads)]
    for thread in asking:
        thread.start()
    for thread in asking:
        thread.join()
    return statuses


def with_attackers(pool, url, design, cpus, patient=True):
    """Eight clients' labels a second while ATTACKERS more ask for `design` at once."""
    stop = time.monotonic() + SPAN + 1.5
    with multiprocessing.get_context("fork").Pool(ATTACKER_PROCESSES) as attackers:
        asked = attackers.map_async(attacker, [(url, design, ATTACKERS // ATTACKER_PROCESSES, stop, cpus,
                                                patient)] * ATTACKER_PROCESSES)
        time.sleep(0.5)  # their labels are being drawn, or refused
        figure = labels_a_second(pool, url, CLIENTS, cpus)
        statuses = {}
        for part in asked.get(timeout=120):
            for status, n in part.items():
                statuses[status] = statuses.get(status, 0) + n
    print(f"{ATTACKERS} asking for {design}{'' if patient else ' at once again'}: {statuses}", file=sys.stderr)
    return figure


def side_by_side(url):
    """The figures of labels on demand side by side, measured in one run: each a pair of
    labels a second and the clients' processors."""
    every = os.sched_getaffinity(0)
    client_cpus = sorted(every)[SERVER_CPUS:] or None
    with multiprocessing.get_context("fork").Pool(CLIENTS) as pool:
        labels_a_second(pool, url, CLIENTS, client_cpus)  # warm: the server's threads and fonts
        one = labels_a_second(pool, url, 1, client_cpus)
        eight = labels_a_second(pool, url, CLIENTS, client_cpus)
        looping = with_ninth(pool, url, "looping", client_cpus)
        dripping = with_ninth(pool, url, "dripping", client_cpus)
        many_looping = with_attackers(pool, url, "looping", client_cpus)
        many_dripping = with_attackers(pool, url, "dripping", client_cpus)
        flood = with_attackers(pool, url, "looping", client_cpus, patient=False)
    return one, eight, looping, dripping, many_looping, many_dripping, flood


def processor_seconds(pid):
    """The processor time that process `pid` has taken so far, all its threads together."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def server_us_a_label(pid, url, labels=2000):
    """The server's processor time for one reference label through /produceLabel, in µs: the
    mean over `labels` PDFs asked for one after another over one kept-alive connection."""
    session, form = requests.Session(), {"id": "reference", **VALUES}
    for _ in range(WARM):
        session.post(url + "/produceLabel", data=form, timeout=30)
    start = processor_seconds(pid)
    for _ in range(labels):
        assert session.post(url + "/produceLabel", data=form, timeout=30).content.startswith(b"%PDF-")
    return (processor_seconds(pid) - start) / labels * 1e6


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


def pdf_and_png_in_turns(pdf, png):
    """The medians in ms of `pdf` and `png` (each a request that answers its file), taken in
    turns so that both meet the same load of the machine."""
    times = {"pdf": [], "png": []}
    for n in range(WARM + ROUNDS):
        for kind, request, head in (("pdf", pdf, b"%PDF-"), ("png", png, b"\x89PNG")):
            start = time.perf_counter()
            answer = request()
            elapsed = time.perf_counter() - start
            assert answer.status_code == 200 and answer.content.startswith(head), answer.status_code
            if n >= WARM:
                times[kind].append(elapsed)
    return (statistics.median(times[k]) * 1e3 for k in ("pdf", "png"))


def designer_png_rows(url):
    """The designer's PNG of the reference label against its PDF: their medians and their ratio."""
    session = requests.Session()
    form = {"id": "reference", **VALUES}
    picture = {**form, "_targetFormat": "png", "_width": str(DESIGNER_BOX), "_height": str(DESIGNER_BOX)}
    pdf, png = pdf_and_png_in_turns(lambda: session.post(url + "/produceLabel", data=form, timeout=30),
                                    lambda: session.post(url + "/produceLabel", data=picture, timeout=30))
    return [
        {"name": f"reference label as the designer's PNG ({DESIGNER_BOX} px box), median", "figure": png,
         "unit": "ms", "target": None, "pass": None},
        {"name": "designer's PNG : PDF of the label, taken in turns", "figure": png / pdf, "unit": "x",
         "target": "<= 5", "pass": png / pdf <= 5},
    ]


# The designer's own picture of a design being edited: a try-out ("/try"), then its first page
# as PNG ("/show/KEY?format=png&dpi=..."), at the resolution of a label shown at twice its size
# on a screen of one device pixel a CSS pixel (source/editor/canvas.js, `pictureDpi`).
TRY_OUT_DPI = 144


def try_out_png_rows(url):
    """The designer's try-out PNG of the reference design against the same try-out's PDF: their
    medians and their ratio."""
    person = requests.Session()
    store_design(url, {}, person)
    key = person.post(url + "/try", data=json.dumps(DESIGN), timeout=10).json()["url"]
    picture = {"format": "png", "dpi": TRY_OUT_DPI}
    pdf, png = pdf_and_png_in_turns(lambda: person.get(url + key, timeout=30),
                                    lambda: person.get(url + key, params=picture, timeout=30))
    return [
        {"name": f"reference design as the designer's try-out PNG at {TRY_OUT_DPI} dpi, median", "figure": png,
         "unit": "ms", "target": None, "pass": None},
        {"name": "designer's try-out PNG : its PDF, taken in turns", "figure": png / pdf, "unit": "x",
         "target": None, "pass": None},
    ]


def main(build, only_side_by_side=False):
    build = pathlib.Path(build).resolve()
    peer = DrippingPeer()
    with tempfile.TemporaryDirectory(prefix="dravo-bench-") as scratch:
        # The server and every process it starts keep to the first processors; the clients
        # take the others where there are any.
        every = os.sched_getaffinity(0)
        os.sched_setaffinity(0, sorted(every)[:SERVER_CPUS])
        try:
            server = Server(build / "dravo", pathlib.Path(scratch),
                            extra={"pdfium": {"library": str(ROOT / "lib" / "libpdfium.so")}})
        finally:
            os.sched_setaffinity(0, every)
        try:
            url = server.url
            store_design(url, {"reference": DESIGN, **slow_designs(peer)})
            if only_side_by_side:
                print(json.dumps({"rows": side_by_side_rows(*side_by_side(url))}))
                return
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
            server_us = server_us_a_label(server.proc.pid, url)
            figures = side_by_side(url)
            designer = designer_png_rows(url) + try_out_png_rows(url)
        finally:
            peer.close()  # first: a server that draws while it waits for the peer ends late
            server.stop()
    rows = [
        {"name": "small static file over HTTP, median", "figure": small, "unit": "ms", "target": None, "pass": None},
        {"name": "reference label through /produceLabel as PDF, median", "figure": pdf, "unit": "ms",
         "target": None, "pass": None},
        {"name": "reference label through /produceLabel as PNG 400 px, median", "figure": png, "unit": "ms",
         "target": None, "pass": None},
        {"name": "server processor time of one reference label through /produceLabel", "figure": server_us,
         "unit": "µs", "target": None, "pass": None},
        {"name": "label PDF : static file", "figure": pdf / small, "unit": "x", "target": "<= 5",
         "pass": pdf / small <= 5},
        {"name": "label PNG : static file", "figure": png / small, "unit": "x", "target": None, "pass": None},
        *side_by_side_rows(*figures),
    ]
    rows += designer
    print(json.dumps({"rows": rows}))


def side_by_side_rows(one, eight, looping, dripping, many_looping, many_dripping, flood):
    beside = f"{CLIENTS} clients beside"
    figures = (("1 client", one), (f"{CLIENTS} clients", eight), (f"{beside} a looping script", looping),
               (f"{beside} a dripping picture", dripping), (f"{beside} {ATTACKERS} looping scripts", many_looping),
               (f"{beside} {ATTACKERS} dripping pictures", many_dripping))
    # Refused ones that ask again at once, heedless of "Retry-After": a flood of requests, which
    # every client shares the server with; no target.
    flooding = (f"{beside} {ATTACKERS} looping scripts asked again at once", flood)
    rows = []
    for name, (rate, cpu) in figures + (flooding,):
        rows.append({"name": f"reference labels through /produceLabel, {name}, on {SERVER_CPUS} processors",
                     "figure": rate, "unit": "labels/s", "target": None, "pass": None})
        rows.append({"name": f"processors busy in the clients meanwhile ({name})", "figure": cpu,
                     "unit": "processors", "target": None, "pass": None})
    ratios = [(f"{CLIENTS} clients : 1 client", eight[0] / one[0], 3)]
    ratios += [(f"{name} : {CLIENTS} clients alone", rate / eight[0], 0.7) for name, (rate, _) in figures[2:]]
    rows += [{"name": name, "figure": figure, "unit": "x", "target": f">= {target}", "pass": figure >= target}
             for name, figure, target in ratios]
    rows.append({"name": f"{flooding[0]} : {CLIENTS} clients alone", "figure": flood[0] / eight[0], "unit": "x",
                 "target": None, "pass": None})
    return rows


if __name__ == "__main__":
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    main(arguments[0] if arguments else ROOT / "build" / "release", "--side-by-side" in sys.argv[1:])
