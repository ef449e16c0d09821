"""Blobs through the running server: uploads through the upload slots that "/upload" hands out,
read back from "/blob/" with the headers that keep stored content from running as a page."""
import filecmp
import hashlib
import io
import json
import os
import sqlite3
import subprocess
import zipfile

import requests

from conftest import png_image


def png_bytes():
    """A 1 x 1 grey PNG."""
    return png_image(1, 1, lambda x, y: b"\x80")

def write_package(target, pieces, name="d.bin"):
    """Writes to `target` (a path or a file) a design package whose one resource, a data file,
    holds the bytes of `pieces` as they stand, stored and not deflated: what a "Package" upload
    slot takes. The pieces are streamed, never held whole."""
    digest = hashlib.sha1()
    with zipfile.ZipFile(target, "w", zipfile.ZIP_STORED) as package:
        with package.open(name, "w", force_zip64=True) as member:
            for piece in pieces:
                digest.update(piece)
                member.write(piece)
        package.writestr("manifest.json", json.dumps({"main": "d", "resources": [
            {"id": "d", "type": "Data", "file": name, "sha1": digest.hexdigest(), "parentDesign": "",
             "isParent": False, "meta": {"name": "d", "description": ""}}]}))


def package_of(content, name="d.bin"):
    """The bytes of a design package that holds `content` as it stands (`write_package`)."""
    out = io.BytesIO()
    write_package(out, [content], name)
    return out.getvalue()


def upload_url(session, base, kind):
    answer = session.get(f"{base}/upload", params={"type": kind}, timeout=10)
    assert answer.status_code == 200 and answer.headers["Content-Type"] == "text/javascript"
    return base + answer.json()["url"]


def curl_upload(session, url, path, content_type="application/zip", name="p.zip", report="%{http_code}"):
    """Posts the file at `path` to the upload slot `url` as curl sends it from the disk, with the
    session's cookies; answers what curl reports of the answer (`report`, its -w format)."""
    cookies = "; ".join(f"{c.name}={c.value}" for c in session.cookies)
    done = subprocess.run(
        ["curl", "-sS", "-o", "/dev/null", "-w", report, "-b", cookies,
         "-F", f"fileContent=@{path};type={content_type}", "-F", f"fileName={name}", url],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_a_100_mb_upload_comes_back_unchanged(start_server, tmp_path):
    server = start_server()
    base = server.wait_listening()[0]
    session = requests.Session()
    url = upload_url(session, base, "Package")
    key = url.split("/eeupload/")[1][:36]
    original = tmp_path / "big.bin"
    write_package(original, (os.urandom(1 << 20) for _ in range(100)))
    upload = curl_upload(session, url, original, "application/x-test", "big.bin",
                         "%{http_code} %{redirect_url}")
    status, location = upload.split(" ", 1)
    assert status == "302" and location.startswith(base + "/upload?id="), upload

    fetched = tmp_path / "back.bin"
    subprocess.run(["curl", "-sS", "--fail", "-o", str(fetched), f"{base}/blob/{key}/big.bin"],
                   check=True, timeout=120)
    assert filecmp.cmp(original, fetched, shallow=False)

    head = requests.get(f"{base}/blob/{key}", params={"disposition": "attachment; filename=big.bin"},
                        stream=True, timeout=30)
    assert head.status_code == 200
    assert head.headers["Content-Type"] == "application/x-test"
    assert head.headers["Content-Disposition"] == "attachment; filename=big.bin"
    assert head.headers["Cache-Control"] == "public"
    # The uploader chose the type: the browser must neither guess another nor run it as a page.
    assert head.headers["X-Content-Type-Options"] == "nosniff"
    assert head.headers["Content-Security-Policy"] == "sandbox"
    head.close()
    # A disposition that is no single header line is the caller's fault, whatever breaks it.
    for broken in ("inline\r\nX-Evil: 1", "inline\0X-Evil: 1"):
        refused = requests.get(f"{base}/blob/{key}", params={"disposition": broken}, timeout=10)
        assert refused.status_code == 400 and "X-Evil" not in refused.headers
    assert server.stop() == 0


def test_stored_pages_run_sandboxed_and_pictures_show_as_they_are(start_server):
    server = start_server()
    base = server.wait_listening()[0]
    session = requests.Session()
    for kind, name, content, sent_type in (
            ("Package", "x.html", package_of(b"<script>alert(1)</script>", "x.html"), "text/html"),
            ("Graphic", "x.svg",
             b'<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>',
             "image/svg+xml"),
            ("Graphic", "x.png", png_bytes(), "image/png")):
        url = upload_url(session, base, kind)
        key = url.split("/eeupload/")[1][:36]
        answer = session.post(url, files={"fileContent": (name, content, sent_type)},
                              allow_redirects=False, timeout=10)
        assert answer.status_code == 302 and "/upload?id=" in answer.headers["Location"], name
        shown = requests.get(f"{base}/blob/{key}", timeout=10)
        assert shown.content == content
        assert shown.headers["X-Content-Type-Options"] == "nosniff"
        assert shown.headers["Content-Type"] == sent_type, name
        assert shown.headers.get("Content-Security-Policy") == "sandbox", name
    assert server.stop() == 0


def test_unknown_blobs_and_slots_are_not_found(start_server):
    server = start_server()
    base = server.wait_listening()[0]
    assert requests.get(f"{base}/blob/no-such-key", timeout=10).status_code == 404
    files = {"fileContent": ("a.txt", b"abc", "text/plain")}
    assert requests.post(f"{base}/eeupload/no-such-slot", files=files, timeout=10).status_code == 404
    broken = requests.get(f"{base}/blob/x", params={"disposition": "inline\r\nX-Evil: 1"}, timeout=10)
    assert broken.status_code in (400, 404)
    assert "X-Evil" not in broken.headers
    assert server.stop() == 0


def test_a_slot_takes_one_upload_and_a_stored_blob_is_never_replaced(start_server, workdir):
    first = start_server()
    first.wait_listening()
    assert first.stop() == 0
    db = sqlite3.connect(workdir / "data" / "db" / "dravo.db")
    with db:  # a blob that no slot made: a description without success_path, with content
        db.execute("insert into BlobModel (key_name, filename) values ('stored', 'a.txt')")
        db.execute("insert into BLOB (ID, CONTENT) values ('stored', ?)", (b"original",))
    db.close()

    server = start_server()
    base = server.wait_listening()[0]
    session = requests.Session()
    url = upload_url(session, base, "Package")
    key = url.split("/eeupload/")[1][:36]
    first = package_of(b"first")
    assert session.post(url, files={"fileContent": ("a.zip", first, "application/zip")},
                        allow_redirects=False, timeout=10).status_code == 302
    assert session.post(url, files={"fileContent": ("b.zip", package_of(b"second"), "application/zip")},
                        allow_redirects=False, timeout=10).status_code == 404
    assert requests.get(f"{base}/blob/{key}", timeout=10).content == first
    assert requests.post(f"{base}/eeupload/stored", files={"fileContent": ("x", b"evil", "text/plain")},
                         timeout=10).status_code == 404
    assert requests.get(f"{base}/blob/stored", timeout=10).content == b"original"
    assert server.stop() == 0
