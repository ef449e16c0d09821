"""Request bodies: each route takes one only as large as its purpose needs."""
import hashlib
import os
import shutil
import socket
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import urlencode

import pytest
import requests

from conftest import SOURCE, PeakMemory, copy_site, tree_memory, tree_rss, wait_for
from test_blobs import upload_url, write_package
from test_push import signed_in_admin

MIB = 1 << 20
KIB = 1 << 10


class Sender(threading.Thread):
    """Streams a body of `size` bytes to `path` from one reused piece, never holding it whole, and
    reads the answer on the side while it sends. A refused body ends in a closed connection."""

    def __init__(self, port, path, size, chunked):
        super().__init__(daemon=True)
        self.port, self.path, self.size, self.chunked = port, path, size, chunked
        self.answer = b""

    def run(self):
        framing = "Transfer-Encoding: chunked" if self.chunked else f"Content-Length: {self.size}"
        head = (f"POST {self.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Content-Type: application/x-www-form-urlencoded\r\n{framing}\r\n\r\n")
        piece = b"msg=" + b"a" * (MIB - 4)
        if self.chunked:
            piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as conn:
            reader = threading.Thread(target=self.read, args=(conn,), daemon=True)
            reader.start()
            try:
                conn.sendall(head.encode())
                for _ in range(self.size // MIB):
                    conn.sendall(piece)
                if self.chunked:
                    conn.sendall(b"0\r\n\r\n")
            except OSError:
                pass  # the server closed after its answer
            reader.join(timeout=60)

    def read(self, conn):
        try:
            while b"\r\n\r\n" not in self.answer:
                data = conn.recv(4096)
                if not data:
                    return
                self.answer += data
        except OSError:
            pass

    def status(self):
        return int(self.answer[9:12]) if self.answer.startswith(b"HTTP/1.1 ") else None


@pytest.mark.parametrize("chunked", [False, True], ids=["with-length", "chunked"])
def test_three_400_mb_log_records_at_once_are_refused_and_cost_no_memory(start_server, chunked):
    server = start_server()
    base = server.wait_listening()[0]
    port = int(base.rsplit(":", 1)[1])
    assert requests.post(f"{base}/log", data={"msg": "warm up"}, timeout=10).status_code != 413
    time.sleep(1)
    idle = tree_rss(server.proc.pid)

    senders = [Sender(port, "/log", 400 * MIB, chunked) for _ in range(3)]
    peak = idle
    for sender in senders:
        sender.start()
    while any(sender.is_alive() for sender in senders):
        peak = max(peak, tree_rss(server.proc.pid))
        time.sleep(0.02)

    assert [sender.status() for sender in senders] == [413] * 3
    assert peak - idle < 100 * MIB, f"the server grew by {(peak - idle) // MIB} MiB"
    assert tree_rss(server.proc.pid) - idle < 100 * MIB
    assert requests.get(f"{base}/robots.txt", timeout=10).status_code == 200


def test_each_class_of_route_has_its_own_limit(start_server):
    server = start_server(web={"maxDataBytes": 2 * MIB, "maxUploadBytes": 3 * MIB})
    base = server.wait_listening()[0]

    def status(path, size):
        return requests.post(f"{base}{path}", data=b"x" * size,
                             headers={"Content-Type": "application/octet-stream"},
                             timeout=30).status_code

    # A log record or a notice: what a browser beacon carries.
    for path in ("/log", "/visionNotify"):
        assert status(path, 64 * KIB) != 413, path
        assert status(path, 64 * KIB + 1) == 413, path
    # A form, a sign-in: one MiB. A mounted folder takes no more.
    for path in ("/login", "/useredit2", "/static/page.html"):
        assert status(path, MIB) != 413, path
        assert status(path, MIB + 1) == 413, path
    # Job data and designs: web.maxDataBytes.
    for path in ("/submit", "/design", "/dataParser"):
        assert status(path, 2 * MIB) != 413, path
        assert status(path, 2 * MIB + 1) == 413, path
    # Files, packages and pictures: web.maxUploadBytes.
    for path in ("/eeupload/abc", "/package", "/convert"):
        assert status(path, 3 * MIB) != 413, path
        assert status(path, 3 * MIB + 1) == 413, path
    # A method that is not for sending bodies takes only what a form may.
    for method in ("GET", "DELETE"):
        answer = requests.request(method, f"{base}/submit", data=b"x" * (MIB + 1), timeout=30)
        assert answer.status_code == 413, method


def test_a_refused_body_says_so_in_the_log(start_server):
    server = start_server()
    base = server.wait_listening()[0]
    answer = requests.post(f"{base}/log", data=b"x" * (2 * MIB), timeout=30)
    assert answer.status_code == 413
    assert answer.headers["Connection"] == "close"
    # The server's output is read on another thread: give its line a moment to arrive.
    deadline = time.monotonic() + 60
    while not any("POST /log" in line and "413" in line for line in server.lines):
        assert time.monotonic() < deadline, server.log()
        time.sleep(0.05)
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def record_post(size):
    """A browser page's log record, as "/log" takes it, made `size` bytes long by its message."""
    fields = urlencode({"name": "browser", "levelname": "INFO", "levelno": "20", "args": "()",
                        "created": str(time.time()), "relativeCreated": "1", "msecs": "0"})
    body = fields + "&msg="
    return (body + "a" * (size - len(body))).encode()


def test_log_records_at_the_limit_pin_no_more_than_the_live_log_keeps(start_server, workdir,
                                                                      dravo_bin):
    for name in ("templates", "locale"):
        shutil.copytree(SOURCE / name, workdir / name, dirs_exist_ok=True)
    # The shipped handlers; the pages' records skip the console, which the test reads.
    logging = {"conf": {
        "version": 1,
        "formatters": {"plain": {"format": "%(levelname)s %(name)s: %(message)s"},
                       "standard": {"format": "%(asctime)s %(levelname)-8s %(name)s: %(message)s"}},
        "loggers": {"log": {"handlers": ["file", "live"], "propagate": False}},
        "handlers": {
            "console": {"class": "logging.StreamHandler", "formatter": "plain", "level": "INFO"},
            "file": {"class": "logging.handlers.RotatingFileHandler", "formatter": "standard",
                     "filename": "data/log/dravo.log", "maxBytes": MIB, "backupCount": 1},
            "live": {"class": "standalone.logviewer.LogPublishingHandler", "formatter": "standard",
                     "level": "INFO"}},
        "root": {"level": "INFO", "handlers": ["console", "file", "live"]}}}
    server = start_server(extra={"logging": logging})
    base = server.wait_listening()[0]
    # The live log publishes from the first time an Admin opens it.
    assert signed_in_admin(base, dravo_bin, workdir).get(f"{base}/logView", timeout=10).ok

    def post(count):
        with requests.Session() as visitor:
            for _ in range(count):
                # A minute: on a loaded machine the log file's disk may keep a write waiting.
                answer = visitor.post(f"{base}/log", data=record_post(64 * KIB), timeout=60,
                                      headers={"Content-Type": "application/x-www-form-urlencoded"})
                assert answer.status_code == 200

    post(100)
    time.sleep(1)
    idle = tree_rss(server.proc.pid)
    # Four visitors, 1600 records of 64 KiB: 100 MiB, more than the live log's ring has frames.
    with ThreadPoolExecutor(4) as visitors:
        list(visitors.map(post, [400] * 4))
    time.sleep(1)
    grown = tree_rss(server.proc.pid) - idle
    assert grown < 32 * MIB, f"the server grew by {grown // MIB} MiB"

    answer = requests.post(f"{base}/log", data=record_post(64 * KIB + 1), timeout=10,
                           headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert answer.status_code == 413
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def tree_anon(pid):
    """The anonymous resident memory of a process tree in bytes: what the server itself holds,
    without the pages of files it maps, which the kernel can drop and read again."""
    return tree_memory(pid, "RssAnon:")


def test_three_300_mb_uploads_at_once_land_unchanged_without_being_held_in_memory(
        start_server, tmp_path):
    server = start_server()
    base = server.wait_listening()[0]
    original = tmp_path / "package.zip"
    write_package(original, (os.urandom(MIB) for _ in range(300)))
    digest = hashlib.sha256()
    with open(original, "rb") as f:
        while piece := f.read(MIB):
            digest.update(piece)
    sessions = [requests.Session() for _ in range(3)]
    urls = [upload_url(session, base, "Package") for session in sessions]
    time.sleep(1)
    idle = tree_anon(server.proc.pid)

    def upload(session, url):
        cookies = "; ".join(f"{c.name}={c.value}" for c in session.cookies)
        return subprocess.run(
            ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-b", cookies,
             "-F", f"fileContent=@{original};type=application/x-test", "-F", "fileName=p.bin",
             url], capture_output=True, text=True, timeout=300)

    peak = idle
    with ThreadPoolExecutor(3) as uploaders:
        done = [uploaders.submit(upload, s, u) for s, u in zip(sessions, urls)]
        while not all(d.done() for d in done):
            peak = max(peak, tree_anon(server.proc.pid))
            time.sleep(0.02)
    for d in done:
        assert d.result().returncode == 0, d.result().stderr
        assert d.result().stdout == "302", d.result().stdout
    # Each upload arrives in a file and is checked and stored from there, a piece at a time.
    # Held in memory once more, three uploads would pass this bound by far; before they went to
    # a file they cost 2.4 GiB.
    grown = peak - idle
    assert grown < 450 * MIB, f"the server grew by {grown // MIB} MiB"

    for url in urls:
        key = url.split("/eeupload/")[1][:36]
        back = hashlib.sha256()
        with requests.get(f"{base}/blob/{key}", stream=True, timeout=120) as answer:
            assert answer.status_code == 200
            for piece in answer.iter_content(MIB):
                back.update(piece)
        assert back.hexdigest() == digest.hexdigest()
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def answer_to_head(port, method, path, size=MIB):
    """The status the server answers to `method path` announcing a body of `size` bytes, with
    none of the body sent; None when it waits for the body."""
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: application/octet-stream\r\nContent-Length: {size}\r\n\r\n")
    with socket.create_connection(("127.0.0.1", port), timeout=3) as conn:
        conn.sendall(head.encode())
        try:
            answer = conn.recv(4096)
        except socket.timeout:
            return None
    return int(answer[9:12]) if answer.startswith(b"HTTP/1.1 ") else None


def test_a_body_that_no_operation_takes_is_refused_before_it_is_sent(start_server):
    server = start_server()
    base = server.wait_listening()[0]
    port = int(base.rsplit(":", 1)[1])
    cases = [(method, path, 405) for path in ("/cacheGet", "/show/x", "/imgpreview",
                                              "/designBlob/x", "/package")
             for method in ("POST", "PUT", "DELETE")]
    # No upload slot waits under this key.
    cases.append(("POST", "/eeupload/nokey", 404))
    assert [answer_to_head(port, m, p) for m, p, _ in cases] == [s for _, _, s in cases]
    # A route that takes the body waits for it.
    assert answer_to_head(port, "POST", "/log", 1000) is None
    assert requests.get(f"{base}/robots.txt", timeout=10).status_code == 200


def test_an_upload_larger_than_a_blob_holds_is_refused_in_words_before_it_is_sent(start_server, workdir):
    copy_site(workdir, scripts=False)
    server = start_server()
    base = server.wait_listening()[0]
    port = int(base.rsplit(":", 1)[1])
    session = requests.Session()
    url = upload_url(session, base, "Package")
    cookies = "; ".join(f"{c.name}={c.value}" for c in session.cookies)
    # The store's largest blob is a little less than 10^9 bytes: this would fill it and more.
    cases = [("Accept-Language: en\r\n", b"text/plain", "(at most 953.6 MiB). Send less at a time"),
             ("Accept-Language: de\r\n", b"text/plain", "höchstens 953.6 MiB"),
             ("Accept: application/json\r\n", b"application/json", "(at most 953.6 MiB)")]
    for extra, kind, words in cases:
        head = (f"POST {url[len(base):]} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookies}\r\n{extra}"
                f"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000010000\r\n\r\n")
        with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
            conn.sendall(head.encode())
            answer = b""
            while data := conn.recv(4096):  # the answer, then the server closes
                answer += data
        assert answer.startswith(b"HTTP/1.1 413 "), answer
        assert b"Content-Type: " + kind in answer and words.encode() in answer, answer
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def store_bytes(workdir):
    """What the database's files take on disk, its journal included."""
    return sum(f.stat().st_size for f in (workdir / "data" / "db").iterdir() if f.is_file())


def test_an_upload_whose_content_is_refused_is_never_written_to_the_store(start_server, workdir):
    server = start_server()
    base = server.wait_listening()[0]
    session = requests.Session()
    url = upload_url(session, base, "Graphic")
    before = store_bytes(workdir)
    answer = session.post(url, data={"fileName": "x.png"}, allow_redirects=False, timeout=60,
                          files={"fileContent": ("x.png", os.urandom(64 * MIB), "image/png")})
    assert answer.status_code == 302 and "/uploadError?error=Invalid%20Image" in answer.headers["Location"]
    grown = store_bytes(workdir) - before
    assert grown < 4 * MIB, f"the store grew by {grown / MIB:.0f} MiB for content it refused"
    # The slot is gone with it; a good picture takes a new one.
    assert session.post(url, files={"fileContent": ("x.png", b"x", "image/png")}, timeout=10).status_code == 404
    png = SOURCE / "static" / "images" / "dravo.png"
    fresh = upload_url(session, base, "Graphic")
    stored = session.post(fresh, data={"fileName": "p.png"}, allow_redirects=False, timeout=10,
                          files={"fileContent": ("p.png", png.read_bytes(), "image/png")})
    assert stored.status_code == 302 and "/upload?id=" in stored.headers["Location"], stored.headers
    # The uploader's mistake is no fault of the server's.
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


@pytest.mark.parametrize("count", [1, 512], ids=["one-value", "many-values"])
def test_large_form_values_in_a_multipart_body_stay_in_the_spool_file(start_server, count):
    """512 MiB of form values to "/convert", in one value or in 512 of 1 MiB each."""
    server = start_server()
    base = server.wait_listening()[0]
    port = int(base.rsplit(":", 1)[1])
    assert requests.get(f"{base}/convert", timeout=10).status_code == 200
    # At rest once the memory that answer used has gone back: two looks 0.2 s apart agree.
    def settled():
        first = tree_anon(server.proc.pid)
        time.sleep(0.2)
        second = tree_anon(server.proc.pid)
        return second if abs(second - first) < MIB else None
    idle = wait_for(settled, what="the server at rest")
    size = 512 * MIB // count
    opening = b'--b\r\nContent-Disposition: form-data; name="pdf"\r\n\r\n'
    between = b"\r\n" + opening
    closing = b"\r\n--b--\r\n"
    length = len(opening) + count * size + (count - 1) * len(between) + len(closing)
    head = (f"POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            f"Content-Length: {length}\r\nConnection: close\r\n\r\n").encode()
    peak, answer = idle, b""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as conn:
        conn.sendall(head + opening)
        piece = b"a" * MIB
        for value in range(count):
            if value:
                conn.sendall(between)
            for i in range(size // MIB):
                conn.sendall(piece)
                if (value * size // MIB + i) % 16 == 0:
                    peak = max(peak, tree_anon(server.proc.pid))
        conn.sendall(closing)
        while b"\r\n\r\n" not in answer:
            peak = max(peak, tree_anon(server.proc.pid))
            answer += conn.recv(4096)
        peak = max(peak, tree_anon(server.proc.pid))
    print(f"\n512 MiB in {count} form values to /convert: {answer[:12]!r}, anonymous memory "
          f"{idle / MIB:.0f} -> {peak / MIB:.0f} MiB at the peak")
    # The value is no file: the converter asks for one, as it did when the value was copied.
    assert answer.startswith(b"HTTP/1.1 400 "), answer
    assert peak - idle < 128 * MIB, f"the server grew by {(peak - idle) / MIB:.0f} MiB"


def test_a_large_pdf_to_convert_is_read_where_it_arrived(start_server, workdir):
    """300 MiB of a file part named like a PDF, which the rasteriser reads from the spool file."""
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    base = server.wait_listening()[0]
    port = int(base.rsplit(":", 1)[1])
    from test_rasterizer import pdf_of
    small = pdf_of((100, 50, "0 0 0 rg 10 10 50 20 re f"))
    assert requests.post(f"{base}/convert", files={"pdf": ("a.pdf", small, "application/pdf")},
                         timeout=30).content.startswith(b"\x89PNG")
    idle = tree_anon(server.proc.pid)
    memory = PeakMemory(server.proc.pid)  # samples every 10 ms: the copy was short-lived
    size = 300 * MIB
    opening = (b'--b\r\nContent-Disposition: form-data; name="pdf"; filename="a.pdf"\r\n'
               b"Content-Type: application/pdf\r\n\r\n")
    closing = b"\r\n--b--\r\n"
    head = (f"POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            f"Content-Length: {len(opening) + size + len(closing)}\r\nConnection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as conn:
        conn.sendall(head + opening + b"%PDF-1.4\n")
        piece = b"a" * MIB
        for i in range(size // MIB):
            conn.sendall(piece[: MIB - 9] if i == 0 else piece)
        conn.sendall(closing)
        # The server closes the connection after its answer: read up to that.
        answer = b""
        while data := conn.recv(4096):
            answer += data
    memory.stop()
    print(f"\n300 MiB to /convert: {answer[:12]!r}, the server's own memory {idle / MIB:.0f} -> "
          f"{memory.main_peak / MIB:.0f} MiB at the peak")
    assert answer.startswith(b"HTTP/1.1 400 ") and b"no readable PDF" in answer, answer
    assert memory.main_peak - idle < 128 * MIB, f"the server grew by {(memory.main_peak - idle) / MIB:.0f} MiB"
