"""Data scripts end with the drawing they serve, tried from outside as a visitor: a design of
twenty fields whose scripts each compute for 4.5 s (each under the five seconds one script may
take). The answer comes within `drawing.timeout` and a second, a client that leaves frees its
interpreters at once, and a stop ends running scripts within `server.stopGrace`. Each of these
figures is checked with ROOM to spare for a loaded machine; what would happen without the
promise (the scripts running on to the end of their drawing) lies well beyond it."""
import signal
import socket
import threading
import time
from pathlib import Path

import requests
from conftest import store_designs, wait_for

TIMEOUT = 8  # drawing.timeout, in seconds
GRACE = 5  # server.stopGrace
ROOM = 8  # seconds a loaded machine may add to a promised figure
LONG = 120  # drawing.timeout where the drawing's deadline must not be what ends it
BUSY = "import time\nt = time.time()\nwhile time.time() - t < 4.5: pass"
LABEL = {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
                                    "label_page_height": "80"}}


def field(script):
    return {"type": "field", "position": {"top": 10, "left": 5, "width": 90, "height": 40},
            "form": {"font": "Helvetica", "data": {"type": "static", "value": "x", "dataScript": script}}}


DESIGNS = {"slow": [LABEL] + [field(BUSY) for _ in range(20)],
           "quick": [LABEL, field("val = 'on time'")]}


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


def test_a_drawing_deadline_covers_all_its_scripts_and_frees_their_interpreters(start_server, workdir):
    server, url = started_server(start_server, workdir)
    started = time.monotonic()
    answer = requests.get(url + "/produceLabel", params={"id": "slow"}, timeout=120)
    took = time.monotonic() - started
    print(f"the answer came after {took:.2f} s")
    assert answer.status_code == 422, answer.text[:300]
    assert f"drawing took longer than {TIMEOUT} s" in answer.text
    # Twenty scripts of 4.5 s on four interpreters would run for 22.5 s.
    assert took < TIMEOUT + ROOM
    assert interpreters(server.proc.pid) == []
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
