"""Designs and requests that cannot be drawn as asked, against the running server: a barcode
whose data its kind cannot take is left out of a label that is still produced."""
import json
import sqlite3
import subprocess
import time

import requests

LABEL = {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
                                    "label_page_height": "80"}}
TEXT = {"type": "field", "position": {"top": 70, "left": 5, "width": 90, "height": 25},
        "form": {"font": "Helvetica", "data": {"type": "static", "value": "still here"}}}
# Data each kind cannot take: too long for its largest symbol, or outside its character set.
UNFIT = {
    "EAN-128": "(01)123", "Standard-39": "A" * 100, "Standard-39-NoCheck": "lower case",
    "Extended-39": "a" * 100, "Extended-39-NoCheck": "a" * 100, "Standard-93": "A" * 200,
    "Extended-93": "a" * 200, "Code-128": "\u20ac 12", "Interleaved 2 of 5": "12AB",
    "QR-L": "9" * 8000, "QR-M": "A" * 4000, "QR-Q": "a" * 3000, "QR-H": "a" * 2000,
    "Datamatrix": "A" * 4000, "GS1 Databar Omnidirectional": "ABC",
    "GS1 Databar Expanded": "no element string", "GS1 Datamatrix": "no element string",
    "Codabar": "XYZ", "MSI": "ABC", "Code-11": "ABC", "POSTNET": "ABC", "USPS_4State": "ABC",
}


def bar(kind, value):
    return {"type": "bar", "position": {"top": 5, "left": 5, "width": 90, "height": 60},
            "form": {"barcodeType": kind, "humanReadable": "NO",
                     "data": {"type": "static", "value": value}}}


def store(workdir, designs):
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        for key, code in designs.items():
            db.execute("insert into Design (key_name, id, name, owner, status, code)"
                       " values (?, ?, ?, 'nobody', 'Design', ?)", (key, key, key, json.dumps(code)))


def pgm(data):
    """Width, height and pixels of a binary PGM picture."""
    magic, width, height, _, pixels = data.split(maxsplit=4)
    assert magic == b"P5"
    return int(width), int(height), pixels


def logged(server, since, text):
    time.sleep(0.3)  # the last lines reach the log
    return [line for line in server.lines[since:] if line.startswith(text)]


def test_a_barcode_whose_data_does_not_fit_is_left_out_of_a_produced_label(start_server, workdir,
                                                                            tmp_path):
    server = start_server()
    url = server.wait_listening()[0]
    store(workdir, {"unfit": [LABEL] + [bar(kind, value) for kind, value in UNFIT.items()] + [TEXT]})
    since = len(server.lines)
    answer = requests.get(url + "/produceLabel", params={"id": "unfit"}, timeout=30)
    assert answer.status_code == 200 and answer.content.startswith(b"%PDF"), answer.text[:300]
    pdf = tmp_path / "unfit.pdf"
    pdf.write_bytes(answer.content)
    assert subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode == 0
    text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout
    assert text.split() == ["still", "here"]
    # No symbol: QR Code and Data Matrix would be images, the linear kinds bars.
    images = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True).stdout
    assert len(images.splitlines()) == 2, images
    # Nor bars: above the line of text (from 70 % of the height down) the page stays white.
    subprocess.run(["pdftoppm", "-gray", "-r", "72", "-singlefile", str(pdf), str(tmp_path / "page")],
                   check=True)
    width, height, pixels = pgm((tmp_path / "page.pgm").read_bytes())
    assert min(pixels[:width * int(height * 0.65)]) > 200
    assert len(logged(server, since, "ERROR label: Barcode")) == len(UNFIT), server.log()
