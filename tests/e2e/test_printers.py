"""Printer registration through the running server, as a print server does it: it trades its
refresh token for an access token and registers its printer with it."""
import hashlib
import time

import requests

from conftest import database
from test_wamp import BASE, Wamp, push_process  # noqa: F401 (push_process is a fixture)

CLIENT, SECRET = "print-server-1", "client-Secret-7"


def access_token(url, workdir, user="ann-id"):
    """An access token of `user` for the print server's client, traded for a refresh token."""
    digest = lambda text: hashlib.sha256(text.encode()).hexdigest()
    refresh = "refresh-Token-for-" + user
    with database(workdir) as db:
        db.execute("insert or ignore into Application (key_name, id, applicationName, applicationSecret, scope)"
                   " values (?, ?, ?, ?, ?)", (CLIENT, CLIENT, "Print server", digest(SECRET), ""))
        db.execute("insert into RefreshToken (key_name, clientId, user, scope, accountId) values (?, ?, ?, ?, ?)",
                   (digest(refresh), CLIENT, user, "label", ""))
    answer = requests.post(url + "/auth", data={"grant_type": "refresh_token", "refresh_token": refresh,
                                                "client_id": CLIENT, "client_secret": SECRET}, timeout=10)
    assert answer.status_code == 200, answer.text
    return answer.json()["access_token"]


def printers(workdir):
    with database(workdir) as db:
        return db.execute("select key_name, id, name, description, owner, deviceType, deviceAddress,"
                          " timestamp from Printer order by rowid").fetchall()


def test_a_print_server_registers_its_printer_once_and_only_with_a_valid_token(start_server, workdir):
    server = start_server()
    url = server.wait_listening()[0]
    form = {"id": "hall/zebra 1", "device": "Zebra@hall", "description": "Gänge & Regale",
            "deviceType": "printserver"}

    # Without a usable token nothing is registered, and the answer says why.
    assert requests.post(url + "/registerPrinter", data=form, timeout=10).status_code == 403
    assert requests.post(url + "/registerPrinter", data=form, headers={"Authorization": "Basic eA=="},
                         timeout=10).status_code == 403
    assert requests.post(url + "/registerPrinter", data=form, headers={"Authorization": "Bearer guessed"},
                         timeout=10).status_code == 401
    assert printers(workdir) == []

    token = access_token(url, workdir)
    answer = requests.post(url + "/registerPrinter", data=form, headers={"Authorization": "Bearer " + token},
                           timeout=10)
    assert answer.status_code == 200
    assert answer.headers["Content-Type"] == "application/json"
    assert answer.headers["Access-Control-Allow-Origin"] == "*"
    assert answer.json() == "hall/zebra 1"
    [row] = printers(workdir)
    assert row[:7] == ("hall/zebra 1", "hall/zebra 1", "Zebra@hall", "Gänge & Regale", "ann-id", "printserver",
                       None)
    assert len(row[7]) >= 19

    # A later registration, also by query and with a callback, leaves the printer as it was.
    again = requests.get(url + "/registerPrinter", params={"id": "hall/zebra 1", "device": "Other",
                                                           "deviceType": "eprint", "oauth_token": token,
                                                           "output": "json", "callback": "done"}, timeout=10)
    assert again.status_code == 200 and again.text == 'done("hall/zebra 1")'
    assert printers(workdir) == [row]
    assert server.proc.poll() is None


def test_a_push_client_registers_printers_for_nobody_up_to_the_first_incomplete_one(push_process, workdir):
    process = push_process(push_server=False)
    client = Wamp(process.addresses["wamp"])
    assert client.authenticate()[0] == 3
    reported = {"lp-1": {"device": "Label@pc", "description": "localprinter", "localName": "Label",
                         "deviceType": "localprinter"},
                "mail-1": {"device": "Mail", "description": "", "deviceType": "eprint",
                           "deviceAddress": "ops@example.org"},
                "broken": {"device": "no kind"},
                "later": {"device": "L", "description": "", "deviceType": "printserver"}}
    assert client.call(BASE + "registerPrinters", reported)[2] == []

    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not any('printer "broken"' in line for line in process.lines):
        time.sleep(0.05)
    assert time.monotonic() < deadline, "\n".join(process.lines)
    assert [row[:7] for row in printers(workdir)] == [
        ("lp-1", "lp-1", "Label@pc", "localprinter", None, "localprinter", None),
        ("mail-1", "mail-1", "Mail", "", None, "eprint", "ops@example.org")]
    assert process.proc.poll() is None
