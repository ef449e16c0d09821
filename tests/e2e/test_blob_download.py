"""Downloads of large blobs: sent a piece at a time, so that neither a large blob nor a client
that reads slowly costs the server the blob's size in memory; the answer is the one a small blob
gets, and a blob replaced while it is sent ends its download short, never mixed."""
import hashlib
import multiprocessing
import os
import socket
import ssl
import threading
import time

import pytest
import requests

from conftest import PeakMemory, at_rest, copy_site, database, wait_for

MIB = 1 << 20
BIG = 96 * MIB
HUGE = 600 * MIB


def store_blob(workdir, key, size, mime="application/pdf", seed=b"a"):
    """Stores a blob of `size` bytes under `key`, written a piece at a time as the server does;
    answers the sha256 of its content."""
    digest = hashlib.sha256()
    with database(workdir) as db:
        db.execute("insert or replace into BlobModel (key_name, mime_type, filename, size) values (?, ?, ?, ?)",
                   (key, mime, key + ".pdf", size))
        db.execute("insert or replace into BLOB (ID, CONTENT) values (?, zeroblob(?))", (key, size))
        rowid = db.execute("select rowid from BLOB where ID=?", (key,)).fetchone()[0]
        with db.blobopen("BLOB", "CONTENT", rowid) as blob:
            block = hashlib.sha512(seed).digest() * (MIB // 64)
            for at in range(0, size, MIB):
                piece = (block[at // MIB % 64:] + block[:at // MIB % 64])[:min(MIB, size - at)]
                blob.write(piece)
                digest.update(piece)
    return digest.hexdigest()


def log_taken_in(workdir):
    """True when a checkpoint takes in the whole log: no reader holds an older state."""
    with database(workdir) as db:
        busy, frames, done = db.execute("pragma wal_checkpoint(passive)").fetchone()
    return busy == 0 and frames == done


def content_of(workdir, key):
    with database(workdir) as db:
        return db.execute("select CONTENT from BLOB where ID=?", (key,)).fetchone()[0]


class Download:
    """A GET of one URL on a socket of its own (TLS for https), read only as the test says."""

    def __init__(self, url, method="GET"):
        scheme, rest = url.split("://")
        hostport, path = rest.split("/", 1)
        host, port = hostport.split(":")
        raw = socket.socket()
        raw.settimeout(60)
        raw.connect((host, int(port)))
        if scheme == "https":
            context = ssl.create_default_context()
            context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
            raw = context.wrap_socket(raw)
        self.sock = raw
        self.sock.sendall(f"{method} /{path} HTTP/1.1\r\nHost: {hostport}\r\n\r\n".encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self._recv()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        self.status = int(lines[0].split()[1])
        self.headers = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            self.headers[name.strip().lower()] = value.strip()

    def _recv(self):
        try:
            return self.sock.recv(MIB)
        except (ConnectionResetError, ssl.SSLError):
            return b""

    def read(self, size):
        """Up to `size` bytes of the body; fewer when the server closes first."""
        got = bytearray(self.buffer)
        while len(got) < size:
            more = self._recv()
            if not more:
                break
            got += more
        self.buffer = bytes(got[size:])
        return bytes(got[:size])

    def close(self):
        self.sock.close()


def served(start_server, tls_files, scheme):
    web = {}
    if scheme == "https":
        key, cert = tls_files
        web["sslServer"] = f"ssl:0:privateKey={key}:certKey={cert}:interface=127.0.0.1"
    server = start_server(web=web)
    server.wait_listening(2 if scheme == "https" else 1)
    return server, server.url(scheme)


def same_answer(small, big):
    """The fields of two answers in their order, but for those that differ by right: the date
    and the length."""
    def fields(headers):
        return [(k.lower(), v) for k, v in headers.items() if k.lower() not in ("date", "content-length")]
    return fields(small), fields(big)


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_a_large_blob_goes_out_in_pieces_with_the_answer_a_small_one_gets(start_server, workdir, tls_files, scheme):
    server, base = served(start_server, tls_files, scheme)
    digest = store_blob(workdir, "big", BIG)
    store_blob(workdir, "small", 3 * MIB)
    pid = server.proc.pid
    for path in ("/blob/small?disposition=attachment", "/blob/small/name.pdf"):
        requests.get(base + path, verify=False, timeout=30)  # the threads and caches of a first answer
    idle = at_rest(pid)

    watch = PeakMemory(pid)
    back = hashlib.sha256()
    with requests.get(f"{base}/blob/big?disposition=attachment", stream=True, verify=False, timeout=60) as big:
        for piece in big.iter_content(MIB):
            back.update(piece)
    watch.stop()
    assert back.hexdigest() == digest
    grown = watch.main_peak - idle
    assert grown < 24 * MIB, f"a download of {BIG // MIB} MiB cost {grown // MIB} MiB"

    small = requests.get(f"{base}/blob/small?disposition=attachment", verify=False, timeout=30)
    assert small.headers["Content-Type"] == "application/pdf"
    assert small.headers["Content-Security-Policy"] == "sandbox"
    assert small.headers["X-Content-Type-Options"] == "nosniff"
    assert small.headers["Content-Disposition"] == "attachment"
    assert small.headers["Cache-Control"] == "public"
    assert "Transfer-Encoding" not in big.headers
    assert big.headers["Content-Length"] == str(BIG)
    small_fields, big_fields = same_answer(small.headers, big.headers)
    assert small_fields == big_fields
    # HEAD tells the same without a body; the other path of a blob answers the same bytes.
    head = requests.head(f"{base}/blob/big?disposition=attachment", verify=False, timeout=30)
    assert head.status_code == 200 and head.content == b""
    got_fields, head_fields = same_answer(big.headers, head.headers)
    assert got_fields == head_fields
    assert head.headers["Content-Length"] == str(BIG)
    named = requests.get(f"{base}/blob/big/name.pdf", verify=False, timeout=60)
    assert hashlib.sha256(named.content).hexdigest() == digest
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_clients_that_stop_reading_hold_a_few_pieces_each(start_server, workdir):
    server = start_server()
    base = server.wait_listening()[0]
    digest = store_blob(workdir, "big", BIG)
    pid = server.proc.pid
    requests.get(f"{base}/blob/big", timeout=60)
    idle = at_rest(pid)

    stalled = [Download(f"{base}/blob/big") for _ in range(8)]
    for download in stalled:
        assert download.status == 200 and download.headers["content-length"] == str(BIG)
    begun = [download.read(MIB) for download in stalled]
    held = at_rest(pid) - idle
    assert held < 8 * 8 * MIB, f"8 clients that read nothing hold {held // MIB} MiB"
    # They were only waiting: each reads on to the end, unchanged.
    for download, begin in zip(stalled, begun):
        assert hashlib.sha256(begin + download.read(BIG - MIB)).hexdigest() == digest
        download.close()
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


@pytest.mark.parametrize("change", ["replaced", "removed"])
def test_a_blob_changed_during_its_download_ends_it_short_and_never_mixed(start_server, workdir, change):
    server = start_server()
    base = server.wait_listening()[0]
    store_blob(workdir, "big", BIG)
    original = content_of(workdir, "big")
    download = Download(f"{base}/blob/big")
    assert download.headers["content-length"] == str(BIG)
    got = download.read(2 * MIB)
    # No read of the store holds off a writer: the change is written at once.
    if change == "replaced":
        store_blob(workdir, "big", BIG, seed=b"b")
    else:
        with database(workdir) as db:
            db.execute("delete from BLOB where ID='big'")
    # While the client takes nothing the server lets go of the state it read the blob in (so
    # that the log can be taken in whole); finding its place again, it finds the change.
    wait_for(lambda: log_taken_in(workdir), timeout=30, what="the server letting go of its read")
    got += download.read(BIG)
    download.close()
    assert len(got) < BIG
    assert got == original[:len(got)]
    assert server.logged("Blob big was replaced or removed while it was sent")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_six_clients_of_a_600_mib_blob_at_once_cost_a_few_mib_each(start_server, workdir):
    """Four read as fast as they can, one pauses now and then, one leaves half way."""
    server = start_server()
    base = server.wait_listening()[0]
    digest = store_blob(workdir, "huge", HUGE)
    pid = server.proc.pid
    requests.get(f"{base}/blob/huge", stream=True, timeout=60).close()
    idle = at_rest(pid)
    digests, lengths = {}, {}

    def fast(name):
        back, length = hashlib.sha256(), 0
        with requests.get(f"{base}/blob/huge", stream=True, timeout=120) as answer:
            assert answer.headers["Content-Length"] == str(HUGE)
            for piece in answer.iter_content(MIB):
                back.update(piece)
                length += len(piece)
        digests[name], lengths[name] = back.hexdigest(), length

    def pausing():
        download, back = Download(f"{base}/blob/huge"), hashlib.sha256()
        for _ in range(HUGE // (300 * MIB)):
            back.update(download.read(300 * MIB))
            time.sleep(6)  # the client's own pace: long enough that the server lets go
        download.close()
        digests["pausing"] = back.hexdigest()

    def leaving():
        download = Download(f"{base}/blob/huge")
        lengths["leaving"] = len(download.read(HUGE // 2))
        download.close()

    watch = PeakMemory(pid)
    began = time.monotonic()
    clients = [threading.Thread(target=fast, args=(f"fast {i}",)) for i in range(4)]
    clients += [threading.Thread(target=pausing), threading.Thread(target=leaving)]
    for client in clients:
        client.start()
    for client in clients:
        client.join(timeout=300)
    seconds = time.monotonic() - began
    watch.stop()
    assert not any(client.is_alive() for client in clients)
    assert digests == {name: digest for name in ["fast 0", "fast 1", "fast 2", "fast 3", "pausing"]}
    assert lengths["leaving"] == HUGE // 2
    grown = watch.main_peak - idle
    print(f"six downloads of {HUGE // MIB} MiB: {seconds:.1f} s, {grown / MIB:.0f} MiB above rest")
    assert grown < 64 * MIB, f"six downloads of {HUGE // MIB} MiB cost {grown // MIB} MiB"
    # What they held is given back, and the next download is whole.
    assert at_rest(pid) - idle < 16 * MIB
    fast("after")
    assert digests["after"] == digest
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()



def expected_blob(size, seed=b"a"):
    """The content that `store_blob` writes."""
    block = hashlib.sha512(seed).digest() * (MIB // 64)
    return b"".join((block[i % 64:] + block[:i % 64])[:min(MIB, size - i * MIB)]
                    for i in range((size + MIB - 1) // MIB))


def read_downloads(port, path, sources, size):
    """Opens one download of `path` from each address of `sources` at once, then reads them all
    together; answers (status, bytes read, whether every byte was the blob's) for each."""
    import selectors
    expected = memoryview(expected_blob(size))
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    selector = selectors.DefaultSelector()
    results = []
    for source in sources:
        sock = socket.socket()
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
        sock.sendall(request)
        sock.setblocking(False)
        state = {"sock": sock, "head": b"", "status": 0, "read": 0, "same": True}
        results.append(state)
        selector.register(sock, selectors.EVENT_READ, state)
    buffer = bytearray(256 << 10)
    view = memoryview(buffer)
    open_ = len(results)
    deadline = time.monotonic() + 300
    while open_ and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=5):
            state = key.data
            try:
                got = state["sock"].recv_into(buffer)
            except BlockingIOError:
                continue
            except OSError:
                got = 0
            body = view[:got]
            if state["status"] == 0 and got:
                state["head"] += bytes(body)
                if b"\r\n\r\n" not in state["head"]:
                    continue
                head, rest = state["head"].split(b"\r\n\r\n", 1)
                state["status"] = int(head.split()[1])
                body = memoryview(rest)
            at = state["read"]
            if len(body):
                state["same"] = state["same"] and body == expected[at:at + len(body)]
                state["read"] = at + len(body)
            if not got or state["read"] >= size:
                selector.unregister(state["sock"])
                state["sock"].close()
                open_ -= 1
    return [(s["status"], s["read"], s["same"]) for s in results]


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def test_hundreds_of_downloads_at_once_share_one_budget(start_server, workdir):
    """Downloads together hold a bounded amount of memory, however many there are, and the
    server answers other requests meanwhile."""
    count, size, processes = 300, 64 * MIB, 4
    copy_site(workdir, scripts=False)
    server = start_server()
    base = server.wait_listening()[0]
    port = int(base.rsplit(":", 1)[1])
    store_blob(workdir, "big", size)
    pid = server.proc.pid
    requests.get(f"{base}/blob/big", timeout=60)
    front = requests.get(f"{base}/", timeout=60).status_code
    idle, rest_fds = at_rest(pid), open_descriptors(pid)

    # Eight client addresses, since each address may hold only so many connections.
    sources = [f"127.0.0.{2 + i % 8}" for i in range(count)]
    shares = [sources[i::processes] for i in range(processes)]
    watch = PeakMemory(pid)
    fds, pages, stop = [rest_fds], [], threading.Event()

    def meanwhile():
        while not stop.is_set():
            fds.append(open_descriptors(pid))
            began = time.monotonic()
            status = requests.get(f"{base}/", timeout=60).status_code
            pages.append((time.monotonic() - began, status))
            stop.wait(0.2)

    looker = threading.Thread(target=meanwhile, daemon=True)
    began = time.monotonic()
    with multiprocessing.get_context("spawn").Pool(processes) as pool:
        looker.start()
        answers = pool.starmap(read_downloads, [(port, "/blob/big", share, size) for share in shares])
    seconds = time.monotonic() - began
    stop.set()
    looker.join()
    watch.stop()
    results = [result for answer in answers for result in answer]
    grown = watch.main_peak - idle
    print(f"{count} downloads of {size // MIB} MiB at once: {seconds:.1f} s, main process "
          f"{idle / MIB:.0f} -> {watch.main_peak / MIB:.0f} MiB, descriptors {rest_fds} -> {max(fds)}, "
          f"GET / at most {max(pages)[0]:.2f} s of {len(pages)}")
    assert results == [(200, size, True)] * count
    # The pieces' budget of 64 MiB, and what else the server holds meanwhile: the page caches of
    # the store's read connections, the connections themselves. Each held two pieces before.
    assert grown < 64 * MIB + 96 * MIB, f"{count} downloads held {grown // MIB} MiB together"
    assert {status for _, status in pages} == {front}
    # Answered meanwhile, not held behind the downloads (its time is the benchmark's to judge).
    assert max(pages)[0] < 10
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_clients_that_never_read_do_not_keep_others_from_downloading(start_server, workdir, tls_files, scheme):
    """More silent clients than the pieces' budget holds: each lets go of its share once it has
    taken nothing for a few seconds, long before the write time-out of a minute ends it."""
    server, base = served(start_server, tls_files, scheme)
    digest = store_blob(workdir, "big", BIG)
    port = int(base.rsplit(":", 1)[1])
    silent = []
    for i in range(96):
        raw = socket.socket()
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.bind((f"127.0.0.{2 + i % 8}", 0))
        raw.connect(("127.0.0.1", port))
        if scheme == "https":
            context = ssl.create_default_context()
            context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
            raw = context.wrap_socket(raw)
        raw.sendall(f"GET /blob/big HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        silent.append(raw)
    began = time.monotonic()
    back = hashlib.sha256()
    with requests.get(f"{base}/blob/big", stream=True, verify=False, timeout=120) as answer:
        for piece in answer.iter_content(MIB):
            back.update(piece)
    seconds = time.monotonic() - began
    for raw in silent:
        raw.close()
    assert back.hexdigest() == digest
    assert seconds < 40, f"a download behind 96 silent clients took {seconds:.1f} s"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
