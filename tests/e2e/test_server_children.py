"""The processes the server starts for its work end with it, however it ends: killed while a data
script loops for ever, in the server itself or in its label workers, it leaves none of them
behind."""
import json
import os
import signal
import time

import pytest
import requests
from conftest import wait_for
from test_drawing_limits import Asking, looping


def stat(pid):
    """The start time and state of process `pid`, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, ValueError):
        return None
    return int(fields[19]), fields[0]


def descendants(pid):
    """Every process below `pid`, by id and start time."""
    found, queue = {}, [pid]
    while queue:
        parent = queue.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            for child in children:
                known = stat(child)
                if known and child not in found:
                    found[child] = known[0]
                    queue.append(child)
    return found


def command(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def alive(pid, started):
    """Whether the process that had `pid` and `started` still runs (a zombie has ended)."""
    now = stat(pid)
    return now is not None and now[0] == started and now[1] != "Z"


@pytest.mark.parametrize("workers", [0, 2], ids=["in the server", "in label workers"])
def test_a_killed_server_leaves_no_looping_script_nor_worker_behind(start_server, workers):
    server = start_server(extra={"processor": {"count": workers}, "drawing": {"timeout": 60}})
    url = server.wait_listening()[0]
    stuck = requests.post(url + "/try", data=json.dumps(looping()), timeout=10).json()["url"]
    Asking("GET", url + stuck)

    def interpreters():
        return [p for p in descendants(server.proc.pid) if any(b"python" in w for w in command(p)[:1])]

    deadline = time.monotonic() + 60
    while not interpreters() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert interpreters(), server.log()
    if workers:
        wait_for(lambda: sum(b"--multiprocessing-fork" in command(p) for p in descendants(server.proc.pid)) == workers,
                 what=f"{workers} label workers")
    children = descendants(server.proc.pid)
    if workers:
        assert sum(b"--multiprocessing-fork" in command(p) for p in children) == workers, children
    try:
        os.kill(server.proc.pid, signal.SIGKILL)
        server.proc.wait(timeout=10)
        deadline = time.monotonic() + 2
        while any(alive(p, s) for p, s in children.items()) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = {p: command(p) for p, s in children.items() if alive(p, s)}
        assert not left, left
    finally:
        for pid, started in children.items():
            if alive(pid, started):
                os.kill(pid, signal.SIGKILL)
