"""Large uploads into the store, and the check of a design package before it is stored."""
import hashlib
import io
import os
import time
import urllib.parse
import zipfile

import pytest
import requests

from conftest import PeakMemory, anonymous_memory, copy_site, tree_rss
from test_blobs import curl_upload, package_of, upload_url, write_package

MIB = 1 << 20


def at_rest(pid):
    """The main process's anonymous memory once it has settled: two looks 0.2 s apart agree."""
    last = anonymous_memory(pid)
    while True:
        time.sleep(0.2)
        now = anonymous_memory(pid)
        if abs(now - last) < MIB:
            return now
        last = now


def test_a_large_package_goes_into_the_store_and_back_without_being_held_in_memory(start_server, tmp_path):
    server = start_server()
    base = server.wait_listening()[0]
    original = tmp_path / "big.zip"
    write_package(original, (os.urandom(MIB) for _ in range(256)))
    session = requests.Session()
    url = upload_url(session, base, "Package")
    key = url.split("/eeupload/")[1][:36]
    idle = at_rest(server.proc.pid)
    resident = tree_rss(server.proc.pid)

    watch = PeakMemory(server.proc.pid)
    assert curl_upload(session, url, original) == "302"
    watch.stop()
    # The store writes the content a piece at a time; it took the whole upload's size before.
    grown = watch.main_peak - idle
    assert grown < 64 * MIB, f"the upload cost {grown // MIB} MiB"
    # Nor do the pages of the spool file that the upload arrived in stay mapped as they are read.
    mapped = watch.peak - resident
    assert mapped < 64 * MIB, f"the server's resident memory grew by {mapped // MIB} MiB"

    digest = hashlib.sha256(original.read_bytes()).hexdigest()
    back = hashlib.sha256()
    with requests.get(f"{base}/blob/{key}", stream=True, timeout=120) as answer:
        assert answer.status_code == 200
        assert int(answer.headers["Content-Length"]) == original.stat().st_size
        for piece in answer.iter_content(MIB):
            back.update(piece)
    assert back.hexdigest() == digest
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def zip_of(members):
    """A zip of the members (name, bytes), deflated."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in members:
            archive.writestr(name, content)
    return out.getvalue()


def manifest_of(package):
    return zipfile.ZipFile(io.BytesIO(package)).read("manifest.json")


PACKAGES = [
    ("junk after the zip signature", b"PK\x03\x04" + os.urandom(4096), False),
    ("empty zip", zip_of([]), False),
    ("zip without a manifest", zip_of([("d.tmd", b"[]")]), False),
    ("manifest without resources", zip_of([("manifest.json", b'{"main": "d", "resources": []}')]), False),
    ("manifest naming a missing member", zip_of([("manifest.json", manifest_of(package_of(b"x")))]), False),
    ("package", package_of(b"name\nAda\n"), True),
]


@pytest.mark.parametrize("content, stored", [(c, s) for _, c, s in PACKAGES], ids=[n for n, _, _ in PACKAGES])
def test_a_package_upload_is_refused_in_words_unless_it_is_one(start_server, workdir, content, stored):
    copy_site(workdir, scripts=False)
    server = start_server()
    base = server.wait_listening()[0]
    session = requests.Session()
    url = upload_url(session, base, "Package")
    key = url.split("/eeupload/")[1][:36]
    answer = session.post(url, files={"fileContent": ("p.zip", content, "application/zip")},
                          allow_redirects=False, timeout=30)
    assert answer.status_code == 302
    location = answer.headers["Location"]
    kept = requests.get(f"{base}/blob/{key}", timeout=10)
    if stored:
        assert "/upload?id=" in location, location
        assert kept.content == content
        return
    assert kept.status_code == 404
    assert "/uploadError?error=" in location, location
    assert urllib.parse.unquote(location.split("error=")[1]).startswith("Invalid design package")
    for language, words in (("en", "Invalid design package (only a zip exported from a design list supported)"),
                            ("de", "Ungültiges Entwurfspaket (nur ein aus einer Entwurfsliste exportiertes Zip")):
        page = session.get(base + location[location.index("/uploadError"):],
                           headers={"Accept-Language": language}, timeout=10)
        assert words in page.text, page.text
    # The uploader's mistake: a warning for the log, no error.
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
