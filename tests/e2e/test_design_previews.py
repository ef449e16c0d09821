"""The previews that storing designs queues, tried from outside as a visitor without an account:
twenty designs near the size limit stored as fast as they are taken get their previews in the
background, one at a time, without the server's memory growing with their number."""
import http.client
import json
import threading
import time
from urllib.parse import urlsplit

import pytest
import requests

from conftest import (SOURCE, PeakMemory, anonymous_memory, rows, tree_interpreters, tree_memory_of,
                      wait_for)
from test_body_limits import MIB
from test_bounded_work import AT_THE_LIMIT, fields
from test_script_deadline import BUSY, LABEL, ROOM, TIMEOUT
from test_script_deadline import field as script_field

PDFIUM = {"library": str(SOURCE / "lib" / "libpdfium.so")}
DESIGNS = 20
NEAR_THE_LIMIT = AT_THE_LIMIT  # 3.9 MiB, under the 4 MiB a design may hold
# Twenty scripts of 4.5 s each: 90 s, were the preview not held to a label's deadline.
SLOW = [LABEL] + [script_field(BUSY) for _ in range(20)]


def preview_of(workdir, design):
    found = rows(workdir, "select preview from Design where key_name = ?", design)
    return found[0][0] if found else None


def store(url, code):
    stored = requests.post(url + "/design", data=code, timeout=120)
    assert stored.status_code == 200, stored.text[:300]
    return stored.text


@pytest.mark.parametrize("workers", [0, 4])
def test_designs_stored_at_once_get_their_previews_without_the_memory_growing_with_them(
        start_server, workdir, workers):
    assert 3.8 * MIB < len(NEAR_THE_LIMIT) < 4 * MIB
    server = start_server(extra={"pdfium": PDFIUM,
                                 "processor": {"count": workers, "maxTasks": None}})
    url = server.wait_listening()[0]
    pid = server.proc.pid
    # What the first design stored and drawn makes once (fonts, workers) belongs to the rest.
    first = store(url, fields(10))
    wait_for(lambda: preview_of(workdir, first), timeout=60, what="the first preview")
    rest = anonymous_memory(pid)
    memory = PeakMemory(pid)
    started = time.monotonic()
    stored, lock = [], threading.Lock()

    def visitor(count):
        for _ in range(count):
            design = store(url, NEAR_THE_LIMIT)
            with lock:
                stored.append(design)

    visitors = [threading.Thread(target=visitor, args=(DESIGNS // 4,)) for _ in range(4)]
    for thread in visitors:
        thread.start()
    for thread in visitors:
        thread.join()
    posted = time.monotonic() - started
    assert len(stored) == DESIGNS
    memory.stop()
    storing_peak, memory = memory.main_peak, PeakMemory(pid)
    wait_for(lambda: all(preview_of(workdir, design) for design in stored), timeout=300,
             what="every design's preview")
    drawn = time.monotonic() - started
    # Drawn from the stored design, as a design drawn alone is.
    assert all(preview_of(workdir, design) == preview_of(workdir, stored[0]) for design in stored)
    done = time.monotonic()
    wait_for(lambda: anonymous_memory(pid) < rest + 64 * MIB, what="the memory's return")
    back, peak = time.monotonic() - done, memory.stop()
    print(f"workers {workers}: stored in {posted:.1f} s, previews in {drawn:.1f} s; rest "
          f"{rest / MIB:.0f} MiB, main peak storing {storing_peak / MIB:.0f} MiB, drawing "
          f"{memory.main_peak / MIB:.0f} MiB (RssAnon), tree peak "
          f"{peak / MIB:.0f} MiB, VmHWM {tree_memory_of([pid], 'VmHWM:') / MIB:.0f} MiB, "
          f"{anonymous_memory(pid) / MIB:.0f} MiB after {back:.1f} s")
    # Storing takes what the requests at once take; drawing, what one preview takes.
    assert storing_peak < 512 * MIB
    assert memory.main_peak < rest + 192 * MIB
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


@pytest.mark.parametrize("workers", [0, 4])
def test_a_preview_keeps_the_interpreters_no_longer_than_a_label_drawn_for_a_visitor(
        start_server, workdir, workers):
    server = start_server(extra={"pdfium": PDFIUM, "drawing": {"timeout": TIMEOUT},
                                 "processor": {"count": workers, "maxTasks": None}})
    url = server.wait_listening()[0]
    started = time.monotonic()
    slow = store(url, json.dumps(SLOW))
    quick = store(url, json.dumps([LABEL, script_field("val = 'on time'")]))
    wait_for(lambda: any(f"No preview of design {slow}: " in line and f"drawing took longer than {TIMEOUT} s" in line
                         for line in server.lines), timeout=120, what="the slow preview's end")
    took = time.monotonic() - started
    # Told in words, as "/produceLabel" tells it, not under the type of the fault.
    assert not [line for line in server.lines if "No preview of design" in line and "dravo::" in line], server.log()
    wait_for(lambda: preview_of(workdir, quick), timeout=30, what="the preview after the slow one")
    print(f"the slow preview given up after {took:.1f} s")
    assert took < TIMEOUT + ROOM  # its twenty scripts would run for 22.5 s at least
    assert not preview_of(workdir, slow)
    wait_for(lambda: not tree_interpreters(server.proc.pid), what="the interpreters' end")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def post_design(url, code, source="127.0.0.1", forwarded_for=None):
    """Stores `code` as a new visitor (no cookie) over a connection from the loopback address
    `source`, through a proxy that names `forwarded_for` as its client where one is given."""
    parts = urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30, source_address=(source, 0))
    try:
        conn.request("POST", "/design", body=code.encode(),
                     headers={"X-Forwarded-For": forwarded_for} if forwarded_for else {})
        answer = conn.getresponse()
        text = answer.read().decode()
        assert answer.status == 200, text[:300]
        return text
    finally:
        conn.close()


@pytest.mark.parametrize("case", ["one-visitor", "a-new-visitor-each-time", "a-new-visitor-each-time-behind-a-proxy",
                                  "a-new-visitor-each-time-naming-new-clients-without-a-proxy"])
def test_slow_designs_of_one_visitor_or_one_client_hold_anothers_preview_back_by_one_preview_at_most(
        start_server, workdir, case):
    # Each slow design's preview spins in its scripts until the drawing's deadline of 2 s ends
    # it; six of them are 12 s of previews, drawn one at a time. They come from one visitor, or
    # from a client that drops its cookie every time and so is a new visitor for each; the other
    # person is another visitor, of another address or another client of the proxy. A client
    # that is no proxy names new clients in vain.
    timeout = 2
    proxy = case.endswith("proxy")
    server = start_server(web={"trustedProxies": ["127.0.0.1"] if proxy else []},
                          extra={"pdfium": PDFIUM, "drawing": {"timeout": timeout}})
    url = server.wait_listening()[0]
    ended = lambda: sum("No preview of design" in line and "drawing took longer than" in line
                        for line in server.lines)
    if case == "one-visitor":
        busy, other = requests.Session(), requests.Session()
        slow = [busy.post(url + "/design", data=json.dumps(SLOW), timeout=30).text for _ in range(6)]
        store_other = lambda code: other.post(url + "/design", data=code, timeout=30).text
    else:
        if proxy:
            attacker = lambda n: {"forwarded_for": "127.0.0.5"}
        elif "naming" in case:
            attacker = lambda n: {"forwarded_for": f"10.0.0.{n + 1}"}
        else:
            attacker = lambda n: {}
        other = {"forwarded_for": "127.0.0.6"} if proxy else {"source": "127.0.0.2"}
        slow = [post_design(url, json.dumps(SLOW), **attacker(n)) for n in range(6)]
        store_other = lambda code: post_design(url, code, **other)
    owners = {row[0] for row in rows(workdir, "select owner from Design")}
    assert len(owners) == (1 if case == "one-visitor" else len(slow)), owners
    assert all(owner.startswith("T") for owner in owners), owners  # visitors'
    wait_for(lambda: ended() >= 1, timeout=60, what="the first slow preview's end")
    before = ended()
    quick = store_other(json.dumps([LABEL, script_field("val = 'soon'")]))
    wait_for(lambda: preview_of(workdir, quick), timeout=120, what="the other visitor's preview")
    after = ended()
    print(f"\nslow previews ended while the other visitor waited: {after - before}")
    # The one being drawn when it was stored, and one more should the count have been taken
    # just before a slow one ended; before, all that were left (four or five).
    assert after - before <= 2, (before, after)
    assert after < len(slow), "the other visitor's preview came before the slow ones were done"
    wait_for(lambda: ended() == len(slow), timeout=120, what="the slow previews' end")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_packages_that_a_client_imports_under_new_identities_hold_anothers_preview_back_by_one_preview_at_most(
        start_server, workdir):
    # A visitor's token (from a try-out) imports a package for the token's identity: a client
    # that takes a new token without its cookie every time imports as a new visitor each time.
    timeout = 2
    server = start_server(extra={"pdfium": PDFIUM, "drawing": {"timeout": timeout}})
    url = server.wait_listening()[0]
    ended = lambda: sum("No preview of design" in line and "drawing took longer than" in line
                        for line in server.lines)
    maker = requests.Session()
    design = maker.post(url + "/design", data=json.dumps(SLOW), timeout=30).text
    package = maker.get(url + "/package", params={"id": design}, timeout=30)
    assert package.status_code == 200 and package.content.startswith(b"PK"), package.text[:300]
    for _ in range(5):
        token = requests.post(url + "/try", data=json.dumps([LABEL]), timeout=30).json()["oauth"][0]
        imported = requests.post(url + "/importService", params={"oauth_token": token},
                                 data=package.content, timeout=30)
        assert imported.status_code == 200, imported.text[:300]
    owners = {row[0] for row in rows(workdir, "select owner from Design where status = 'Design'")}
    assert len(owners) == 6 and all(owner.startswith("T") for owner in owners), owners
    wait_for(lambda: ended() >= 1, timeout=60, what="the first slow preview's end")
    before = ended()
    quick = post_design(url, json.dumps([LABEL, script_field("val = 'soon'")]), source="127.0.0.2")
    wait_for(lambda: preview_of(workdir, quick), timeout=120, what="the other visitor's preview")
    after = ended()
    print(f"\nslow previews ended while the other visitor waited: {after - before}")
    assert after - before <= 2, (before, after)
    wait_for(lambda: ended() == 6, timeout=120, what="the slow previews' end")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
