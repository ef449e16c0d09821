#!/usr/bin/env python3
"""Writes the installation's own configuration file with fresh random secrets.

The file extends conf/standalone.json and holds one random value for every key listed in
conf/secret-keys.json. A value once written is never changed: a later run leaves the file
alone, except that a secret which a newer version lists and which no file of the chain sets
yet gets a fresh value of its own, so that the server can start after an update.
"""
import json
import os
import secrets
import string
import sys

# Keys whose value has a form of its own; every other key gets a URL-safe token.
# The printer key is 14 ASCII letters, the form the printer ids have always been made with.
FORMS = {
    "user.PRINTER_NAME_KEY": lambda: "".join(secrets.choice(string.ascii_letters) for _ in range(14)),
}


def fresh_value(path):
    return FORMS.get(path, lambda: secrets.token_urlsafe(32))()


def is_set(tree, path):
    """Whether a file sets `path`, or blocks it with a value that is no section. An empty value
    is a place left for the secret, as the shipped files leave it, and sets nothing."""
    for name in path.split("."):
        if not isinstance(tree, dict):
            return True
        if name not in tree:
            return False
        tree = tree[name]
    return tree != ""


def set_path(tree, path, value):
    *sections, last = path.split(".")
    for name in sections:
        tree = tree.setdefault(name, {})
    tree[last] = value


def read_json(path):
    with open(path, encoding="utf-8-sig") as f:
        return json.load(f)


def chain(target, local):
    """The files the configuration `target` reads, itself first, as the server follows them
    (`extends` counts from the working directory)."""
    files, seen, name, doc = [local], {os.path.realpath(target)}, None, local
    while isinstance(doc, dict) and isinstance(doc.get("extends"), str) and doc["extends"]:
        name = doc["extends"]
        if os.path.realpath(name) in seen or not os.path.exists(name):
            break
        seen.add(os.path.realpath(name))
        doc = read_json(name)
        files.append(doc)
    return files


def write_private(target, local):
    text = json.dumps(local, indent=2) + "\n"
    tmp = target + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(tmp, 0o600)
    os.replace(tmp, target)


def main(target):
    here = os.path.dirname(os.path.abspath(__file__))
    secret_keys = read_json(os.path.join(here, "..", "conf", "secret-keys.json"))
    if not os.path.exists(target):
        local = {"extends": "conf/standalone.json"}
        for path in secret_keys:
            set_path(local, path, fresh_value(path))
        write_private(target, local)
        print(f"Wrote {target} with new random keys")
        return 0

    try:
        local = read_json(target)
        files = chain(target, local)
    except (OSError, ValueError) as e:
        print(f"{target} left as it is: {e}", file=sys.stderr)
        return 0
    if not isinstance(local, dict):
        return 0
    added = [path for path in secret_keys if not any(is_set(doc, path) for doc in files)]
    if not added:
        return 0
    for path in added:
        set_path(local, path, fresh_value(path))
    write_private(target, local)
    print(f"Added new random values to {target} for: {', '.join(added)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "conf/local.json"))
