"""What visitors who have not signed in may leave in the store: their designs share one budget,
which signed-in users are not held to, and upload slots that nobody fills go after a while."""
import base64
import hashlib
import http.client
import io
import json
import os
import threading
import urllib.parse
import zipfile

import requests
from conftest import SOURCE, add_user, copy_site, database, png_image, rows, signed_in, wait_for

BUDGET = 20_000  # room for one large design (12.6 KB: its description twice, its record) and a few small ones
REFUSED = {
    "en": "Visitors' designs fill the space the server keeps for them; nothing was stored. Sign in to store more.",
    "de": "Die Entwürfe der Besucher füllen den Platz, den der Server für sie bereithält; nichts wurde "
          "gespeichert. Melden Sie sich an, um mehr zu speichern.",
}


def label(name, size):
    """A label design of about `size` bytes, most of it its description."""
    return json.dumps([{"type": "#Label", "form": {"name": name, "label_description": "x" * size}}])


def visitor():
    client = requests.Session()
    client.trust_env = False
    return client


def noise_png():
    """A picture that does not compress: some 12 KB."""
    data = os.urandom(64 * 64 * 3)
    return png_image(64, 64, lambda x, y: data[3 * (64 * y + x):3 * (64 * y + x) + 3], rgb=True)


def upload(client, base, content):
    slot = client.get(base + "/upload", params={"type": "Image"}, timeout=10)
    assert slot.status_code == 200, slot.text
    url = base + slot.json()["url"]
    answer = client.post(url, files={"fileContent": ("noise.png", content, "image/png")},
                         data={"fileName": "noise.png"}, allow_redirects=False, timeout=30)
    return answer, url.split("/eeupload/")[1][:36]


def test_visitors_share_a_budget_that_signed_in_users_are_not_held_to(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)  # the catalogues of the German answer
    # The stored designs are drawn for their previews.
    server = start_server(web={"maxVisitorBytes": BUDGET},
                          extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    base = server.wait_listening()[0]
    big = label("big", 6000)

    # Two visitors at once, with room for one of them.
    first, second = visitor(), visitor()
    answers = {}
    start = threading.Barrier(2)

    def save(name, client):
        start.wait()
        answers[name] = client.post(base + "/design", data=big, timeout=30)

    savers = [threading.Thread(target=save, args=pair) for pair in (("first", first), ("second", second))]
    for t in savers:
        t.start()
    for t in savers:
        t.join()
    assert sorted(a.status_code for a in answers.values()) == [200, 507], {n: a.text for n, a in answers.items()}
    winner = first if answers["first"].status_code == 200 else second
    refused = answers["second" if winner is first else "first"]
    assert refused.text == REFUSED["en"]
    assert rows(workdir, "select count(*) from Design where owner glob 'T*'") == [(1,)]

    # Any visitor is refused now, in the page's language, or in JSON for a JSON caller; a small
    # design still fits.
    for headers, kind, text in (({"Accept-Language": "de"}, "text/plain", REFUSED["de"]),
                                ({"Accept": "application/json"}, "application/json", None)):
        answer = visitor().post(base + "/design", data=big, headers=headers, timeout=10)
        assert answer.status_code == 507 and answer.headers["Content-Type"].startswith(kind)
        assert (answer.json() == {"error": REFUSED["en"]}) if text is None else answer.text == text, answer.text
    assert visitor().post(base + "/design", data=label("small", 100), timeout=10).status_code == 200
    assert server.logged("Visitors' designs have reached web.maxVisitorBytes")

    # A visitor's file past the budget is refused before the store takes it; its slot stays open.
    picture = noise_png()
    late = visitor()
    answer, key = upload(late, base, picture)
    assert (answer.status_code, answer.text) == (507, REFUSED["en"])
    assert rows(workdir, "select count(*) from BLOB where ID = ?", key) == [(0,)]
    assert rows(workdir, "select count(*) from BlobModel where key_name = ?", key) == [(1,)]
    # So is a tiny one under a long name: the store keeps the name with the file and the design.
    slot = late.get(base + "/upload", params={"type": "Image"}, timeout=10).json()["url"]
    answer = late.post(base + slot, files={"fileContent": ("dot.png", png_image(1, 1, lambda x, y: b"\x80"), "image/png")},
                       data={"fileName": "n" * 10_000 + ".png"}, allow_redirects=False, timeout=30)
    assert (answer.status_code, answer.text) == (507, REFUSED["en"])
    assert rows(workdir, "select count(*) from BlobModel where length(filename) > 10000") == [(0,)]
    assert rows(workdir, "select count(*) from Design where length(name) > 10000") == [(0,)]

    # Signed-in users store on.
    add_user(dravo_bin, workdir, "ann@x", "pw-1")
    ann = signed_in(base, "ann@x", "pw-1")
    for _ in range(2):
        assert ann.post(base + "/design", data=big, timeout=10).status_code == 200
    answer, key = upload(ann, base, picture)
    assert answer.status_code == 302 and "/upload?id=" in answer.headers["Location"]
    assert rows(workdir, "select length(CONTENT) from BLOB where ID = ?", key) == [(len(picture),)]

    # The winner signs in and opens the design list: its design passes to the account and
    # leaves the visitors' sum.
    add_user(dravo_bin, workdir, "bob@x", "pw-1")
    signed_in(base, "bob@x", "pw-1", person=winner)
    assert winner.get(base + "/designlist", timeout=10).status_code == 200
    assert rows(workdir, "select count(*) from Design where owner glob 'T*' and length(code) > 6000") == [(0,)]
    assert visitor().post(base + "/design", data=big, timeout=10).status_code == 200
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    assert server.stop() == 0


def test_upload_slots_that_nobody_fills_go_and_visitors_hold_few_at_once(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)  # the sign-on page
    server = start_server(web={"maxVisitorUploads": 3, "uploadSlotLifetime": 5})
    base = server.wait_listening()[0]
    add_user(dravo_bin, workdir, "ann@x", "pw-1")
    ann = signed_in(base, "ann@x", "pw-1")
    filled, kept = upload(ann, base, png_image(1, 1, lambda x, y: b"\x80"))
    assert filled.status_code == 302

    slots = [visitor().get(base + "/upload", params={"type": "Image"}, timeout=10) for _ in range(4)]
    assert [s.status_code for s in slots] == [200, 200, 200, 503]
    assert slots[3].text == ("Too many uploads of visitors are waiting for their files. "
                             "Try again in a moment, or sign in.")
    assert int(slots[3].headers["Retry-After"]) > 0
    # A signed-in user's slot is not counted against visitors.
    assert ann.get(base + "/upload", params={"type": "Image"}, timeout=10).status_code == 200

    keys = [s.json()["url"].split("/eeupload/")[1][:36] for s in slots[:3]]
    marks = ",".join("?" * len(keys))

    def open_left():
        return rows(workdir, f"select count(*) from BlobModel where key_name in ({marks})", *keys)[0][0]

    wait_for(lambda: open_left() == 0, what="the open slots to be removed")
    # What was uploaded stays, and visitors get slots again.
    assert rows(workdir, "select count(*) from BLOB where ID = ?", kept) == [(1,)]
    assert rows(workdir, "select count(*) from BlobModel where key_name = ?", kept) == [(1,)]
    assert server.logged("upload slots that nobody filled")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    wait_for(lambda: visitor().get(base + "/upload", params={"type": "Image"}, timeout=10).status_code == 200,
             what="a visitor's slot after the sweep")
    assert server.stop() == 0


def new_slot(base, source="127.0.0.1", forwarded_for=None, language=None):
    """Asks for an upload slot as a new visitor (no cookie) from `source`."""
    parts = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30, source_address=(source, 0))
    headers = {}
    if forwarded_for:
        headers["X-Forwarded-For"] = forwarded_for
    if language:
        headers["Accept-Language"] = language
    try:
        conn.request("GET", "/upload?type=Image", headers=headers)
        answer = conn.getresponse()
        return answer.status, answer.read().decode(), answer.getheader("Retry-After")
    finally:
        conn.close()


ADDRESS_FULL = {
    "en": "Too many uploads from your address are waiting for their files. Try again in a moment, or sign in.",
    "de": "Zu viele Hochladevorgänge von Ihrer Adresse warten auf ihre Dateien. Versuchen Sie es gleich "
          "noch einmal, oder melden Sie sich an.",
}


def test_one_client_address_holds_a_share_of_the_visitors_slots(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)  # the sign-on page and the German catalogue
    server = start_server(web={"maxVisitorUploads": 10, "maxVisitorUploadsPerAddress": 3,
                               "trustedProxies": ["127.0.0.3"]})
    base = server.wait_listening()[0]
    # A client that drops its cookie is a new visitor with each slot, but not a new address.
    client = visitor()
    slot = client.get(base + "/upload", params={"type": "Image"}, timeout=10)
    assert slot.status_code == 200
    assert [new_slot(base)[0] for _ in range(2)] == [200] * 2
    for language in ("en", "de"):
        status, text, retry = new_slot(base, language=language)
        assert (status, text) == (503, ADDRESS_FULL[language])
        assert int(retry) > 0
    # Other addresses, and the clients a trusted proxy forwards for, each have their own share;
    # a client that is no proxy names nobody else.
    assert new_slot(base, source="127.0.0.2")[0] == 200
    assert new_slot(base, source="127.0.0.2", forwarded_for="127.0.0.9")[0] == 200
    assert new_slot(base, source="127.0.0.2", forwarded_for="127.0.0.9")[0] == 200
    assert new_slot(base, source="127.0.0.2", forwarded_for="127.0.0.9")[0] == 503
    assert [new_slot(base, source="127.0.0.3", forwarded_for="127.0.0.9")[0] for _ in range(4)] == [200] * 3 + [503]
    # A signed-in user is not held to it.
    add_user(dravo_bin, workdir, "ann@x", "pw-1")
    ann = signed_in(base, "ann@x", "pw-1")
    assert ann.get(base + "/upload", params={"type": "Image"}, timeout=10).status_code == 200
    # A slot filled makes room for its address, and in the visitors' bound of 10 in all.
    assert new_slot(base, source="127.0.0.4")[0] == 200
    assert new_slot(base, source="127.0.0.4")[:2] == (503, "Too many uploads of visitors are waiting for "
                                                           "their files. Try again in a moment, or sign in.")
    answer = client.post(base + slot.json()["url"], files={"fileContent": ("one.png", png_image(1, 1, lambda x, y: b"\x80"), "image/png")},
                         data={"fileName": "one.png"}, allow_redirects=False, timeout=30)
    assert answer.status_code == 302, answer.text
    assert new_slot(base, source="127.0.0.4")[0] == 200
    assert new_slot(base)[0] == 503  # the visitors' 10 again
    assert server.logged("(web.maxVisitorUploadsPerAddress)")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    assert server.stop() == 0


SLOT_TOO_LONG = {
    "en": "The upload asks for too long a kind, user or server address; no upload slot was made.",
    "de": "Das Hochladen verlangt eine zu lange Art, einen zu langen Benutzer oder eine zu lange "
          "Serveradresse; es wurde kein Platz zum Hochladen angelegt.",
}


def ask(base, target, client, headers):
    """GET `target` with `client`'s cookies and `headers`, which may name any Host."""
    parts = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    cookies = "; ".join(f"{c.name}={c.value}" for c in client.cookies)
    try:
        conn.request("GET", target, headers={**({"Cookie": cookies} if cookies else {}), **headers})
        answer = conn.getresponse()
        return answer.status, answer.read().decode()
    finally:
        conn.close()


def test_a_slot_keeps_only_short_texts_for_anybody(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)  # the sign-on page and the German catalogue
    server = start_server()
    base = server.wait_listening()[0]
    add_user(dravo_bin, workdir, "ann@x", "pw-1")
    ann = signed_in(base, "ann@x", "pw-1")
    slots = lambda: rows(workdir, "select count(*) from BlobModel")[0][0]
    before = slots()
    # The kind or the server's address, past what a slot keeps: refused in words, in the page's
    # language or in JSON, for a visitor and a signed-in user alike, and nothing stored.
    asks = [("/upload", {"type": "x" * 3000}, {}),
            ("/upload", {"type": "Image"}, {"Host": "h" * 3000}),
            ("/jobtarget", {}, {"Host": "h" * 3000})]
    for path, params, host in asks:
        for headers, text in (({}, SLOT_TOO_LONG["en"]), ({"Accept-Language": "de"}, SLOT_TOO_LONG["de"]),
                              ({"Accept": "application/json"}, None)):
            # The job pages' slots are for signed-in users only.
            for client in (ann,) if path == "/jobtarget" else (visitor(), ann):
                status, body = ask(base, path + "?" + urllib.parse.urlencode(params), client, {**host, **headers})
                assert status == 414, (path, status, body)
                words = text or SLOT_TOO_LONG["en"]
                json_answer = text is None or path == "/jobtarget"
                assert (json.loads(body) == {"error": words}) if json_answer else body == words, body
    assert slots() == before
    # What the system's own pages ask for, with a long but real server name, still gets its slot.
    name = {"Host": "label-printing-server-hall-7.production.plant-east.example.com:8443"}
    for client in (visitor(), ann):
        for kind in ("Image", "Graphic", "Font", "Data", "Package"):
            assert ask(base, "/upload?type=" + kind, client, name)[0] == 200
    assert ask(base, "/jobtarget", ann, name)[0] == 200
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    assert server.stop() == 0


WIKI_FULL = {
    "en": "The help pages and visitors' designs fill the space the server keeps for them; nothing was stored. "
          "Sign in to store more.",
    "de": "Die Hilfeseiten und die Entwürfe der Besucher füllen den Platz, den der Server für sie bereithält; "
          "nichts wurde gespeichert. Melden Sie sich an, um mehr zu speichern.",
}


def wiki_archive(name, text):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr(name, text)
    return buffer.getvalue()


def test_help_pages_count_in_the_visitors_space(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)  # the sign-on page and the German catalogue
    server = start_server(web={"maxVisitorBytes": 100_000})
    base = server.wait_listening()[0]
    page = lambda name, size: {"id": name, "content": "x" * size}
    assert visitor().post(base + "/wikiedit", data=page("kept", 60_000), allow_redirects=False,
                          timeout=10).status_code == 302

    # Each way of writing a page, past the space and not signed in: refused in words, in the
    # page's language or in JSON, and nothing stored.
    writes = [
        ("/wikiedit", {"data": page("big", 50_000)}),
        ("/wikigraph", {"data": {"id": "big.png"}, "files": {"content": ("big.png", os.urandom(40_000))}}),
        ("/wikiImport", {"files": {"content": ("w.zip", wiki_archive("big", os.urandom(30_000).hex()))}}),
        # An empty page under a long name: the store keeps the name five times.
        ("/wikiedit", {"data": {"id": "n" * 20_000, "content": "", "cont": "/"}}),
    ]
    for path, body in writes:
        for headers, text in (({}, WIKI_FULL["en"]), ({"Accept-Language": "de"}, WIKI_FULL["de"]),
                              ({"Accept": "application/json"}, None)):
            answer = visitor().post(base + path, headers=headers, allow_redirects=False, timeout=10, **body)
            assert answer.status_code == 507, (path, answer.status_code, answer.text)
            assert (answer.json() == {"error": WIKI_FULL["en"]}) if text is None else answer.text == text, answer.text
    assert rows(workdir, "select id from Wiki") == [("kept",)]
    # The same space holds visitors' designs.
    assert visitor().post(base + "/design", data=label("big", 45_000), timeout=10).status_code == 507

    # A signed-in user writes on, and is counted; a page deleted frees its bytes.
    add_user(dravo_bin, workdir, "ann@x", "pw-1")
    ann = signed_in(base, "ann@x", "pw-1")
    assert ann.post(base + "/wikiedit", data=page("manual", 50_000), allow_redirects=False,
                    timeout=10).status_code == 302
    assert visitor().post(base + "/wikiedit", data=page("small", 100), allow_redirects=False,
                          timeout=10).status_code == 507
    assert visitor().post(base + "/wikidelete", data={"id": "manual"}, allow_redirects=False,
                          timeout=10).status_code == 302
    assert visitor().post(base + "/wikiedit", data=page("small", 100), allow_redirects=False,
                          timeout=10).status_code == 302
    assert server.stop() == 0

    # After a restart the pages are counted from the store.
    server = start_server(web={"maxVisitorBytes": 100_000})
    base = server.wait_listening()[0]
    assert visitor().post(base + "/wikiedit", data=page("big", 50_000), allow_redirects=False,
                          timeout=10).status_code == 507
    assert visitor().post(base + "/wikiedit", data=page("kept", 20_000), allow_redirects=False,
                          timeout=10).status_code == 302  # a page made smaller
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    assert server.stop() == 0


def test_the_init_files_help_pages_count_as_soon_as_they_are_stored(start_server, workdir):
    # The operator's archive holds more than the visitors' space: it is stored whole, never
    # refused, and counted at once, not only by the periodic pass minutes later.
    with zipfile.ZipFile(workdir / "help.zip", "w") as archive:
        archive.writestr("start", "x" * 60_000)
        archive.writestr("line", "y" * 50_000)
    (workdir / "init.json").write_text(json.dumps([{"type": "importWiki", "source": "help.zip"}]))
    server = start_server(web={"maxVisitorBytes": 100_000}, extra={"init": {"initFile": "init.json"}})
    base = server.wait_listening()[0]
    assert server.logged("Init completed init.json"), server.log()
    assert rows(workdir, "select id, length(content) from Wiki order by id") == [("line", 50_000), ("start", 60_000)]
    answer = visitor().post(base + "/wikiedit", data={"id": "small", "content": "z" * 100},
                            allow_redirects=False, timeout=10)
    assert (answer.status_code, answer.text) == (507, WIKI_FULL["en"])
    assert rows(workdir, "select count(*) from Wiki where id = 'small'") == [(0,)]
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    assert server.stop() == 0


def test_a_page_is_at_most_as_large_as_a_design(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)  # the sign-on page and the German catalogue
    limit = 4 << 20
    server = start_server()
    base = server.wait_listening()[0]
    picture = os.urandom(limit)
    assert visitor().post(base + "/wikiedit", data={"id": "fits", "content": "x" * limit},
                          allow_redirects=False, timeout=30).status_code == 302
    assert visitor().post(base + "/wikigraph", data={"id": "fits.png"}, files={"content": ("f.png", picture)},
                          allow_redirects=False, timeout=30).status_code == 302
    add_user(dravo_bin, workdir, "ann@x", "pw-1")
    ann = signed_in(base, "ann@x", "pw-1")
    page_en = "The help page is larger than a page may be (at most 4 MiB). Split it into several pages."
    page_de = "Die Hilfeseite ist größer, als eine Seite sein darf (höchstens 4 MiB). Teilen Sie sie auf mehrere Seiten auf."
    picture_en = "The help picture is larger than a picture may be (at most 4 MiB). Save it smaller."
    picture_de = "Das Hilfebild ist größer, als ein Bild sein darf (höchstens 4 MiB). Speichern Sie es kleiner."
    too_long, too_big = "x" * (limit + 1), picture + b"!"
    # A picture's text may be written as such; padding and line breaks stand for no byte of it.
    as_text = base64.encodebytes(picture).decode().replace("\n", "\r\n")
    assert visitor().post(base + "/wikiedit", data={"id": "text.png", "content": as_text},
                          allow_redirects=False, timeout=30).status_code == 302
    padded = base64.encodebytes(picture[:1000]).decode() + "=\n" * (4 << 20)
    for client, path, headers, body, text in (
            (visitor(), "/wikiedit", {}, {"data": {"id": "long", "content": too_long}}, page_en),
            (ann, "/wikiedit", {"Accept-Language": "de"}, {"data": {"id": "long", "content": too_long}}, page_de),
            (visitor(), "/wikiImport", {}, {"files": {"content": ("w.zip", wiki_archive("long", too_long))}}, page_en),
            (visitor(), "/wikigraph", {}, {"data": {"id": "big.png"}, "files": {"content": ("b.png", too_big)}},
             picture_en),
            (ann, "/wikigraph", {"Accept-Language": "de"},
             {"data": {"id": "fits.png"}, "files": {"content": ("b.png", too_big)}}, picture_de),
            (visitor(), "/wikigraph", {"Accept": "application/json"},
             {"data": {"id": "big.jpg"}, "files": {"content": ("b.jpg", too_big)}}, {"error": picture_en}),
            (visitor(), "/wikiImport", {"Accept-Language": "de"},
             {"files": {"content": ("w.zip", wiki_archive("img/big.gif", too_big))}}, picture_de),
            (visitor(), "/wikiedit", {}, {"data": {"id": "padded.png", "content": padded}}, picture_en)):
        answer = client.post(base + path, headers=headers, allow_redirects=False, timeout=30, **body)
        assert answer.status_code == 413, (path, answer.status_code, answer.text)
        assert (answer.json() if isinstance(text, dict) else answer.text) == text, (path, answer.text)
    assert rows(workdir, "select id from Wiki order by id") == [("fits",), ("fits.png",), ("text.png",)]
    shown = visitor().get(base + "/wiki/fits.png", timeout=30)
    assert (shown.status_code, shown.headers["Content-Type"], shown.content) == (200, "image/png", picture)
    # Pages stored before the limit stay readable.
    with database(workdir) as db:
        db.execute("insert into Wiki (key_name, id, content) values ('old', 'old', ?)", ("y" * (6 << 20),))
        db.execute("insert into Wiki (key_name, id, content) values ('old.png', 'old.png', ?)",
                   (base64.encodebytes(too_big + too_big).decode(),))
    shown = visitor().get(base + "/wiki/old", timeout=60)
    assert shown.status_code == 200 and "y" * 1000 in shown.text
    shown = visitor().get(base + "/wiki/old.png", timeout=60)
    assert (shown.status_code, shown.content) == (200, too_big + too_big)
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    assert server.stop() == 0


def test_a_visitors_ids_and_folders_count_as_the_store_keeps_them(start_server, workdir):
    server = start_server(web={"maxVisitorBytes": 100_000})
    base = server.wait_listening()[0]
    ann = visitor()
    # A request names a design's or a folder's id; the store keeps it five times.
    refused = [ann.post(base + "/createFolder", data={"id": "f" * 30_000, "name": "f"}, timeout=10),
               ann.post(base + "/design", params={"id": "d" * 30_000}, data=label("d", 10), timeout=10)]
    assert [(a.status_code, a.text) for a in refused] == [(507, REFUSED["en"])] * 2
    # A folder under a long id that fits: each design moved into it keeps that id as well.
    folder = "g" * 10_000
    assert ann.post(base + "/createFolder", data={"id": folder, "name": "g"}, timeout=10).status_code == 200
    moves = []
    for _ in range(3):
        design = ann.post(base + "/design", data=label("m", 10), timeout=10)
        assert design.status_code == 200, design.text
        moves.append(ann.post(base + "/movedesign", data={"id": design.text, "parent": folder}, timeout=10))
    assert [a.status_code for a in moves] == [200, 200, 507], [a.text for a in moves]
    assert moves[2].text == REFUSED["en"]
    assert rows(workdir, "select count(*) from Design where length(parentDesign) > 1000") == [(2,)]
    assert server.stop() == 0


def test_a_package_past_the_visitors_space_leaves_no_file_behind(start_server, workdir):
    server = start_server(web={"maxVisitorBytes": 100_000})
    base = server.wait_listening()[0]
    picture = noise_png()
    # A picture whose extension the package names: the store keeps that twice as well.
    manifest = {"main": "p", "resources": [
        {"id": "p", "type": "Graphic", "file": "p.png", "sha1": hashlib.sha1(picture).hexdigest(),
         "parentDesign": "", "isParent": False,
         "meta": {"name": "p", "description": "", "extension": "." + "e" * 50_000, "mime_type": "image/png"}}]}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("manifest.json", json.dumps(manifest))
        z.writestr("p.png", picture)
    token = visitor().post(base + "/try", data=label("t", 10), timeout=10).json()["oauth"][0]
    answer = visitor().post(base + "/importService", params={"oauth_token": token}, data=buffer.getvalue(),
                            timeout=30)
    assert (answer.status_code, answer.text) == (507, REFUSED["en"])
    assert rows(workdir, "select count(*) from BLOB") == [(0,)]
    assert server.stop() == 0


JOBS_REFUSED = {
    "en": "Visitors' designs and jobs fill the space the server keeps for them; nothing was stored. "
          "Sign in to store more.",
    "de": "Die Entwürfe und Aufträge der Besucher füllen den Platz, den der Server für sie bereithält; "
          "nichts wurde gespeichert. Melden Sie sich an, um mehr zu speichern.",
}


def data_folder_bytes(workdir):
    return sum(f.stat().st_size for f in (workdir / "data").rglob("*") if f.is_file())


def visitor_with_token(base):
    """A visitor, the header of the token that his try-out hands him for his temporary identity
    (good for "/submit"), and that identity."""
    client = visitor()
    tried = client.post(base + "/try", data=label("tiny", 10), timeout=10)
    assert tried.status_code == 200, tried.text
    return client, {"Authorization": "Bearer " + tried.json()["oauth"][0]}, client.cookies["QLX_TMP_USER"]


def test_visitors_jobs_count_in_their_space(start_server, workdir, dravo_bin):
    from test_submit import access_token

    copy_site(workdir, scripts=False)  # the sign-on page and the German catalogue
    server = start_server(web={"maxVisitorBytes": 250_000},
                          extra={"sample": {"sampleDesign": "no-such-design"}})
    base = server.wait_listening()[0]
    client, bearer, owner = visitor_with_token(base)

    def submit(payload, headers=bearer, output="json"):
        form = {"format": "no-such-design", "title": "Night run", **({"output": output} if output else {})}
        return requests.post(base + "/submit", headers=headers, data=form, timeout=60,
                             files={"data": ("prices.csv", payload, "text/csv")})

    def settled():
        return rows(workdir, "select count(*) from JobQueue where status in ('New', 'Creating')") == [(0,)]

    # Two jobs of 100 KB fit; the third would pass the budget.
    small = os.urandom(100_000)
    answers = [submit(small) for _ in range(3)]
    assert [a.status_code for a in answers] == [200, 200, 507], [a.text for a in answers]
    assert answers[2].json() == {"error": JOBS_REFUSED["en"]}
    wait_for(settled, what="the visitor's jobs to be produced")
    # A job once accepted is produced, whatever its report adds to the sum.
    assert rows(workdir, "select status from JobQueue where owner = ?", owner) == [("Error",), ("Error",)]

    # Large submissions are refused before anything of them is written.
    big = os.urandom(20_000_000)
    before = data_folder_bytes(workdir)
    refused = [submit(big), submit(big, output=None, headers={**bearer, "Accept-Language": "de"})]
    assert [(a.status_code, a.text if i else a.json()["error"]) for i, a in enumerate(refused)] == \
        [(507, JOBS_REFUSED["en"]), (507, JOBS_REFUSED["de"])]
    assert data_folder_bytes(workdir) - before < 1_000_000
    assert rows(workdir, "select count(*) from JobQueue where owner = ?", owner) == [(2,)]
    assert rows(workdir, "select count(*) from BLOB where length(CONTENT) >= ?", len(big)) == [(0,)]
    # The sample jobs of "/newjob" are a visitor's jobs as well: they fill the rest.
    samples = [client.post(base + "/newjob", timeout=10) for _ in range(100)]
    stored = next(i for i, a in enumerate(samples) if a.status_code != 200)
    assert 0 < stored < 100 and (samples[stored].status_code, samples[stored].text) == (507, JOBS_REFUSED["en"])
    assert rows(workdir, "select count(*) from JobQueue where owner = ?", owner) == [(2 + stored,)]

    # A signed-in user's token submits as before.
    users = {"Authorization": "Bearer " + access_token(base, workdir, dravo_bin)}
    answer = submit(big, headers=users)
    assert answer.status_code == 200, answer.text
    assert rows(workdir, "select length(CONTENT) from BLOB where ID = ?", answer.json()["blob"]) == [(len(big),)]

    # The visitor deletes his jobs: their files go at once, and he has room again.
    assert client.get(base + "/deleteJobs", timeout=10).status_code == 200
    assert rows(workdir, "select count(*) from JobQueue where owner = ? and status != 'Deleted'", owner) == [(0,)]
    assert rows(workdir, "select count(*) from BLOB where length(CONTENT) = ?", len(small)) == [(0,)]
    assert submit(small).status_code == 200
    assert client.post(base + "/newjob", timeout=10).status_code == 200
    wait_for(settled, what="the new jobs to be produced")
    assert server.logged("Visitors' designs have reached web.maxVisitorBytes")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    assert server.stop() == 0


def test_a_visitors_labels_past_the_space_are_not_kept(start_server, workdir):
    copy_site(workdir, scripts=False)
    # Room for the jobs' data and one job's labels (a PDF of some 565 KB), never for two.
    server = start_server(web={"maxVisitorBytes": 1_000_000},
                          extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    base = server.wait_listening()[0]
    client, bearer, owner = visitor_with_token(base)
    fields = [{"type": "#Label", "form": {"name": "tags", "label_page_format": "mm", "label_page_width": "100",
                                          "label_page_height": "50", "label_data_format": "csv"}}]
    fields += [{"type": "field", "position": {"top": i // 8 * 10, "left": i % 8 * 12, "width": 12, "height": 10},
                "form": {"name": f"f{i}", "font": "Helvetica", "fontSize": "4",
                         "data": {"type": "dynamic", "xPath": "v", "prompt": "v", "sample": "x"}}}
               for i in range(40)]
    stored = client.post(base + "/design", params={"id": "tags"}, data=json.dumps(fields), timeout=10)
    assert stored.status_code == 200, stored.text
    data = "v\n" + "".join(f"record-{i:05d}\n" for i in range(1000))

    # Five jobs at once: their data fits, and the label workers produce them side by side.
    answers = [None] * 5

    def submit(i):
        answers[i] = requests.post(base + "/submit", headers=bearer, timeout=60,
                                   data={"format": "tags", "title": "Tags", "output": "json"},
                                   files={"data": ("tags.csv", data, "text/csv")})

    threads = [threading.Thread(target=submit, args=(i,)) for i in range(5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [a.status_code for a in answers] == [200] * 5, [a.text for a in answers]
    wait_for(lambda: rows(workdir, "select count(*) from JobQueue where status in ('New', 'Creating')") == [(0,)],
             what="the visitor's jobs to be produced")

    jobs = rows(workdir, "select status, href, storage from JobQueue where owner = ?", owner)
    assert sorted(status for status, _, _ in jobs) == ["Error"] * 4 + ["Ready"], jobs
    [(pdf_bytes,)] = rows(workdir, "select size from BlobModel where mime_type = 'application/pdf'")
    assert pdf_bytes > 500_000
    for status, href, _ in jobs:
        kept = client.get(base + href, timeout=10)
        assert kept.status_code == 200
        if status == "Error":
            assert kept.text == (f"The job's labels ({pdf_bytes} bytes) would pass the space the server keeps for "
                                 "visitors' designs and jobs; they were not kept. Sign in to produce the job.\n")
        else:
            assert kept.content.startswith(b"%PDF-")
    assert rows(workdir, "select coalesce(sum(length(CONTENT)), 0) from BLOB")[0][0] < 1_000_000
    # Each refused job says so once, as a warning: the visitor's to mend, not the server's.
    assert sum('of a visitor ends "Error"' in line for line in server.lines) == 4, server.log()
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
    assert server.stop() == 0
