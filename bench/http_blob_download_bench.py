#!/usr/bin/env python3
"""Downloads of a 600 MiB blob ("/blob/KEY") from a running server on loopback: the seconds that
one download and four at once take (curl, the body thrown away), against reading the blob whole
from the store, and the peak anonymous memory (RssAnon) of the server's main process above its
rest meanwhile, sampled every 10 ms. A download that found its place in the store anew for every
piece took some 200 times the whole read; one that holds the blob in memory costs its size.
Then MANY downloads of a 64 MiB blob at once from eight loopback addresses: their seconds, the
main process's peak above rest (the pieces of all downloads share a budget of 64 MiB) and its
most open descriptors.

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    http_blob_download_bench.py BUILD_DIR
"""
import hashlib
import json
import os
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from http_job_bench import ROOT, Server

MIB = 1 << 20
SIZE = 600 * MIB
MANY, MANY_SIZE = 300, 64 * MIB


def anonymous(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    return 0


def at_rest(pid):
    """RssAnon once two looks 0.2 s apart agree."""
    last = anonymous(pid)
    while True:
        time.sleep(0.2)
        now = anonymous(pid)
        if abs(now - last) < MIB:
            return now
        last = now


class Peak:
    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, anonymous(pid), True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.peak = max(self.peak, anonymous(self.pid))
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def store_blob(db_file, key="huge", size=SIZE):
    """A blob of `size` bytes under `key`, written a piece at a time as the server does."""
    with sqlite3.connect(db_file, timeout=30) as db:
        db.execute("insert or replace into BlobModel (key_name, mime_type, filename, size) values (?, ?, ?, ?)",
                   (key, "application/pdf", key + ".pdf", size))
        db.execute("insert or replace into BLOB (ID, CONTENT) values (?, zeroblob(?))", (key, size))
        rowid = db.execute("select rowid from BLOB where ID=?", (key,)).fetchone()[0]
        with db.blobopen("BLOB", "CONTENT", rowid) as blob:
            block = hashlib.sha512(b"bench").digest() * (MIB // 64)
            for _ in range(size // MIB):
                blob.write(block)


def read_whole(db_file):
    """The seconds to read the blob from the store on one handle, a MiB at a time."""
    began = time.monotonic()
    with sqlite3.connect(db_file, timeout=30) as db:
        rowid = db.execute("select rowid from BLOB where ID='huge'").fetchone()[0]
        with db.blobopen("BLOB", "CONTENT", rowid, readonly=True) as blob:
            while blob.read(MIB):
                pass
    return time.monotonic() - began


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def downloads(url, pid, count, size=SIZE):
    """(seconds until all `count` downloads at once ended, peak RssAnon above rest in MiB, most
    open descriptors). Each comes from one of eight loopback addresses in turn."""
    rest = at_rest(pid)
    peak = Peak(pid)
    most = descriptors(pid)
    began = time.monotonic()
    clients = [subprocess.Popen(["curl", "-sS", "--interface", f"127.0.0.{2 + i % 8}", "-o", "/dev/null",
                                 "-w", "%{size_download}", url], stdout=subprocess.PIPE, text=True)
               for i in range(count)]
    while any(client.poll() is None for client in clients) and time.monotonic() - began < 900:
        most = max(most, descriptors(pid))
        time.sleep(0.1)
    sizes = [int(client.communicate(timeout=600)[0]) for client in clients]
    seconds = time.monotonic() - began
    grown = (peak.stop() - rest) / MIB
    assert sizes == [size] * count, sizes
    return seconds, grown, most


def main(build):
    build = pathlib.Path(build).resolve()
    with tempfile.TemporaryDirectory(prefix="dravo-bench-") as scratch:
        server = Server(build / "dravo", pathlib.Path(scratch))
        try:
            db_file = pathlib.Path(scratch) / "data" / "db" / "dravo.db"
            store_blob(db_file)
            store_blob(db_file, "many", MANY_SIZE)
            whole = min(read_whole(db_file) for _ in range(3))
            url, pid = server.url + "/blob/huge", server.proc.pid
            downloads(url, pid, 1)  # the threads and caches of a first answer
            one, one_peak, _ = downloads(url, pid, 1)
            four, four_peak, _ = downloads(url, pid, 4)
            many, many_peak, many_fds = downloads(server.url + "/blob/many", pid, MANY, MANY_SIZE)
        finally:
            server.stop()
    name = f"/blob/KEY of {SIZE // MIB} MiB"
    rows = [
        {"name": f"{name}: the blob read whole from the store", "figure": round(whole, 2), "unit": "s",
         "target": None, "pass": None},
        {"name": f"{name}: one download", "figure": round(one, 2), "unit": "s",
         "target": f"<= {10 * whole:.1f}", "pass": one <= 10 * whole},
        {"name": f"{name}: one download, main process above rest", "figure": round(one_peak), "unit": "MiB",
         "target": "< 32", "pass": one_peak < 32},
        {"name": f"{name}: four downloads at once", "figure": round(four, 2), "unit": "s",
         "target": None, "pass": None},
        {"name": f"{name}: four downloads at once, main process above rest", "figure": round(four_peak),
         "unit": "MiB", "target": "< 64", "pass": four_peak < 64},
        {"name": f"{MANY} downloads of {MANY_SIZE // MIB} MiB at once", "figure": round(many, 1), "unit": "s",
         "target": None, "pass": None},
        {"name": f"{MANY} downloads of {MANY_SIZE // MIB} MiB at once, main process above rest",
         "figure": round(many_peak), "unit": "MiB", "target": "< 160", "pass": many_peak < 160},
        {"name": f"{MANY} downloads of {MANY_SIZE // MIB} MiB at once, most open descriptors",
         "figure": many_fds, "unit": "", "target": None, "pass": None},
    ]
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
