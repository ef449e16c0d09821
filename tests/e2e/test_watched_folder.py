"""The watched folder of a running server: dropped XML change requests become jobs on their routes."""
import pathlib
import shutil
import sqlite3
import time

import requests

from conftest import rows

SOURCE = pathlib.Path(__file__).resolve().parents[2]

REQUESTS = """<?xml version="1.0" encoding="windows-1252"?>
<BQNData><ChangeRequests><Header><Shop>7</Shop></Header><Requests>
<Request><Store>12</Store><Name>K\xe4se</Name></Request>
<Request><Store>99</Store><Name>Brot</Name></Request>
</Requests></ChangeRequests></BQNData>
""".encode("cp1252")


def eventually(check, timeout=20):
    deadline = time.monotonic() + timeout
    while not check() and time.monotonic() < deadline:
        time.sleep(0.05)
    return check()


def test_a_dropped_file_becomes_a_job_per_routed_key_and_goes_to_the_error_folder_for_the_other(
        start_server, workdir):
    for name in ("templates", "locale"):
        shutil.copytree(SOURCE / name, workdir / name, dirs_exist_ok=True)
    for name in ("in", "done", "error"):
        (workdir / name).mkdir()
    device = {"entryPoint": "standalone.enterprisead.EnterpriseAdapter", "ingestDir": "in",
              "ingestMask": "*.xml", "doneDir": "done", "errorDir": "error",
              "routeSelectors": {"Store": 0}, "description": {"Article": "Name"}}
    server = start_server(extra={"interfaces": {"devices": {"Folder": device}}})
    url = server.wait_listening()[0]
    assert eventually(lambda: (workdir / "data" / "db" / "dravo.db").exists())
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        db.execute("insert into Route (key_name, id, criteria, design, printer, user) values (?, ?, ?, ?, ?, ?)",
                   ("r1", "r1", "12", "design-12", "printer-12", "user-12"))

    (workdir / "in" / "both.xml").write_bytes(REQUESTS)
    assert eventually(lambda: (workdir / "error" / "both.xml").exists()), server.log()
    [(title, design, printer, owner, source)] = rows(
        workdir, "select description, format, target, owner, source from JobQueue")
    assert (title, design, printer, owner) == ("Article:K\xe4se ", "design-12", "printer-12", "user-12")
    data = requests.get(url + "/blob/" + source, timeout=10).content.decode()
    assert "<Name>K\xe4se</Name>" in data and "Brot" not in data and "<Shop>7</Shop>" in data
    assert server.logged("No route found for 99"), server.log()

    # With a route for the other key, the same file goes to the done folder.
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        db.execute("insert into Route (key_name, id, criteria, design, printer, user) values (?, ?, ?, ?, ?, ?)",
                   ("r2", "r2", "99", "design-99", "printer-99", "user-99"))
    (workdir / "in" / "again.xml").write_bytes(REQUESTS)
    assert eventually(lambda: (workdir / "done" / "again.xml").exists()), server.log()
    assert rows(workdir, "select count(*) from JobQueue") == [(3,)]
    assert list((workdir / "in").iterdir()) == []
    assert server.stop() == 0
