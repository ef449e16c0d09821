#!/usr/bin/env python3
"""The job road through HTTP: a built server in a scratch folder, a client application's token,
and jobs handed to "/submit" whose "Ready" is heard on the owner's push channel.

- one-label jobs one after another: the time from submission to "Ready" on an idle server;
- the same from 8 clients side by side, each submitting its next job once its last is "Ready",
  against one client alone: the ratio of their medians;
- one-label jobs from 8 clients at once, each submitting all of its jobs without waiting: jobs
  a second, from the first submission to the last "Ready", and the time from each submission
  to its "Ready";
- one job of 10,000 reference labels (the design and data of bench_job) from submission to
  "Ready", against the engine alone drawing the same job in a process of its own.

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    http_job_bench.py BUILD_DIR
"""
import json
import pathlib
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import requests

ROOT = pathlib.Path(__file__).resolve().parents[1]
CLIENTS, JOBS_EACH, BIG = 8, 25, 10000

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
    """The owner's push channel; the moment each job was announced "Ready" or "Error"."""

    def __init__(self, url, channel):
        self.done, self.failed = {}, set()
        self.changed = threading.Condition()
        self.answer = requests.get(url + "/sse/" + channel, stream=True, timeout=600)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            for line in self.answer.iter_lines(chunk_size=1, decode_unicode=True):
                if not line or not line.startswith("data:"):
                    continue
                message = json.loads(line[5:])
                if isinstance(message, dict) and message.get("status") in ("Ready", "Error"):
                    with self.changed:
                        self.done[message["id"]] = time.monotonic()
                        if message["status"] == "Error":
                            self.failed.add(message["id"])
                        self.changed.notify_all()
        except (requests.RequestException, ValueError):
            pass

    def wait(self, ids, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: set(ids) <= set(self.done), timeout):
                raise RuntimeError("jobs did not finish in time")
            if self.failed & set(ids):
                raise RuntimeError("a job ended in Error")
        return [self.done[i] for i in ids]


def submit(url, token, data):
    answer = requests.post(url + "/submit", headers={"Authorization": "Bearer " + token}, timeout=600,
                           data={"output": "json", "format": "reference"},
                           files={"data": ("labels.csv", data, "text/csv")})
    rsp = answer.json()
    assert rsp["result"] == "Success", rsp
    return rsp["id"]


def many_small_jobs(url, token, channel):
    sent, lock = {}, threading.Lock()

    def client(n):
        for j in range(JOBS_EACH):
            data = reference_csv(1, n * JOBS_EACH + j)
            start = time.monotonic()
            job = submit(url, token, data)
            with lock:
                sent[job] = start

    threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ids = list(sent)
    ready = channel.wait(ids, 300)
    latencies = sorted(r - sent[i] for i, r in zip(ids, ready))
    rate = len(ids) / (max(ready) - min(sent.values()))
    return rate, statistics.median(latencies), latencies[int(len(latencies) * 0.95) - 1]


def lone_jobs(url, token, channel, count=20):
    """One-label jobs one after another on an idle server: the median from submission to "Ready"."""
    times = []
    for n in range(count):
        start = time.monotonic()
        [ready] = channel.wait([submit(url, token, reference_csv(1, 900000 + n))], 60)
        times.append(ready - start)
    return statistics.median(times)


def side_by_side(url, token, channel, count=20):
    """One-label jobs from 8 clients, each one after another as `lone_jobs` submits them: the
    median from submission to "Ready"."""
    times, lock = [], threading.Lock()

    def client(n):
        for j in range(count):
            start = time.monotonic()
            [ready] = channel.wait([submit(url, token, reference_csv(1, 800000 + n * count + j))], 60)
            with lock:
                times.append(ready - start)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statistics.median(times)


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
            url = server.url
            token = set_up(server)
            channel_name = requests.get(url + "/joblist2service", headers={"Authorization": "Bearer " + token},
                                        timeout=10).json()["token"]
            channel = Channel(url, channel_name)
            time.sleep(0.2)
            channel.wait([submit(url, token, reference_csv(100))], 60)  # warm: workers up, fonts loaded
            lone = lone_jobs(url, token, channel)
            beside = side_by_side(url, token, channel)
            rate, median, p95 = many_small_jobs(url, token, channel)
            data = reference_csv(BIG)
            start = time.monotonic()
            [ready] = channel.wait([submit(url, token, data)], 600)
            http = ready - start
        finally:
            server.stop()
    engine = engine_alone(build)
    rows = [
        {"name": "one-label job alone, submission to Ready, median", "figure": lone * 1e3, "unit": "ms",
         "target": None, "pass": None},
        {"name": f"one-label job beside {CLIENTS - 1} other clients, submission to Ready, median",
         "figure": beside * 1e3, "unit": "ms", "target": None, "pass": None},
        {"name": f"one-label jobs, {CLIENTS} clients side by side : one alone, median to Ready",
         "figure": beside / lone, "unit": "x", "target": "<= 3", "pass": beside / lone <= 3},
        {"name": f"one-label jobs from {CLIENTS} clients over HTTP", "figure": rate, "unit": "jobs/s",
         "target": None, "pass": None},
        {"name": f"one-label job among {CLIENTS} clients, submission to Ready, median", "figure": median * 1e3, "unit": "ms",
         "target": None, "pass": None},
        {"name": f"one-label job among {CLIENTS} clients, submission to Ready, 95th percentile", "figure": p95 * 1e3, "unit": "ms",
         "target": None, "pass": None},
        {"name": "job of 10,000 labels over HTTP, submission to Ready", "figure": http, "unit": "s",
         "target": None, "pass": None},
        {"name": "10,000 labels over HTTP : engine alone", "figure": http / engine, "unit": "x",
         "target": "<= 1.5", "pass": http / engine <= 1.5},
    ]
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
