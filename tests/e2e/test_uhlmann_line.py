"""The server keeps an Uhlmann line adapter connected to a line server that starts after it:
the adapter logs in, and every request of the line reaches its master record through the
provisioning service and is answered byte for byte with that service's status and text."""
import json
import socket
import sqlite3
import time

from conftest import free_port, wait_for

MAIN = [{"type": "#Label", "form": {}},
        {"type": "sublabel", "form": {"sublabel": {"xPath": "variant", "prompt": "Item", "mapping": {"A": "P"}}}}]
LABEL = [{"type": "#Label", "form": {"label_page_format": "mm", "label_page_width": "60",
                                     "label_page_height": "40"}},
         {"type": "field", "position": {"top": 1, "left": 1, "width": 40, "height": 10},
          "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "batch", "value": ""}}}]


def read_frame(conn, buffer, timeout=10):
    conn.settimeout(timeout)
    while b"\r" not in buffer:
        chunk = conn.recv(4096)
        assert chunk, "the adapter closed the link"
        buffer += chunk
    frame, _, rest = buffer.partition(b"\r")
    return frame + b"\r", rest


def test_a_line_provisions_its_master_through_the_adapter(start_server, workdir):
    port = free_port()
    devices = {"interfaces": {"devices": {"pack1": {
        "entryPoint": "standalone.uhlmann.UhlmannFactory", "lineServer": f"127.0.0.1:{port}",
        "reconnectDelay": 0.2, "deviceId": "L7", "provisioningUrl": "/dataProvisioning",
        "map": {"BATCHNO": "batch", "EXP": ["expiry", "bestBefore"]},
        "defaults": {"master": "m-pack1", "itemId": "A"}}}}}
    server = start_server(extra={**devices, "security": {"secureProvisioning": True}})
    server.wait_listening()
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        for key, status, code in (("MAIN", "Design", MAIN), ("P", "Design", LABEL),
                                  ("m-pack1", "Master", {"main": "MAIN", "deviceId": "pack1"})):
            db.execute("insert into Design (key_name, id, name, owner, status, code) values (?, ?, ?, 'x', ?, ?)",
                       (key, key, key, status, json.dumps(code)))

    # Nothing listens yet: the adapter tries in vain, and says so.
    wait_for(lambda: server.logged("pack1: Cannot reach the line server"), what="a failed attempt")
    with socket.create_server(("127.0.0.1", port)) as listener:
        listener.settimeout(10)
        conn, _ = listener.accept()
        with conn:
            login, buffer = read_frame(conn, b"")
            assert login == b'<MSG DEV="L7" ID="1" TYPE="REQ"> </MSG>\r'
            conn.sendall(b'XMLSET <MSG DEV="LS" ID="42" TYPE="REQ"><BATCHNO>A&amp;1</BATCHNO>'
                         b'<EXP>2025-01</EXP></MSG>\r'
                         b'XMLSET <MSG ID="43"><master>none</master></MSG>\r')
            answers = set()
            for _ in range(2):
                frame, buffer = read_frame(conn, buffer)
                answers.add(frame)
    assert answers == {
        b'<MSG DEV="L7" ID="42" TYPE="ACK"><ReturnCode>200</ReturnCode><ReturnText>OK</ReturnText></MSG>\r',
        b'<MSG DEV="L7" ID="43" TYPE="ACK"><ReturnCode>404</ReturnCode>'
        b'<ReturnText>Master not found</ReturnText></MSG>\r'}

    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        record = json.loads(db.execute("select code from Design where key_name = 'm-pack1'").fetchone()[0])
    assert (record["batch"], record["expiry"], record["bestBefore"], record["id"]) == ("A&1", "2025-01", "2025-01", "P")
    assert server.stop() == 0
    assert server.logged("pack1: Connection lost"), server.log()
