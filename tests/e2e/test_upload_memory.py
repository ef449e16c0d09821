"""Large uploads into the store, and the check of a design package before it is stored."""
import hashlib
import io
import json
import os
import select
import socket
import struct
import subprocess
import threading
import time
import urllib.parse
import uuid
import zipfile
import zlib

import pytest
import requests

from conftest import PeakMemory, anonymous_memory, at_rest, copy_site, tree_rss
from test_blobs import curl_upload, package_of, upload_url, write_package

MIB = 1 << 20


def at_once(work, args):
    """Runs `work` on a thread of its own for each of `args`, all at once, until all end."""
    threads = [threading.Thread(target=work, args=each) for each in args]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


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


def test_a_few_kib_of_deflated_manifest_are_refused_without_being_read_whole(start_server):
    # 16 MiB of "0," deflate to 16 KiB; read whole, they took some 330 MiB of the server's
    # memory for each upload, and a visitor's uploads run side by side.
    manifest = b'{"main": "d", "resources": [' + b"0, " * (5 * MIB) + b"0]}"
    assert len(manifest) < 16 * MIB
    package = zip_of([("manifest.json", manifest)])
    assert len(package) < 64 * 1024
    server = start_server()
    base = server.wait_listening()[0]
    pid = server.proc.pid
    slots = []
    for _ in range(4):
        session = requests.Session()
        slots.append((session, upload_url(session, base, "Package")))
    idle = at_rest(pid)
    watch = PeakMemory(pid)
    answers = []

    def upload(session, url):
        answers.append(session.post(url, files={"fileContent": ("p.zip", package, "application/zip")},
                                    allow_redirects=False, timeout=60))

    at_once(upload, slots)
    watch.stop()
    for answer in answers:
        assert answer.status_code == 302 and "/uploadError?error=Invalid%20design%20package" in answer.headers["Location"]
    # Each holds its manifest's text (within 16 MiB) and the few values read of it.
    grown = watch.main_peak - idle
    assert grown < 4 * 48 * MIB, f"four uploads of {len(package) // 1024} KiB cost {grown // MIB} MiB"
    assert server.logged("its manifest.json holds more than 320000 values")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def directory_of(path, members):
    """Writes to `path` an archive of one empty member whose directory lists it `members` times
    under names of their own, with a zip64 end: about 53 bytes of upload for each."""
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, 0, 0, 0, 1, 0) + b"x"
    with open(path, "wb") as out:
        out.write(local)
        entries = bytearray()
        for n in range(members):
            name = b"%07x" % n
            entries += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0,
                                   len(name), 0, 0, 0, 0, 0, 0) + name
        out.write(entries)
        end = out.tell()
        out.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, members, members,
                              len(entries), len(local)))
        out.write(struct.pack("<IIQI", 0x07064B50, 0, end, 1))
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))


@pytest.mark.parametrize("kind, name, words", [
    ("Package", "p.zip", "Invalid design package"),
    ("Data", "d.xlsx", "Empty or unsupported file"),
    ("Data", "d.ods", "Empty or unsupported file"),
])
def test_an_archive_that_lists_millions_of_members_is_refused_without_reading_its_directory(
        start_server, tmp_path, kind, name, words):
    # 53 MB of directory took 330 MiB to read (950 MiB would take some 6 GiB); its end record
    # says how many members it lists before any is read.
    archive = tmp_path / name
    directory_of(archive, 1000000)
    server = start_server()
    base = server.wait_listening()[0]
    session = requests.Session()
    url = upload_url(session, base, kind)
    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    started = time.monotonic()
    answer = curl_upload(session, url, archive, "application/octet-stream", name, "%{http_code} %{redirect_url}")
    took = time.monotonic() - started
    watch.stop()
    status, location = answer.split(" ", 1)
    assert status == "302" and "/uploadError?error=" in location, answer
    assert urllib.parse.unquote(location.split("error=")[1]).startswith(words)
    grown = watch.main_peak - idle
    assert grown < 64 * MIB, f"the check cost {grown // MIB} MiB in {took:.1f} s"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_json_data_upload_is_checked_without_holding_it_read(start_server, tmp_path):
    # 20 MiB of "0," took 640 MiB to check, read whole; an upload may be 950 MiB.
    data = tmp_path / "d.json"
    data.write_bytes(b'[{"code": "A1", "items": [' + b"0," * (10 * MIB) + b'0]}, {"code": "B2"}]')
    server = start_server()
    base = server.wait_listening()[0]
    session = requests.Session()
    url = upload_url(session, base, "Data")
    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    answer = curl_upload(session, url, data, "application/json", "d.json", "%{http_code} %{redirect_url}")
    watch.stop()
    assert answer.startswith("302 ") and "/upload?id=" in answer, answer
    grown = watch.main_peak - idle
    assert grown < 64 * MIB, f"the check cost {grown // MIB} MiB"
    # The paths that the check found are those of the data.
    design = answer.split("/upload?id=")[1]
    found = session.get(f"{base}/dataParser", params={"id": design}, timeout=60).json()
    assert found["formatName"] == "json"
    samples = {path: values for path, values in found["values"] if path.startswith("/")}
    assert samples == {"/@code": ["A1", "B2"], "/@items/": ["0"]}, found
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def blank_png(path, width, height):
    """Writes a PNG of `width` x `height` transparent pixels, eight bits a sample with alpha: a
    few hundred KiB that unpack to four bytes a pixel."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    packer = zlib.compressobj(9)
    row = bytes(1 + 4 * width)
    pixels = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                     + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


def text_lines(path, size):
    """Writes `size` bytes of one-column CSV."""
    line = b"abcdefgh\n"
    with open(path, "wb") as out:
        out.write(b"n\n")
        out.write(line * (size // len(line)))


# Four at once, as one visitor sends them. What each check holds, and what the server grew by
# before: a picture's pixels (256 MiB each; the four took 1 GiB together), a data file's copy
# of its text (256 MiB each).
CHECKED = {
    "pictures of 256 MiB of pixels": ("Graphic", "p.png", lambda path: blank_png(path, 8192, 8192),
                                      2 * 256 * MIB),
    "data files of 256 MiB": ("Data", "d.csv", lambda path: text_lines(path, 256 * MIB), 64 * MIB),
}


@pytest.mark.parametrize("case", CHECKED)
def test_uploads_checked_at_once_hold_no_more_than_one_check_does(start_server, tmp_path, case):
    kind, name, write, bound = CHECKED[case]
    content = tmp_path / name
    write(content)
    # Four data files of 256 MiB pass what visitors may store together by default.
    server = start_server(web={"maxVisitorBytes": 2 << 30})
    base = server.wait_listening()[0]
    slots = []
    for _ in range(4):
        session = requests.Session()
        slots.append((session, upload_url(session, base, kind)))
    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    answers = []

    def upload(session, url):
        # A check that waited too long for its turn is refused for now, and its slot stays open:
        # the client sends the file again after the time named.
        while True:
            status, location, headers = curl_upload(session, url, content, "application/octet-stream", name,
                                                    "%{http_code}\n%{redirect_url}\n%{header_json}").split("\n", 2)
            if status != "503":
                answers.append(f"{status} {location}")
                return
            time.sleep(int(json.loads(headers)["retry-after"][0]))

    at_once(upload, slots)
    watch.stop()
    assert len(answers) == 4 and all(a.startswith("302 ") and "/upload?id=" in a for a in answers), answers
    grown = watch.main_peak - idle
    assert grown < bound, f"four checks at once cost {grown // MIB} MiB"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_data_files_description_read_by_several_at_once_is_made_by_one_of_them(start_server, tmp_path):
    # The description that the upload made is kept in memory; after a restart "/dataParser"
    # reads the file again and analyses it, each of three callers its own copy before (the
    # server grew by three times the file).
    content = tmp_path / "d.csv"
    text_lines(content, 256 * MIB)
    server = start_server()
    base = server.wait_listening()[0]
    session = requests.Session()
    answer = curl_upload(session, upload_url(session, base, "Data"), content, "text/csv", "d.csv",
                         "%{http_code} %{redirect_url}")
    assert answer.startswith("302 ") and "/upload?id=" in answer, answer
    design = answer.split("/upload?id=")[1]
    server.stop()
    server = start_server()
    base = server.wait_listening()[0]
    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    answers = []
    at_once(lambda: answers.append(requests.get(f"{base}/dataParser", params={"id": design}, timeout=120)),
            [()] * 3)
    watch.stop()
    # Each waits for its turn; one that waits too long is refused for now, in words.
    described = [a.json() for a in answers if a.status_code == 200]
    assert described and all(d == described[0] for d in described), [a.status_code for a in answers]
    assert described[0]["formatName"] == "csv"
    for refused in (a for a in answers if a.status_code != 200):
        assert refused.status_code == 503 and "checking other uploads" in refused.text, refused.text[:300]
    grown = watch.main_peak - idle
    assert grown < 2 * 256 * MIB, f"three readers cost {grown // MIB} MiB"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_large_wiki_archive_is_read_where_it_arrived(start_server, tmp_path):
    # Anybody may import help pages: an archive of 300 MiB was copied whole into memory before
    # it was looked at (the main process grew by its size).
    archive = tmp_path / "wiki.zip"
    with archive.open("wb") as out:
        out.write(b"PK\x03\x04")
        for _ in range(300):
            out.write(os.urandom(MIB))
    server = start_server()
    base = server.wait_listening()[0]
    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    done = subprocess.run(["curl", "-sS", "-w", "\n%{http_code}", "-F", f"content=@{archive};type=application/zip",
                           base + "/wikiImport"], capture_output=True, text=True, timeout=300)
    watch.stop()
    assert done.returncode == 0, done.stderr
    text, status = done.stdout.rsplit("\n", 1)
    assert (status, text) == ("400", "The archive cannot be imported: not a zip archive")
    grown = watch.main_peak - idle
    assert grown < 64 * MIB, f"the import cost {grown // MIB} MiB"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


@pytest.mark.parametrize("id, status, words", [
    ("nothing", 404, "There is no data file nothing."),
    ("theirs", 403, "Only the owner of this data file or an administrator may change it."),
])
def test_a_spreadsheet_save_of_a_file_the_caller_may_not_write_is_refused_before_the_update_is_read(
        start_server, workdir, id, status, words):
    # 24 MB of "0," before the file named: read whole, the update took some 700 MiB before
    # anything was checked, and anybody may post it.
    from test_spreadsheets import Store

    first = start_server()
    first.wait_listening()
    assert first.stop() == 0  # the first start creates the database
    Store(workdir).design("theirs", "T" + str(uuid.uuid4()), None, extension=".xls")
    server = start_server()
    base = server.wait_listening()[0]
    update = b'{"data": [' + b"0, " * (8 * 1000 * 1000) + b'0], "id": "' + id.encode() + b'"}'
    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    answer = requests.post(base + "/xlsWrite", data=update, headers={"Content-Type": "application/json"},
                           timeout=120)
    watch.stop()
    assert (answer.status_code, answer.text) == (status, words)
    # The text itself arrives in memory below the spool's threshold; nothing is built of it.
    grown = watch.main_peak - idle
    assert grown < len(update) + 32 * MIB, f"the refusal cost {grown // MIB} MiB"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def visitors_spreadsheet(start_server, workdir, tmp_path, files, content=None):
    """A server, a visitor's session and his data files `files`, stored before the server starts:
    each the bytes `content`, or a workbook of a few orders."""
    from test_spreadsheets import ORDERS, Store, workbook

    first = start_server()
    first.wait_listening()
    assert first.stop() == 0  # the first start creates the database
    visitor = "T" + str(uuid.uuid4())
    for id in files:
        Store(workdir).design(id, visitor, content or workbook(tmp_path, [("Orders", ORDERS)], ".xlsx"))
    server = start_server()
    base = server.wait_listening()[0]
    client = requests.Session()
    client.cookies.set("QLX_TMP_USER", visitor)
    return server, base, client


def grid_update(client, base, id, rows):
    """An update of data file `id` to `rows` rows of 32 fields; near the most values a save
    holds at 62,000 rows."""
    grid = client.get(base + "/xls", params={"id": id}, timeout=10).json()
    columns = grid["columns"] + [dict(grid["columns"][0], field=f"more{i}", name=f"M{i}") for i in range(25)]
    row = {column["field"]: "v" * 8 for column in columns}
    return json.dumps({"id": id, "sheetName": "Orders", "columns": columns,
                       "data": [dict(row, id=str(i)) for i in range(rows)]}).encode()


def save_grid(client, base, update):
    return client.post(base + "/xlsWrite", data=update, headers={"Content-Type": "application/json"},
                       timeout=300).status_code


def saves_at_once(server, client, base, update, count):
    """The statuses of `count` saves of `update` at once, and the main process's peak meanwhile."""
    return works_at_once(server, lambda: save_grid(client, base, update), count)


def works_at_once(server, work, count):
    """The statuses that `count` runs of `work` at once answer, and the main process's peak
    meanwhile."""
    statuses = []
    savers = [threading.Thread(target=lambda: statuses.append(work())) for _ in range(count)]
    watch = PeakMemory(server.proc.pid)
    for t in savers:
        t.start()
    for t in savers:
        t.join()
    watch.stop()
    return statuses, watch.main_peak


def test_spreadsheet_saves_at_once_make_one_workbook_at_a_time(start_server, workdir, tmp_path):
    # A visitor's own data file, saved by four at once with a grid near the most values a save
    # holds: each workbook took some 350 MiB while it was made, all four side by side. Made one
    # after another, each on a thread of its own, what one had freed stayed beside the next:
    # four took 600 to 800 MiB where one took 400.
    server, base, client = visitors_spreadsheet(start_server, workdir, tmp_path, ["orders"])
    update = grid_update(client, base, "orders", 62_000)
    # The first save makes the file that each later one reads to keep its other sheets.
    assert save_grid(client, base, update) == 200

    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    assert save_grid(client, base, update) == 200
    watch.stop()
    alone = watch.main_peak - idle
    statuses, peak = saves_at_once(server, client, base, update, 4)
    assert statuses == [200] * 4
    together = peak - idle
    assert together < alone * 1.25 + len(update), f"one save {alone // MIB} MiB, four {together // MIB} MiB"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_small_spreadsheet_save_does_not_wait_behind_large_ones(start_server, workdir, tmp_path):
    # Two saves near the bound take turns; a small one sent while the first workbook is being
    # made is answered before it is done, not behind both.
    server, base, client = visitors_spreadsheet(start_server, workdir, tmp_path, ["orders", "small"])
    large = grid_update(client, base, "orders", 62_000)
    small = grid_update(client, base, "small", 10)
    idle = at_rest(server.proc.pid)
    ended = []

    def save_large():
        status = save_grid(client, base, large)
        ended.append(("large", status))

    savers = [threading.Thread(target=save_large) for _ in range(2)]
    for t in savers:
        t.start()
    # The first workbook is being made once the server holds far more than the update's bytes.
    deadline = time.monotonic() + 120
    while anonymous_memory(server.proc.pid) < idle + len(large) * 4:
        assert not ended and time.monotonic() < deadline, "no workbook was made"
        time.sleep(0.01)
    assert save_grid(client, base, small) == 200
    ended.append(("small", 200))
    for t in savers:
        t.join()
    assert ended[0] == ("small", 200), ended
    assert sorted(ended) == [("large", 200), ("large", 200), ("small", 200)]
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_small_saves_of_a_large_data_file_are_weighed_by_the_file_they_read(start_server, workdir, tmp_path):
    # Each save reads the file it keeps sheets of, some 140 MiB for this one of 27 MB, however
    # small its update: fifteen at once, weighed by their updates alone, took 1.8 GiB.
    server, base, client = visitors_spreadsheet(start_server, workdir, tmp_path, ["orders"])
    assert save_grid(client, base, grid_update(client, base, "orders", 62_000)) == 200
    # A row that lacks a column is refused once the file has been read, so the file stays large.
    columns = client.get(base + "/xls", params={"id": "orders"}, timeout=10).json()["columns"]
    update = json.dumps({"id": "orders", "sheetName": "Orders", "columns": columns,
                         "data": [{columns[0]["field"]: "a", "id": "0"}]}).encode()
    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    assert save_grid(client, base, update) == 400
    watch.stop()
    alone = watch.main_peak - idle
    statuses, peak = saves_at_once(server, client, base, update, 15)
    assert statuses == [400] * 15
    together = peak - idle
    assert together < alone * 3, f"one save {alone // MIB} MiB, fifteen {together // MIB} MiB"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_scripts_answer_of_many_values_is_counted_before_it_is_read(start_server):
    # A script that hands back five million zeros sent 10 MB that read into some 380 MiB where
    # the label is drawn (here the server itself), only to be refused as too long a text.
    from test_labels_side_by_side import LABEL, text

    server = start_server(extra={"processor": {"count": 0}})
    base = server.wait_listening()[0]
    design = [LABEL, text({"type": "static", "value": "x", "dataScript": "val = [0] * 5_000_000"})]
    show = requests.post(base + "/try", data=json.dumps(design), timeout=10).json()["url"]
    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    answer = requests.get(base + show, timeout=60)
    watch.stop()
    assert answer.status_code == 200 and answer.content.startswith(b"%PDF-"), answer.text[:300]
    assert server.logged("the script sent a message of too many values")
    grown = watch.main_peak - idle
    assert grown < 64 * MIB, f"the answer cost {grown // MIB} MiB"


def test_saves_of_one_file_at_once_keep_one_of_them_whole_and_no_other_workbook(start_server, workdir, tmp_path):
    # Six saves of one data file side by side, each with rows of its own: each that finds the
    # file replaced meanwhile makes its workbook again; the file ends as one of them wrote it,
    # and no workbook is left that no record names.
    from test_spreadsheets import Store

    server, base, client = visitors_spreadsheet(start_server, workdir, tmp_path, ["orders"])
    updates = []
    for k in range(6):
        update = json.loads(grid_update(client, base, "orders", 2_000))
        for row in update["data"]:
            row["more0"] = f"save {k}"
        updates.append(json.dumps(update).encode())
    statuses = []
    at_once(lambda update: statuses.append(save_grid(client, base, update)), [(u,) for u in updates])
    assert statuses == [200] * 6
    grid = client.get(base + "/xls", params={"id": "orders"}, timeout=30).json()
    written = {row["more0"] for row in grid["data"]}
    assert len(grid["data"]) == 2_000 and len(written) == 1 and written <= {f"save {k}" for k in range(6)}, written
    store = Store(workdir)
    [(key,)] = store.rows("select blobKey from Design where key_name = 'orders'")
    named = {row[0] for row in store.rows("select blobKey from Design where blobKey is not null")}
    workbooks = {row[0] for row in store.rows("select ID from BLOB")}
    assert key in workbooks and not (workbooks - named), workbooks - named
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def cells_of_one_string(cells):
    """An xlsx of `cells` cells in rows of four, each the one shared string "a", below a header
    row: some 330 KB for 4 million cells, which hold some 230 MiB once read."""
    namespace = "http://schemas.openxmlformats.org"
    relationships = f"{namespace}/officeDocument/2006/relationships"
    main = f'xmlns="{namespace}/spreadsheetml/2006/main"'
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        archive.writestr("xl/workbook.xml", f'<workbook {main} xmlns:r="{relationships}"><sheets>'
                                            '<sheet name="Orders" sheetId="1" r:id="rId1"/></sheets></workbook>')
        archive.writestr("xl/_rels/workbook.xml.rels",
                         f'<Relationships xmlns="{namespace}/package/2006/relationships">'
                         f'<Relationship Id="rId1" Type="{relationships}/worksheet" Target="worksheets/sheet1.xml"/>'
                         f'<Relationship Id="rId2" Type="{relationships}/sharedStrings" Target="sharedStrings.xml"/>'
                         "</Relationships>")
        archive.writestr("xl/sharedStrings.xml", f"<sst {main}><si><t>name</t></si><si><t>a</t></si></sst>")
        with archive.open("xl/worksheets/sheet1.xml", "w") as sheet:
            sheet.write(f'<worksheet {main}><sheetData><row><c t="s"><v>0</v></c></row>'.encode())
            rows = b"<row>" + b'<c t="s"><v>1</v></c>' * 4 + b"</row>"
            for _ in range(cells // 40_000):
                sheet.write(rows * 10_000)
            sheet.write(b"</sheetData></worksheet>")
    return buffer.getvalue()


@pytest.mark.parametrize("work", ["save", "read", "form"])
def test_work_on_a_small_file_of_millions_of_cells_is_weighed_by_what_it_holds(start_server, workdir, tmp_path,
                                                                               work):
    # A file of 330 KB holds some 230 MiB once read: eight saves or reads of it at once, weighed
    # by its bytes, were let in side by side and took eight times what one took; eight operator
    # forms filled from it, which read it with the job data's reader, still do.
    from test_spreadsheets import Store

    server, base, client = visitors_spreadsheet(start_server, workdir, tmp_path, ["cells"],
                                                cells_of_one_string(4_000_000))
    form = [{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "300",
                                        "label_page_height": "150", "label_data_format": "xls",
                                        "label_xpath": "Orders/"}},
            {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
             "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "Orders/name"}}}]
    Store(workdir).design("form", client.cookies["QLX_TMP_USER"], status="Design", extension="",
                          code=json.dumps(form))
    # A row that lacks a column is refused once the file has been read, so the file stays; the
    # grid of more cells than the editor shows is refused as the file's fault.
    columns = [{"field": "a", "name": "a"}, {"field": "b", "name": "b"}]
    update = json.dumps({"id": "cells", "sheetName": "Orders", "columns": columns,
                         "data": [{"a": "1", "id": "0"}]}).encode()

    def one():
        if work == "save":
            return save_grid(client, base, update)
        if work == "form":
            return client.get(base + "/vformjson", params={"id": "form", "data": "cells"}, timeout=300).status_code
        return client.get(base + "/xls", params={"id": "cells"}, timeout=300).status_code

    idle = at_rest(server.proc.pid)
    watch = PeakMemory(server.proc.pid)
    status = one()
    watch.stop()
    alone = watch.main_peak - idle
    statuses, peak = works_at_once(server, one, 8)
    assert [status] + statuses == [{"save": 400, "read": 500, "form": 413}[work]] * 9, statuses
    together = peak - idle
    assert together < alone * 1.5, f"one {alone // MIB} MiB, eight {together // MIB} MiB"
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_stop_does_not_wait_for_the_reads_in_line(start_server, workdir, tmp_path):
    # Reads of a small file of millions of cells are read one at a time; a stop waited for each
    # one still in line, some three seconds a read, and closed the connections unanswered.
    server, base, client = visitors_spreadsheet(start_server, workdir, tmp_path, ["cells"],
                                                cells_of_one_string(4_000_000))
    idle = at_rest(server.proc.pid)
    answers = []

    def read():
        answer = client.get(base + "/xls", params={"id": "cells"}, timeout=300)
        answers.append((answer.status_code, answer.text if answer.status_code == 503 else ""))

    readers = [threading.Thread(target=read) for _ in range(8)]
    for t in readers:
        t.start()
    # The first is read once the server holds far more than the file's bytes.
    deadline = time.monotonic() + 120
    while anonymous_memory(server.proc.pid) < idle + 64 * MIB:
        assert not answers and time.monotonic() < deadline, "no workbook was read"
        time.sleep(0.01)
    assert server.stop() == 0
    for t in readers:
        t.join()
    # The one being read when the stop came (or two, should one have taken the turn just then)
    # is read to its end and answered; the others are not begun, and are told why.
    loaded = [line for line in server.lines if "Loading XLS for editing" in line]
    assert len(loaded) <= 2, loaded
    stopping = (503, "The server is stopping. Try again once it has started again.")
    assert sorted(answers) == [(500, "")] * len(loaded) + [stopping] * (8 - len(loaded)), answers
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def stalled_get(base, target, visitor):
    """A connection that asks for `target` and reads nothing: its small receive buffer leaves
    nearly all of the answer with the server."""
    address = urllib.parse.urlsplit(base)
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
    connection.connect((address.hostname, address.port))
    connection.sendall(f"GET {target} HTTP/1.1\r\nHost: {address.netloc}\r\n"
                       f"Cookie: QLX_TMP_USER={visitor}\r\n\r\n".encode())
    return connection


def answer_of(connection):
    """The status and body of the answer that arrives on `connection`."""
    connection.settimeout(60)
    received = b""
    while b"\r\n\r\n" not in received:
        received += connection.recv(1 << 16) or pytest.fail("closed before the answer's header")
    head, body = received.split(b"\r\n\r\n", 1)
    length = int(next(line.split(b":")[1] for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")))
    while len(body) < length:
        body += connection.recv(1 << 20) or pytest.fail(f"cut after {len(body)} of {length} bytes")
    return int(head.split()[1]), body


def test_grid_answers_that_nobody_reads_wait_on_disk_not_in_memory(start_server, workdir, tmp_path):
    # A grid's answer was handed to its connection whole: clients that asked for a large grid and
    # read nothing held each one in memory until the write time-out, a minute later (sixteen
    # such took 800 MiB).
    server, base, client = visitors_spreadsheet(
        lambda: start_server(web={"answerMemoryBytes": 16 * MIB}), workdir, tmp_path, ["cells"],
        cells_of_one_string(1_960_000))
    whole = client.get(base + "/xls", params={"id": "cells"}, timeout=120).content
    assert len(whole) > 16 * MIB
    idle = at_rest(server.proc.pid)
    stalled = [stalled_get(base, "/xls?id=cells", client.cookies["QLX_TMP_USER"]) for _ in range(6)]
    # The answers are made one after another; the first bytes of each show it made.
    deadline = time.monotonic() + 300
    waiting = list(stalled)
    while waiting:
        assert time.monotonic() < deadline, f"{len(waiting)} answers never came"
        ready, _, _ = select.select(waiting, [], [], 1)
        waiting = [connection for connection in waiting if connection not in ready]
    # Their clients have taken nothing since: the answers go to spool files and free their memory,
    # long before the write time-out would close the connections.
    deadline = time.monotonic() + 30
    while anonymous_memory(server.proc.pid) > idle + 48 * MIB:
        assert time.monotonic() < deadline, \
            f"six unread answers of {len(whole) // MIB} MiB hold {(anonymous_memory(server.proc.pid) - idle) // MIB} MiB"
        time.sleep(0.05)
    # Each client that reads at last gets the whole answer, unchanged.
    for connection in stalled:
        assert answer_of(connection) == (200, whole)
        connection.close()
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
