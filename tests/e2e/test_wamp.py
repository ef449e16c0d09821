"""The WAMP push process, its WebSocket push server and the push client tool, driven by an
independent WebSocket client."""
import base64
import hashlib
import hmac
import json
import re
import select
import shutil
import subprocess
import threading
import time

import pytest
import requests
import websocket

import conftest
from conftest import LOGGING

BASE = "http://example.test/push#"
SECRET = "s3cret-for-alice"
AUTHREQ = "http://api.wamp.ws/procedure#authreq"
AUTH = "http://api.wamp.ws/procedure#auth"


class PushProcess:
    """One dravo-push process; its addresses are read from its log."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.addresses = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            for kind, pattern in (("wamp", r"WAMP server listening on (ws://\S+)"),
                                  ("http", r"Listening on (http://\S+)"),
                                  ("push", r"WebSocket push server listening on (wss?://\S+)")):
                if m := re.search(pattern, line):
                    self.addresses[kind] = m.group(1)

    def wait(self, *kinds, timeout=20):
        deadline = time.monotonic() + timeout
        while not all(k in self.addresses for k in kinds) and time.monotonic() < deadline:
            assert self.proc.poll() is None, "push process ended:\n" + "\n".join(self.lines)
            time.sleep(0.02)
        assert all(k in self.addresses for k in kinds), "\n".join(self.lines)

    def relay(self, topic, msg):
        answer = requests.post(self.addresses["http"] + "/WampPublish",
                               data={"topic": topic, "msg": json.dumps(msg)}, timeout=10)
        assert (answer.status_code, answer.text) == (200, "Done")


@pytest.fixture
def push_process(workdir, dravo_bin):
    started = []

    def start(push_server=True, push_endpoint="tcp:0:interface=127.0.0.1"):
        conf = workdir / "conf"
        shutil.move(conf / "standalone.json", conf / "shipped.json")
        (conf / "standalone.json").write_text(json.dumps({
            "extends": "conf/shipped.json", "logging": LOGGING,
            "wamp": {"baseUri": BASE, "authKeys": {"alice": SECRET},
                     "webSocketServer": "tcp:0:interface=127.0.0.1",
                     "httpServer": "tcp:0:interface=127.0.0.1",
                     "pushServer": push_endpoint if push_server else ""}}))
        proc = subprocess.Popen([str(dravo_bin.parent / "dravo-push")], cwd=workdir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        process = PushProcess(proc)
        started.append(process)
        process.wait("wamp", "http", *(["push"] if push_server else []))
        return process

    yield start
    for process in started:
        if process.proc.poll() is None:
            process.proc.kill()
            process.proc.wait()


def receive(ws, timeout=5):
    ws.settimeout(timeout)
    return json.loads(ws.recv())


def output_line_with(proc, text, timeout=10):
    """Whether a line of the process's standard output holds `text` within `timeout` seconds;
    other lines may come first, as log lines of other work do."""
    found = threading.Event()

    def read():
        for raw in iter(proc.stdout.readline, b""):
            if text in raw.decode(errors="replace"):
                found.set()
                return

    threading.Thread(target=read, daemon=True).start()
    return found.wait(timeout)


def settled(ws):
    """Waits until the server has taken what `ws` sent: it reads a ping only after the messages
    that came before it, and answers it with a pong."""
    ws.settimeout(60)
    ws.ping(b"settled")
    opcode, data = ws.recv_data(control_frame=True)
    assert (opcode, data) == (websocket.ABNF.OPCODE_PONG, b"settled")


def nothing_arrives(ws, wait=0.5):
    ws.settimeout(wait)
    with pytest.raises(websocket.WebSocketTimeoutException):
        ws.recv()


class Wamp:
    """A WAMP client session written from the protocol, on the independent client."""

    def __init__(self, url):
        self.ws = websocket.create_connection(url, subprotocols=["wamp"], timeout=5)
        assert self.ws.getsubprotocol() == "wamp"
        welcome = receive(self.ws)
        assert welcome[0] == 0 and welcome[2] == 1
        self.session = welcome[1]
        self.calls = 0

    def send(self, *message):
        self.ws.send(json.dumps(list(message)))

    def call(self, procedure, *args):
        self.calls += 1
        call_id = f"c{self.calls}"
        self.send(2, call_id, procedure, *args)
        answer = receive(self.ws)
        assert answer[1] == call_id
        return answer

    def authenticate(self, key="alice", secret=SECRET):
        kind, _, challenge = self.call(AUTHREQ, key, None)
        assert kind == 3
        signature = base64.b64encode(hmac.new(secret.encode(), challenge.encode(),
                                              hashlib.sha256).digest()).decode()
        return self.call(AUTH, signature)


def test_wamp_sessions_authenticate_subscribe_publish_and_call(push_process):
    process = push_process(push_server=False)
    url = process.addresses["wamp"]
    alice, bob = Wamp(url), Wamp(url)
    assert alice.session != bob.session

    # Before authenticating a session is served nothing but the handshake.
    alice.send(5, BASE + "news")
    assert alice.call(BASE + "registerPrinters", {})[:3] == [4, "c1", "http://api.wamp.ws/error#no-such-procedure"]
    kind, _, permissions = alice.authenticate()
    assert kind == 3 and permissions["pubsub"][0]["uri"] == BASE
    process.relay(BASE + "news", {"n": 0})
    nothing_arrives(alice.ws)

    # A CURIE names the topic through the session's prefix; matching is exact.
    alice.send(1, "p", BASE)
    alice.send(5, "p:news")
    process.relay(BASE + "news-extra", {"n": 1})
    process.relay(BASE + "news", {"n": 2, "text": "Grüße"})
    assert receive(alice.ws) == [8, BASE + "news", {"n": 2, "text": "Grüße"}]

    # PUBLISH with excludeMe, then with an eligible list.
    assert bob.authenticate()[0] == 3
    bob.send(5, BASE + "news")
    alice.send(7, "p:news", "from alice", True)
    assert receive(bob.ws) == [8, BASE + "news", "from alice"]
    nothing_arrives(alice.ws)
    bob.send(7, BASE + "news", "for alice only", [], [alice.session])
    assert receive(alice.ws) == [8, BASE + "news", "for alice only"]
    nothing_arrives(bob.ws)

    # The procedures answer at once, also when the work behind them fails.
    assert alice.call("p:updateStatus", {"id": "no such job", "status": "Printed"})[2] == {}
    assert alice.call(BASE + "registerPrinters", {"p1": {"device": "d"}})[2] == []
    assert alice.call(BASE + "updateStatus")[:3] == [4, "c6", "http://api.wamp.ws/error#invalid-argument"]
    bob.send(6, BASE + "news")
    # A call on bob's own connection is answered after his unsubscribe has been taken.
    assert bob.call(BASE + "registerPrinters", {})[0] == 3
    alice.send(7, BASE + "news", "after unsubscribe")
    assert receive(alice.ws)[2] == "after unsubscribe"
    nothing_arrives(bob.ws)
    assert output_line_with(process.proc, "RegisterPrinters")


def test_wamp_refuses_a_wrong_signature_an_unknown_key_and_anonymous_sessions(push_process):
    process = push_process(push_server=False)
    url = process.addresses["wamp"]
    mallory = Wamp(url)
    assert mallory.authenticate(secret="guessed")[:3] == [4, "c2", "http://api.wamp.ws/error#invalid-signature"]
    # The challenge was used up: the right signature of the old challenge is no way in now.
    assert mallory.call(AUTH, "anything")[2] == "http://api.wamp.ws/error#no-authentication-requested"
    assert mallory.call(AUTHREQ, "bob")[2] == "http://api.wamp.ws/error#no-such-authkey"
    assert mallory.call(AUTHREQ, None)[2] == "http://api.wamp.ws/error#anonymous-auth-forbidden"
    mallory.send(5, BASE + "news")
    mallory.send(7, BASE + "news", "from mallory")
    process.relay(BASE + "news", "relayed")
    nothing_arrives(mallory.ws)

    # Every challenge is fresh.
    first, second = Wamp(url), Wamp(url)
    assert first.call(AUTHREQ, "alice")[2] != second.call(AUTHREQ, "alice")[2]


def test_http_side_serves_folders_with_the_path_test_and_an_empty_root(push_process):
    process = push_process(push_server=False)
    http = process.addresses["http"]
    root = requests.get(http + "/", timeout=5)
    assert (root.status_code, root.text) == (200, "")
    assert requests.post(http + "/", timeout=5).status_code == 200
    assert requests.get(http + "/static/page.html", timeout=5).text.startswith("<!doctype html>")
    assert requests.get(http + "/source/app.js", timeout=5).status_code == 200
    assert requests.get(http + "/static/..%2fconf%2fsecret.txt", timeout=5).status_code == 404
    assert requests.get(http + "/static/%2e%2e/conf/secret.txt", timeout=5).status_code == 404
    bad = requests.post(http + "/WampPublish", data={"topic": "t", "msg": "{not json"}, timeout=5)
    assert bad.status_code == 400 and bad.text.startswith("msg is not JSON") and "Traceback" not in bad.text


def test_websocket_push_server_delivers_broadcasts_to_subscribers(push_process):
    process = push_process()
    url = process.addresses["push"]
    first = websocket.create_connection(url, subprotocols=["DRAVOProtocol"], timeout=5)
    second = websocket.create_connection(url, subprotocols=["DRAVOProtocol"], timeout=5)
    assert first.getsubprotocol().lower() == "dravoprotocol"  # the client folds the case
    first.send(json.dumps({"type": "subscribe", "subscriptions": ["a", "b", "a"]}))
    second.send_binary(json.dumps({"type": "subscribe", "subscriptions": ["a"]}).encode())
    second.send(json.dumps({"type": "nop"}))
    second.send("not json")
    settled(first)
    settled(second)
    process.relay("a", {"text": "Grüße", "list": [1, 2]})
    expected = '{"type": "broadcast", "topic": "a", "data": {"text": "Gr\\u00fc\\u00dfe", "list": [1, 2]}}'
    for ws in (first, second):
        ws.settimeout(5)
        opcode, data = ws.recv_data()
        assert (opcode, data.decode()) == (websocket.ABNF.OPCODE_TEXT, expected)
    nothing_arrives(first, 0.3)

    second.send(json.dumps({"type": "unsubscribe", "subscriptions": ["a", "never"]}))
    first.close()
    settled(second)
    process.relay("a", "gone")
    process.relay("A", "other case")
    nothing_arrives(second)


def test_push_client_prints_broadcasts_and_reports_a_lost_connection(push_process, dravo_bin):
    process = push_process()
    tool = subprocess.Popen([str(dravo_bin.parent / "dravo-pushclient"), process.addresses["push"],
                             "t1", "t2", "t1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # The tool says nothing once subscribed; a sanitizer build takes longer to get there.
        time.sleep(0.5 * conftest.SLOW)
        process.relay("t2", {"op": "x"})
        process.relay("t1", "plain text")
        assert tool.stdout.readline().decode() == 't2 {"op": "x"}\n'
        assert tool.stdout.readline().decode() == "t1 plain text\n"
        process.proc.kill()
        assert tool.wait(timeout=10) == 1
        assert "lost" in tool.stderr.read().decode()
    finally:
        if tool.poll() is None:
            tool.kill()
            tool.wait()

    refused = subprocess.run([str(dravo_bin.parent / "dravo-pushclient"), process.addresses["push"], "t"],
                             capture_output=True, timeout=20)
    assert refused.returncode == 1 and b"Cannot connect" in refused.stderr
    usage = subprocess.run([str(dravo_bin.parent / "dravo-pushclient"), process.addresses["push"]],
                           capture_output=True, timeout=20)
    assert usage.returncode != 0 and b"topic" in usage.stderr.lower() + usage.stdout.lower()


def test_push_client_follows_a_server_over_tls(push_process, dravo_bin, tls_files):
    key, cert = tls_files
    process = push_process(push_endpoint=f"ssl:0:privateKey={key}:certKey={cert}:interface=127.0.0.1")
    url = process.addresses["push"]
    assert url.startswith("wss://127.0.0.1:")
    independent = websocket.create_connection(url, subprotocols=["DRAVOProtocol"], timeout=5,
                                              sslopt={"ca_certs": str(cert)})
    independent.send(json.dumps({"type": "subscribe", "subscriptions": ["secure"]}))
    tool = subprocess.Popen([str(dravo_bin.parent / "dravo-pushclient"), url, "secure"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env={"SSL_CERT_FILE": str(cert)})
    try:
        settled(independent)
        # The tool says nothing once it has subscribed: relay until it prints what it heard.
        deadline = time.monotonic() + 60
        while not select.select([tool.stdout], [], [], 0.2)[0]:
            assert time.monotonic() < deadline, "the push client printed nothing"
            process.relay("secure", {"n": 1})
        assert receive(independent)["data"] == {"n": 1}
        assert tool.stdout.readline().decode() == 'secure {"n": 1}\n'
    finally:
        tool.kill()
        tool.wait()
    # Without the certificate the tool refuses the server.
    untrusted = subprocess.run([str(dravo_bin.parent / "dravo-pushclient"), url, "secure"],
                               capture_output=True, timeout=20, env={"SSL_CERT_FILE": "/nonexistent"})
    assert untrusted.returncode == 1 and b"TLS" in untrusted.stderr
