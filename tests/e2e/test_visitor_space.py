"""What visitors who have not signed in may leave in the store: their designs share one budget,
which signed-in users are not held to, and upload slots that nobody fills go after a while."""
import json
import os
import threading

import requests
from conftest import SOURCE, add_user, copy_site, png_image, rows, signed_in, wait_for

BUDGET = 12_000  # room for one large design (6.6 KB with its record) and a few small ones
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
