"""The generic service base, driven through a small service built on it: the tool's verbs with a
stand-in systemctl, and the service run with a notify socket of the test's own."""
import json
import os
import pathlib
import signal
import socket
import subprocess
import time

import pytest


@pytest.fixture
def program():
    return os.environ["SERVICE_BASE_PROGRAM"]


@pytest.fixture
def env(tmp_path):
    tools = tmp_path / "bin"
    tools.mkdir()
    (tools / "systemctl").write_text('#!/bin/sh\necho "$@" >> "$SYSTEMCTL_LOG"\n'
                                     'case "$1" in is-active) [ -e "$SYSTEMCTL_ACTIVE" ] ;; esac\n')
    (tools / "systemctl").chmod(0o755)
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", SYSTEMCTL_LOG=str(tmp_path / "calls"),
               SYSTEMCTL_ACTIVE=str(tmp_path / "active"), TMPDIR=str(tmp_path),
               DRAVO_SERVICE_UNIT_DIR=str(tmp_path / "units"),
               DRAVO_SERVICE_OPTION_DIR=str(tmp_path / "options"))
    env.pop("NOTIFY_SOCKET", None)
    env.pop("SERVICE_FAIL", None)
    return env


def run(program, env, *args, cwd=None):
    return subprocess.run([program, *args], env=env, cwd=cwd, capture_output=True, text=True, timeout=60)


def stored(env):
    return json.loads((pathlib.Path(env["DRAVO_SERVICE_OPTION_DIR"]) / "QlxTestService.json").read_text())


def test_install_registers_the_program_and_stores_named_options_then_the_directory(program, env, tmp_path):
    site = tmp_path / "site"
    site.mkdir()
    done = run(program, env, "-p", "9090", "-v", "yes", "--username", "labels", "--password", "secret",
               "--startup", "auto", "install", cwd=site)
    assert done.returncode == 0, done.stderr
    unit = pathlib.Path(env["DRAVO_SERVICE_UNIT_DIR"]) / "QlxTestService.service"
    text = unit.read_text()
    assert f'ExecStart="{pathlib.Path(program).resolve()}"\n' in text
    assert "User=labels\n" in text and "secret" not in text
    assert stored(env) == {"port": "9090", "directory": str(site)}
    assert pathlib.Path(env["SYSTEMCTL_LOG"]).read_text().splitlines() == [
        "daemon-reload", "enable QlxTestService.service"]
    verify = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True, text=True, timeout=60)
    assert verify.returncode == 0, verify.stderr
    # The trace lines of the tool run.
    assert (tmp_path / "log.txt").read_text().splitlines() == ["ServiceBase.__init__", "ServiceBase.ServiceMain"]


@pytest.mark.parametrize("args", [["--startup", "sometimes", "install"], ["frobnicate"], ["-x", "1", "install"],
                                  ["remove"], ["stop"]])
def test_a_refused_line_or_a_failed_verb_ends_with_status_1(program, env, args):
    done = run(program, env, *args)
    assert done.returncode == 1, (args, done.stdout, done.stderr)


def test_help_names_the_verbs_and_options(program, env):
    done = run(program, env, "--help")
    assert done.returncode == 0
    for word in ("install", "remove", "update", "debug", "restart", "--username", "--startup", "-p",
                 "Port to serve", "QLX Test Service"):
        assert word in done.stdout, word


def test_the_service_run_enters_its_directory_reports_and_stops(program, env, tmp_path):
    site = tmp_path / "site"
    site.mkdir()
    assert run(program, env, "-p", "7000", "install", cwd=site).returncode == 0
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(tmp_path / "notify"))
    notify.settimeout(20)
    proc = subprocess.Popen([program], env=dict(env, NOTIFY_SOCKET=str(tmp_path / "notify")), cwd="/",
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        assert notify.recv(100) == b"READY=1"
        for _ in range(2000):
            if (site / "ran.txt").exists() and (site / "ran.txt").read_text().count("\n") == 2:
                break
            time.sleep(0.005)
        proc.send_signal(signal.SIGTERM)
        assert notify.recv(100) == b"STOPPING=1"
        assert proc.wait(timeout=20) == 0
        assert (site / "ran.txt").read_text() == f"{site}\n7000\n"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_a_failing_body_ends_the_service_with_status_1(program, env, tmp_path):
    assert run(program, env, "install", cwd=tmp_path).returncode == 0
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(tmp_path / "notify"))
    done = subprocess.run([program], env=dict(env, NOTIFY_SOCKET=str(tmp_path / "notify"), SERVICE_FAIL="1"),
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 1
    # Started without arguments and without systemd, it refuses with status 1 too.
    assert run(program, env).returncode == 1


def test_debug_runs_the_body_in_the_foreground_until_interrupted(program, env, tmp_path):
    proc = subprocess.Popen([program, "debug"], env=env, cwd=tmp_path, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(2000):
            if (tmp_path / "ran.txt").exists():
                break
            time.sleep(0.005)
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=20) == 0
        assert (tmp_path / "ran.txt").read_text() == f"{tmp_path}\nnone\n"  # nothing stored
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
