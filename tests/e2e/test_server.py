"""The server as a user starts it: command line, listeners, files, stop."""
import os
import signal
import socket
import subprocess
import threading
import time

import pytest
import requests

from conftest import add_user, copy_site, signed_in


def curl(*args):
    done = subprocess.run(["curl", "-sS", "--max-time", "10", "-w", "\n%{http_code}", *args],
                          capture_output=True, text=True, check=True)
    body, _, status = done.stdout.rpartition("\n")
    return int(status), body


def raw_request(url, request: bytes):
    host, port = url.split("://")[1].split(":")
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1 ") else None


def test_curl_fetches_a_page_over_http_and_https(start_server, tls_files):
    key, cert = tls_files
    server = start_server(web={"sslServer": f"ssl:0:privateKey={key}:certKey={cert}:interface=127.0.0.1"})
    server.wait_listening(2)
    for url in (server.url("http"), server.url("https")):
        status, body = curl("--cacert", str(cert), url + "/static/page.html")
        assert (status, body) == (200, "<!doctype html><title>DRAVO</title><p>label page</p>\n")
    status, body = curl("--cacert", str(cert), server.url("https") + "/css/main.css")
    assert status == 200 and "margin" in body
    status, body = curl(server.url("http") + "/js/v1.2/app.js")
    assert status == 200 and "ready" in body
    assert server.stop() == 0


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_a_stop_signal_ends_the_server_in_time_with_connections_open(start_server, sig):
    server = start_server()
    url = server.wait_listening()[0]
    host, port = url.split("://")[1].split(":")
    kept = socket.create_connection((host, int(port)))
    kept.sendall(b"GET /static/page.html HTTP/1.1\r\nHost: x\r\n\r\n")
    assert kept.recv(65536).startswith(b"HTTP/1.1 200")
    stalled = socket.create_connection((host, int(port)))
    stalled.sendall(b"POST /static/page.html HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nhalf")
    idle = socket.create_connection((host, int(port)))
    time.sleep(0.2)
    started = time.monotonic()
    server.proc.send_signal(sig)
    assert server.proc.wait(timeout=60) == 0, server.log()
    # Open connections hold no stop: it ends well before `server.stopGrace` (30 s), which a stop
    # that waited for them would reach, and their own time-outs (a minute) after it.
    assert time.monotonic() - started < 15
    for s in (kept, stalled, idle):
        s.close()


def test_a_stop_answers_a_relay_that_waits_for_a_missing_design_at_once(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    add_user(dravo_bin, workdir, "ops@example.com", "a-Pass-1")
    person = signed_in(url, "ops@example.com", "a-Pass-1")
    answers = []
    relay = threading.Thread(target=lambda: answers.append(
        person.get(url + "/relay", params={"design": "not-yet", "data": "d1"}, timeout=30)))
    relay.start()
    time.sleep(1.5)  # the page has looked for the design twice by now
    assert not answers
    started = time.monotonic()
    server.proc.send_signal(signal.SIGTERM)
    assert server.proc.wait(timeout=60) == 0, server.log()
    # The relay would go on looking for 13 s more.
    assert time.monotonic() - started < 10
    relay.join(timeout=60)
    assert answers and answers[0].status_code == 200
    assert "The design is missing" in answers[0].text, (answers[0].headers, server.log())


def test_a_port_in_use_fails_the_start_with_exit_code_1(start_server):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        busy = f"tcp:{holder.getsockname()[1]}:interface=127.0.0.1"
        server = start_server(web={"plainServer": busy})
        assert server.proc.wait(timeout=20) == 1
        assert f"Cannot listen on {busy}" in server.log()


def test_an_empty_secret_refuses_the_start_naming_the_key(start_server, workdir):
    (workdir / "conf" / "secret-keys.json").write_text('["session.secret", "oauth.signingKey"]')
    server = start_server(extra={"session": {"secret": "set"}, "oauth": {"signingKey": ""}})
    assert server.proc.wait(timeout=20) == 1
    assert server.logged('"oauth.signingKey"'), server.log()
    assert not server.urls


@pytest.mark.parametrize("args,code", [
    (["server", "--config", "conf/standalone.json"], 2),
    (["bogus"], 2),
    (["service"], 1),  # a verb for systemd only
    (["--no-such-option"], 2),
    (["--config", "conf/missing.json"], 1),
])
def test_command_line_exit_codes(dravo_bin, workdir, args, code):
    done = subprocess.run([str(dravo_bin), *args], cwd=workdir, capture_output=True, timeout=20)
    assert done.returncode == code, done.stderr


def test_help_shows_the_defaults(dravo_bin, workdir):
    done = subprocess.run([str(dravo_bin), "--help"], cwd=workdir, capture_output=True, text=True, timeout=20)
    assert done.returncode == 0
    assert "QLX DRAVO" in done.stdout and "conf/standalone.json" in done.stdout


def test_every_start_clears_the_trace_file_of_the_last_one(dravo_bin, workdir, tmp_path):
    temp = tmp_path / "temp"
    temp.mkdir()
    trace = temp / "log.txt"
    trace.write_text("ServiceBase.__init__\n")
    keep = temp / "kept.txt"
    keep.write_text("not ours\n")
    done = subprocess.run([str(dravo_bin), "--help"], cwd=workdir, env={**os.environ, "TMPDIR": str(temp)},
                          capture_output=True, timeout=20)
    assert done.returncode == 0
    assert not trace.exists() and keep.exists()
    # A start without a trace file to clear goes on as well.
    again = subprocess.run([str(dravo_bin), "--help"], cwd=workdir, env={**os.environ, "TMPDIR": str(temp)},
                           capture_output=True, timeout=20)
    assert again.returncode == 0


@pytest.mark.parametrize("target", [
    "/static/../conf/secret.txt",
    "/static/%2e%2e/conf/secret.txt",
    "/static/%2E%2E%2Fconf%2Fsecret.txt",
    "/static/..%2fconf/secret.txt",
    "/static/..%5cconf%5csecret.txt",
    "/js/x/%2e%2e/%2e%2e/conf/secret.txt",
    "/css/%2e%2e/%2e%2e/conf/secret.txt",
    "/static/page.html%00.png",
    "/%2e%2e/conf/secret.txt",
])
def test_dot_dot_in_any_encoding_is_not_found(start_server, target):
    server = start_server()
    url = server.wait_listening()[0]
    assert raw_request(url, f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode()) == 404
    # The server goes on.
    assert requests.get(url + "/static/page.html", timeout=10).status_code == 200


def test_bad_requests_get_an_error_and_the_server_goes_on(start_server):
    server = start_server()
    url = server.wait_listening()[0]
    assert raw_request(url, b"NONSENSE\r\n\r\n") == 400
    assert raw_request(url, b"GET /" + b"a" * 7000 + b" HTTP/1.1\r\nHost: x\r\n\r\n") in (404, 414)
    assert requests.post(url + "/submit?x=%FF", timeout=10).status_code == 400
    assert requests.get(url + "/no/such/row", timeout=10).status_code == 404
    assert requests.get(url + "/static/page.html", timeout=10).status_code == 200
    assert server.stop() == 0
