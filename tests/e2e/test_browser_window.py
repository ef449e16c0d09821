"""The embedded browser window: a WebKitGTK window of the server's own process, on a virtual X
display of the test's own (Xvfb)."""
import os
import pathlib
import subprocess
import time

import pytest
import requests

from conftest import chromium, copy_site

SOURCE = pathlib.Path(__file__).resolve().parents[2]
pytestmark = pytest.mark.webkit


@pytest.fixture
def display():
    """A fresh Xvfb display; Xvfb picks a free number and tells it through a pipe."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    assert number, "Xvfb did not start"
    yield f":{number}"
    proc.terminate()
    proc.wait(timeout=10)


def window_config(full_screen=False):
    return {"integratedBrowser": {"startBrowser": True, "variant": "embedded", "fullScreen": full_screen,
                                  "contextMenu": False},
            "apps": {"routes": ["standalone.browser2.BrowserRoutes"]}}


def windows(display):
    tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", display], capture_output=True, text=True,
                          timeout=10).stdout
    return tree


def wait_for_window(display, server, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if '"Kelvora"' in windows(display):
            return
        assert server.proc.poll() is None, server.log()
        time.sleep(0.1)
    raise AssertionError("no window titled Kelvora:\n" + windows(display) + server.log())


@pytest.fixture
def on_display(monkeypatch, display):
    monkeypatch.setenv("DISPLAY", display)
    if os.geteuid() == 0:
        # WebKit's page processes refuse their sandbox as root in a container.
        monkeypatch.setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1")
    return display


def test_the_window_shows_and_the_exit_page_closes_it_and_stops_the_server(start_server, workdir, on_display):
    copy_site(workdir, scripts=False)
    server = start_server(extra=window_config())
    url = server.wait_listening()[0]
    wait_for_window(on_display, server)
    hints = subprocess.run(["xprop", "-display", on_display, "-name", "Kelvora", "_MOTIF_WM_HINTS"],
                           capture_output=True, text=True, timeout=10).stdout
    assert "not found" in hints or "no such atom" in hints  # decorated as GTK chooses
    # Only a GET stops here; a POST is a method the page does not take.
    assert requests.post(url + "/exit", timeout=10).status_code == 405
    assert server.proc.poll() is None
    assert requests.get(url + "/exit", timeout=10).status_code == 200
    assert server.proc.wait(timeout=20) == 0


def test_full_screen_is_undecorated(start_server, workdir, on_display):
    copy_site(workdir, scripts=False)
    server = start_server(extra=window_config(full_screen=True))
    server.wait_listening()
    wait_for_window(on_display, server)
    hints = subprocess.run(["xprop", "-display", on_display, "-name", "Kelvora", "_MOTIF_WM_HINTS"],
                           capture_output=True, text=True, timeout=10).stdout
    # flags: decorations given; decorations: none
    assert hints.split("=")[1].split(",")[:3] == [" 0x2", " 0x0", " 0x0"], hints
    assert server.stop() == 0, server.log()


def test_without_a_display_the_server_runs_on(start_server, workdir, monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    server = start_server(extra=window_config())
    url = server.wait_listening()[0]
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not any("No browser window" in l for l in server.lines):
        time.sleep(0.05)
    assert server.logged("No browser window: no display"), server.log()
    assert requests.get(url + "/static/page.html", timeout=10).status_code == 200
    assert server.stop() == 0


def test_the_single_user_pages_stop_button_stops_the_server_of_the_window_too(start_server, workdir,
                                                                              monkeypatch, tmp_path):
    # The window's exit page answers only a GET, so the page's button must send one.
    copy_site(workdir, scripts=False)
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    server = start_server(extra=window_config())
    url = server.wait_listening()[0]
    driver = chromium(tmp_path / "profile")
    try:
        driver.get(url + "/singleuser.html")
        driver.find_element("css selector", 'form[action="/exit"] button').click()
        assert server.proc.wait(timeout=20) == 0, server.log()
    finally:
        driver.quit()
