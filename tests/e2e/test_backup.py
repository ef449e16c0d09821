"""Backup, download and restore of the live database, and the operations tools beside the server."""
import fcntl
import gzip
import http.server
import json
import os
import pathlib
import re
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time

import pytest
import requests
from conftest import LOGGING, SOURCE, add_user, copy_site, free_port, signed_in, wait_for
from test_submit import CSV, access_token

@pytest.fixture
def tools(dravo_bin):
    return dravo_bin.parent


def admin(url, workdir, dravo_bin, email="admin@x", password="admin-Pass"):
    add_user(dravo_bin, workdir, email, password, "Admin")
    return signed_in(url, email, password)


def integrity(path):
    with sqlite3.connect(path) as db:
        return db.execute("pragma integrity_check").fetchall()


def test_a_backup_made_while_jobs_are_submitted_is_sound_and_a_server_serves_its_jobs(start_server, workdir,
                                                                                     dravo_bin):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    bearer = {"Authorization": "Bearer " + access_token(url, workdir, dravo_bin)}
    person = admin(url, workdir, dravo_bin)

    blobs = []

    def submit():
        for i in range(12):
            answer = requests.post(url + "/submit", headers=bearer, timeout=20,
                                   data={"output": "json", "format": "f", "title": f"Job {i}"},
                                   files={"data": ("prices.csv", CSV, "text/csv")})
            assert answer.status_code == 200, answer.text
            blobs.append(answer.json()["blob"])

    submitter = threading.Thread(target=submit)
    submitter.start()
    for _ in range(3):
        page = person.get(url + "/backup2", timeout=10)
        assert page.status_code == 200 and "Backup started" in page.text
        time.sleep(0.2)
    submitter.join()
    wait_for(lambda: sum("Backup complete" in line for line in server.lines) == 3, what="three backups")
    assert not any("ERROR backup2" in line for line in server.lines), server.log()

    backup = workdir / "data" / "temp" / "backup.db"
    assert integrity(backup) == [("ok",)]
    assert oct(backup.stat().st_mode & 0o777) == "0o600"
    with sqlite3.connect(backup) as db:
        kept = [row[0] for row in db.execute("select source from JobQueue")]
    assert kept and set(kept) <= set(blobs)

    # A server started on the backup serves the jobs it holds.
    server.stop()
    live = workdir / "data" / "db" / "dravo.db"
    live.write_bytes(backup.read_bytes())
    restored = start_server()
    url = restored.wait_listening()[0]
    for blob in kept:
        assert requests.get(url + "/blob/" + blob, timeout=10).content == CSV


def test_a_start_that_cannot_make_the_temporary_folder_stops_and_says_why(start_server, workdir):
    (workdir / "data").mkdir()
    (workdir / "data" / "temp").write_text("a file where the folder belongs\n")
    server = start_server()
    assert server.proc.wait(timeout=20) != 0
    assert server.logged("Cannot create the folder data/temp"), server.log()


def test_a_backup_into_the_live_databases_path_fails_and_leaves_every_file(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)
    server = start_server(extra={"database": {"backupDb": "data/db/dravo", "postBackupCommands": ["touch ran"]}})
    url = server.wait_listening()[0]
    person = admin(url, workdir, dravo_bin)
    before = sorted(p.name for p in (workdir / "data" / "db").iterdir())
    assert "Backup started" in person.get(url + "/backup2", timeout=10).text
    wait_for(lambda: any("the previous backup is unchanged" in line for line in server.lines), what="failure")
    time.sleep(0.3)
    assert not any("Backup complete" in line for line in server.lines)
    assert sorted(p.name for p in (workdir / "data" / "db").iterdir()) == before
    assert not (workdir / "ran").exists()
    assert integrity(workdir / "data" / "db" / "dravo.db") == [("ok",)]


ROUTES = ["standalone.routes.StandaloneRoutes", "standalone.routes.ColocationRoutes",
          "standalone.backup.BackupRoutes"]


def test_the_download_is_off_by_default_and_gives_admins_the_whole_database(start_server, workdir, dravo_bin):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    assert admin(url, workdir, dravo_bin).get(url + "/backup", timeout=10).status_code == 404
    server.stop()

    server = start_server(extra={"apps": {"routes": ROUTES}})
    url = server.wait_listening()[0]
    person = admin(url, workdir, dravo_bin, email="other@x")
    answer = person.get(url + "/backup", timeout=30)
    assert answer.status_code == 200
    assert answer.headers["Content-Type"] == "application/octet-stream"
    assert answer.headers["Content-Disposition"] == 'attachment; filename="backup.sqlite3"'
    copy = workdir / "copy.db"
    copy.write_bytes(answer.content)
    assert integrity(copy) == [("ok",)]
    with sqlite3.connect(copy) as db:
        assert ("other@x",) in db.execute("select email from User").fetchall()
    assert list((workdir / "data" / "temp").iterdir()) == []
    stranger = requests.get(url + "/backup", allow_redirects=False, timeout=10)
    assert stranger.status_code == 302 and not stranger.content.startswith(b"SQLite")
    assert person.post(url + "/backup", timeout=10).status_code == 405


def port_free(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


@pytest.fixture
def port_8084():
    """The backup test client's fixed port, held by one test run of this machine at a time: two
    runs side by side would otherwise meet there. Asked for before the server, so that it is let
    go only once the server on it has ended."""
    with open(pathlib.Path(tempfile.gettempdir()) / "dravo-e2e-port-8084.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield 8084
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def test_the_backup_test_client_times_each_pass_and_ends_on_ctrl_c(port_8084, start_server, workdir, tools):
    assert port_free(port_8084), "port 8084 is taken on this machine"
    client = subprocess.Popen([str(tools / "dravo-testbackup")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env={"PATH": os.environ["PATH"], "http_proxy": "http://127.0.0.1:9"})
    # Nothing listens yet: the first pass fails, in words on the error stream.
    wait_for(lambda: select.select([client.stderr], [], [], 0.1)[0], what="a failed pass")
    first = client.stderr.readline()
    client.send_signal(signal.SIGINT)
    out, err = client.communicate(timeout=10)
    assert client.returncode == 0 and out == "" and first == "ERROR:root:Error\n", (first, err)

    copy_site(workdir, scripts=False)
    server = start_server(web={"plainServer": "tcp:8084:interface=127.0.0.1"}, extra={"apps": {"routes": ROUTES}})
    server.wait_listening()
    # A proxy in the environment is not used: the server is this machine's.
    client = subprocess.Popen([str(tools / "dravo-testbackup")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env={"PATH": os.environ["PATH"], "http_proxy": "http://127.0.0.1:9"})
    lines = []
    wait_for(lambda: len(lines) >= 3 or not lines.append(client.stdout.readline()) and len(lines) >= 3,
             what="three passes")
    client.send_signal(signal.SIGINT)
    client.wait(timeout=10)
    assert client.returncode == 0
    assert all(re.fullmatch(r"\d+:\d\d:\d\d(\.\d{6})?\n", line) for line in lines[:3]), lines
    assert "Error" not in client.stderr.read()


class Snapshots(http.server.BaseHTTPRequestHandler):
    bodies = {}

    def do_GET(self):
        body = self.bodies.get(self.path)
        self.send_response(200 if body is not None else 404)
        self.end_headers()
        self.wfile.write(body or b"")

    def log_message(self, *args):
        pass


@pytest.fixture
def snapshots():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Snapshots)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def run_mirror(tools, workdir, source, until, timeout=20, build="data/db/build.db"):
    config = {"extends": "conf/standalone.json", "logging": LOGGING,
              "database": {"mirrorSource": source, "mirrorDelay": 0.1, "buildFile": build}}
    (workdir / "mirror.json").write_text(json.dumps(config))
    tool = subprocess.Popen([str(tools / "dravo-mirror"), "--config", "mirror.json"], cwd=workdir,
                            stderr=subprocess.PIPE, text=True)
    lines = []
    deadline = time.monotonic() + timeout
    while not any(until in line for line in lines) and time.monotonic() < deadline:
        line = tool.stderr.readline()
        if not line:
            break
        lines.append(line)
    tool.send_signal(signal.SIGTERM)
    rest = tool.stderr.read()  # what the reader holds already, then the rest
    return tool.wait(timeout=10), "".join(lines) + rest


def snapshot(*values):
    script = "begin; create table Job (n integer);" + "".join(f"insert into Job values ({v});" for v in values)
    return gzip.compress((script + "commit;").encode())


def jobs(path):
    with sqlite3.connect(path) as db:
        return [row[0] for row in db.execute("select n from Job order by n")]


def test_the_mirror_switches_snapshots_in_and_keeps_one_generation(tools, workdir, snapshots):
    (workdir / "data" / "db").mkdir(parents=True)
    primary, backup = workdir / "data/db/dravo.db", workdir / "data/db/dravo.db.bak"
    Snapshots.bodies = {"/one": snapshot(1), "/two": gzip.compress(b"begin; create table Job (n integer);")
                        + gzip.compress(b"insert into Job values (2); commit;")}
    status, log = run_mirror(tools, workdir, snapshots + "/one", "Mirror succcessful")
    assert status == 0 and "Mirror started" in log, log
    assert jobs(primary) == [1] and not backup.exists()
    status, log = run_mirror(tools, workdir, snapshots + "/two", "Mirror succcessful")
    assert status == 0, log
    assert jobs(primary) == [2] and jobs(backup) == [1]
    assert not (workdir / "data/db/build.db").exists()


def test_the_mirror_keeps_the_log_of_a_server_stopped_hard_with_its_database(tools, workdir, snapshots):
    """A server killed mid-run leaves its last commits in the write-ahead log beside the file."""
    folder = workdir / "data" / "db"
    folder.mkdir(parents=True)
    primary, backup = folder / "dravo.db", folder / "dravo.db.bak"
    live = sqlite3.connect(folder / "live.db", isolation_level=None)
    live.execute("pragma journal_mode = wal")
    live.execute("pragma wal_autocheckpoint = 0")  # every commit stays in the log
    live.execute("create table Job (n integer)")
    live.execute("insert into Job values (7)")
    for suffix in ("", "-wal", "-shm"):  # the files as the killed server left them
        shutil.copyfile(str(folder / "live.db") + suffix, str(primary) + suffix)
    live.close()
    Snapshots.bodies = {"/one": snapshot(1)}
    status, log = run_mirror(tools, workdir, snapshots + "/one", "Mirror succcessful")
    assert status == 0 and "Mirror succcessful" in log, log
    assert jobs(primary) == [1] and jobs(backup) == [7]


@pytest.mark.parametrize("path, body, reason", [
    ("/missing", None, "HTTP 404"),
    ("/empty", gzip.compress(b"  \n"), "holds no SQL"),
    ("/open", gzip.compress(b"begin; create table Job (n integer); insert into Job values (5);"), "transaction open"),
    ("/cut", snapshot(5)[:-6], "cut short"),
    ("/attach", gzip.compress(b"create table t (x); attach database 'data/escape.db' as e; create table e.t (x);"),
     "not authorized"),
], ids=["404", "empty", "open-transaction", "cut", "attach"])
def test_a_failed_mirror_attempt_changes_no_file_and_says_why(tools, workdir, snapshots, path, body, reason):
    (workdir / "data" / "db").mkdir(parents=True)
    primary, backup = workdir / "data/db/dravo.db", workdir / "data/db/dravo.db.bak"
    for file, value in ((primary, 1), (backup, 0)):
        with sqlite3.connect(file) as db:
            db.executescript(f"create table Job (n integer); insert into Job values ({value});")
    Snapshots.bodies = {path: body} if body is not None else {}
    status, log = run_mirror(tools, workdir, snapshots + path, "Mirror error")
    assert status == 0
    assert "Mirror error" in log and reason in log and "Mirror succcessful" not in log, log
    assert jobs(primary) == [1] and jobs(backup) == [0]
    assert not (workdir / "data/escape.db").exists()


def test_a_switch_that_fails_at_its_last_rename_puts_both_files_back(tools, workdir, snapshots):
    # A build file on another file system cannot be renamed to the primary name.
    build = pathlib.Path("/dev/shm") / f"dravo-build-{os.getpid()}.db"
    assert os.stat(build.parent).st_dev != os.stat(workdir).st_dev
    (workdir / "data" / "db").mkdir(parents=True)
    primary, backup = workdir / "data/db/dravo.db", workdir / "data/db/dravo.db.bak"
    for file, value in ((primary, 1), (backup, 0)):
        with sqlite3.connect(file) as db:
            db.executescript(f"create table Job (n integer); insert into Job values ({value});")
    Snapshots.bodies = {"/one": snapshot(7)}
    try:
        status, log = run_mirror(tools, workdir, snapshots + "/one", "Mirror error", build=str(build))
    finally:
        build.unlink(missing_ok=True)
    assert status == 0 and "cross-device" in log and "Mirror succcessful" not in log, log
    assert jobs(primary) == [1] and jobs(backup) == [0]
    assert sorted(p.name for p in primary.parent.iterdir()) == ["dravo.db", "dravo.db.bak", "dravo.db.lock"]


def test_the_mirror_never_switches_under_a_running_server(start_server, tools, workdir, snapshots):
    server = start_server()
    server.wait_listening()
    primary = workdir / "data/db/dravo.db"
    before = primary.read_bytes()
    Snapshots.bodies = {"/one": snapshot(1)}
    status, log = run_mirror(tools, workdir, snapshots + "/one", "Mirror error")
    assert "open in another program" in log and "Mirror succcessful" not in log, log
    assert primary.read_bytes() == before and not (workdir / "data/db/dravo.db.bak").exists()


def test_the_mirror_ends_with_status_1_without_its_configuration(tools, workdir):
    tool = subprocess.run([str(tools / "dravo-mirror"), "--config", "missing.json"], cwd=workdir,
                          capture_output=True, text=True, timeout=20)
    assert tool.returncode == 1 and "missing.json" in tool.stderr


SCRIPT = """#!/bin/sh
printf '%s\\n' "$@" "$GOOGLE_APPLICATION_CREDENTIALS" > "$(basename "$0").args"
exit {status}
"""


@pytest.fixture
def pull_dir(tmp_path):
    work = tmp_path / "work"
    (tmp_path / "data" / "db").mkdir(parents=True)
    work.mkdir()
    return work


def scripts(work, importdb=0, importblob=0):
    for name, status in (("importdb", importdb), ("importblob", importblob)):
        (work / name).write_text(SCRIPT.format(status=status))
        (work / name).chmod(0o755)


def test_the_pull_tool_hands_both_scripts_their_arguments_and_copies_the_alias_file(tools, pull_dir):
    scripts(pull_dir)
    (pull_dir / "alias.json").write_text('{"new": 1}')
    (pull_dir.parent / "data/db/alias3.json").write_text("old")
    run = subprocess.run([str(tools / "dravo-pull"), "--target", "my target.db", "--application", "shop"],
                         cwd=pull_dir, capture_output=True, text=True, timeout=20)
    assert run.returncode == 0, run.stderr
    assert (pull_dir / "importdb.args").read_text().splitlines() == [
        "--target", "my target.db", "--application", "shop", "--loadAlias", "shop.json"]
    assert (pull_dir / "importblob.args").read_text().splitlines() == [
        "--target", "my target.db", "--application", "shop", "--ignore", "../data/db/alias2.json",
        "shop.json"]
    assert (pull_dir.parent / "data/db/alias3.json").read_text() == '{"new": 1}'


def test_a_failed_pull_step_lets_the_others_run_and_ends_with_status_1(tools, pull_dir):
    scripts(pull_dir, importdb=3)
    (pull_dir / "alias.json").write_text("{}")
    run = subprocess.run([str(tools / "dravo-pull")], cwd=pull_dir, capture_output=True, text=True, timeout=20)
    assert run.returncode == 1
    assert (pull_dir / "importblob.args").read_text().splitlines()[0:2] == ["--target", "../data/db/dravo.db"]
    assert (pull_dir / "importdb.args").read_text().splitlines()[-1] == "dravo.json"
    assert (pull_dir.parent / "data/db/alias3.json").read_text() == "{}"

    (pull_dir / "alias.json").unlink()
    scripts(pull_dir)
    run = subprocess.run([str(tools / "dravo-pull")], cwd=pull_dir, capture_output=True, text=True, timeout=20)
    assert run.returncode == 1 and "alias.json" in run.stderr


def test_the_ordinary_start_opens_no_remote_shell(start_server, workdir):
    ssh_port, telnet_port = free_port(), free_port()
    server = start_server(extra={"manhole": {"port": ssh_port, "unencryptedPort": telnet_port,
                                             "interface": "127.0.0.1", "users": {"admin": "0" * 32},
                                             "passwordKey": "k"}})
    server.wait_listening()
    assert port_free(ssh_port) and port_free(telnet_port)
    assert not (workdir / "data" / "manhole_host_key").exists()


def test_an_admin_who_opens_the_backup_page_in_a_browser_sees_that_it_started(start_server, workdir, dravo_bin,
                                                                            tmp_path):
    from selenium.webdriver.common.by import By
    from conftest import chromium, shoot, sign_in_browser

    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    made = subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "admin", "--pwd",
                           "admin-Pass-1", "--role", "Admin"], cwd=workdir, capture_output=True, timeout=30)
    assert made.returncode == 0
    browser = chromium(tmp_path / "profile", size="1100,700", wait=2)
    try:
        sign_in_browser(browser, url, "admin", "admin-Pass-1", page="/backup2")
        browser.get(url + "/backup2")
        assert browser.find_element(By.TAG_NAME, "h1").text == "Backup started"
        assert browser.find_element(By.CSS_SELECTOR, "[role=status]").text
        shoot(browser, "backup")
    finally:
        browser.quit()
    wait_for(lambda: any("Backup complete" in line for line in server.lines), what="the backup")
    assert integrity(workdir / "data" / "temp" / "backup.db") == [("ok",)]


def test_the_first_run_of_the_run_script_leaves_a_server_whose_backup_works(workdir, dravo_bin):
    """The installation as the README starts it: scripts/run makes the working folders, so the
    administrator's backup page works on a fresh installation."""
    from conftest import Server, fill_secrets

    copy_site(workdir, scripts=False)
    (workdir / "scripts").mkdir()
    shutil.copy(SOURCE / "scripts" / "run", workdir / "scripts" / "run")
    (workdir / "scripts" / "build").write_text("#!/bin/sh\n")  # the server is built already
    (workdir / "scripts" / "build").chmod(0o755)
    (workdir / "build" / "release").mkdir(parents=True)
    (workdir / "build" / "release" / "dravo").symlink_to(dravo_bin)
    config = {"extends": "conf/standalone.json", "logging": LOGGING,
              "web": {"interface": "127.0.0.1", "plainServer": "tcp:0:interface=127.0.0.1", "sslServer": ""}}
    fill_secrets(config)
    (workdir / "conf" / "local.json").write_text(json.dumps(config))

    proc = subprocess.Popen(["scripts/run"], cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=False)
    server = Server(proc)
    try:
        url = server.wait_listening()[0]
        first = proc.stdout.readline().decode()
        password = re.search(r'password "([^"]+)"', first).group(1)
        person = signed_in(url, "admin", password)
        assert person.get(url + "/backup2", timeout=10).status_code == 200
        wait_for(lambda: any("Backup complete" in line for line in server.lines), what="the backup")
        assert not any("Backup to" in line for line in server.lines), server.log()
        assert integrity(workdir / "data" / "temp" / "backup.db") == [("ok",)]
    finally:
        server.stop()
