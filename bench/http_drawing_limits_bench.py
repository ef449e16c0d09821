#!/usr/bin/env python3
"""Drawings that ask for unbounded work end within their limits: a try-out of 100000 x 100000
labels a page ("/try", then "/show/KEY"), drawn in a label worker and, on a second server, in
the server's own process. For each: the seconds to the answer, its
status, and the peak resident memory of the server's whole process tree meanwhile, sampled
every 10 ms; then whether the memory went back and the worker was replaced.

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    http_drawing_limits_bench.py BUILD_DIR
"""
import json
import os
import pathlib
import sys
import tempfile
import threading
import time

import requests

from http_job_bench import ROOT, Server
from http_label_bench import store_design

HUGE = [{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200", "label_page_height": "80",
                                    "label_count_x": "100000", "label_count_y": "100000"}},
        {"type": "field", "position": {"top": 10, "left": 5, "width": 90, "height": 40},
         "form": {"font": "Helvetica", "data": {"type": "static", "value": "one of many"}}}]
PLAIN = [{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
                                     "label_page_height": "80"}}, HUGE[1]]
TIMEOUT, MEMORY_MIB = 30, 1024


def tree(root):
    """The process ids of `root` and all its descendants."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as stat:
                    children.setdefault(int(stat.read().rsplit(")", 1)[1].split()[1]), []).append(int(name))
            except (OSError, ValueError):
                pass
    found, pending = [], [root]
    while pending:
        pid = pending.pop()
        found.append(pid)
        pending += children.get(pid, [])
    return found


def tree_rss(root):
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/statm") as statm:
                total += int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, ValueError, IndexError):
            pass
    return total


def workers(root):
    pids = set()
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if b"--multiprocessing-fork" in cmdline.read():
                    pids.add(pid)
        except OSError:
            pass
    return pids


def measured(root, ask):
    """Runs `ask` while sampling the tree's memory: (seconds, status, peak MiB)."""
    peak, done = [0], threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_rss(root))
            time.sleep(0.01)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    start = time.monotonic()
    try:
        status = ask().status_code
    finally:
        done.set()
        sampler.join()
    return time.monotonic() - start, status, peak[0] / 2**20


def attack(build, scratch, workers_count):
    """The try-out on a server with `workers_count` label workers (0: none): the answer's
    (seconds, status, peak MiB), whether the worker was replaced, and the tree's memory at rest
    before and after."""
    server = Server(build / "dravo", scratch,
                    extra={"pdfium": {"library": str(ROOT / "lib" / "libpdfium.so")},
                           "processor": {"count": workers_count},
                           "drawing": {"timeout": TIMEOUT, "maxMemory": MEMORY_MIB}})
    try:
        url, root = server.url, server.proc.pid
        store_design(url, {})
        key = requests.post(url + "/try", data=json.dumps(HUGE), timeout=10).json()["url"]
        plain = requests.post(url + "/try", data=json.dumps(PLAIN), timeout=10).json()["url"]
        assert requests.get(url + plain, timeout=60).ok  # the worker has started
        before, rest = workers(root), tree_rss(root) / 2**20
        show = measured(root, lambda: requests.get(url + key, timeout=120))
        replaced = bool(workers(root)) and workers(root).isdisjoint(before)
        assert requests.get(url + plain, timeout=60).ok
        time.sleep(1)
        return show, replaced, rest, tree_rss(root) / 2**20
    finally:
        server.stop()


def main(build):
    build = pathlib.Path(build).resolve()
    rows = []
    for where, count in (("in a label worker", 1), ("in the server's process", 0)):
        with tempfile.TemporaryDirectory(prefix="dravo-bench-") as scratch:
            (seconds, status, peak), replaced, rest, after = attack(build, pathlib.Path(scratch), count)
        name = f"/show of a try-out of 100000 x 100000 labels a page, {where}"
        rows += [
            {"name": f"{name}: answer", "figure": seconds, "unit": "s", "target": f"<= {TIMEOUT + 3}",
             "pass": seconds <= TIMEOUT + 3},
            {"name": f"{name}: status", "figure": status, "unit": "", "target": "422", "pass": status == 422},
            {"name": f"{name}: peak of the process tree", "figure": peak, "unit": "MiB", "target": "< 1024",
             "pass": peak < 1024},
            {"name": f"{name}: process tree at rest before", "figure": rest, "unit": "MiB", "target": None,
             "pass": None},
            {"name": f"{name}: process tree at rest after", "figure": after, "unit": "MiB",
             "target": f"<= {rest + 128:.0f}", "pass": after <= rest + 128},
        ]
        if count:
            rows.append({"name": f"{name}: worker replaced", "figure": int(replaced), "unit": "", "target": "1",
                         "pass": replaced})
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
