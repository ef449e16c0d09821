"""The integrated browser start, the exit page and the browser's error posts, on a running server."""
import os
import pathlib
import re
import shutil
import time

import requests

from conftest import chromium, copy_site, fill_secrets, shoot, wait_for

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def site_with_client_log(workdir):
    """The shipped templates, catalogues, style sheet and the page script that posts errors."""
    copy_site(workdir, scripts=False)
    shutil.copy(SOURCE / "source" / "client_log.js", workdir / "source" / "client_log.js")

def stand_in_launcher(tmp_path):
    tools = tmp_path / "bin"
    tools.mkdir()
    (tools / "xdg-open").write_text(f'#!/bin/sh\necho "$#|$*" >> "{tmp_path}/opened"\n')
    (tools / "xdg-open").chmod(0o755)
    return tools


def test_the_server_opens_its_single_user_page_and_stops_from_the_exit_page(start_server, workdir, tmp_path,
                                                                            monkeypatch):
    site_with_client_log(workdir)
    monkeypatch.setenv("PATH", f"{stand_in_launcher(tmp_path)}:{os.environ['PATH']}")
    server = start_server(extra={"integratedBrowser": {"startBrowser": True},
                                 "apps": {"routes": ["standalone.browser.BrowserRoutes"]}})
    url = server.wait_listening()[0]
    opened = tmp_path / "opened"
    wait_for(lambda: opened.exists() and opened.read_text().endswith("\n"), what="the browser to be started")
    assert opened.read_text() == f"1|{url}/singleuser.html\n"
    page = requests.get(url + "/singleuser.html", timeout=10)
    assert page.status_code == 200 and 'action="/exit"' in page.text
    driver = chromium(tmp_path / "profile")
    try:
        driver.get(url + "/singleuser.html")
        shoot(driver, "singleuser")
        # The person at the machine stops the server from the page.
        driver.find_element("css selector", 'form[action="/exit"] button').click()
        assert server.proc.wait(timeout=20) == 0
    finally:
        driver.quit()



def test_the_single_user_page_signs_the_person_in_through_the_single_partner(start_server, workdir):
    """The single-user set-up as the configuration guide gives it: a partner "single" on
    "/singleUserSignon" and its client. The page's link signs the person in without a password."""
    site_with_client_log(workdir)
    loopback = r"^https?://(127\.[0-9]+\.[0-9]+\.[0-9]+|localhost|\[::1\])(:[0-9]+)?/connectBack$"
    partners = {
        "openIdConnect": {"connectPartners": {
            "single": {"name": "Single user", "auth": "/singleUserSignon", "token": "", "client_id": "one",
                       "client_secret": "one-Secret-1", "scope": "openid email"},
            "local": {}}},
        "openIdConnectProvider": {"clients": {"one": {"redirect_uri": [loopback], "client_secret": "one-Secret-1"}}},
    }
    fill_secrets(partners)  # these sections replace the ones the server would get its secrets in
    server = start_server(extra=partners)
    url = server.wait_listening()[0]
    person = requests.Session()
    person.trust_env = False
    page = person.get(url + "/singleuser.html", timeout=10)
    [link] = {href.replace("&amp;", "&") for href in re.findall(r'href="(/connect\?[^"]*)"', page.text)}
    signed = person.get(url + link, timeout=10)
    assert signed.url == url + "/" and "Signed in as User" in signed.text
    assert server.logged("Sign in through single successful"), server.log()


def test_a_post_to_the_exit_page_stops_the_server_too(start_server, tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", f"{stand_in_launcher(tmp_path)}:{os.environ['PATH']}")
    server = start_server(extra={"integratedBrowser": {"startBrowser": True},
                                 "apps": {"routes": ["standalone.browser.BrowserRoutes"]}})
    url = server.wait_listening()[0]
    assert requests.post(url + "/exit", data={"anything": "at all"}, timeout=10).status_code == 200
    assert server.proc.wait(timeout=20) == 0


def test_without_the_integrated_browser_the_exit_page_stops_nothing(start_server):
    server = start_server(extra={"apps": {"routes": ["standalone.browser.BrowserRoutes"]}})
    url = server.wait_listening()[0]
    assert requests.get(url + "/exit", timeout=10).status_code == 500
    assert requests.get(url + "/static/page.html", timeout=10).status_code == 200
    assert server.proc.poll() is None


def test_a_page_error_reaches_the_server_log(start_server, workdir, tmp_path):
    site_with_client_log(workdir)
    server = start_server()
    url = server.wait_listening()[0]
    driver = chromium(tmp_path / "profile")
    try:
        driver.get(url + "/")
        # A script of the page's own: errors of injected scripts reach pages without their text.
        driver.execute_script("const s = document.createElement('script');"
                              "s.textContent = \"throw new Error('label 42 broke\\\\nINFO x: forged')\";"
                              "document.head.append(s);")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not any("label 42 broke" in l for l in server.lines):
            time.sleep(0.05)
    finally:
        driver.quit()
    lines = [l for l in server.lines if "label 42 broke" in l]
    assert lines, server.log()
    assert lines[0].startswith("ERROR browser: Uncaught Error: label 42 broke\\nINFO x: forged")
    assert not any(l.startswith("INFO x: forged") for l in server.lines)
