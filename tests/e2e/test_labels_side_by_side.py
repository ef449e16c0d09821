"""Labels on demand never wait for each other: while one client's design runs a data script
that never ends, or fetches a picture from an address that answers one byte a second, another
client's "/produceLabel" gets its label at once."""
import socket
import threading
import time

import requests
from conftest import store_designs, wait_for
from test_script_deadline import interpreters

LABEL = {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
                                    "label_page_height": "80"}}


def text(data):
    return {"type": "field", "position": {"top": 10, "left": 5, "width": 90, "height": 40},
            "form": {"font": "Helvetica", "data": data}}


def picture(address):
    return {"type": "bitmap", "position": {"top": 5, "left": 5, "width": 90, "height": 90},
            "form": {"bitmap": {"type": "static", "value": address}}}


class DrippingPeer:
    """A picture address on loopback that answers one byte a second, for as long as it is asked."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = "http://127.0.0.1:%d/logo.png" % self.listener.getsockname()[1]
        self.asked = threading.Event()
        self.done = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        client, _ = self.listener.accept()
        with client:
            client.recv(4096)
            self.asked.set()
            try:
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100\r\n\r\n")
                while not self.done.wait(1):
                    client.sendall(b"\x89")
            except OSError:
                pass  # the server gave up on it

    def close(self):
        self.done.set()
        self.listener.close()


class Background:
    """One "/produceLabel" of `design` on a thread of its own."""

    def __init__(self, url, design):
        self.status = None
        self.thread = threading.Thread(target=self._ask, args=(url, design), daemon=True)
        self.thread.start()

    def _ask(self, url, design):
        self.status = requests.get(url + "/produceLabel", params={"id": design}, timeout=60).status_code

    def running(self):
        return self.thread.is_alive()

    def answered(self, timeout):
        self.thread.join(timeout)
        return self.status is not None


def plain_label(url):
    answer = requests.get(url + "/produceLabel", params={"id": "plain"}, timeout=60)
    assert answer.status_code == 200 and answer.content.startswith(b"%PDF-"), answer.text[:300]


def test_a_looping_script_and_a_dripping_picture_hold_up_no_other_label(start_server, workdir):
    server = start_server()
    url = server.wait_listening()[0]
    peer = DrippingPeer()
    store_designs(workdir, {
        "plain": [LABEL, text({"type": "static", "value": "on time"})],
        "looping": [LABEL, text({"type": "static", "value": "x", "dataScript": "while True: pass"})],
        "dripping": [LABEL, picture(peer.address)],
    })
    try:
        plain_label(url)  # the first label of a server loads what every later one uses

        # Each label is drawn while the other waits: before the script's time limit (five
        # seconds) ends it, and while the picture is still dripping in.
        looping = Background(url, "looping")
        wait_for(lambda: interpreters(server.proc.pid), what="the looping script running")
        plain_label(url)
        assert looping.running(), server.log()

        dripping = Background(url, "dripping")
        assert peer.asked.wait(60), server.log()
        plain_label(url)
        assert dripping.running(), server.log()
    finally:
        peer.close()
    # Both are answered once the script's time is up and the picture's address has hung up.
    assert looping.answered(60) and dripping.answered(60), server.log()
