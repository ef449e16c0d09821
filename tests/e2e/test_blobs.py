"""Blobs through the running server: an upload slot filled by a large multipart post, read back."""
import filecmp
import os
import sqlite3
import subprocess

import requests


def make_slot(workdir, key):
    """Writes an upload slot into the server's database, as the design pages do."""
    db = sqlite3.connect(workdir / "data" / "db" / "dravo.db")
    with db:
        db.execute("insert into BlobModel (key_name, success_path, type, user) values (?, ?, ?, ?)",
                   (key, "/upload?type=Graphic&user=u1", "Graphic", "u1"))
    db.close()


def test_a_100_mb_upload_comes_back_unchanged(start_server, workdir, tmp_path):
    first = start_server()
    first.wait_listening()
    assert first.stop() == 0  # the first start creates the database
    key = "0f8fad5b-d9cb-469f-a165-70867728950e"
    make_slot(workdir, key)

    server = start_server()
    base = server.wait_listening()[0]
    original = tmp_path / "big.bin"
    with open(original, "wb") as f:
        for _ in range(100):
            f.write(os.urandom(1 << 20))
    upload = subprocess.run(
        ["curl", "-sS", "--fail-with-body", "-F", f"data=@{original};type=application/x-test",
         f"{base}/eeupload/{key}?type=Graphic&user=u1"],
        capture_output=True, text=True, timeout=120)
    assert upload.returncode == 0, upload.stderr + upload.stdout
    assert f'"key": "{key}"' in upload.stdout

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
    assert server.stop() == 0


def test_unknown_blobs_and_slots_are_not_found(start_server):
    server = start_server()
    base = server.wait_listening()[0]
    assert requests.get(f"{base}/blob/no-such-key", timeout=10).status_code == 404
    files = {"data": ("a.txt", b"abc", "text/plain")}
    assert requests.post(f"{base}/eeupload/no-such-slot", files=files, timeout=10).status_code == 404
    broken = requests.get(f"{base}/blob/x", params={"disposition": "inline\r\nX-Evil: 1"}, timeout=10)
    assert broken.status_code in (400, 404)
    assert "X-Evil" not in broken.headers
    assert server.stop() == 0


def test_a_slot_takes_one_upload_and_a_stored_blob_is_never_replaced(start_server, workdir):
    first = start_server()
    first.wait_listening()
    assert first.stop() == 0
    key = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
    make_slot(workdir, key)
    db = sqlite3.connect(workdir / "data" / "db" / "dravo.db")
    with db:  # a blob that no slot made: a description without success_path, with content
        db.execute("insert into BlobModel (key_name, filename) values ('stored', 'a.txt')")
        db.execute("insert into BLOB (ID, CONTENT) values ('stored', ?)", (b"original",))
    db.close()

    server = start_server()
    base = server.wait_listening()[0]
    upload = f"{base}/eeupload/{key}?type=Graphic&user=u1"
    assert requests.post(upload, files={"data": ("a.txt", b"first", "text/plain")},
                         timeout=10).status_code == 200
    assert requests.post(upload, files={"data": ("b.txt", b"second", "text/plain")},
                         timeout=10).status_code == 404
    assert requests.get(f"{base}/blob/{key}", timeout=10).content == b"first"
    assert requests.post(f"{base}/eeupload/stored", files={"data": ("x", b"evil", "text/plain")},
                         timeout=10).status_code == 404
    assert requests.get(f"{base}/blob/stored", timeout=10).content == b"original"
    assert server.stop() == 0
