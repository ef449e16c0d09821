"""The server as a systemd service: the verbs, the unit they write, and a service run.

systemd itself never runs here: a stand-in `systemctl` first on PATH records its calls, the unit
and option folders are redirected, and the tests hold the notify socket themselves."""
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import time

import pytest
import requests

from conftest import LOGGING, fill_secrets

STAND_IN = """#!/bin/sh
echo "$@" >> "$SYSTEMCTL_LOG"
case "$1" in
  is-active) [ -e "$SYSTEMCTL_ACTIVE" ] ;;
  "$SYSTEMCTL_FAILS") exit 1 ;;
  *) exit "${SYSTEMCTL_STATUS:-0}" ;;
esac
"""


@pytest.fixture
def service_env(tmp_path):
    tools = tmp_path / "bin"
    tools.mkdir()
    (tools / "systemctl").write_text(STAND_IN)
    (tools / "systemctl").chmod(0o755)
    env = dict(os.environ)
    env.update(PATH=f"{tools}:{env['PATH']}", SYSTEMCTL_LOG=str(tmp_path / "systemctl.log"),
               SYSTEMCTL_ACTIVE=str(tmp_path / "active"),
               DRAVO_SERVICE_UNIT_DIR=str(tmp_path / "units"),
               DRAVO_SERVICE_OPTION_DIR=str(tmp_path / "options"))
    env.pop("NOTIFY_SOCKET", None)
    return env


def calls(env):
    log = pathlib.Path(env["SYSTEMCTL_LOG"])
    return log.read_text().splitlines() if log.exists() else []


def options(env):
    return json.loads((pathlib.Path(env["DRAVO_SERVICE_OPTION_DIR"]) / "QlxDravo.json").read_text())


def run(dravo_bin, env, *args, cwd=None):
    return subprocess.run([str(dravo_bin), *args], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=60)


def test_install_writes_a_unit_that_systemd_accepts(dravo_bin, service_env, tmp_path):
    done = run(dravo_bin, service_env, "--config", "conf/./x/../site.json", "install", "--user", "labels",
               "--password", "hunter2", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert (done.stdout, done.stderr) == ("", "")
    unit = pathlib.Path(service_env["DRAVO_SERVICE_UNIT_DIR"]) / "QlxDravo.service"
    text = unit.read_text()
    assert "Type=notify\n" in text
    assert f'ExecStart="{dravo_bin}" "service"\n' in text
    assert "After=network-online.target\nWants=network-online.target\n" in text
    assert "User=labels\n" in text
    assert "QLX Kelvora" in text and "DRAVO Frontend Server" in text
    assert calls(service_env) == ["daemon-reload", "enable QlxDravo.service"]
    assert options(service_env) == {"directory": str(tmp_path), "config": "conf/site.json"}
    everything = text + json.dumps(options(service_env)) + "".join(calls(service_env))
    assert "hunter2" not in everything
    # The real systemd-analyze reads the unit; its program must exist, which it does.
    verify = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True, text=True,
                            timeout=60)
    assert verify.returncode == 0, verify.stderr


def test_install_manual_disables_the_unit(dravo_bin, service_env, tmp_path):
    done = run(dravo_bin, service_env, "install", "--start", "manual", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    text = (pathlib.Path(service_env["DRAVO_SERVICE_UNIT_DIR"]) / "QlxDravo.service").read_text()
    assert calls(service_env) == ["daemon-reload", "disable QlxDravo.service"]
    assert options(service_env)["config"] == "conf/standalone.json"
    assert "User=" not in text


def test_exec_start_keeps_blanks_percent_and_dollar(dravo_bin, service_env, tmp_path):
    odd = tmp_path / "my labels %h $HOME"
    odd.mkdir()
    program = odd / "dravo"
    program.write_bytes(pathlib.Path(dravo_bin).read_bytes())
    program.chmod(0o755)
    assert run(program, service_env, "install", cwd=tmp_path).returncode == 0
    unit = pathlib.Path(service_env["DRAVO_SERVICE_UNIT_DIR"]) / "QlxDravo.service"
    assert f'ExecStart="{tmp_path}/my labels %%h $HOME/dravo" "service"\n' in unit.read_text()
    verify = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True, text=True,
                            timeout=60)
    assert verify.returncode == 0, verify.stderr


def test_a_user_with_a_line_break_is_refused_and_the_old_unit_stays(dravo_bin, service_env, tmp_path):
    assert run(dravo_bin, service_env, "install", cwd=tmp_path).returncode == 0
    unit = pathlib.Path(service_env["DRAVO_SERVICE_UNIT_DIR"]) / "QlxDravo.service"
    before = unit.read_text()
    done = run(dravo_bin, service_env, "install", "--user", "x\nExecStartPre=/bin/evil", cwd=tmp_path)
    assert done.returncode == 1 and "line break" in done.stderr
    assert unit.read_text() == before
    assert sorted(p.name for p in unit.parent.iterdir()) == ["QlxDravo.service"]


@pytest.mark.parametrize("failing", ["daemon-reload", "enable"])
def test_a_failing_systemctl_fails_the_verb_and_leaves_the_registration_as_it_was(
        dravo_bin, service_env, tmp_path, failing):
    unit = pathlib.Path(service_env["DRAVO_SERVICE_UNIT_DIR"]) / "QlxDravo.service"
    service_env["SYSTEMCTL_FAILS"] = failing
    done = run(dravo_bin, service_env, "install", cwd=tmp_path)
    assert done.returncode == 1 and failing in done.stderr
    assert not unit.exists()
    assert not (pathlib.Path(service_env["DRAVO_SERVICE_OPTION_DIR"]) / "QlxDravo.json").exists()

    # Over an earlier registration, the earlier unit is put back; systemd, once it had read the
    # new unit, reads the earlier one again.
    del service_env["SYSTEMCTL_FAILS"]
    assert run(dravo_bin, service_env, "install", cwd=tmp_path).returncode == 0
    before = unit.read_text()
    service_env["SYSTEMCTL_FAILS"] = failing
    done = run(dravo_bin, service_env, "install", "--user", "labels", cwd=tmp_path)
    assert done.returncode == 1 and failing in done.stderr
    assert unit.read_text() == before
    assert sorted(p.name for p in unit.parent.iterdir()) == ["QlxDravo.service"]
    if failing == "enable":
        assert calls(service_env)[-3:] == ["daemon-reload", "enable QlxDravo.service", "daemon-reload"]


def test_start_stop_and_remove_check_the_state_first(dravo_bin, service_env, tmp_path):
    for verb in ("start", "stop", "remove"):
        done = run(dravo_bin, service_env, verb)
        assert done.returncode == 1 and "not installed" in done.stderr, verb
    assert run(dravo_bin, service_env, "install", cwd=tmp_path).returncode == 0
    active = pathlib.Path(service_env["SYSTEMCTL_ACTIVE"])

    assert run(dravo_bin, service_env, "stop").returncode == 1  # not running
    assert run(dravo_bin, service_env, "start").returncode == 0
    active.touch()
    done = run(dravo_bin, service_env, "start")
    assert done.returncode == 1 and "already running" in done.stderr
    assert run(dravo_bin, service_env, "stop").returncode == 0
    assert "stop --no-block QlxDravo.service" in calls(service_env)
    assert "start QlxDravo.service" in calls(service_env)

    assert run(dravo_bin, service_env, "remove").returncode == 0
    assert not (pathlib.Path(service_env["DRAVO_SERVICE_UNIT_DIR"]) / "QlxDravo.service").exists()
    assert calls(service_env)[-2:] == ["disable QlxDravo.service", "daemon-reload"]


def test_configure_changes_only_the_options(dravo_bin, service_env, tmp_path):
    assert run(dravo_bin, service_env, "install", cwd=tmp_path).returncode == 0
    unit = pathlib.Path(service_env["DRAVO_SERVICE_UNIT_DIR"]) / "QlxDravo.service"
    before, logged = unit.read_text(), calls(service_env)
    elsewhere = tmp_path / "site"
    elsewhere.mkdir()
    done = run(dravo_bin, service_env, "--config", "/etc/dravo//labels/", "configure", cwd=elsewhere)
    assert done.returncode == 0, done.stderr
    assert options(service_env) == {"directory": str(elsewhere), "config": "/etc/dravo/labels"}
    assert unit.read_text() == before and calls(service_env) == logged


class NotifySocket:
    """The service manager's end: a datagram socket that collects what the service says."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(str(path))
        self.sock.settimeout(30)
        self.path = str(path)

    def next(self):
        return self.sock.recv(4096).decode()


def service_site(workdir, service_env, dravo_bin):
    config = {"extends": "conf/standalone.json", "logging": LOGGING,
              "web": {"interface": "127.0.0.1", "plainServer": "tcp:0:interface=127.0.0.1", "sslServer": ""}}
    fill_secrets(config)
    (workdir / "service.json").write_text(json.dumps(config))
    # Stored as `configure` stores them, run from elsewhere: the service enters the folder itself.
    assert run(dravo_bin, service_env, "--config", "service.json", "configure", cwd=workdir).returncode == 0


def start_service(dravo_bin, env, notify):
    env = dict(env, NOTIFY_SOCKET=notify.path)
    return subprocess.Popen([str(dravo_bin), "--config", "ignored.json", "service"], env=env, cwd="/",
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)


def test_the_service_reports_ready_serves_and_stops_on_sigterm(dravo_bin, service_env, workdir, tmp_path):
    service_site(workdir, service_env, dravo_bin)
    notify = NotifySocket(tmp_path / "notify")
    proc = start_service(dravo_bin, service_env, notify)
    try:
        assert notify.next() == "READY=1"
        line = ""
        while "Listening on" not in line:
            line = proc.stderr.readline()
            assert line, "the service ended before it listened"
        url = line.split("Listening on ")[1].split()[0]
        assert requests.get(url + "/static/page.html", timeout=10).text.endswith("label page</p>\n")
        proc.send_signal(signal.SIGTERM)
        assert notify.next() == "STOPPING=1"
        assert proc.wait(timeout=20) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def stop_signals_held(pid):
    """Whether the server holds SIGTERM back to wait for it, as its threads started from then on
    show: before that nothing of it runs yet, and the signal ends it as any program."""
    for status in pathlib.Path(f"/proc/{pid}/task").glob("*/status"):
        try:
            blocked = re.search(r"^SigBlk:\s*([0-9a-f]+)", status.read_text(), re.M).group(1)
        except OSError:
            continue  # a thread that has just ended
        if int(blocked, 16) & (1 << (signal.SIGTERM - 1)):
            return True
    return False


def test_a_stop_while_the_service_starts_is_not_lost(dravo_bin, service_env, workdir, tmp_path):
    service_site(workdir, service_env, dravo_bin)
    notify = NotifySocket(tmp_path / "notify")
    proc = start_service(dravo_bin, service_env, notify)
    try:
        deadline = time.monotonic() + 30
        while not stop_signals_held(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.001)
        proc.send_signal(signal.SIGTERM)  # the server is still loading its configuration
        assert proc.wait(timeout=30) == 0
        said = []
        notify.sock.settimeout(0.5)
        try:
            while True:
                said.append(notify.next())
        except socket.timeout:
            pass
        assert "STOPPING=1" in said
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_the_service_verb_needs_systemd_and_a_failed_start_ends_with_1(dravo_bin, service_env, workdir, tmp_path):
    done = run(dravo_bin, service_env, "service")
    assert done.returncode == 1 and "NOTIFY_SOCKET" in done.stderr
    # A stored configuration that cannot be loaded ends the run with status 1.
    assert run(dravo_bin, service_env, "--config", "missing.json", "configure", cwd=workdir).returncode == 0
    notify = NotifySocket(tmp_path / "notify")
    proc = start_service(dravo_bin, service_env, notify)
    assert proc.wait(timeout=30) == 1
    assert "missing.json" in proc.stderr.read()
