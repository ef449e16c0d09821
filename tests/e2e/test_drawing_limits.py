"""Every drawing ends within its limits, and waiting never takes the threads that drawing needs:
a drawing past its deadline is answered 422 with the reason and its label worker replaced; a
client that hangs up gives up its drawing; data scripts beyond their interpreters, and pictures
beyond their fetchers, are refused 503 in words while labels without them go on."""
import json
import os
import socket
import threading
import time

import pytest
import requests
from conftest import store_designs, wait_for, worker_pids
from test_labels_side_by_side import LABEL, DrippingPeer, picture, text


def looping(script="while True: pass"):
    return [LABEL, text({"type": "static", "value": "x", "dataScript": script})]


class Asking:
    """One request on a thread of its own, its answer kept."""

    def __init__(self, method, url, **kwargs):
        self.answer = None
        self.thread = threading.Thread(target=self._ask, args=(method, url), kwargs=kwargs, daemon=True)
        self.thread.start()

    def _ask(self, method, url, **kwargs):
        self.answer = requests.request(method, url, timeout=60, **kwargs)

    def result(self, timeout):
        self.thread.join(timeout)
        return self.answer


def test_a_try_out_past_its_deadline_is_answered_in_words_by_its_worker(start_server):
    server = start_server(extra={"drawing": {"timeout": 1}, "processor": {"count": 1}})
    url = server.wait_listening()[0]
    # The script would compute for as long as scripts may (five seconds): the worker ends it at
    # the request's deadline, handed to it with the task, and goes on serving.
    stuck = requests.post(url + "/try", data=json.dumps(looping()), timeout=10).json()["url"]
    plain = requests.post(url + "/try", data=json.dumps([LABEL, text({"type": "static", "value": "on time"})]),
                          timeout=10).json()["url"]
    assert requests.get(url + plain, timeout=30).content.startswith(b"%PDF-"), server.log()
    before = worker_pids(server)
    assert len(before) == 1, server.log()

    start = time.monotonic()
    answer = requests.get(url + stuck, timeout=30)
    took = time.monotonic() - start
    assert answer.status_code == 422, (answer.status_code, answer.text[:300])
    assert "drawing took longer than 1 s, the limit drawing.timeout" in answer.text
    assert took >= 1, took  # not before its deadline

    assert worker_pids(server) == before, server.log()
    assert not server.logged("Label worker task ended", timeout=0), server.log()
    assert requests.get(url + plain, timeout=30).content.startswith(b"%PDF-"), server.log()
    assert "ERROR" not in server.log(), server.log()


def test_scripts_beyond_their_interpreters_are_refused_in_words_and_a_client_gone_frees_its_turn(
        start_server, site):
    server = start_server(extra={"restrictedScripts": {"interpreters": 1}})
    url = server.wait_listening()[0]
    store_designs(site, {
        "plain": [LABEL, text({"type": "static", "value": "on time"})],
        "slow": looping("import time\ntime.sleep(0.3)"),
        "quick": looping("val = 'quick'"),
    })
    assert requests.get(url + "/produceLabel", params={"id": "plain"}, timeout=30).ok

    # Thirty records of a script that takes 0.3 s each: nine seconds, unless the client goes.
    def slow():
        client = socket.create_connection((url.split("//")[1].split(":")[0], int(url.rsplit(":", 1)[1])))
        client.sendall(b"GET /produceLabel?id=slow&_recCount=30 HTTP/1.1\r\nHost: x\r\n\r\n")
        return client

    clients = [slow()]

    def refused_while_the_slow_one_draws():
        answer = requests.get(url + "/produceLabel", params={"id": "quick"}, timeout=30)
        if answer.status_code == 503:
            return [answer]
        # A quick one that came first may have turned the slow one away: then it asks again.
        try:
            answered = clients[-1].recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        except BlockingIOError:
            answered = b""
        if answered:
            clients.append(slow())
        return []

    [refused] = wait_for(refused_while_the_slow_one_draws,
                         what="the slow script never held the interpreter:\n" + server.log())
    assert refused.headers["Retry-After"].isdigit()
    assert "All interpreters for data scripts are in use. Try again in a moment." in refused.text
    german = requests.get(url + "/produceLabel", params={"id": "quick"}, headers={"Accept-Language": "de"},
                          timeout=30)
    assert german.status_code == 503 and "Alle Interpreter für Datenskripte sind belegt" in german.text

    # A label without a script does not wait for the interpreter: it is drawn while the slow
    # one still holds it.
    plain = requests.get(url + "/produceLabel", params={"id": "plain"}, timeout=30)
    assert plain.ok and plain.content.startswith(b"%PDF-")
    assert requests.get(url + "/produceLabel", params={"id": "quick"}, timeout=30).status_code == 503

    for client in clients:
        client.close()
    quick = wait_for(lambda: (lambda answer: answer.ok and answer)(
        requests.get(url + "/produceLabel", params={"id": "quick"}, timeout=30)),
        what="the interpreter was not freed when its client went:\n" + server.log())
    assert quick.content.startswith(b"%PDF-"), server.log()
    assert "ERROR" not in server.log(), server.log()


def test_pictures_have_a_total_deadline_and_beyond_their_fetchers_are_refused(start_server, workdir):
    # The drawing's own deadline lies far beyond the picture's, so that only the picture's can
    # end the fetch in time.
    server = start_server(extra={"pictures": {"timeout": 2, "fetchers": 1}, "drawing": {"timeout": 120}})
    url = server.wait_listening()[0]
    first, second = DrippingPeer(), DrippingPeer()
    store_designs(workdir, {
        "plain": [LABEL, text({"type": "static", "value": "on time"})],
        "dripping": [LABEL, picture(first.address)],
        "other": [LABEL, picture(second.address)],
    })
    try:
        assert requests.get(url + "/produceLabel", params={"id": "plain"}, timeout=30).ok
        start = time.monotonic()
        waiting = Asking("GET", url + "/produceLabel", params={"id": "dripping"})
        assert first.asked.wait(10), server.log()

        refused = requests.get(url + "/produceLabel", params={"id": "other"}, timeout=30)
        assert refused.status_code == 503, (refused.status_code, refused.text[:300])
        assert refused.headers["Retry-After"].isdigit()
        assert "Too many pictures are being fetched for labels right now." in refused.text
        assert requests.get(url + "/produceLabel", params={"id": "plain"}, timeout=30).ok

        # The peer sends a byte a second, for ever: the fetch ends at its total deadline, and
        # the label comes without its picture.
        answer = waiting.result(60)
        assert answer is not None and answer.ok, server.log()
        assert time.monotonic() - start < 60
    finally:
        first.close()
        second.close()


@pytest.mark.parametrize("kind", ["picture", "script"])
def test_try_outs_that_wait_hold_at_most_a_quarter_of_the_label_workers(start_server, kind):
    # Each label worker draws one task at a time, so a wait there holds the whole worker: without a
    # bound across them, four visitors' try-outs would hold all four workers until their deadline.
    server = start_server(extra={"processor": {"count": 4}, "drawing": {"timeout": 20},
                                 "pictures": {"timeout": 20}})
    url = server.wait_listening()[0]
    peer = DrippingPeer()
    slow = [LABEL, picture(peer.address)] if kind == "picture" else looping()
    plain = [LABEL, text({"type": "static", "value": "on time"})]
    try:
        stuck = requests.post(url + "/try", data=json.dumps(slow), timeout=10).json()["url"]
        quick = requests.post(url + "/try", data=json.dumps(plain), timeout=10).json()["url"]
        assert requests.get(url + quick, timeout=30).content.startswith(b"%PDF-"), server.log()
        assert len(worker_pids(server)) == 4, "four label workers need four processors"
        waiting = [Asking("GET", url + stuck) for _ in range(8)]
        wait_for(lambda: sum(a.answer is not None and a.answer.status_code == 503 for a in waiting) >= 6,
                 what="the try-outs beyond a quarter of the workers refused:\n" + server.log())
        holding = [a for a in waiting if a.answer is None]
        assert holding, [a.answer.status_code for a in waiting]

        # Labels go on beside the try-outs that wait: a label is drawn while they still hold their
        # workers (only their picture's end or their script's time limit ends them), and the ten
        # labels are all drawn, none refused.
        for n in range(10):
            answer = requests.get(url + quick, timeout=30)
            assert answer.ok and answer.content.startswith(b"%PDF-"), (answer.status_code, answer.text[:300])
            if n == 0:
                assert all(a.answer is None for a in holding), server.log()

        peer.close()
        answers = [asking.result(30) for asking in waiting]
        refused = [a for a in answers if a is not None and a.status_code == 503]
        assert len(refused) >= 6, [a and a.status_code for a in answers]
        words = ("Too many pictures are being fetched for labels right now." if kind == "picture"
                 else "All interpreters for data scripts are in use. Try again in a moment.")
        assert all(words in a.text and a.headers["Retry-After"].isdigit() for a in refused)
    finally:
        peer.close()
    # The try-out that waited fails its picture or script, which its design is to blame for; a
    # refusal for now is no fault at all.
    assert not [line for line in server.log().splitlines() if "ERROR" in line and "Busy" in line], server.log()


def test_a_data_script_stands_back_behind_the_drawing_of_labels(start_server, site):
    # Scripts that compute to their time limit must not take the processors that labels
    # without scripts are drawn on: their interpreters run at a lower priority.
    server = start_server()
    url = server.wait_listening()[0]
    store_designs(site, {"slow": looping("while True: pass")})
    asking = Asking("GET", url + "/produceLabel", params={"id": "slow"})

    def interpreters():
        found = []
        for name in os.listdir("/proc"):
            try:
                with open(f"/proc/{name}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{name}/cmdline", "rb") as cmdline:
                    python = b"python" in cmdline.read().split(b"\0")[0]
            except (OSError, ValueError):
                continue
            if python and int(fields[1]) == server.proc.pid and float(fields[11]) + float(fields[12]) > 50:
                found.append(int(fields[16]))  # its niceness, once it has computed half a second
        return found

    niceness = wait_for(interpreters, what="a data script computing")
    assert niceness == [5], niceness
    asking.result(30)
