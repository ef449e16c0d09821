#!/usr/bin/env python3
"""The job road through HTTP: a built server in a scratch folder, a client application's token,
and jobs handed to "/submit" whose "Ready" is heard on the owner's push channel.

Each client is a process of its own that submits on a kept-alive connection and reads the push
channel from a plain socket; the CPU of the busiest client process is reported beside each
series, so that a client that saturates shows instead of passing for the server.

- one-label jobs one after another: the time from submission to "Ready" on an idle server;
- the same from 8 clients side by side, each submitting its next job once its last is "Ready",
  against one client alone: the ratio of their medians and of their 95th percentiles;
- one-label jobs from 8 clients at once, each submitting all of its jobs without waiting: jobs
  a second, from the first submission to the last "Ready", and the time from each submission
  to its "Ready";
- one job of 10,000 reference labels (the design and data of bench_job) from submission to
  "Ready", against the engine alone drawing the same job in a process of its own.

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    http_job_bench.py BUILD_DIR
"""
import http.client
import json
import multiprocessing
import pathlib
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

import requests

ROOT = pathlib.Path(__file__).resolve().parents[1]
CLIENTS, JOBS_EACH, ROUNDS, BIG = 8, 25, 20, 10000
CLIENT_CPU = 0.5  # cores: the most a client process may use for its figures to count

# The reference label of bench_job, with its data.
DESIGN = [
    {"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "100", "label_page_height": "50",
                                "label_resolution": "300", "label_data_format": "csv"}},
    {"type": "box", "position": {"top": 2, "left": 1, "width": 98, "height": 96}, "form": {"stroke": "0.8"}},
    {"type": "field", "position": {"top": 6, "left": 4, "width": 56, "height": 14},
     "form": {"font": "Helvetica-Bold", "data": {"type": "static", "value": "DRAVO Logistics"}}},
    {"type": "field", "position": {"top": 22, "left": 4, "width": 56, "height": 14},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
    {"type": "bar", "position": {"top": 44, "left": 4, "width": 56, "height": 48},
     "form": {"barcodeType": "Code-128", "data": {"type": "dynamic", "xPath": "code"}}},
    {"type": "bar", "position": {"top": 10, "left": 64, "width": 32, "height": 80},
     "form": {"barcodeType": "QR-M", "humanReadable": "NO", "data": {"type": "dynamic", "xPath": "address"}}},
]


def reference_csv(count, first=0):
    lines = ["name,code,address"]
    lines += [f"Pallet {i % 97 + 1} of order {100000 + i},LOT-{i:07},https://ex.org/l/A{i:08}"
              for i in range(first, first + count)]
    return ("\n".join(lines) + "\n").encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """The built dravo in a scratch folder with the shipped configuration and fresh keys."""

    def __init__(self, dravo, folder, extra=None):
        self.dravo, self.folder = dravo, folder
        for name in ("conf", "templates", "locale", "static"):
            shutil.copytree(ROOT / name, folder / name, ignore=shutil.ignore_patterns("local*.json"))
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        config = {"extends": "conf/standalone.json",
                  "web": {"plainServer": f"tcp:{self.port}:interface=127.0.0.1", "sslServer": ""},
                  "datasource": {"url": self.url + "/cacheGet"}, **(extra or {})}
        for path in json.loads((ROOT / "conf" / "secret-keys.json").read_text()):
            *sections, last = path.split(".")
            tree = config
            for name in sections:
                tree = tree.setdefault(name, {})
            tree[last] = secrets.token_urlsafe(24)
        self.config = config
        (folder / "bench.json").write_text(json.dumps(config))
        self.verb("user", "--email", "bench@x", "--pwd", "bench-Pass-1", "--role", "Operator")
        self.proc = subprocess.Popen([str(dravo), "--config", "bench.json", "server"], cwd=folder,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                requests.get(self.url + "/login", timeout=2, allow_redirects=False)
                return
            except requests.ConnectionError:
                time.sleep(0.1)
        raise RuntimeError("the server did not start")

    def verb(self, *args):
        subprocess.run([str(self.dravo), "--config", "bench.json", *args], cwd=self.folder, check=True,
                       capture_output=True, timeout=60)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def code_for(person, url, client, redirect, scope):
    consent = person.get(url + "/authorize", timeout=10, params={
        "response_type": "code", "client_id": client, "state": "s", "redirect_uri": redirect, "scope": scope})
    form_token = consent.text.split('name="formToken" value="')[1].split('"')[0]
    approved = person.post(url + "/authorize", data={"formToken": form_token, "approve": "1"},
                           allow_redirects=False, timeout=10)
    return urllib.parse.parse_qs(urllib.parse.urlsplit(approved.headers["Location"]).query)["code"][0]


def token_for(person, url, client, secret, redirect, scope):
    code = code_for(person, url, client, redirect, scope)
    return requests.post(url + "/auth", timeout=10, data={
        "grant_type": "authorization_code", "code": code, "redirect_uri": redirect, "client_id": client,
        "client_secret": secret}).json()["access_token"]


def set_up(server):
    """Signs in, stores the reference design and returns a "label" token of a new client."""
    url = server.url
    person = requests.Session()
    form = person.get(url + "/login", timeout=10)
    session_id = form.text.split('name="sessionId" value="')[1].split('"')[0]
    person.post(url + "/signon2", data={"sessionId": session_id, "email": "bench@x", "password": "bench-Pass-1"},
                timeout=10)
    assert person.post(url + "/design", params={"id": "reference"}, data=json.dumps(DESIGN), timeout=10).ok
    register = token_for(person, url, "dravo-register", server.config["register"]["clientSecret"],
                         url + "/registerAuthorized", "register")
    app = requests.post(url + "/createApplication", headers={"Authorization": "Bearer " + register}, timeout=10,
                        data={"applicationName": "bench", "scope": "label", "redirectUrl": url + "/"}).json()
    return token_for(person, url, app["client_id"], app["client_secret"], url + "/", "label")


class Channel:
    """The owner's push channel read from a plain socket: the moment each job was announced
    "Ready" or "Error". A client process reads its own; nothing else shares its interpreter."""

    def __init__(self, port, channel):
        self.done, self.failed = {}, set()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
        self.sock.sendall(f"GET /sse/{channel} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        self.raw = b""
        while b"\r\n\r\n" not in self.raw:
            self._receive()
        head, self.raw = self.raw.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 200"):
            raise RuntimeError("the push channel answered " + head.split(b"\r\n")[0].decode())
        self.chunked = b"chunked" in head.lower()
        self.body = b""

    def _receive(self):
        piece = self.sock.recv(65536)
        if not piece:
            raise RuntimeError("the push channel closed")
        self.raw += piece

    def _unchunk(self):
        if not self.chunked:
            self.body, self.raw = self.body + self.raw, b""
            return
        while True:
            line_end = self.raw.find(b"\r\n")
            if line_end < 0:
                return
            size = int(self.raw[:line_end].split(b";")[0], 16)
            if len(self.raw) < line_end + 2 + size + 2:
                return
            self.body += self.raw[line_end + 2:line_end + 2 + size]
            self.raw = self.raw[line_end + 2 + size + 2:]

    def _events(self):
        self._unchunk()
        *lines, self.body = self.body.split(b"\n")
        now = time.monotonic()
        for line in lines:
            if not line.startswith(b"data:"):
                continue
            try:
                message = json.loads(line[5:])
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("status") in ("Ready", "Error"):
                self.done.setdefault(message["id"], now)
                if message["status"] == "Error":
                    self.failed.add(message["id"])

    def wait(self, ids, timeout):
        deadline = time.monotonic() + timeout
        self._events()
        while not set(ids) <= set(self.done):
            if time.monotonic() > deadline:
                raise RuntimeError("jobs did not finish in time")
            self._receive()
            self._events()
        if self.failed & set(ids):
            raise RuntimeError("a job ended in Error")
        return [self.done[i] for i in ids]


class Submitter:
    """Submits one-label jobs on a kept-alive connection of its own."""

    BOUNDARY = "dravo-bench-boundary"

    def __init__(self, port, token):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        self.headers = {"Authorization": "Bearer " + token,
                        "Content-Type": "multipart/form-data; boundary=" + self.BOUNDARY}

    def submit(self, data):
        b = self.BOUNDARY
        body = (f"--{b}\r\nContent-Disposition: form-data; name=\"output\"\r\n\r\njson\r\n"
                f"--{b}\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\nreference\r\n"
                f"--{b}\r\nContent-Disposition: form-data; name=\"data\"; filename=\"labels.csv\"\r\n"
                f"Content-Type: text/csv\r\n\r\n").encode() + data + f"\r\n--{b}--\r\n".encode()
        self.connection.request("POST", "/submit", body=body, headers=self.headers)
        rsp = json.loads(self.connection.getresponse().read())
        assert rsp["result"] == "Success", rsp
        return rsp["id"]


def client_process(port, token, channel_name, first, count, wait_each, start, results):
    """One client: its own channel and connection, `count` one-label jobs from the data row
    `first`, each after the last is "Ready" (`wait_each`) or all at once. Sends back the
    submission and "Ready" times and the process's CPU seconds over its run."""
    channel = Channel(port, channel_name)
    submitter = Submitter(port, token)
    start.wait()
    cpu, wall = time.process_time(), time.monotonic()
    sent = {}
    for n in range(count):
        begin = time.monotonic()
        job = submitter.submit(reference_csv(1, first + n))
        sent[job] = begin
        if wait_each:
            channel.wait([job], 60)
    ids = list(sent)
    ready = channel.wait(ids, 300)
    results.put(([(sent[i], r) for i, r in zip(ids, ready)],
                 time.process_time() - cpu, time.monotonic() - wall))


def run_clients(port, token, channel_name, clients, count, wait_each, first):
    """`clients` client processes side by side: every (submission, Ready) pair, and the CPU of
    the busiest client process as a share of one core."""
    context = multiprocessing.get_context("fork")
    start, results = context.Barrier(clients + 1), context.Queue()
    processes = [context.Process(target=client_process, args=(
        port, token, channel_name, first + n * count, count, wait_each, start, results)) for n in range(clients)]
    for p in processes:
        p.start()
    start.wait(timeout=60)
    pairs, busiest = [], 0.0
    for _ in processes:
        times, cpu, wall = results.get(timeout=600)
        pairs += times
        busiest = max(busiest, cpu / wall)
    for p in processes:
        p.join(timeout=60)
        if p.exitcode != 0:
            raise RuntimeError("a client process failed")
    return pairs, busiest


def latencies(pairs):
    times = sorted(ready - sent for sent, ready in pairs)
    return statistics.median(times), times[max(0, int(len(times) * 0.95) - 1)]


def engine_alone(build):
    """bench_job's single run of 10,000 labels in a fresh process: its seconds."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run([str(build / "bench" / "bench_job"), "--child", str(BIG), out.name], cwd=ROOT, check=True)
        return float(out.read().split()[0])


def main(build):
    build = pathlib.Path(build).resolve()
    with tempfile.TemporaryDirectory(prefix="dravo-bench-") as scratch:
        server = Server(build / "dravo", pathlib.Path(scratch))
        try:
            url, port = server.url, server.port
            token = set_up(server)
            channel_name = requests.get(url + "/joblist2service", headers={"Authorization": "Bearer " + token},
                                        timeout=10).json()["token"]
            channel = Channel(port, channel_name)
            submitter = Submitter(port, token)
            channel.wait([submitter.submit(reference_csv(100))], 60)  # warm: workers up, fonts loaded
            alone, alone_cpu = run_clients(port, token, channel_name, 1, ROUNDS * CLIENTS, True, 900000)
            beside, beside_cpu = run_clients(port, token, channel_name, CLIENTS, ROUNDS, True, 800000)
            burst, burst_cpu = run_clients(port, token, channel_name, CLIENTS, JOBS_EACH, False, 0)
            data = reference_csv(BIG)
            start = time.monotonic()
            [ready] = channel.wait([submitter.submit(data)], 600)
            http = ready - start
        finally:
            server.stop()
    engine = engine_alone(build)
    lone, lone95 = latencies(alone)
    side, side95 = latencies(beside)
    median, p95 = latencies(burst)
    rate = len(burst) / (max(r for _, r in burst) - min(s for s, _ in burst))

    def row(name, figure, unit, target=None, passed=None):
        return {"name": name, "figure": figure, "unit": unit, "target": target, "pass": passed}

    def client(series, cpu):
        # A client that used most of a core would measure itself, not the server.
        return row(f"CPU of the busiest client process, {series}", cpu, "cores", f"<= {CLIENT_CPU}",
                   cpu <= CLIENT_CPU)

    rows = [
        row("one-label job alone, submission to Ready, median", lone * 1e3, "ms"),
        row("one-label job alone, submission to Ready, 95th percentile", lone95 * 1e3, "ms"),
        client("one client alone", alone_cpu),
        row(f"one-label job beside {CLIENTS - 1} other clients, submission to Ready, median", side * 1e3, "ms"),
        row(f"one-label job beside {CLIENTS - 1} other clients, submission to Ready, 95th percentile",
            side95 * 1e3, "ms"),
        client(f"{CLIENTS} clients side by side", beside_cpu),
        row(f"one-label jobs, {CLIENTS} clients side by side : one alone, median to Ready", side / lone, "x",
            "<= 3", side / lone <= 3),
        row(f"one-label jobs, {CLIENTS} clients side by side : one alone, 95th percentile to Ready",
            side95 / lone95, "x"),
        row(f"one-label jobs from {CLIENTS} clients over HTTP", rate, "jobs/s"),
        row(f"one-label job among {CLIENTS} clients, submission to Ready, median", median * 1e3, "ms"),
        row(f"one-label job among {CLIENTS} clients, submission to Ready, 95th percentile", p95 * 1e3, "ms"),
        client(f"{CLIENTS} clients submitting at once", burst_cpu),
        row("job of 10,000 labels over HTTP, submission to Ready", http, "s"),
        row("10,000 labels over HTTP : engine alone", http / engine, "x", "<= 1.5", http / engine <= 1.5),
    ]
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
