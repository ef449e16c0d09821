"""Designs and data that ask for work without end, tried from outside as a visitor: each request
ends within seconds with the limit it crossed named, and the server with its label workers stays
under 1 GiB."""
import concurrent.futures
import json
import time

import pytest
import requests

from conftest import (SOURCE, PeakMemory, add_user, anonymous_memory, at_rest, copy_site, database, rows,
                      signed_in, store_designs, wait_for)
from test_body_limits import MIB

GIB = 1 << 30
# Far below the time the unbounded work took (minutes), far above what the refusal takes.
DEADLINE = 20


def label(**form):
    return {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
                                       "label_page_height": "80", **form}}


def field(value, kind="field", **form):
    return {"type": kind, "position": {"top": 5, "left": 5, "width": 90, "height": 90},
            "form": {"font": "Helvetica", "data": {"type": "static", "value": value}, **form}}


def code128(digits):
    return field("1" * digits, kind="bar", barcodeType="Code-128", humanReadable="YES")


def sublabels(design, count):
    return [{"type": "sublabel", "position": {"top": 0, "left": 0, "width": 100, "height": 100},
             "form": {"sublabel": {"type": "static", "value": design}}} for _ in range(count)]


# Stored designs the sub-label cases draw: "wide0" holds ten of "wide1", and so on down to
# "wide7", the eighth level below the label tried; "deep0" holds one "deep1", down to "deep9".
NESTED = {**{f"wide{n}": [label()] + sublabels(f"wide{n + 1}", 10) for n in range(7)},
          "wide7": [label(), field("leaf")],
          **{f"deep{n}": [label()] + sublabels(f"deep{n + 1}", 1) for n in range(9)},
          "deep9": [label(), field("leaf")]}

WRAPPED = "\n".join(" ".join(["wrapped"] * 12) for _ in range(40000))  # 3.8 MB, within a design

# The attacker's try-outs: the description, the query of "/show", the answer's status and what
# its text says.
TRIED = {
    "100000 x 100000 labels": ([label(label_count_x="100000", label_count_y="100000"), field("x")],
                               {}, 422, "label_count_x: a page holds at most 1000 labels across"),
    "1e9 labels across": ([label(label_count_x=1e9), field("x")], {}, 422,
                          "label_count_x: a page holds at most 1000 labels across"),
    "400 x 400 labels": ([label(label_count_x="400", label_count_y="400"), field("x")], {}, 422,
                         "a page holds at most 10000 labels, not 400 × 400"),
    "10 sub-labels a level over 8 levels": ([label()] + sublabels("wide0", 10), {}, 422,
                                            "sublabel: a label holds at most 1000 sub-labels"),
    "sub-labels 10 levels deep": ([label()] + sublabels("deep0", 1), {}, 422,
                                  "sublabel: sub-labels nest at most 8 levels deep"),
    "Code 128 of 1,000,000 digits": ([label(), code128(1000000)], {}, 422,
                                     "data: a command draws at most 100000 bytes of text"),
    "3.8 MB of wrapped multi-line text": ([label(), field(WRAPPED, kind="multi")], {}, 422,
                                         "data: a command draws at most 100000 bytes of text"),
    # Within a command's text, beyond any Code 128: drawn without the symbol.
    "Code 128 of 100,000 digits": ([label(), code128(100000)], {}, 200, ""),
    "page of 1e9 mm": ([label(label_page_format="mm", label_page_width="1e9")],
                       {"format": "png"}, 422, 'label_page_width: "1e9" is out of range'),
    "page of 40000 mm": ([label(label_page_format="mm", label_page_width="40000")],
                         {"format": "png"}, 422, "label_page_width: a page measures at most 14400 pt"),
    "picture of a 14400 pt page at 600 dpi": (
        [label(label_page_width="14400", label_page_height="14400")], {"format": "png", "dpi": "600"},
        422, "The page of 14400 × 14400 pt is too large for a picture at 600 dpi"),
    "page of 1e308 pt": ([label(label_page_height="1e308")], {}, 422,
                         'label_page_height: "1e308" is out of range'),
    "resolution -300": ([label(label_resolution="-300"), field("x")], {"format": "png"}, 422,
                        "label_resolution: a printer resolution lies between 1 and 4800 dpi, not -300"),
    "border of 1e7 pt": ([label(label_left_border="1e7"), field("x")], {}, 422,
                         'label_left_border: "1e7" is out of range'),
    "font of 1e308 pt": ([label(), field("x", fontSize="1e308")], {}, 422,
                         'fontSize: "1e308" is out of range'),
}


@pytest.fixture
def server(start_server, workdir):
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    server.wait_listening()
    store_designs(workdir, NESTED)
    return server


@pytest.mark.parametrize("case", TRIED)
def test_a_try_out_that_asks_for_unbounded_work_ends_quickly_with_the_limit_named(server, case):
    code, query, status, reason = TRIED[case]
    url = server.wait_listening()[0]
    memory = PeakMemory(server.proc.pid)
    started = time.monotonic()
    shown = requests.post(url + "/try", data=json.dumps(code), timeout=DEADLINE).json()["url"]
    answer = requests.get(url + shown, params=query, timeout=DEADLINE)
    took, peak = time.monotonic() - started, memory.stop()
    print(f"{case}: {answer.status_code} in {took:.2f} s, peak {peak / MIB:.0f} MiB")
    assert answer.status_code == status, answer.text[:300]
    assert reason in answer.text, answer.text[:300]
    assert took < DEADLINE and peak < GIB
    # The server goes on drawing for others.
    again = requests.post(url + "/try", data=json.dumps([label(), field("x")]), timeout=10).json()
    assert requests.get(url + again["url"], timeout=10).status_code == 200


def fields(count):
    return json.dumps([label()] + [field(f"value {n}") for n in range(count)])


# A design stays within 4 MiB; the visitor's design of 100,000 fields is 18 MiB.
DESIGN_LIMIT = 4 * MIB
AT_THE_LIMIT = fields(25000)
REFUSED = {
    "en": ({}, "The label design is larger than a design may be (at most 4 MiB)."),
    "de": ({"Accept-Language": "de"}, "Das Label-Design ist größer, als ein Design sein darf (höchstens 4 MiB)."),
    "json": ({"Accept": "application/json"}, '{"error": "The label design is larger'),
}
# And at most 500,000 values: tiny ones would read into many times their bytes. label() is 7.
VALUE_LIMIT = 500000
AT_THE_VALUE_LIMIT = json.dumps([label()] + [0] * (VALUE_LIMIT - 7))  # 1.5 MB
REFUSED_VALUES = {
    "en": ({}, "The label design holds more values than a design may (at most 500000)."),
    "de": ({"Accept-Language": "de"},
           "Das Label-Design enthält mehr Werte, als ein Design enthalten darf (höchstens 500000)."),
    "json": ({"Accept": "application/json"}, '{"error": "The label design holds more values'),
}


def returns_to_rest(pid, rest, memory):
    """Waits until the server's own memory is back within 64 MiB of `rest`, a minute at most, and
    checks the peak that `memory` saw of it meanwhile."""
    done = time.monotonic()
    wait_for(lambda: anonymous_memory(pid) < rest + 64 * MIB, what="the memory's return")
    back, peak = time.monotonic() - done, memory.stop()
    print(f"rest {rest / MIB:.0f} MiB, main peak {memory.main_peak / MIB:.0f} MiB, tree peak "
          f"{peak / MIB:.0f} MiB, {anonymous_memory(pid) / MIB:.0f} MiB after {back:.1f} s")
    assert memory.main_peak < 512 * MIB


def test_a_design_above_the_limit_is_refused_in_words_and_one_at_it_leaves_the_server_as_it_was(
        start_server, workdir):
    copy_site(workdir, scripts=False)  # the catalogues of the refusal's languages
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    url = server.wait_listening()[0]
    pid = server.proc.pid
    # What the first design read and drawn makes once (fonts, templates) belongs to the rest.
    small = requests.post(url + "/design", data=fields(10), timeout=10).text
    assert requests.get(url + "/designjson", params={"id": small}, timeout=10).status_code == 200
    rest = anonymous_memory(pid)
    memory = PeakMemory(pid)
    big = fields(100000)
    assert len(big) > DESIGN_LIMIT >= len(AT_THE_LIMIT) > DESIGN_LIMIT * 0.9
    one_value_more = AT_THE_VALUE_LIMIT[:-1] + ",0]"
    designs = rows(workdir, "select count(*) from Design")
    # A try-out is held by the same limits: drawing it would cost the server as much.
    for route in ("/design", "/try"):
        for sent, refusals in ((big, REFUSED), (one_value_more, REFUSED_VALUES)):
            for case, (headers, text) in refusals.items():
                refused = requests.post(url + route, data=sent, headers=headers, timeout=60)
                assert refused.status_code == 413 and text in refused.text, (route, case, refused.text[:300])
    assert rows(workdir, "select count(*) from Design") == designs
    for route in ("/design", "/try"):
        assert requests.post(url + route, data=AT_THE_VALUE_LIMIT, timeout=60).status_code == 200, route
    stored = requests.post(url + "/design", data=AT_THE_LIMIT, timeout=60)
    assert stored.status_code == 200, stored.text[:300]
    # Each read on a connection of its own, so that each may meet another request thread.
    for _ in range(8):
        read = requests.get(url + "/designjson", params={"id": stored.text}, timeout=60)
        assert read.status_code == 200 and len(json.loads(read.json())) == 25001
    # Tried as the design stands, and in its current form as the print page reads it.
    for code in (AT_THE_LIMIT, read.json()):
        tried = requests.post(url + "/try", data=code.encode(), timeout=60).json()["url"]
        assert requests.get(url + tried, timeout=60).status_code == 200
    returns_to_rest(pid, rest, memory)


def test_a_big_design_stored_before_the_limit_read_and_drawn_again_and_again_leaves_the_server_as_it_was(server, workdir):
    url = server.wait_listening()[0]
    pid = server.proc.pid
    store_designs(workdir, {"small": [label(), field("x")],
                            "big": [label()] + [field(f"value {n}") for n in range(100000)]})  # 18 MiB
    assert requests.get(url + "/produceLabel", params={"id": "small"}, timeout=10).status_code == 200
    rest = anonymous_memory(pid)
    memory = PeakMemory(pid)
    # Each on a connection of its own, so that each may meet another request thread.
    for _ in range(8):
        assert requests.get(url + "/designjson", params={"id": "big"}, timeout=60).status_code == 200
    for _ in range(3):
        assert requests.get(url + "/produceLabel", params={"id": "big"}, timeout=60).status_code == 200
    returns_to_rest(pid, rest, memory)


def test_lists_of_a_visitors_large_designs_read_no_description_whole(server, workdir):
    # Forty designs at the limits, a visitor's own: each list read every description whole
    # (twice), eight lists at once 1.6 GiB.
    url = server.wait_listening()[0]
    visitor = requests.Session()
    first = visitor.post(url + "/design", data=fields(1), timeout=60).text
    [(owner,)] = rows(workdir, "select owner from Design where key_name = ?", first)
    dense = json.dumps([label()] + [0] * 499000)
    # Stored as the visitor's without previews being drawn, which would take memory meanwhile.
    with database(workdir) as db:
        for n in range(40):
            db.execute("insert into Design (key_name, id, name, owner, status, code, parentDesign) values "
                       "(?, ?, ?, ?, 'Design', ?, '')", (f"big{n}", f"big{n}", f"big{n}", owner,
                                                        AT_THE_LIMIT if n % 2 else dense))
    pid = server.proc.pid
    for path in ("/designlistjson", "/designlistjson2"):
        rest = at_rest(pid)
        memory = PeakMemory(pid)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            lists = list(pool.map(lambda _: visitor.get(url + path, timeout=60), range(8)))
        memory.stop()
        print(f"{path}: main peak {memory.main_peak / MIB:.0f} MiB, at rest {rest / MIB:.0f} MiB")
        assert all(answer.status_code == 200 and "big39" in answer.text for answer in lists), path
        assert memory.main_peak < rest + 128 * MIB, path


def test_a_visitors_try_outs_sign_nobody_out(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)  # the sign-in pages and the refusal's catalogues
    server = start_server()
    url = server.wait_listening()[0]
    add_user(dravo_bin, workdir, "maker@example.com", "Maker-pass-1")
    maker = signed_in(url, "maker@example.com", "Maker-pass-1")
    assert maker.get(url + "/designlist", allow_redirects=False, timeout=10).status_code == 200
    # Try-outs held for an hour: far more of them than the server's cache of short-lived state
    # holds (256 MiB) push out older try-outs, never a signed-in person's session.
    for _ in range(80):
        assert requests.post(url + "/try", data=AT_THE_LIMIT, timeout=60).status_code == 200
    assert maker.get(url + "/designlist", allow_redirects=False, timeout=10).status_code == 200
    latest = requests.post(url + "/try", data=AT_THE_LIMIT, timeout=60).json()["url"]
    assert requests.get(url + latest, timeout=60).status_code == 200
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_design_filled_from_a_request_beyond_the_limit_is_refused_and_not_stored(
        start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)  # the sign-in pages
    server = start_server()
    url = server.wait_listening()[0]
    store_designs(workdir, {"template": [label(), {"type": "field", "form": {"data": {
        "type": "dynamic", "xPath": "n", "value": ""}}}]})
    add_user(dravo_bin, workdir, "maker@example.com", "Maker-pass-1")
    maker = signed_in(url, "maker@example.com", "Maker-pass-1")
    filled = maker.post(url + "/editLayout", data={"id": "filled", "template": "template", "n": "x" * DESIGN_LIMIT},
                        allow_redirects=False, timeout=60)
    assert filled.status_code == 413 and REFUSED["en"][1] in filled.text, filled.text[:300]
    assert rows(workdir, "select key_name from Design where key_name = 'filled'") == []
    within = maker.post(url + "/editLayout", data={"id": "filled", "template": "template", "n": "x" * 1000},
                        allow_redirects=False, timeout=60)
    assert within.status_code == 302 and rows(workdir, "select key_name from Design where key_name = 'filled'")


def test_a_job_of_more_records_than_a_job_takes_ends_in_error_with_the_reason(server, workdir):
    url = server.wait_listening()[0]
    store_designs(workdir, {"rows": [label(label_data_format="csv"), {
        "type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 90},
        "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "n", "value": ""}}}]})
    # A visitor's token, as "/try" hands it to anyone.
    token = requests.post(url + "/try", data=json.dumps([label()]), timeout=10).json()["oauth"][0]
    data = "n\n" + "1\n" * 2000000  # 4 MB
    rest = anonymous_memory(server.proc.pid)
    memory = PeakMemory(server.proc.pid)
    started = time.monotonic()
    answer = requests.post(url + "/submit", headers={"Authorization": "Bearer " + token},
                           timeout=DEADLINE, data={"output": "json", "format": "rows", "title": "Rows"},
                           files={"data": ("rows.csv", data, "text/csv")})
    assert answer.status_code == 200 and answer.json()["result"] == "Success", answer.text
    job = answer.json()["id"]
    status = lambda: dict(rows(workdir, "select id, status from JobQueue")).get(job)
    wait_for(lambda: status() in ("Ready", "Error"), timeout=DEADLINE, what="the job's end")
    took, peak = time.monotonic() - started, memory.stop()
    print(f"2,000,000 records: {status()} in {took:.2f} s, peak {peak / MIB:.0f} MiB")
    assert status() == "Error" and took < DEADLINE and peak < GIB
    # What the job took goes back once it has ended.
    wait_for(lambda: anonymous_memory(server.proc.pid) < rest + 64 * MIB,
             what="the memory's return")
    [href] = rows(workdir, "select href from JobQueue where id = ?", job)[0]
    report = requests.get(url + href, timeout=10).text
    assert "the job data holds more than 100000 records" in report, report


def test_a_stored_design_that_meets_the_drawings_memory_limit_while_it_is_brought_up_to_date_is_refused_in_words(
        start_server, workdir):
    server = start_server(extra={"drawing": {"maxMemory": 16}})
    url = server.wait_listening()[0]
    # Stored as it stands, so that its first drawing brings it up to date: 1.3 million values
    # take far more than 16 MiB once read.
    store_designs(workdir, {"values": [label(), field("x", z=[0] * 1300000)]})
    answer = requests.get(url + "/produceLabel", params={"id": "values"}, timeout=60)
    assert answer.status_code == 422, answer.text[:300]
    assert "drawing needed more than 16 MiB, the limit drawing.maxMemory" in answer.text
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_master_data_read_for_look_ups_is_kept_within_a_budget(server, workdir):
    # A visitor's master data of 4,000 records, looked up by twenty main designs each keyed by
    # another column: each table of records (some 15 MiB) was kept, 20 of them for good; one of
    # 50,000 records held some 200 MiB, twenty 3.9 GiB after the look-ups had ended.
    from test_spreadsheets import Store

    url = server.wait_listening()[0]
    keys = [f"k{n}" for n in range(20)]
    data = ",".join(keys + ["variant"]) + "\n" + "".join(",".join([str(r)] * 20 + ["crate"]) + "\n"
                                                      for r in range(4000))
    visitor = "T-master-data"
    store = Store(workdir)
    store.design("products", visitor, data.encode(), extension=".csv")
    crate = [label(), {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
                       "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "weight"}}}]
    store.design("crate", visitor, status="Design", extension="", code=json.dumps(crate))
    for key in keys:
        main = [label(label_data="products", label_data_format="csv", label_key={"prompt": "Work", "xPath": key}),
                {"type": "sublabel", "position": {"top": 0, "left": 0, "width": 100, "height": 100},
                 "form": {"sublabel": {"xPath": "variant", "mapping": {"crate": "crate"}}}}]
        store.design("main-" + key, visitor, status="Design", extension="", code=json.dumps(main))
    client = requests.Session()
    client.cookies.set("QLX_TMP_USER", visitor)

    def look_up(key, work):
        answer = client.get(url + "/vformjson", params={"wrkId": work, "main": "main-" + key}, timeout=60)
        assert answer.status_code == 200, answer.text[:300]
        return {entry["name"]: entry.get("value") for entry in answer.json()["elements"]}

    assert look_up("k0", "1")["id"] == "crate"
    rest = at_rest(server.proc.pid)
    for key in keys:
        form = look_up(key, "3999")
        assert (form["id"], form[key], "weight" in form) == ("crate", "3999", True)
    kept = at_rest(server.proc.pid) - rest
    print(f"twenty tables of 4,000 records looked up: {kept / MIB:.0f} MiB kept")
    assert kept < 80 * MIB
    assert look_up("k19", "17")["k19"] == "17"


def columns_file(records, values):
    names = [f"v{n}" for n in range(values)]
    return (",".join(names) + "\n" + (",".join(["x"] * values) + "\n") * records).encode()


FORM_REFUSED = {
    "en": "The data file holds more records than one form shows (at most 10000, and 100000 entries together).",
    "de": "Die Datendatei enthält mehr Datensätze, als ein Formular zeigt (höchstens 10000 und 100000 Einträge "
          "zusammen).",
}


@pytest.mark.parametrize("records, values, status", [
    (10000, 9, 200),  # 100,000 entries with the separators
    (10001, 1, 413),  # more than one production draws
    (10000, 10, 413),
    (100000, 2, 413),  # 400 KB: 1 GiB a form, 25 MB of answer, before
])
def test_an_operator_form_of_a_data_files_records_is_bounded(server, workdir, records, values, status):
    from test_spreadsheets import Store

    copy_site(workdir, scripts=False)  # the catalogues of the refusal's languages
    url = server.wait_listening()[0]
    visitor = "T-form-records"
    store = Store(workdir)
    store.design("records", visitor, columns_file(records, values), extension=".csv")
    design = [label(label_data_format="csv")] + [
        {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
         "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": f"v{n}"}}} for n in range(values)]
    store.design("form", visitor, status="Design", extension="", code=json.dumps(design))
    rest = at_rest(server.proc.pid)
    memory = PeakMemory(server.proc.pid)
    for language, words in FORM_REFUSED.items() if status == 413 else [("en", None)]:
        answer = requests.get(url + "/vformjson", params={"id": "form", "data": "records"},
                              headers={"Accept-Language": language}, timeout=60)
        assert answer.status_code == status, answer.text[:300]
        if words:
            assert answer.json() == {"error": words}
    memory.stop()
    if status == 200:
        entries = answer.json()["elements"]
        assert entries[-1] == {"id": "recCount", "type": "hidden", "name": "_recCount", "value": str(records),
                               "style": "display:none;"}
        assert entries[-3]["name"] == f"v{values - 1}.{records - 1}"
    assert memory.main_peak - rest < 256 * MIB
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()


def test_a_data_file_that_breaks_off_gives_the_form_its_records_read_with_a_warning(server, workdir):
    from test_spreadsheets import Store

    url = server.wait_listening()[0]
    store = Store(workdir)
    store.design("broken", "T-broken", b'[{"a": "1"}, {"a": "2"}, {"a": ', extension=".json")
    design = [label(label_data_format="json"), {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
                                                "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "a"}}}]
    store.design("form", "T-broken", status="Design", extension="", code=json.dumps(design))
    answer = requests.get(url + "/vformjson", params={"id": "form", "data": "broken"}, timeout=60)
    assert answer.status_code == 200, answer.text[:300]
    assert server.logged("WARNING vform: getForm: the data file cannot be read to its end")
    assert not any(line.startswith(("ERROR", "CRITICAL")) for line in server.lines), server.log()
