"""The connections of IPv6 clients, tried from many addresses of their own: the server and its
clients run in a network namespace of their own, whose loopback takes every address of
2001:db8::/32, so that a client may send from any address of any /64 there."""
import json
import subprocess
import sys

import pytest

# Run by the client inside the server's namespace: holds half-sent connections from the
# addresses given first, then asks once from each of the others; prints their statuses.
CLIENT = r"""
import json, socket, sys
port, held, askers = int(sys.argv[1]), sys.argv[2].split(","), sys.argv[3].split(",")
def connect(source):
    conn = socket.socket(socket.AF_INET6)
    conn.setsockopt(socket.SOL_IP, 15, 1)  # IP_FREEBIND: any address of the local /32
    conn.bind((source, 0))
    conn.settimeout(30)
    conn.connect(("2001:db8:1:2::1", port))
    return conn
open_ = [connect(source) for source in held]
for conn in open_:
    conn.sendall(b"GET / HTTP/1.1\r\n")
statuses = []
for source in askers:
    with connect(source) as conn:
        conn.sendall(b"GET /robots.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        answer = b""
        while data := conn.recv(4096):
            answer += data
        statuses.append(int(answer[9:12]) if answer.startswith(b"HTTP/1.1 ") else None)
print(json.dumps(statuses))
"""


@pytest.fixture
def dravo_bin(dravo_bin, tmp_path):
    """The server, started in a user and network namespace of its own."""
    wrapper = tmp_path / "dravo-in-namespace"
    wrapper.write_text(
        "#!/bin/sh\n"
        "exec unshare -rn sh -c 'ip link set lo up"
        " && ip -6 addr add 2001:db8:1:2::1/64 dev lo nodad"
        " && ip -6 route replace local 2001:db8::/32 dev lo"
        f" && exec \"$0\" \"$@\"' {dravo_bin} \"$@\"\n")
    wrapper.chmod(0o755)
    return wrapper


def in_namespace_of(server, *args):
    """What CLIENT prints, run in `server`'s namespaces."""
    done = subprocess.run(["nsenter", "-t", str(server.proc.pid), "-U", "-n", "--preserve-credentials",
                           sys.executable, "-c", CLIENT, *map(str, args)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_the_addresses_of_one_ipv6_slash_64_share_one_connection_budget(start_server):
    server = start_server(web={"maxConnectionsPerAddress": 4, "interface": "[2001:db8:1:2::1]",
                               "plainServer": "tcp:0:interface=2001\\:db8\\:1\\:2\\:\\:1"})
    port = int(server.wait_listening()[0].rsplit(":", 1)[1])
    held = [f"2001:db8:1:2::a{n}" for n in range(4)]  # four addresses of one /64
    askers = ["2001:db8:1:2::b",                     # a fifth address of it
              "2001:db8:1:3::a0"]                    # the next /64, another holder
    assert in_namespace_of(server, port, ",".join(held), ",".join(askers)) == [503, 200]
    assert server.logged("Refused a connection from 2001:db8:1:2::/64")
