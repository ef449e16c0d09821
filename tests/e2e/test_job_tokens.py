"""Print servers report on jobs with an access token through the running server: a User's token
changes the jobs of its user, of his groups and of the printers he registered, an Admin's token
every job, and no other job at all."""
import subprocess
import uuid

import requests

from conftest import database
from test_job_list import add_blob, add_job, status
from test_printers import access_token

REFUSAL = ("Only an Admin's token may change a job that is not its user's or his group's and not queued"
           " for one of his printers.")


def account(dravo_bin, workdir, email, role):
    """A local account with `role`; gives its user id, under which its role record is kept."""
    made = subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", email, "--pwd", "some-Pass-1",
                           "--role", role], cwd=workdir, capture_output=True, text=True, timeout=30)
    assert made.returncode == 0, made.stderr
    with database(workdir) as db:
        return db.execute("select id from License where email = ?", (email,)).fetchone()[0]


def group_of(workdir, member):
    group = str(uuid.uuid4())
    with database(workdir) as db:
        db.execute("insert into UserGroup (key_name, id, name, owner) values (?, ?, 'Packing', ?)",
                   (group, group, member))
        db.execute("insert into GroupMember (key_name, id, groupId, userId, owner) values (?, ?, ?, ?, ?)",
                   (group + "-m", group + "-m", group, member, member))
    return group


def report(url, token, job, new_status):
    return requests.post(url + "/updjobservice", headers={"Authorization": "Bearer " + token},
                         data={"id": job, "status": new_status}, timeout=10)


def test_a_users_token_changes_only_the_jobs_it_acts_for(start_server, workdir, dravo_bin):
    server = start_server()
    url = server.wait_listening()[0]
    ann = account(dravo_bin, workdir, "ann@example.com", "User")
    bob = account(dravo_bin, workdir, "bob@example.com", "User")
    root = account(dravo_bin, workdir, "root@example.com", "Admin")
    tokens = {user: access_token(url, workdir, user) for user in (ann, bob, root)}
    packing = group_of(workdir, ann)
    # Each print server registers its printer with its user's token, which makes it his.
    for user, printer in ((ann, "ann-zebra"), (bob, "bob-zebra")):
        registered = requests.post(url + "/registerPrinter", headers={"Authorization": "Bearer " + tokens[user]},
                                   data={"id": printer, "device": printer, "description": "Hall",
                                         "deviceType": "printserver"}, timeout=10)
        assert registered.status_code == 200, registered.text

    # Ann's token may not delete Bob's job, nor report on it: the job stays as it was.
    bobs = add_job(workdir, bob, "Queued", "Bob's labels", target="bob-zebra")
    for new_status in ("Deleted", "Printed"):
        refused = report(url, tokens[ann], bobs, new_status)
        assert refused.status_code == 403
        assert refused.headers["Content-Type"] == "application/json"
        assert refused.json() == {"error": REFUSAL}
    assert status(workdir, bobs) == "Queued"
    assert "ERROR" not in server.log()

    allowed = {
        "her own job": (ann, add_job(workdir, ann, "Queued", "Ann's labels", target="bob-zebra")),
        "her group's job": (ann, add_job(workdir, packing, "Queued", "Packing list")),
        "a job on her printer": (ann, add_job(workdir, bob, "Queued", "Sent to Ann", target="ann-zebra")),
        "an Admin's token": (root, bobs),
    }
    for what, (user, job) in allowed.items():
        answer = report(url, tokens[user], job, "Deleted")
        assert (answer.status_code, answer.text) == (200, "{}"), what
        assert status(workdir, job) == "Deleted", what


def test_a_printers_job_list_shows_a_job_only_to_those_who_may_change_it(start_server, workdir, dravo_bin):
    """Printer ids are public, and a listed job's address hands out its PDF: another user's token
    naming someone else's printer gets none of that printer's jobs."""
    server = start_server()
    url = server.wait_listening()[0]
    users = {role: account(dravo_bin, workdir, f"{role.lower()}@example.com", role)
             for role in ("User", "Operator", "Device", "Admin")}
    ann = account(dravo_bin, workdir, "ann@example.com", "User")
    tokens = {who: access_token(url, workdir, user) for who, user in [*users.items(), ("ann", ann)]}
    registered = requests.post(url + "/registerPrinter", headers={"Authorization": "Bearer " + tokens["ann"]},
                               data={"id": "ann-zebra", "device": "ann-zebra", "description": "Hall",
                                     "deviceType": "printserver"}, timeout=10)
    assert registered.status_code == 200, registered.text
    pdf = add_blob(workdir, "ann-labels-pdf", b"%PDF-1.4 ann's labels", "application/pdf")
    anns = add_job(workdir, ann, "Queued", "Ann's labels", href=pdf, target="ann-zebra")
    device = users["Device"]
    devices = add_job(workdir, device, "Queued", "The device's own", href=pdf, target="ann-zebra")

    def listed(who):
        answer = requests.get(url + "/printerJobList", params={"id": "ann-zebra"},
                              headers={"Authorization": "Bearer " + tokens[who]}, timeout=10)
        assert answer.status_code == 200, (who, answer.text)
        return [job["id"] for job in answer.json()]

    expected = {
        "ann": [anns, devices],  # the print server of the printer
        "Admin": [anns, devices],
        "User": [],
        "Operator": [],
        "Device": [devices],  # its own job only
    }
    for who, jobs in expected.items():
        assert listed(who) == jobs, who
    assert "ERROR" not in server.log()
