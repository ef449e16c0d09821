"""Shelf-label jobs through the server's own shelf-label device: a job for an article with a
bound tag hands the sender program a one-bit picture of that tag's size and ends "Done ESL"; a
job whose sender fails ends "Error", and the next job is sent all the same."""
import base64
import json
import socket
import struct
import time
import uuid
import zlib

import requests
from conftest import SOURCE, database, rows
from test_submit import access_token

DESIGN = json.dumps([
    {"type": "#Label", "form": {"label_page_format": "pt", "label_data_format": "csv",
                                "label_page_width": "200", "label_page_height": "100",
                                "label_reference_type": "ESL", "label_indirect_reference": "YES",
                                "label_reference": {"type": "dynamic", "xPath": "article"}}},
    {"type": "field", "position": {"top": 10, "left": 10, "width": 180, "height": 40},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "price"}}},
])

# Stands in for the outside sender program: keeps each request it is given, answers "Ok" for
# every tag, or writes no usable response while the file "fail" is there.
SENDER = """#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
arg, req, rsp = sys.argv[1:4]
runs = len([f for f in os.listdir(here) if f.startswith("request")])
open(os.path.join(here, "request%d.json" % runs), "wb").write(open(req, "rb").read())
if os.path.exists(os.path.join(here, "fail")):
    os.remove(os.path.join(here, "fail"))
    open(rsp, "w").write("no answer")
    sys.exit(0)
json.dump({key: {"status": "Ok"} for key in json.load(open(req))}, open(rsp, "w"))
"""


def store_shelf_design(site):
    """Stores the design "shelf" for the user ops@x and binds the tag TAG-7 to the address ART-1."""
    [(owner,)] = rows(site, "select id from User where email = ?", "ops@x")
    with database(site) as db:
        db.execute("insert into Design (key_name, id, name, owner, status, code, parentDesign, isParent)"
                   " values ('shelf', 'shelf', 'Shelf', ?, 'Design', ?, '', 0)", (owner, DESIGN))
        binding = str(uuid.uuid4())
        db.execute("insert into Binding (key_name, id, tagId, address, status, xSize, ySize, colors,"
                   " baseStation, owner) values (?, ?, 'TAG-7', 'ART-1', 'Active', 296, 128, 'BW', 'B1', ?)",
                   (binding, binding, owner))


def png_rows(png):
    """Width, height, bit depth, colour type and the unfiltered rows of a PNG, read by hand."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, header, data = 8, None, b""
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    return header, zlib.decompress(data)


def wait_status(workdir, job_id, wanted, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        [(status,)] = rows(workdir, "select status from JobQueue where id = ?", job_id)
        if status == wanted or status == "Error":
            return status
        time.sleep(0.2)
    return status


def test_a_job_for_a_bound_tag_reaches_the_sender_and_a_failure_spoils_no_other(
        start_server, site, dravo_bin, tmp_path):
    programs = tmp_path / "sender"
    programs.mkdir()
    script = programs / "stand-in-sender"
    script.write_text(SENDER)
    script.chmod(0o755)
    (programs / "fail").write_text("")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = start_server(
        web={"plainServer": f"tcp:{port}:interface=127.0.0.1"},
        extra={"datasource": {"url": f"http://127.0.0.1:{port}/cacheGet"},
               "pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
               "interfaces": {"devices": {"localESL": {
                   "entryPoint": "standalone.localesl.LocalESL",
                   "ports": {"sender": str(script), "senderArg": "--t40", "defaultBase": "02"}}}}})
    url = server.wait_listening()[0]
    token = access_token(url, site, dravo_bin)
    store_shelf_design(site)

    def submit(price):
        answer = requests.post(url + "/submit", headers={"Authorization": "Bearer " + token}, timeout=10,
                               data={"output": "json", "format": "shelf", "title": "Shelf " + price},
                               files={"data": ("prices.csv", f"article,price\nART-1,{price}\n", "text/csv")})
        assert answer.status_code == 200, answer.text
        return answer.json()["id"]

    # The stand-in fails the first request it gets; the second job is submitted only once the
    # first has failed, since several label workers may otherwise finish them in either order.
    failing = submit("1.99")
    assert wait_status(site, failing, "Error") == "Error", "\n".join(server.lines[-30:])
    sent = submit("2.49")
    assert wait_status(site, sent, "Done ESL") == "Done ESL", "\n".join(server.lines[-30:])

    # Both requests named the bound tag under the default base station, each with a one-bit
    # greyscale picture of the tag's own size.
    for run in (0, 1):
        request = json.loads((programs / f"request{run}.json").read_text())
        assert list(request) == ["02/ART-1"]
        (width, height, depth, colour), pixels = png_rows(base64.b64decode(request["02/ART-1"]["bitmap"]))
        assert (width, height, depth, colour) == (296, 128, 1, 0)
        rows_of = [pixels[r * 38:(r + 1) * 38] for r in range(height)]
        assert len(pixels) == height * (1 + (width + 7) // 8)
        assert any(row[1:] != b"\xff" * 37 for row in rows_of), "the price is drawn in black"
    assert not (programs / "fail").exists()
