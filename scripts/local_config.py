#!/usr/bin/env python3
"""Writes the installation's own configuration file with fresh random secrets.

The file extends conf/standalone.json and holds one random value for every key listed in
conf/secret-keys.json. An existing file is left alone, so keys never change once issued.
"""
import json
import os
import secrets
import sys


def set_path(tree, path, value):
    *sections, last = path.split(".")
    for name in sections:
        tree = tree.setdefault(name, {})
    tree[last] = value


def main(target):
    if os.path.exists(target):
        return 0
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "conf", "secret-keys.json"), encoding="utf-8") as f:
        secret_keys = json.load(f)
    local = {"extends": "conf/standalone.json"}
    for path in secret_keys:
        set_path(local, path, secrets.token_urlsafe(32))
    text = json.dumps(local, indent=2) + "\n"
    tmp = target + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(tmp, 0o600)
    os.replace(tmp, target)
    print(f"Wrote {target} with new random keys")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "conf/local.json"))
