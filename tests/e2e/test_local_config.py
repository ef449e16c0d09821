"""The installation's own configuration file, as scripts/build writes it."""
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def tree(tmp_path, secret_keys):
    """A checkout with the script, the shipped configuration and the given secret list."""
    (tmp_path / "scripts").mkdir(parents=True)
    shutil.copy(SOURCE / "scripts" / "local_config.py", tmp_path / "scripts")
    (tmp_path / "conf").mkdir()
    shutil.copy(SOURCE / "conf" / "standalone.json", tmp_path / "conf")
    (tmp_path / "conf" / "secret-keys.json").write_text(json.dumps(secret_keys))
    return tmp_path


def write_local(root):
    done = subprocess.run([sys.executable, "scripts/local_config.py", "conf/local.json"], cwd=root,
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    local = root / "conf" / "local.json"
    return json.loads(local.read_text()), stat.S_IMODE(os.stat(local).st_mode)


def test_first_run_writes_private_random_secrets_and_later_runs_keep_them(tmp_path):
    root = tree(tmp_path, ["session.secret", "oauth.signingKey"])
    umask = os.umask(0o022)  # a umask that would leave a new file readable by all
    try:
        first, mode = write_local(root)
    finally:
        os.umask(umask)
    assert mode == 0o600
    assert first["extends"] == "conf/standalone.json"
    assert len(first["session"]["secret"]) >= 40
    assert first["session"]["secret"] != first["oauth"]["signingKey"]
    assert write_local(root) == (first, 0o600)

    other = tree(tmp_path / "other", ["session.secret", "oauth.signingKey"])
    assert write_local(other)[0]["session"]["secret"] != first["session"]["secret"]


def test_a_newly_listed_secret_is_added_and_nothing_else_changes(tmp_path):
    root = tree(tmp_path, ["session.secret"])
    first, _ = write_local(root)
    local = root / "conf" / "local.json"
    # The user's own settings, and a secret the user keeps in a file of the chain.
    first["web"] = {"plainServer": "tcp:9000"}
    local.write_text(json.dumps(first))
    (root / "conf" / "standalone.json").write_text(json.dumps(
        {"mail": {"token": "from-the-chain"}}))
    (root / "conf" / "secret-keys.json").write_text(
        json.dumps(["session.secret", "oauth.signingKey", "mail.token"]))

    second, mode = write_local(root)
    assert mode == 0o600
    assert second["session"]["secret"] == first["session"]["secret"]
    assert second["web"] == {"plainServer": "tcp:9000"}
    assert len(second["oauth"]["signingKey"]) >= 40
    assert "mail" not in second
    assert write_local(root)[0] == second


def test_a_file_written_before_the_first_run_gets_every_secret_the_shipped_files_leave_empty(tmp_path):
    """As the README has it for another port: conf/local.json holds only the user's settings."""
    root = tree(tmp_path, json.loads((SOURCE / "conf" / "secret-keys.json").read_text()))
    (root / "conf" / "local.json").write_text(json.dumps(
        {"extends": "conf/standalone.json", "web": {"plainServer": "tcp:8090:interface=127.0.0.1"}}))

    local, mode = write_local(root)
    assert mode == 0o600
    assert local["web"] == {"plainServer": "tcp:8090:interface=127.0.0.1"}
    partner = local["openIdConnect"]["connectPartners"]["local"]
    assert len(partner["client_secret"]) >= 40
    assert len(local["openIdConnectProvider"]["clients"]["dravo-local"]["client_secret"]) >= 40
    assert write_local(root)[0] == local
