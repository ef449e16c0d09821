"""What many requests share, tried from outside as a visitor would: the memory of bodies, the
disk of spool files, the connections of one address and the pixels of renders. Memory is the
server's process tree's peak, sampled from /proc; the figures are printed."""
import json
import os
import pathlib
import resource
import select
import socket
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from conftest import PeakMemory, anonymous_memory, copy_site, rows, store_designs, tree_rss, wait_for
from test_rasterizer import PDFIUM, pdf_of

MIB = 1 << 20


def spool_files(pid):
    """The server's open spool files (their names are gone), as (count, bytes)."""
    count = size = 0
    for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
            if "/spool-" in target and target.endswith(" (deleted)"):
                count, size = count + 1, size + fd.stat().st_size
        except OSError:
            pass
    return count, size


def status_of(answer):
    return int(answer[9:12]) if answer.startswith(b"HTTP/1.1 ") else None


def head(path, length, extra="", kind="application/x-www-form-urlencoded"):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {kind}\r\n"
            f"{extra}Content-Length: {length}\r\n\r\n").encode()


def test_a_thousand_unfinished_bodies_from_many_addresses_stay_within_the_memory_budget(start_server):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    server = start_server()
    url = server.wait_listening()[0]
    port = int(url.rsplit(":", 1)[1])
    assert requests.get(f"{url}/robots.txt", timeout=10).status_code == 200
    idle = tree_rss(server.proc.pid)
    peak = PeakMemory(server.proc.pid)

    # 4 MiB announced, 3.9 MiB sent, the rest never: 125 connections from each of 8 addresses,
    # fewer than the limit of one address.
    body = b"id=" + b"x" * (int(3.9 * MIB) - 3)
    conns, refused = [], {}
    started = time.monotonic()
    for i in range(1000):
        conn = socket.socket()
        conn.bind((f"127.0.0.{2 + i % 8}", 0))
        conn.settimeout(20)
        conn.connect(("127.0.0.1", port))
        try:
            conn.sendall(head("/produceLabel", 4 * MIB) + body)
        except OSError:
            pass  # refused and closed while sending
        conns.append(conn)
    sent = time.monotonic() - started
    time.sleep(1)
    for conn in conns:
        conn.setblocking(False)
        try:
            answer = conn.recv(4096)
        except BlockingIOError:
            continue
        except OSError:
            answer = b""
        refused[status_of(answer)] = refused.get(status_of(answer), 0) + 1
        if status_of(answer) == 503:
            # Refused for the bodies' budget, or closed for room where the bound of connections
            # is reached first (a lower descriptor limit): in words either way.
            assert b"Retry-After: " in answer and (b"too much data" in answer or
                                                   b"closed to make room for another address" in answer), answer
    held = spool_files(server.proc.pid)
    top = peak.stop()
    waiting = 1000 - sum(refused.values())
    print(f"\n1,000 connections x 3.9 MiB to /produceLabel from 8 addresses, sent in {sent:.1f} s: "
          f"peak {top / MIB:.0f} MiB (idle {idle / MIB:.0f} MiB); {waiting} waiting for the rest of "
          f"their body ({held[0]} spool files, {held[1] / MIB:.0f} MiB), refused {refused}")
    assert top < 512 * MIB, f"the server's tree reached {top / MIB:.0f} MiB"
    # None: a refused connection reset before its answer could be read, the body still coming.
    assert refused.get(503, 0) > 0 and set(refused) <= {503, None}, refused
    for conn in conns:
        conn.close()
    # Nothing is left once the clients go, and the server goes on.
    deadline = time.monotonic() + 60
    while spool_files(server.proc.pid)[0] and time.monotonic() < deadline:
        time.sleep(0.1)
    assert spool_files(server.proc.pid) == (0, 0)
    assert requests.get(f"{url}/robots.txt", timeout=10).status_code == 200


def test_internal_routes_refuse_a_body_without_the_run_id_before_reading_it(start_server, workdir):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    port = int(url.rsplit(":", 1)[1])
    answers = []
    started = time.monotonic()
    conns = []
    # 900 MiB announced three times (about what a file route takes at most), not a byte of them
    # sent; the job producer's data limit; and a package for the import service without a
    # token, which only a form's body could carry.
    for path, size in (("/processImport", 900 * MIB), ("/processImport?runId=guess", 900 * MIB),
                       ("/processImport", 900 * MIB), ("/produce", 200 * MIB), ("/importService", 900 * MIB)):
        conn = socket.create_connection(("127.0.0.1", port), timeout=60)
        kind = "application/zip" if path == "/importService" else "application/x-www-form-urlencoded"
        conn.sendall(head(path, size, "Accept-Language: de\r\n", kind))
        conns.append(conn)
    for conn in conns:
        answer = b""
        while True:  # the answer, then the server closes
            data = conn.recv(4096)
            if not data:
                break
            answer += data
        answers.append(answer)
        conn.close()
    took = time.monotonic() - started
    print(f"\nthree 900 MiB bodies to /processImport and 200 MiB to /produce without the run id: answered in {took:.2f} s, "
          f"spool files {spool_files(server.proc.pid)}")
    assert [status_of(a) for a in answers] == [403] * 5, answers
    assert all("nimmt keine Daten von außen an".encode() in a for a in answers[:4]), answers
    assert "braucht ein Zugriffstoken".encode() in answers[4], answers[4]
    # A server that read the bodies first would have waited for them until the connections'
    # time-out (a minute).
    assert took < 30 and spool_files(server.proc.pid) == (0, 0)
    # Without a body nothing changes: the empty answer that tells an outsider nothing.
    assert requests.post(f"{url}/processImport", timeout=10).status_code == 200


def test_a_trickling_body_is_cut_off_and_too_many_connections_are_refused_in_words(start_server):
    server = start_server(web={"minBodyRateWindow": 1, "maxConnectionsPerAddress": 4})
    url = server.wait_listening()[0]
    port = int(url.rsplit(":", 1)[1])

    conn = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn.sendall(head("/produceLabel", 6 * MIB) + b"id=" + b"x" * (5 * MIB))
    deadline = time.monotonic() + 60
    while spool_files(server.proc.pid)[0] != 1 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert spool_files(server.proc.pid)[0] == 1
    started, answer = time.monotonic(), b""
    conn.settimeout(0.5)
    while time.monotonic() - started < 60 and b"\r\n\r\n" not in answer:
        try:
            conn.sendall(b"x")  # a byte every half second
            answer += conn.recv(4096)
        except socket.timeout:
            pass
        except OSError:
            break
    took = time.monotonic() - started
    # The words may follow the head in a segment of their own; the server closes after them.
    conn.settimeout(5)
    try:
        while more := conn.recv(4096):
            answer += more
    except OSError:
        pass
    print(f"\na body trickling at 2 bytes a second after 5 MiB: cut off after {took:.1f} s; "
          f"spool files afterwards {spool_files(server.proc.pid)}")
    assert status_of(answer) == 408, answer
    assert b"too slowly (less than 1 KiB a second)" in answer
    # Cut off within a window or two of a second, with room for a loaded machine; the request's
    # own time-out would take a minute.
    assert took < 10
    conn.close()
    assert spool_files(server.proc.pid) == (0, 0)

    held = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(4)]
    time.sleep(0.2)
    extra = socket.create_connection(("127.0.0.1", port), timeout=5)
    extra.sendall(b"GET /robots.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    answer = b""
    while data := extra.recv(4096):  # the answer, then the server closes
        answer += data
    assert status_of(answer) == 503 and b"Too many connections are open from your address (at most 4)" in answer
    for conn in held + [extra]:
        conn.close()
    # Once the server has seen them go, the address may connect again.
    wait_for(lambda: requests.get(f"{url}/robots.txt", timeout=10).status_code == 200,
             what="an answer once the held connections closed")


def test_a_post_over_its_limit_names_the_limit_in_the_callers_language_and_form(start_server, workdir):
    copy_site(workdir, scripts=False)
    url = start_server().wait_listening()[0]
    record = {"msg": "x" * (70 << 10)}
    cases = [({"Accept-Language": "de"}, "text/plain", "höchstens 64 KiB"),
             ({"Accept-Language": "en"}, "text/plain", "(at most 64 KiB). Send less at a time"),
             ({"Accept": "application/json"}, "application/json", "(at most 64 KiB)")]
    for headers, kind, words in cases:
        answer = requests.post(f"{url}/log", data=record, headers=headers, timeout=10)
        assert answer.status_code == 413 and answer.headers["Content-Type"].startswith(kind), headers
        text = answer.json()["error"] if kind == "application/json" else answer.text
        assert words in text, (headers, text)


def test_large_renders_share_the_pixel_budget(start_server, workdir):
    server = start_server(extra=PDFIUM)
    url = server.wait_listening()[0]
    square = pdf_of((500, 500, "0 g 100 100 300 300 re f"))
    form = {"page": 1, "maxWidth": 16384, "maxHeight": 16384, "aalevel": 1, "mode": ""}

    def render(_):
        started = time.monotonic()
        answer = requests.post(f"{url}/convert", data=form, files={"pdf": ("a.pdf", square)}, timeout=120)
        return answer, time.monotonic() - started

    idle = tree_rss(server.proc.pid)
    peak = PeakMemory(server.proc.pid)
    with ThreadPoolExecutor(4) as clients:
        results = list(clients.map(render, range(4)))
    top = peak.stop()
    statuses = [answer.status_code for answer, _ in results]
    print(f"\n4 renders of 16384 x 16384 at once: {statuses} in "
          f"{', '.join(f'{took:.1f}' for _, took in results)} s; peak {top / MIB:.0f} MiB "
          f"(idle {idle / MIB:.0f} MiB)")
    assert 200 in statuses and set(statuses) <= {200, 503}, statuses
    for answer, _ in results:
        if answer.status_code == 503:
            assert answer.headers["Retry-After"] == "10" and "drawing other large pictures" in answer.text
    # One render's worth at a time: a raster of 2^28 pixels, not four.
    assert top - idle < 2048 * MIB, f"the renders took {(top - idle) / MIB:.0f} MiB"

    # A render larger than the whole budget is refused with the reason.
    server.stop()
    url = start_server(extra={**PDFIUM, "converter": {"renderPixels": 1000000}}).wait_listening()[0]
    answer = requests.post(f"{url}/convert", data=dict(form, maxWidth=2000, maxHeight=2000),
                           files={"pdf": ("a.pdf", square)}, timeout=60)
    assert answer.status_code == 422, answer.text
    assert "4000000 pixels, more than all renders of this server may take together (1000000)" in answer.text
    small = requests.post(f"{url}/convert", data=dict(form, maxWidth=900, maxHeight=900),
                          files={"pdf": ("a.pdf", square)}, timeout=60)
    assert small.status_code == 200 and small.headers["Content-Type"] == "image/png"


def test_pages_for_signed_in_users_send_a_body_without_a_session_to_sign_in_before_reading_it(start_server):
    server = start_server()
    url = server.wait_listening()[0]
    port = int(url.rsplit(":", 1)[1])
    for path, size in (("/import?id=p", 900 * MIB), ("/splitMail", 200 * MIB), ("/createDesign", 200 * MIB)):
        with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
            conn.sendall(head(path, size))
            answer = b""
            while data := conn.recv(4096):
                answer += data
        assert status_of(answer) == 302, (path, answer)
        assert b"/login?msg=&continue=" in answer, (path, answer)
    assert spool_files(server.proc.pid) == (0, 0)
    # Without a body the answer is the same as ever.
    plain = requests.post(f"{url}/import?id=p", allow_redirects=False, timeout=10)
    assert plain.status_code == 302 and "/login?msg=&continue=" in plain.headers["Location"]


def read_answer(conn):
    """What the server sends on `conn` until it closes it."""
    answer = b""
    try:
        while data := conn.recv(4096):
            answer += data
    except OSError:
        pass
    return answer


def ask(port, path, source="127.0.0.1", headers=""):
    """The status and body of GET `path` sent from `source` on a connection of its own."""
    with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as conn:
        conn.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{headers}Connection: close\r\n\r\n".encode())
        answer = read_answer(conn)
    return status_of(answer), answer


def half_sent(port, count, source="127.0.0.1"):
    """`count` connections from `source` that send a request line and no more."""
    held = []
    for _ in range(count):
        conn = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
        conn.sendall(b"GET / HTTP/1.1\r\n")
        held.append(conn)
    return held


def submit_names(url, port, token, source="127.0.0.3"):
    """The id of a job of two names submitted from `source` with a visitor's `token`."""
    submission = requests.Request(
        "POST", url + "/submit", headers={"Authorization": "Bearer " + token},
        data={"output": "json", "format": "names", "title": "Names"},
        files={"data": ("names.csv", "name\nAnn\nBob\n", "text/csv")}).prepare()
    with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as conn:
        head = "".join(f"{k}: {v}\r\n" for k, v in submission.headers.items())
        conn.sendall(f"POST /submit HTTP/1.1\r\nHost: 127.0.0.1\r\n{head}Connection: close\r\n\r\n".encode()
                     + submission.body)
        answer = read_answer(conn)
    assert status_of(answer) == 200, answer
    return json.loads(answer.split(b"\r\n\r\n", 1)[1])["id"]


def job_end(workdir, job, timeout=60):
    """The status that `job` ends with: "Ready" or "Error"."""
    status = lambda: dict(rows(workdir, "select id, status from JobQueue")).get(job)
    wait_for(lambda: status() in ("Ready", "Error"), timeout=timeout, what="the job's end")
    return status()


def names_site(start_server, workdir, workers=1, web=None):
    """A server with `workers` label workers and the "names" design, its port and a visitor's
    token."""
    from test_label_worker import DESIGN, pooled_site

    settings, _ = pooled_site(start_server, workdir)
    settings["extra"]["processor"]["count"] = workers
    settings["web"].update(web or {})
    settings["extra"].update(PDFIUM)
    server = start_server(**settings)
    url = server.wait_listening()[0]
    port = int(url.rsplit(":", 1)[1])
    store_designs(workdir, {"names": json.loads(DESIGN)})
    token = requests.post(url + "/try", data=DESIGN, timeout=10).json()["oauth"][0]
    return server, url, port, token


def test_a_job_is_drawn_by_the_label_workers_while_a_visitor_holds_every_connection_of_their_address(
        start_server, workdir):
    server, url, port, token = names_site(start_server, workdir)
    held = half_sent(port, 256)
    # The visitor's own address has no connection left ...
    assert ask(port, "/robots.txt")[0] == 503
    # ... while a job from another address is drawn by the worker, which reads the job's data
    # from the server over loopback, like the visitor.
    assert job_end(workdir, submit_names(url, port, token)) == "Ready", server.log()
    # A guessed run id counts as a visitor's.
    assert ask(port, "/cacheGet?id=x&runId=guess")[0] == 503
    for conn in held:
        conn.close()
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_job_reads_its_designs_large_data_file_while_answers_for_visitors_have_no_room(start_server, workdir):
    # A worker's read of a data file over 1 MiB was refused like a visitor's GET whose answer
    # found no room (here none at all, as when unread answers fill it): the job asked again for
    # a minute and ended "Error".
    from test_label_worker import DESIGN
    from test_spreadsheets import Store

    server, url, port, token = names_site(start_server, workdir, web={"answerMemoryBytes": 0, "answerSpoolBytes": 0})
    fields = ",".join(["x" * 800_000] * 4)
    Store(workdir).design("orders", "nobody", f"name,a,b,c,d\nAnn,{fields}\nBob,,,,\n".encode(), extension=".csv")
    design = json.loads(DESIGN)
    design[0]["form"]["label_data"] = "orders"
    Store(workdir).design("names", "nobody", status="Design", code=json.dumps(design), extension="")
    # A job without data of its own reads the file that its design names.
    answer = requests.post(url + "/submit", headers={"Authorization": "Bearer " + token},
                           data={"output": "json", "format": "names", "title": "Names"}, timeout=30)
    assert answer.status_code == 200, answer.text
    assert job_end(workdir, answer.json()["id"], timeout=30) == "Ready", server.log()
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_job_is_drawn_while_a_visitor_holds_every_connection_and_every_waiting_one_and_reopens_them(
        start_server, workdir):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    try:
        server, url, port, token = names_site(start_server, workdir)
        stop = threading.Event()
        answers = []

        def hold_and_reopen():
            """The budget of 256, the 256 that may wait beyond it and some more, all half-sent,
            each reopened once the server closes it."""
            open_ = half_sent(port, 560)
            while not stop.is_set():
                ready, _, _ = select.select(open_, [], [], 0.2)
                for conn in ready:
                    answers.append(read_answer(conn))
                    conn.close()
                    open_.remove(conn)
                open_ += half_sent(port, 560 - len(open_))
            for conn in open_:
                conn.close()

        visitor = threading.Thread(target=hold_and_reopen)
        visitor.start()
        try:
            wait_for(lambda: answers or None, timeout=60, what="a connection of the visitor refused")
            assert job_end(workdir, submit_names(url, port, token), timeout=120) == "Ready", server.log()
        finally:
            stop.set()
            visitor.join()
        # Those that had to go were told why.
        assert any(status_of(a) == 503 and b"Too many connections" in a for a in answers), answers[:3]
        assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_connections_of_several_addresses_within_their_budgets_leave_descriptors_for_everybody_else(
        start_server, workdir):
    # A service manager commonly starts a server with a soft limit of 1,024 open descriptors
    # and a far higher hard one; five addresses holding their 256 connections each pass it.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    assert hard >= 2048, f"the hard limit of open files ({hard}) leaves no room for the test"
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
    try:
        server, url, port, token = names_site(start_server, workdir)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    try:
        held = [conn for n in range(5) for conn in half_sent(port, 256, source=f"127.0.3.{n + 1}")]
        assert ask(port, "/robots.txt", "127.0.0.9")[0] == 200
        assert job_end(workdir, submit_names(url, port, token)) == "Ready", server.log()
        for conn in held:
            conn.close()
        assert not any("Too many open files" in line for line in server.lines), server.log()
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def test_connections_of_many_addresses_stop_below_the_descriptor_limit_and_leave_room_for_everybody_else(
        start_server, workdir):
    # The bound that a hard limit of 2,048 descriptors gives: 512 are kept for the server's own
    # work and, since a connection holds two while its request runs, (2,048 - 512) / 2 are left.
    server, url, port, token = names_site(start_server, workdir, workers=4,
                                          web={"maxConnections": 768})
    pid = server.proc.pid
    # Forty addresses, each well within its budget, open 1,200 half-sent connections together.
    held = [conn for n in range(40) for conn in half_sent(port, 30, source=f"127.0.5.{n + 1}")]
    peak = open_descriptors(pid)
    assert peak < 2048 - 512, peak

    # Another address is answered at once, and a job is drawn by four label workers that read
    # its data over loopback.
    started = time.monotonic()
    assert ask(port, "/robots.txt", "127.0.0.9")[0] == 200
    answered = time.monotonic() - started
    started = time.monotonic()
    jobs = [submit_names(url, port, token, source=f"127.0.6.{n + 1}") for n in range(4)]
    assert [job_end(workdir, job) for job in jobs] == ["Ready"] * 4, server.log()
    drawn = time.monotonic() - started
    peak = max(peak, open_descriptors(pid))
    print(f"\nat the bound: another address answered in {answered:.2f} s, four jobs Ready in "
          f"{drawn:.1f} s; {peak} descriptors open at most")
    assert answered < 5, answered
    for conn in held:
        conn.close()
    wait_for(lambda: server.logged("below their bound again"), timeout=60, what="the bound's end")
    said = [line for line in server.lines if "at their bound" in line]
    assert len(said) == 1 and said[0].startswith("WARNING"), said
    assert not any("Too many open files" in line or line.startswith(("ERROR", "CRITICAL"))
                   for line in server.lines), server.log()


# A listener on both families sees an IPv4 client mapped into IPv6 (::ffff:127.0.0.1).
@pytest.mark.parametrize("listener", ["tcp:0:interface=127.0.0.1", "tcp:0:interface=\\:\\:"])
def test_behind_a_trusted_proxy_each_forwarded_client_has_its_own_connections(start_server, listener):
    server = start_server(web={"maxConnectionsPerAddress": 4, "trustedProxies": ["127.0.0.1"],
                               "plainServer": listener})
    port = int(server.wait_listening()[0].rsplit(":", 1)[1])
    forwarded = lambda client: f"X-Forwarded-For: {client}\r\n"
    # Four kept-alive connections through the proxy for one client, idle after their answer.
    held = []
    for _ in range(4):
        conn = socket.create_connection(("127.0.0.1", port), timeout=30)
        conn.sendall(f"GET /robots.txt HTTP/1.1\r\nHost: x\r\n{forwarded('10.0.0.1')}\r\n".encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += conn.recv(4096)
        assert status_of(answer) == 200
        held.append(conn)
    cases = [  # (sent from, X-Forwarded-For, status)
        ("127.0.0.1", "10.0.0.1", 503),             # that client holds all it may
        ("127.0.0.1", "10.0.0.2", 200),             # another client behind the same proxy
        ("127.0.0.1", "10.0.0.1, 10.0.0.2", 200),   # the proxy's own entry is the last one
        ("127.0.0.1", "10.0.0.2, 127.0.0.1", 200),  # the proxy's own address is skipped
        ("127.0.0.2", "10.0.0.1", 200),             # not a proxy: its header names nobody
    ]
    got = [ask(port, "/robots.txt", source, forwarded(client))[0] for source, client, _ in cases]
    assert got == [status for _, _, status in cases]
    for conn in held:
        conn.close()
    # Once the client's connections are closed, it is served again.
    deadline = time.monotonic() + 60
    while ask(port, "/robots.txt", headers=forwarded("10.0.0.1"))[0] != 200:
        assert time.monotonic() < deadline


def test_a_connection_beyond_its_addresss_budget_that_sends_nothing_is_refused_in_words(start_server):
    server = start_server(web={"maxConnectionsPerAddress": 2})
    port = int(server.wait_listening()[0].rsplit(":", 1)[1])
    held = half_sent(port, 2)
    silent = socket.create_connection(("127.0.0.1", port), timeout=60)
    started = time.monotonic()
    answer = read_answer(silent)
    took = time.monotonic() - started
    assert status_of(answer) == 503 and b"Too many connections" in answer, answer
    assert took < 30, f"refused after {took:.1f} s"
    for conn in held:
        conn.close()


def test_half_sent_and_idle_connections_are_closed_in_a_minute_and_free_their_addresss_budget(start_server):
    server = start_server(web={"maxConnectionsPerAddress": 4})
    port = int(server.wait_listening()[0].rsplit(":", 1)[1])
    held = half_sent(port, 2)
    for _ in range(2):  # kept alive after their answer, then silent
        conn = socket.create_connection(("127.0.0.1", port), timeout=120)
        conn.sendall(b"GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += conn.recv(4096)
        held.append(conn)
    started = time.monotonic()
    assert ask(port, "/robots.txt")[0] == 503
    closed = []
    for conn in held:
        conn.settimeout(120)
        read_answer(conn)  # ends when the server closes
        closed.append(time.monotonic() - started)
        conn.close()
    print(f"\nhalf-sent and idle connections closed after {', '.join(f'{t:.1f}' for t in closed)} s")
    assert max(closed) < 70, closed
    assert ask(port, "/robots.txt")[0] == 200


def test_drawings_in_the_server_process_share_a_memory_budget(start_server, workdir, tmp_path):
    # Eight visitors' try-outs of a picture of 8192 x 8192 pixels at once, drawn in the server
    # process (no label workers): one alone peaked at 711 MiB, eight at 4.8 GiB, all answered.
    from test_blobs import curl_upload, upload_url
    from test_labels_side_by_side import LABEL, picture, text
    from test_upload_memory import blank_png
    copy_site(workdir, scripts=False)
    server = start_server(extra={"processor": {"count": 0}})
    base = server.wait_listening()[0]
    png = tmp_path / "p.png"
    blank_png(png, 8192, 8192)
    session = requests.Session()
    slot = upload_url(session, base, "Graphic")
    uploaded = curl_upload(session, slot, png, "image/png", "p.png", "%{http_code} %{redirect_url}")
    assert uploaded.startswith("302 ") and "/upload?id=" in uploaded, uploaded
    graphic = uploaded.split("/upload?id=")[1].split("&")[0]
    shown = requests.post(f"{base}/try", data=json.dumps([LABEL, picture(graphic)]), timeout=10).json()["url"]
    small = requests.post(f"{base}/try", data=json.dumps([LABEL, text({"type": "static", "value": "x"})]),
                          timeout=10).json()["url"]

    idle = anonymous_memory(server.proc.pid)
    peak = PeakMemory(server.proc.pid)
    languages = ["en", "de"] * 4

    def draw(language):
        return requests.get(f"{base}{shown}", headers={"Accept-Language": language}, timeout=120)

    with ThreadPoolExecutor(8) as clients:
        answers = list(clients.map(draw, languages))
    peak.stop()
    statuses = [answer.status_code for answer in answers]
    print(f"\n8 drawings of 8192 x 8192 pixels at once: {statuses}; main process peak "
          f"{peak.main_peak / MIB:.0f} MiB (idle {idle / MIB:.0f} MiB)")
    assert 200 in statuses and set(statuses) <= {200, 503}, statuses
    words = {"en": "The server is drawing too much at once right now. Try again in a moment.",
             "de": "Der Server zeichnet gerade zu viel auf einmal. Bitte versuchen Sie es gleich noch einmal."}
    for language, answer in zip(languages, answers):
        if answer.status_code == 200:
            assert answer.content.startswith(b"%PDF-")
        else:
            assert answer.headers["Retry-After"] == "2" and words[language] in answer.text, answer.text
    # The drawings together within the budget of 2048 MiB, and what each holds beyond the heap.
    assert peak.main_peak - idle < 2048 * MIB + 384 * MIB, f"the drawings took {(peak.main_peak - idle) / MIB:.0f} MiB"

    assert server.proc.poll() is None
    assert requests.get(f"{base}{small}", timeout=30).content.startswith(b"%PDF-")
    assert "ERROR" not in server.log(), server.log()


def test_jobs_that_meet_the_drawings_budget_are_drawn_again_not_failed(start_server, workdir, tmp_path):
    # Four jobs of a picture of 8192 x 8192 pixels beside four visitors' try-outs of it, all in
    # the server process: a job over its share waits and is drawn again; none ends "Error".
    import base64
    from test_labels_side_by_side import LABEL, picture
    from test_upload_memory import blank_png
    png = tmp_path / "p.png"
    blank_png(png, 8192, 8192)
    design = [LABEL, picture("data:image/png;base64," + base64.b64encode(png.read_bytes()).decode())]
    server = start_server(extra={**PDFIUM, "processor": {"count": 0}})
    base = server.wait_listening()[0]
    store_designs(workdir, {"big": design})
    tried = requests.post(f"{base}/try", data=json.dumps(design), timeout=30).json()
    token, shown = tried["oauth"][0], tried["url"]

    idle = anonymous_memory(server.proc.pid)
    peak = PeakMemory(server.proc.pid)

    def submit(_):
        answer = requests.post(f"{base}/submit", headers={"Authorization": "Bearer " + token}, timeout=30,
                               data={"output": "json", "format": "big", "title": "Big"},
                               files={"data": ("one.json", json.dumps([{"name": "Ann"}]), "application/json")})
        assert answer.status_code == 200, answer.text
        return answer.json()["id"]

    with ThreadPoolExecutor(8) as clients:
        jobs = list(clients.map(submit, range(4)))
        statuses = [answer.status_code for answer in
                    clients.map(lambda _: requests.get(f"{base}{shown}", timeout=120), range(4))]
    ends = [job_end(workdir, job, timeout=300) for job in jobs]
    peak.stop()
    print(f"\n4 jobs and 4 try-outs of 8192 x 8192 pixels at once: jobs {ends}, try-outs {statuses}; "
          f"main process peak {peak.main_peak / MIB:.0f} MiB (idle {idle / MIB:.0f} MiB)")
    assert ends == ["Ready"] * 4, server.log()
    assert set(statuses) <= {200, 503}, statuses
    assert peak.main_peak - idle < 2048 * MIB + 384 * MIB, f"the drawings took {(peak.main_peak - idle) / MIB:.0f} MiB"
    assert "ERROR" not in server.log(), server.log()


def test_a_job_that_needs_more_than_the_whole_budget_is_drawn_in_its_turn_beside_a_long_drawing(
        start_server, workdir, tmp_path):
    # A budget of 16 MiB and a job whose picture unpacks to 64 MiB, beside a visitor's try-out
    # whose scripts spin for 90 s: refused for the budget, the job was drawn again and again,
    # refused each time while the try-out ran. Now it is refused once, then drawn in its turn.
    import base64
    from conftest import tree_interpreters as interpreters
    from test_labels_side_by_side import LABEL, picture
    from test_script_deadline import BUSY
    from test_script_deadline import field as script_field
    from test_upload_memory import blank_png
    png = tmp_path / "p.png"
    blank_png(png, 4096, 4096)
    design = [LABEL, picture("data:image/png;base64," + base64.b64encode(png.read_bytes()).decode())]
    server = start_server(extra={**PDFIUM, "processor": {"count": 0},
                                 "drawing": {"timeout": 300, "memoryBudget": 16}})
    base = server.wait_listening()[0]
    store_designs(workdir, {"big": design})
    token = requests.post(f"{base}/try", data=json.dumps(design), timeout=30).json()["oauth"][0]
    spinning = json.dumps([LABEL] + [script_field(BUSY) for _ in range(20)])
    shown = requests.post(f"{base}/try", data=spinning, timeout=30).json()["url"]
    long_drawing = socket.create_connection(("127.0.0.1", int(base.rsplit(":", 1)[1])))
    try:
        long_drawing.sendall(f"GET {shown} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        wait_for(lambda: interpreters(server.proc.pid), timeout=60, what="the try-out's scripts")
        answer = requests.post(f"{base}/submit", headers={"Authorization": "Bearer " + token}, timeout=30,
                               data={"output": "json", "format": "big", "title": "Big"},
                               files={"data": ("one.json", json.dumps([{"name": "Ann"}]), "application/json")})
        assert answer.status_code == 200, answer.text
        started = time.monotonic()
        end = job_end(workdir, answer.json()["id"], timeout=60)
        took = time.monotonic() - started
        still_drawing = not select.select([long_drawing], [], [], 0)[0]
    finally:
        long_drawing.close()  # its scripts end with it
    refusals = sum("A drawing was refused for now" in line for line in server.lines)
    print(f"\nthe job ended {end} after {took:.1f} s, refused {refusals} times")
    assert end == "Ready", server.log()
    assert still_drawing, "the try-out had ended: the job was not drawn beside it"
    assert refusals == 1, server.log()
    wait_for(lambda: not interpreters(server.proc.pid), timeout=30, what="the try-out's end")
    assert "ERROR" not in server.log(), server.log()


def connected(port, source, request, status):
    """A connection from `source` that sent `request` and got the head of an answer of `status`;
    None when the server closed it first."""
    conn = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    conn.sendall(request)
    answer = b""
    while b"\r\n\r\n" not in answer:
        data = conn.recv(4096)
        if not data:
            conn.close()
            return None
        answer += data
    assert status_of(answer) == status, answer
    return conn


def open_stream(port, source, topic="x"):
    """A connection from `source` that follows the event stream of `topic`, once its head is in;
    None when the server closed it first."""
    request = f"GET /sse/{topic} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n"
    return connected(port, source, request.encode(), 200)


def open_upload(port, source):
    """A connection from `source` whose body of 4 MiB the server has begun to read (it asked for
    it with 100 Continue) and has 64 KiB of; None when the server closed it first."""
    conn = connected(port, source, head("/produceLabel", 4 * MIB, "Expect: 100-continue\r\n"), 100)
    if conn:
        conn.sendall(b"id=" + b"x" * (64 << 10))
    return conn


def still_open(conn):
    """Whether the server has neither closed `conn` nor sent anything on it."""
    conn.setblocking(False)
    try:
        return conn.recv(1, socket.MSG_PEEK) is None
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        conn.setblocking(True)


@pytest.mark.parametrize("opener", [open_stream, open_upload], ids=["event streams", "unfinished uploads"])
def test_at_the_bound_connections_that_wait_on_their_client_make_room_for_another_address(start_server, opener):
    server = start_server(web={"maxConnections": 200, "maxConnectionsPerAddress": 50})
    port = int(server.wait_listening()[0].rsplit(":", 1)[1])
    # A page that follows its channel from an address of its own, before anybody else.
    page = open_stream(port, "127.0.0.7")
    # Five addresses try to hold 50 connections each: more than the bound of all clients.
    held = [conn for n in range(5) for _ in range(50) if (conn := opener(port, f"127.0.0.{n + 2}"))]
    started = time.monotonic()
    status, _ = ask(port, "/robots.txt", "127.0.0.9")
    answered = time.monotonic() - started
    cut = []
    for conn in held:
        if not still_open(conn):
            cut.append(read_answer(conn))
    print(f"\nat the bound of 200, {len(held)} of 250 {opener.__name__[5:]}s open from five addresses: "
          f"another address answered {status} in {answered:.2f} s; {len(cut)} closed to make room")
    assert status == 200, server.log()
    # The room came from those that held the most; the page's address holds one, and keeps it.
    assert still_open(page)
    if opener is open_upload:
        # An upload cut short is told to try again, in words.
        assert cut and all(status_of(a) == 503 and b"Retry-After: 10" in a and b"closed to make room for another address" in a
                           for a in cut), cut[:3]
    else:
        # A stream ends as at the server's stop, after its head: its client connects again by
        # itself.
        assert cut and all(a == b"" for a in cut), cut[:3]
    for conn in held + [page]:
        conn.close()
    wait_for(lambda: server.logged("below their bound again"), timeout=60, what="the bound's end")
    said = [line for line in server.lines if "at their bound" in line]
    assert len(said) == 1 and said[0].startswith("WARNING"), said
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_browsers_event_stream_closed_at_the_bound_connects_again_by_itself(start_server, browser):
    server = start_server(web={"maxConnections": 20, "maxConnectionsPerAddress": 50})
    url = server.wait_listening()[0]
    port = int(url.rsplit(":", 1)[1])
    browser.get(url + "/static/page.html")
    browser.execute_script("window.opened = 0; const source = new EventSource('/sse/x');"
                           "source.onopen = () => { window.opened += 1; };")
    opened = lambda: browser.execute_script("return window.opened")
    wait_for(lambda: opened() == 1, timeout=30, what="the browser's event stream")
    # The browser's address holds the most, its stream the oldest of them.
    held = [conn for _ in range(18) if (conn := open_stream(port, "127.0.0.1"))]
    # Each newcomer of another address closes one of them: the browser's idle ones, if any, first.
    answered = lambda: ask(port, "/robots.txt", "127.0.0.9")[0] == 200 and opened() >= 2
    wait_for(answered, timeout=30, what="the browser's event stream again")
    for conn in held:
        conn.close()


def test_at_the_bound_a_stream_is_cut_only_for_an_address_that_holds_the_most(start_server, workdir):
    (workdir / "static" / "big.js").write_bytes(b"x" * (32 << 20))
    server = start_server(web={"maxConnections": 200, "maxConnectionsPerAddress": 50})
    port = int(server.wait_listening()[0].rsplit(":", 1)[1])
    # A page's stream and a kept-alive connection beside it, from an address of their own.
    page = open_stream(port, "127.0.0.7")
    beside = connected(port, "127.0.0.7", b"HEAD /robots.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200)
    # Four addresses fill the bound with downloads that they do not read: answers being written,
    # which nothing closes for room.
    held = []
    for n in range(198):
        conn = socket.socket()
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        conn.bind((f"127.0.0.{n // 50 + 2}", 0))
        conn.connect(("127.0.0.1", port))
        conn.sendall(b"GET /static/big.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        held.append(conn)
    wait_for(lambda: len(os.listdir(f"/proc/{server.proc.pid}/fd")) >= 200, timeout=30, what="the downloads")
    # Newcomers of a fifth address find no room: the page's address holds two, theirs hold fifty.
    for _ in range(3):
        assert ask(port, "/robots.txt", "127.0.0.9")[0] is None
    assert still_open(page) and still_open(beside)
    for conn in held + [page, beside]:
        conn.close()
