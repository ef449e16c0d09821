"""Push channels as a browser and a relaying peer use them."""
import pathlib
import shutil
import socket
import subprocess
import threading
import time

import requests

from conftest import chromium, menu_link, signed_in, wait_for

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>stream</title></head><body>
<script>
window.got = []; window.opens = 0;
const source = new EventSource("/sse/abc");
source.onopen = () => { window.opens += 1; };
source.onmessage = (e) => { window.got.push([e.data, e.lastEventId]); };
</script></body></html>"""


class Proxy:
    """A loopback TCP relay in front of the server whose connections the test can cut, and
    which meanwhile turns every new connection away, as a network outage would."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.open = True
        self.sockets = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if not self.open:
                client.close()
                continue
            upstream = socket.create_connection(("127.0.0.1", self.target))
            with self.lock:
                self.sockets += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        self.open = False
        with self.lock:
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.sockets = []

    def close(self):
        self.listener.close()


SOURCE = pathlib.Path(__file__).resolve().parents[2]

RELAY = {"apps": {"routes": ["standalone.routes.ColocationRoutes"]},
         "pubsub": {"relay": "", "sse": {"retry": 300}}}


def test_event_source_gets_missed_messages_after_a_reconnect(start_server, workdir, tmp_path):
    (workdir / "static" / "stream.html").write_text(PAGE)
    server = start_server(extra=RELAY)
    url = server.wait_listening()[0]
    proxy = Proxy(int(url.rsplit(":", 1)[1]))

    def publish(n):
        answer = requests.post(url + "/wampPublish", data={"topic": "base/abc", "msg": str(n)},
                               timeout=10)
        assert answer.status_code == 200 and answer.text == "Done"

    driver = chromium(tmp_path / "profile")
    try:
        driver.get(f"http://127.0.0.1:{proxy.port}/static/stream.html")
        wait_for(lambda: driver.execute_script("return window.opens") == 1)
        publish(1)
        wait_for(lambda: len(driver.execute_script("return window.got")) == 1)
        proxy.cut()
        time.sleep(0.5)  # the browser's first attempts are turned away
        publish(2)
        publish(3)
        proxy.open = True
        wait_for(lambda: driver.execute_script("return window.opens") == 2)
        publish(4)
        got = wait_for(lambda: (lambda g: len(g) >= 4 and g)(
            driver.execute_script("return window.got")))
    finally:
        driver.quit()
        proxy.close()
    assert [data for data, _ in got] == ["1", "2", "3", "4"]
    run = got[0][1].split("@")[0]
    assert [event_id for _, event_id in got] == [f"{run}@{n}" for n in range(1, 5)]


def test_relay_refuses_what_is_not_json_and_long_polls_catch_up(start_server):
    server = start_server(extra=RELAY)
    url = server.wait_listening()[0]
    bad = requests.post(url + "/wampPublish", data={"topic": "t", "msg": "{no"}, timeout=10)
    assert bad.status_code == 400 and bad.text.startswith("msg is not JSON") and "Traceback" not in bad.text

    held = {}
    poll = threading.Thread(target=lambda: held.update(r=requests.get(
        url + "/longpoll/t", params={"callback": "cb"}, timeout=20)))
    poll.start()
    # A poll without `last` hears only what is published while it is held: publish until it has.
    deadline = time.monotonic() + 60
    while poll.is_alive() and time.monotonic() < deadline:
        assert requests.get(url + "/wampPublish", params={"topic": "t", "msg": '{"a": 1}'},
                            timeout=10).text == "Done"
        poll.join(timeout=0.2)
    poll.join()
    assert held["r"].status_code == 200
    assert held["r"].text.startswith('cb({"id": ') and held["r"].text.endswith(', "msg": [{"a": 1}]})')


def test_log_and_configuration_views_turn_visitors_away(start_server):
    server = start_server(extra=RELAY)
    url = server.wait_listening()[0]
    for path in ("/logView", "/configView", "/sortedConfigView"):
        answer = requests.get(url + path, allow_redirects=False, timeout=10)
        assert answer.status_code == 302 and "/login" in answer.headers["Location"], path


def signed_in_admin(url, dravo_bin, workdir):
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "admin@x.test",
                    "--pwd", "pw-1", "--role", "Admin"], cwd=workdir, check=True,
                   capture_output=True, timeout=30)
    return signed_in(url, "admin@x.test", "pw-1")


def test_an_admin_follows_the_live_log_and_reads_the_configuration_masked(start_server, workdir,
                                                                          dravo_bin, tmp_path):
    for name in ("templates", "locale"):
        shutil.copytree(SOURCE / name, workdir / name, dirs_exist_ok=True)
    shutil.copy(SOURCE / "static" / "css" / "dravo.css", workdir / "static" / "css" / "dravo.css")
    shutil.copy(SOURCE / "source" / "logview.js", workdir / "source" / "logview.js")
    log_file = workdir / "data" / "log" / "dravo.log"
    logging = {"conf": {
        "version": 1,
        "formatters": {"plain": {"format": "%(levelname)s %(name)s: %(message)s"}},
        "handlers": {
            "console": {"class": "logging.StreamHandler", "formatter": "plain", "level": "INFO"},
            "file": {"class": "logging.handlers.RotatingFileHandler", "formatter": "plain",
                     "filename": str(log_file), "maxBytes": 1 << 20, "backupCount": 1},
            "live": {"class": "standalone.logviewer.LogPublishingHandler", "formatter": "plain",
                     "level": "INFO"}},
        "root": {"level": "INFO", "handlers": ["console", "file", "live"]}}}
    secrets_at = {
        "manhole": {"users": {"ops": "MANHOLE-DIGEST", "more": ["MANHOLE-LIST"]}, "port": 0},
        "preApprovedClients": ["client-a", {"id": "c2", "client_secret": "PRE-SECRET"}],
        "deep": {"list": [{"apiToken": "TOKEN-IN-ARRAY"}, {"plain": "visible"}],
                 "MyPassword": ["PW-1"]},
        "wamp": {"authKeys": {"k1": "WAMP-SECRET"}}}
    server = start_server(extra={**secrets_at, "logging": logging})
    url = server.wait_listening()[0]
    admin = signed_in_admin(url, dravo_bin, workdir)

    for path in ("/configView", "/sortedConfigView"):
        page = admin.get(url + path, timeout=10)
        assert page.status_code == 200, path
        for secret in ("MANHOLE-DIGEST", "MANHOLE-LIST", "PRE-SECRET", "TOKEN-IN-ARRAY", "PW-1",
                       "WAMP-SECRET"):
            assert secret not in page.text, (path, secret)
        assert "visible" in page.text and "client-a" in page.text

    driver = chromium(tmp_path / "profile")
    try:
        driver.get(url + "/")
        for cookie in admin.cookies:
            driver.add_cookie({"name": cookie.name, "value": cookie.value, "path": "/"})
        driver.get(url + "/")
        menu_link(driver, "Server log").click()
        wait_for(lambda: driver.execute_script(
            "return document.querySelector('.live-status').textContent") != "")
        shown = "return document.getElementById('log').textContent"
        line = "Sign in through local successful"
        before = driver.execute_script(shown).count(line)
        assert before >= 1  # the log file, newest line first
        # A sign-in writes log lines; they appear on top without a reload.
        signed_in_admin(url, dravo_bin, workdir)
        text = wait_for(lambda: (lambda t: t.count(line) > before and t)(
            driver.execute_script(shown)))
        assert text.split("\n")[0].endswith(line)
        menu_link(driver, "Configuration").click()
        assert driver.current_url.endswith("/configView")
    finally:
        driver.quit()
