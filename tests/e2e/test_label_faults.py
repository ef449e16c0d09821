"""Designs and requests that cannot be drawn as asked, against the running server: a barcode
whose data its kind cannot take is left out of a label that is still produced."""
import json
import subprocess

import pytest
import requests
from conftest import SOURCE, store_designs, wait_for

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


def pgm(data):
    """Width, height and pixels of a binary PGM picture."""
    magic, width, height, _, pixels = data.split(maxsplit=4)
    assert magic == b"P5"
    return int(width), int(height), pixels


def logged(server, since, text, count):
    """The lines since line `since` that start with `text`, once there are `count` of them: the
    log is read on a thread of its own, so a line may arrive after the answer that caused it."""
    def found():
        return [line for line in server.lines[since:] if line.startswith(text)]
    wait_for(lambda: len(found()) >= count, what=f"{count} lines {text!r}:\n" + server.log())
    return found()


def test_a_barcode_whose_data_does_not_fit_is_left_out_of_a_produced_label(start_server, workdir,
                                                                            tmp_path):
    server = start_server()
    url = server.wait_listening()[0]
    store_designs(workdir, {"unfit": [LABEL] + [bar(kind, value) for kind, value in UNFIT.items()] + [TEXT]})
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
    assert len(logged(server, since, "ERROR label: Barcode", len(UNFIT))) == len(UNFIT), server.log()


def drawing_log(server, since):
    """The ERROR lines and the summing-up warnings since line `since`, once a drawing's warning is
    in: it is the drawing's last line, so every line before it is in as well."""
    def lines(prefix):
        return [line for line in server.lines[since:] if line.startswith(prefix)]
    wait_for(lambda: any("more barcodes of this drawing" in line for line in lines("WARNING")),
             what="the drawing's summing-up:\n" + server.log())
    return lines(("ERROR", "CRITICAL")), [line for line in lines("WARNING") if "more barcodes" in line]


@pytest.mark.parametrize("workers", [0, 2])
def test_a_drawing_logs_at_most_a_hundred_barcodes_that_cannot_be_drawn(start_server, workdir, workers):
    """A visitor's try-out of 150 codes that cannot take their data, drawn in the server or in a
    label worker: each drawing writes an ERROR with the cause for the first hundred fields, and
    one warning that counts the rest."""
    server = start_server(extra={"processor": {"count": workers, "maxTasks": None}})
    url = server.wait_listening()[0]
    unfit = [LABEL] + [bar("Interleaved 2 of 5", f"12AB{i}") for i in range(150)] + [TEXT]
    shown = requests.post(url + "/try", data=json.dumps(unfit), timeout=30).json()["url"]
    for asked in range(2):  # each drawing on its own, the first as the next
        since = len(server.lines)
        answer = requests.get(url + shown, timeout=60)
        assert answer.status_code == 200 and answer.content.startswith(b"%PDF"), answer.text[:300]
        errors, summed = drawing_log(server, since)
        assert len(errors) == 100 and all("Barcode" in line for line in errors), server.log()
        assert len(summed) == 1 and "50 more barcodes of this drawing could not be drawn" in summed[0], server.log()



def test_a_picture_that_fails_on_every_label_of_a_visitors_job_is_logged_once(start_server, workdir):
    """A visitor's job of 2,000 labels, each with a picture that cannot be opened and one that
    cannot be fetched: one ERROR with the cause for each, in the job and in its preview, and
    one warning that counts the rest; the job is "Ready"."""
    from conftest import copy_site, rows
    from test_visitor_space import visitor_with_token

    copy_site(workdir, scripts=False)
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    base = server.wait_listening()[0]
    client, bearer, owner = visitor_with_token(base)
    pictures = [{"type": "bitmap", "position": {"top": 5, "left": 5 + 50 * i, "width": 40, "height": 40},
                 "form": {"bitmap": {"type": "static", "value": address}}}
                for i, address in enumerate(["data:image/png;base64,AAAAAAAA", "http://127.0.0.1:9/x.png"])]
    text = {"type": "field", "position": {"top": 50, "left": 5, "width": 90, "height": 20},
            "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "v", "prompt": "v", "sample": "x"}}}
    design = [dict(LABEL, form=dict(LABEL["form"], name="tags", label_data_format="csv"))] + pictures + [text]
    assert client.post(base + "/design", params={"id": "tags"}, data=json.dumps(design), timeout=10).status_code == 200
    since = len(server.lines)
    answer = requests.post(base + "/submit", headers=bearer, timeout=60,
                           data={"format": "tags", "title": "Tags", "output": "json"},
                           files={"data": ("tags.csv", "v\n" + "".join(f"r{i}\n" for i in range(2000)), "text/csv")})
    assert answer.status_code == 200, answer.text
    wait_for(lambda: rows(workdir, "select status from JobQueue where owner = ?", owner) == [("Ready",)],
             what="the visitor's job:\n" + server.log())
    wait_for(lambda: sum("more pictures of this drawing" in line for line in server.lines[since:]) == 2,
             what="the job's summing-up:\n" + server.log())
    lines = server.lines[since:]
    errors = [line.split(": ", 1)[1] for line in lines if line.startswith(("ERROR", "CRITICAL"))]
    assert sorted(errors) == ["Could not open bitmap"] * 2 + ["Error loading http://127.0.0.1:9/x.png"] * 2, server.log()
    summed = [line for line in lines if "more pictures" in line]
    assert len(summed) == 2 and all(line.startswith("WARNING") and "1999 more pictures of this drawing could not be "
                                    "loaded or opened" in line for line in summed), summed


def test_a_picture_at_a_long_address_is_logged_with_the_address_cut(start_server):
    """A visitor's try-out whose picture lies at an address of 200 KB, which the error of its fetch
    quotes again: each drawing logs a kilobyte of each, not the address whole."""
    server = start_server(extra={"processor": {"count": 0}})
    url = server.wait_listening()[0]
    address = "http://127.0.0.1:9/" + "a" * 200_000
    picture = {"type": "bitmap", "position": {"top": 5, "left": 5, "width": 40, "height": 40},
               "form": {"bitmap": {"type": "static", "value": address}}}
    shown = requests.post(url + "/try", data=json.dumps([LABEL, picture, TEXT]), timeout=30).json()["url"]
    since = len(server.lines)
    answer = requests.get(url + shown, timeout=60)
    assert answer.status_code == 200 and answer.content.startswith(b"%PDF"), answer.text[:300]
    [error] = logged(server, since, "ERROR trybitmap: Error loading http://127.0.0.1:9/aaa", 1)
    assert error.endswith(" bytes more)") and len(error) < 1100, error[:200]
    # The fetch's own error, on the line after, is cut the same way.
    [cause] = logged(server, since, "dravo::base::SystemError: GET http://127.0.0.1:9/aaa", 1)
    assert cause.endswith(" bytes more)") and len(cause) < 1100, cause[:200]
    assert sum(map(len, server.lines[since:])) < 10_000, sum(map(len, server.lines[since:]))


def field(**form):
    return {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
            "form": {"font": "Helvetica", "data": {"type": "static", "value": "x"}, **form}}


def page(**form):
    return {"type": "#Label", "form": {**LABEL["form"], **form}}


# Designs that are stored but cannot be drawn: the cause, and the entry it names.
BROKEN = {
    "kind": ([LABEL, {"type": "multiField", "form": {}}],
             'unknown command kind "multiField"', {"index": 1, "type": "multiField"}),
    "align": ([LABEL, field(align="C")], 'align: no alignment "C"', {"index": 1, "type": "field"}),
    "direction": ([LABEL, field(direction="45")], 'direction: no direction "45"',
                  {"index": 1, "type": "field"}),
    "size": ([LABEL, field(fontSize="abc")], 'fontSize: "abc" is no number',
             {"index": 1, "type": "field"}),
    "barcode": ([LABEL, bar("PDF417", "1")], 'barcodeType: no barcode kind "PDF417"',
                {"index": 1, "type": "bar"}),
    "page": ([page(label_page_width="0", label_page_height="0")], "a page needs a positive size",
             {"index": 0, "type": "#Label"}),
    "count": ([page(label_count_y="0")], "label_count_y: a page needs at least one label",
              {"index": 0, "type": "#Label"}),
    "axis": ([LABEL, {"type": "container", "form": {"guid": "c", "axis": "Z"},
                      "position": {"left": 0, "top": 0, "width": 100, "height": 100}},
              {"type": "bar", "form": {"container": "c", "data": {"type": "static", "value": "1"}},
               "position": {"left": 10, "top": 10, "width": 50, "height": 20}}],
             'axis: no axis "Z"', {"index": 1, "type": "container"}),
}


def test_a_design_that_cannot_be_drawn_is_answered_422_with_its_cause(start_server, workdir):
    server = start_server()
    url = server.wait_listening()[0]
    store_designs(workdir, {key: code for key, (code, _, _) in BROKEN.items()})
    since = len(server.lines)
    for key, (code, reason, item) in BROKEN.items():
        text = f"entry {item['index']} ({item['type']}): {reason}"
        for method, path in (("GET", "/produceLabel"), ("POST", "/vform"), ("POST", "/printLabel")):
            answer = requests.request(method, url + path, params={"id": key}, timeout=30)
            assert (answer.status_code, answer.text) == (422, text), (key, path)
            assert answer.headers["Content-Type"] == "text/plain; charset=utf-8", (key, path)
        # A program asks for JSON and learns which entry to mend.
        answer = requests.get(url + "/produceLabel", params={"id": key}, timeout=30,
                              headers={"Accept": "application/json"})
        assert answer.status_code == 422
        assert answer.json() == {"error": reason, "item": {**item, "design": key}}
        # The designer's try-out: the description as text, its picture asked for.
        shown = requests.post(url + "/try", data=json.dumps(code), timeout=10).json()["url"]
        for params in ({}, {"format": "png"}):
            answer = requests.get(url + shown, params=params, timeout=30)
            assert (answer.status_code, answer.text) == (422, text), (key, params)
        answer = requests.get(url + shown, timeout=30, headers={"Accept": "application/json"})
        assert answer.json() == {"error": reason, "item": item}
    # The caller's mistake is a warning that names the design, never an error.
    assert server.logged('WARNING web: Design align cannot be drawn: entry 1 (field): align: no alignment "C"')
    lines = server.lines[since:]
    assert not [line for line in lines if line.startswith(("ERROR", "CRITICAL"))], "\n".join(lines)
    assert 'WARNING web: Design align cannot be drawn: entry 1 (field): align: no alignment "C"' in lines


def test_a_fault_that_quotes_a_long_value_keeps_its_first_thousand_bytes(start_server, workdir):
    """A value of a megabyte where a number belongs: the answer, the log and a job's report keep
    the start of it and say how much was left out, so that each failure does not cost a
    megabyte."""
    server = start_server()
    url = server.wait_listening()[0]
    # A two-byte character spans the thousandth byte of the reason: it is left out whole.
    code = [LABEL, field(fontSize="z" * 988 + "ä" * 500_000)]
    store_designs(workdir, {"long": code})
    since = len(server.lines)
    shown = requests.post(url + "/try", data=json.dumps(code), timeout=10).json()["url"]
    for answer in (requests.get(url + "/produceLabel", params={"id": "long"}, timeout=30),
                   requests.get(url + shown, timeout=30)):
        assert answer.status_code == 422
        assert answer.text == 'entry 1 (field): fontSize: "' + "z" * 988 + "… (1000014 bytes more)", answer.text[-100:]
    wait_for(lambda: sum("cannot be drawn" in line for line in server.lines[since:]) >= 2, what=server.log()[-2000:])
    assert sum(len(line) for line in server.lines[since:]) < 10_000


def test_a_picture_box_that_no_picture_fits_is_refused_before_drawing(start_server, workdir):
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    url = server.wait_listening()[0]
    store_designs(workdir, {"tag": [LABEL, TEXT]})
    for width, height in (("0", "100"), ("100", "-3"), ("100000", "1000"), ("5000", "5000")):
        answer = requests.get(url + "/produceLabel", timeout=30, params={
            "id": "tag", "_targetFormat": "png", "_width": width, "_height": height})
        assert answer.status_code == 400, (width, height, answer.text)
        assert "_width" in answer.text and "_height" in answer.text, answer.text
    answer = requests.get(url + "/produceLabel", timeout=30, params={
        "id": "tag", "_targetFormat": "png", "_width": "400", "_height": "300"})
    assert answer.status_code == 200 and answer.content.startswith(b"\x89PNG")
