"""Data scripts end with the drawing they serve, tried from outside as a visitor. The answer comes
at `drawing.timeout` on every way a label is drawn, in this process or in a label worker; a
client that leaves frees its interpreters at once, and a stop ends running scripts within
`server.stopGrace`. Each figure is checked with ROOM to spare for a loaded machine. A drawing
of one second whose scripts spin for ever tells a script ended at the deadline from one left
to run: that one ends only at its own limit of five seconds, four seconds after the deadline,
and a label worker left to run is ended from outside and replaced, whatever the time. Laying out
text looks at the deadline as well, wherever it is drawn, and so does an SVG drawing, rendered
in a process of its own that ends at the deadline or at its memory ceiling, whatever the drawing
asks: the server's own memory stays where it was, and a label worker answers in time itself.
Those figures are checked as promised, since the looks are what keep them on a loaded
machine."""
import base64
import concurrent.futures
import json
import os
import signal
import socket
import threading
import time
from pathlib import Path

import pytest
import requests
from conftest import PeakMemory, at_rest, store_designs, tree_interpreters, wait_for, worker_pids

TIMEOUT = 8  # drawing.timeout, in seconds
GRACE = 5  # server.stopGrace
ROOM = 8  # seconds a loaded machine may add to a promised figure
LONG = 120  # drawing.timeout where the drawing's deadline must not be what ends it
SHORT = 1  # drawing.timeout where the drawing's deadline must end its scripts
SCRIPT_LIMIT = 5  # seconds one data script may compute
BUSY = "import time\nt = time.time()\nwhile time.time() - t < 4.5: pass"
# Only its own limit or its drawing's deadline can end this script.
SPIN = "while True: pass"
LABEL = {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
                                    "label_page_height": "80"}}
# Laying out a hyphenated block of nearly the most text a command draws, in fifty columns from
# an enormous size down, takes some half a second each, far longer on one label than the
# deadline; its first drawing also waits for the hyphenation patterns to be read, seconds more.
LAYOUT = {"type": "multi", "position": {"top": 5, "left": 5, "width": 190, "height": 70},
          "form": {"font": "Helvetica", "fontSize": "100000", "minFontSize": "0", "numColumns": "50",
                   "dictLanguage": "de", "data": {"type": "static",
                                                  "value": "Donaudampfschifffahrtsgesellschaft Kapitän " * 2200}}}


OVER_TIME = f"drawing took longer than {SHORT} s, the limit drawing.timeout"
# drawing.maxMemory of the shipped configuration.
OVER_MEMORY = "drawing needed more than 1024 MiB"
TOO_MUCH = "The server is drawing too much at once right now. Try again in a moment."


def blurred(squares, size):
    """An SVG drawing of blurred squares, each rendered in one library call that no deadline
    reaches: at 3000 units some half a second each, at 14400 units gigabytes each."""
    return ('<?xml version="1.0"?>'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}">'
            '<filter id="f"><feGaussianBlur stdDeviation="300"/></filter>'
            + "".join(f'<rect x="{i}" width="{size}" height="{size}" filter="url(#f)" fill="#{i * 999:06x}"/>'
                      for i in range(squares)) + "</svg>")


def picture(uri):
    return {"type": "bitmap", "position": {"top": 5, "left": 5, "width": 190, "height": 70},
            "form": {"bitmap": {"type": "static", "value": uri}}}


def svg(drawing):
    return picture("data:image/svg+xml;base64," + base64.b64encode(drawing.encode()).decode())




# Each symbol takes some milliseconds: together seconds, all on one label.
BARCODES = [{"type": "bar", "position": {"top": 5, "left": 5, "width": 190, "height": 190},
             "form": {"barcodeType": "Datamatrix", "humanReadable": "NO",
                      "data": {"type": "static", "value": f"A{i:05d}" + "x" * 1500}}} for i in range(2000)]


def field(script):
    return {"type": "field", "position": {"top": 10, "left": 5, "width": 90, "height": 40},
            "form": {"font": "Helvetica", "data": {"type": "static", "value": "x", "dataScript": script}}}


DESIGNS = {"slow": [LABEL] + [field(BUSY) for _ in range(20)],
           "spinning": [LABEL] + [field(SPIN) for _ in range(20)],
           "quick": [LABEL, field("val = 'on time'")],
           "laid out": [LABEL] + [LAYOUT] * 20,
           "blurred": [LABEL, svg(blurred(6, 3000))],
           "huge blurred": [LABEL, svg(blurred(20, 14400))],
           "logo": [LABEL, svg('<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="90" '
                               'height="30"><rect width="60" height="20" fill="#a00"/></svg>')],
           "barcodes": [{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
                                                    "label_page_height": "200"}}] + BARCODES}


def interpreters(pid):
    """The data scripts' interpreters that process `pid` runs now."""
    found = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        for child in (task / "children").read_text().split():
            try:
                if Path(f"/proc/{child}/comm").read_text().strip().startswith("python"):
                    found.append(int(child))
            except OSError:
                pass  # it ended meanwhile
    return found


def ask_and_leave(url, design):
    """Sends a "/produceLabel" of `design` on a connection of its own, which it closes later."""
    host, port = url.split("//")[1].rstrip("/").split(":")
    client = socket.create_connection((host, int(port)))
    client.sendall(f"GET /produceLabel?id={design} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    return client


def errors(server):
    return [line for line in server.lines if line.startswith("ERROR")]


def started_server(start_server, workdir, timeout=TIMEOUT):
    server = start_server(extra={"drawing": {"timeout": timeout}, "server": {"stopGrace": GRACE}})
    url = server.wait_listening()[0]
    store_designs(workdir, DESIGNS)
    assert requests.get(url + "/produceLabel", params={"id": "quick"}, timeout=30).status_code == 200
    return server, url


# Each way of drawing below gives the answer to its drawing's request, and when that request
# was made: the drawing's deadline counts from then.

def drawn(route, method="GET"):
    """Asks `route` for the labels of the spinning design, as a visitor or a line would."""
    def ask(server, url, design="spinning"):
        asked = time.monotonic()
        answer = requests.request(method, url + route, params={"id": design}, timeout=120)
        assert answer.status_code == 422, answer.text[:300]
        return answer.text, asked
    ask.__name__ = f"{method} {route}"
    return ask


def try_out(server, url, design="spinning"):
    code = json.dumps(DESIGNS[design])
    show = requests.post(url + "/try", data=code, timeout=30).json()["url"]
    asked = time.monotonic()
    answer = requests.get(url + show, timeout=120)
    assert answer.status_code == 422, answer.text[:300]
    return answer.text, asked


def preview(server, url, design="spinning"):
    design = requests.post(url + "/design", data=json.dumps(DESIGNS[design]), timeout=30).text
    asked = time.monotonic()  # the design is stored, and its preview asked for
    ended = f"No preview of design {design}: "
    wait_for(lambda: any(ended in line for line in server.lines), timeout=120, what="the preview's end")
    return next(line for line in server.lines if ended in line), asked


@pytest.mark.parametrize("ask", [drawn("/produceLabel"), drawn("/printLabel", "POST"), drawn("/vform", "POST"),
                                 try_out, preview], ids=lambda ask: ask.__name__)
@pytest.mark.parametrize("workers", [0, 4])
def test_a_drawing_deadline_ends_its_running_script_on_every_way_a_label_is_drawn(
        start_server, workdir, ask, workers):
    server, url, quick = drawn_once(start_server, workdir, workers)
    before = worker_pids(server)
    answer, asked = ask(server, url)
    took = time.monotonic() - asked
    print(f"{ask.__name__}, {workers} workers: the answer came after {took:.2f} s")
    assert f"drawing took longer than {SHORT} s, the limit drawing.timeout" in answer
    # The drawing itself ended its script: none ran to its own limit, and no worker was ended
    # from outside for it.
    assert worker_pids(server) == before, server.log()
    assert not server.logged("Label worker task ended", timeout=0), server.log()
    assert errors(server) == [], server.log()
    wait_for(lambda: not tree_interpreters(server.proc.pid), timeout=1 + ROOM, what="the interpreters freed")
    # A script that its deadline did not end would have run to its own limit.
    assert took < SCRIPT_LIMIT


def drawn_once(start_server, workdir, workers):
    """A server of a short deadline with `workers` label workers, each way drawn once before, so
    that the deadline meets the drawing rather than its start: a worker's first may take longer
    than the second on a loaded machine. Also gives the quick try-out's address."""
    server = start_server(extra={"drawing": {"timeout": SHORT}, "server": {"stopGrace": GRACE},
                                 "processor": {"count": workers, "maxTasks": None}})
    url = server.wait_listening()[0]
    store_designs(workdir, DESIGNS)
    quick = requests.post(url + "/try", data=json.dumps(DESIGNS["quick"]), timeout=30).json()["url"]
    for drawn in (url + "/produceLabel?id=quick", url + quick):
        wait_for(lambda: requests.get(drawn, timeout=30).content.startswith(b"%PDF-"), what="a quick label")
    return server, url, quick


# The ways a label worker draws for somebody who waits. An SVG drawing that stays seconds in one
# library call is rendered in a process of its own, which the worker ends at the deadline: the
# worker answers itself, in time, and nobody needs to end it from outside. (What remains that a
# worker cannot interrupt, compressing a huge picture's pixels, reaches past the deadline only
# where the picture's decoding ended before it, which a loaded machine does not promise.)
@pytest.mark.parametrize("ask", [try_out, preview], ids=lambda ask: ask.__name__)
def test_a_label_worker_rendering_an_svg_drawing_answers_in_time_itself(start_server, workdir, ask):
    server, url, quick = drawn_once(start_server, workdir, workers=4)
    before = worker_pids(server)
    assert len(before) == 4, "four label workers need four processors"
    answer, asked = ask(server, url, "blurred")
    took = time.monotonic() - asked
    print(f"{ask.__name__}: the answer came after {took:.2f} s")
    assert OVER_TIME in answer
    assert took < SHORT + 1
    assert not server.logged("Label worker task ended", timeout=0), server.log()
    assert worker_pids(server) == before, server.log()
    for _ in range(4):
        assert requests.get(url + quick, timeout=30).content.startswith(b"%PDF-"), server.log()
    assert errors(server) == [], server.log()


# What a label worker cannot interrupt at all, as one library call that never returns: a worker
# that is stopped draws nothing and looks at nothing, so whichever worker takes the try-out
# never answers by itself. The pool ends it half a second past the drawing's deadline, and
# the visitor has the drawing's words in time.
def test_a_label_worker_that_never_looks_at_its_deadline_is_ended_half_a_second_past_it(start_server, workdir):
    server, url, quick = drawn_once(start_server, workdir, workers=4)
    before = worker_pids(server)
    assert len(before) == 4, "four label workers need four processors"
    for pid in before:
        os.kill(pid, signal.SIGSTOP)
    try:
        asked = time.monotonic()
        answer = requests.get(url + quick, timeout=120)
        took = time.monotonic() - asked
    finally:
        for pid in before:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass  # the one that was ended
    print(f"the answer came after {took:.2f} s")
    assert answer.status_code == 422 and OVER_TIME in answer.text, answer.text[:300]
    assert SHORT + 0.4 < took < SHORT + 1
    assert server.logged("Label worker task ended", timeout=ROOM), server.log()
    # The worker ended is replaced; the others go on, and the next try-out is answered.
    after = wait_for(lambda: len(worker_pids(server)) == 4 and worker_pids(server), what="a new worker")
    ended = set(before) - set(after)
    assert len(ended) == 1 and len(set(after) - set(before)) == 1, (before, after)
    assert not Path(f"/proc/{ended.pop()}").exists()
    for _ in range(4):
        assert requests.get(url + quick, timeout=30).content.startswith(b"%PDF-"), server.log()
    assert errors(server) == [], server.log()


# Work within one label that takes seconds ends its drawing itself, in the server process and
# in a label worker alike: a block laid out, a label of many barcodes, an SVG drawing that takes
# seconds, and one that would take gigabytes for minutes, ended by whichever of its limits it
# reaches first. The server's own memory stays where it was.
@pytest.mark.parametrize("design,ends", [("laid out", [OVER_TIME]), ("barcodes", [OVER_TIME]),
                                         ("blurred", [OVER_TIME]),
                                         ("huge blurred", [OVER_TIME, OVER_MEMORY])],
                         ids=lambda case: case if isinstance(case, str) else "")
@pytest.mark.parametrize("ask,workers", [(drawn("/produceLabel"), 0), (try_out, 4)],
                         ids=lambda case: getattr(case, "__name__", str(case)))
def test_work_within_one_label_ends_at_the_deadline(start_server, workdir, ask, workers, design, ends):
    server, url, quick = drawn_once(start_server, workdir, workers)
    before = worker_pids(server)
    rest = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    answer, asked = ask(server, url, design)
    took = time.monotonic() - asked
    watch.stop()
    grown = (watch.main_peak - rest) >> 20
    print(f"{design}, {ask.__name__}, {workers} workers: the answer came after {took:.2f} s, "
          f"the server grew by {grown} MiB")
    assert any(words in answer for words in ends), answer[:300]
    assert took < SHORT + 1
    if design.endswith("blurred"):
        assert grown < 64
    assert worker_pids(server) == before, server.log()
    assert not server.logged("Label worker task ended", timeout=0), server.log()
    assert errors(server) == [], server.log()


def test_svg_drawings_rendered_at_once_share_the_drawings_memory_budget(start_server, workdir):
    # Each renderer may take drawing.maxMemory alone; six at once took 5 GiB, far past
    # drawing.memoryBudget (2 GiB), and twenty would take more than the machine has. Beside
    # others a rendering is given a share of what they leave; one that needs more is refused for
    # now, and a small drawing beside them is still rendered.
    server, url = started_server(start_server, workdir)
    memory = PeakMemory(server.proc.pid)
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        huge = [pool.submit(requests.get, url + "/produceLabel", params={"id": "huge blurred"}, timeout=60)
                for _ in range(6)]
        logo = requests.get(url + "/produceLabel", params={"id": "logo"}, timeout=60)
        answers = [asking.result() for asking in huge]
    peak = memory.stop()
    print(f"six huge SVG drawings at once and a logo: tree peak {peak >> 20} MiB")
    assert logo.status_code == 200 and logo.content.startswith(b"%PDF-"), logo.text[:300]
    assert peak < 5 << 29
    assert all((a.status_code, a.text.split(",")[0]) in {(422, OVER_MEMORY), (503, TOO_MUCH)}
               for a in answers), [(a.status_code, a.text[:100]) for a in answers]
    assert errors(server) == [], server.log()


def test_a_client_that_leaves_frees_its_interpreters_for_other_visitors(start_server, workdir):
    # The drawings' deadline lies far off: only the clients' leaving can free the interpreters
    # within the test's wait, since each drawing would go on to its next script.
    server, url = started_server(start_server, workdir, timeout=LONG)
    # As many as there are interpreters: each holds one while its client waits.
    clients = [ask_and_leave(url, "slow") for _ in range(4)]
    wait_for(lambda: len(interpreters(server.proc.pid)) == 4, what="four scripts running")
    for client in clients:
        client.close()
    left = time.monotonic()
    wait_for(lambda: interpreters(server.proc.pid) == [], timeout=1 + ROOM, what="the interpreters freed")
    freed = time.monotonic() - left
    print(f"the interpreters were free {freed:.2f} s after the clients left")
    answer = requests.get(url + "/produceLabel", params={"id": "quick"}, timeout=30)
    assert answer.status_code == 200 and answer.content.startswith(b"%PDF-"), answer.text[:300]
    assert errors(server) == [], server.log()


def test_a_stop_ends_running_scripts_within_the_grace(start_server, workdir):
    # The drawing's deadline lies far off, so that only the stop can end its scripts in time.
    server, url = started_server(start_server, workdir, timeout=LONG)
    answers = []

    def wait_for_the_label():
        try:
            answer = requests.get(url + "/produceLabel", params={"id": "slow"}, timeout=120)
            answers.append((answer.status_code, answer.text))
        except requests.ConnectionError:
            answers.append("closed")  # the stop may close the connection before an answer

    waiting = threading.Thread(target=wait_for_the_label, daemon=True)
    waiting.start()
    wait_for(lambda: interpreters(server.proc.pid), what="a script running")
    started = time.monotonic()
    server.proc.send_signal(signal.SIGTERM)
    assert server.proc.wait(timeout=120) == 0
    took = time.monotonic() - started
    print(f"the server ended {took:.2f} s after the stop")
    assert took < GRACE + ROOM
    waiting.join(10)
    print("the waiting client got", answers)
    # Refused for now in words, never a label drawn without its values.
    assert answers == ["closed"] or answers[0][0] == 503 and "The server is stopping" in answers[0][1]
    assert errors(server) == [], server.log()
