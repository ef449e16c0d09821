"""Accounts from outside: the user verb, sign-in in a real browser, client applications with a
stock OAuth2 client, and sign-in through an outside partner."""
import base64
import http.server
import json
import pathlib
import sqlite3
import subprocess
import threading
import time
import urllib.parse

import pytest
from conftest import copy_site, menu_link, replaced, rows, shoot, sign_in_browser, signed_in
import requests
from requests_oauthlib import OAuth2Session

SOURCE = pathlib.Path(__file__).resolve().parents[2]

DEBUG_LOGGING = {
    "conf": {
        "version": 1,
        "formatters": {"plain": {"format": "%(levelname)s %(name)s: %(message)s"}},
        "handlers": {"console": {"class": "logging.StreamHandler", "formatter": "plain", "level": "DEBUG"}},
        "root": {"level": "DEBUG", "handlers": ["console"]},
    }
}


def user_verb(dravo_bin, workdir, *args, config="test.json"):
    return subprocess.run([str(dravo_bin), "--config", config, "user", *args], cwd=workdir,
                          capture_output=True, text=True, timeout=30)


def test_user_verb_creates_changes_and_deletes(start_server, workdir, dravo_bin):
    server = start_server()
    server.wait_listening()
    assert user_verb(dravo_bin, workdir, "--email", "Ann@x", "--pwd", "pw", "--role", "Admin").returncode == 0
    assert user_verb(dravo_bin, workdir, "--email", "Ann@x", "--name", "Ann").returncode == 0
    [(key, name, pw_hash)] = rows(workdir, "select key_name, name, passwordHash from LocalUser")
    assert name == "Ann" and len(pw_hash) == 32
    assert rows(workdir, "select email, edition from License") == [("Ann@x", "Admin")]

    # Role tests compare exactly: a role in another spelling would admit to nothing, so it is refused.
    for role in ("admin", "Administrator", ""):
        wrong_role = user_verb(dravo_bin, workdir, "--email", "Bob@x", "--pwd", "pw", "--role", role)
        assert wrong_role.returncode == 2, role
        assert wrong_role.stderr == f'dravo user: there is no role "{role}"; the roles are Admin, Device, ' \
                                    'Operator and User\n'
    assert rows(workdir, "select email from LocalUser") == [("Ann@x",)]

    wrong = user_verb(dravo_bin, workdir, "--email", "Ann@x", "--delete", "--pwd", "other")
    assert wrong.returncode == 1 and len(wrong.stderr.strip().splitlines()) == 1
    assert rows(workdir, "select key_name from LocalUser") == [(key,)]
    assert user_verb(dravo_bin, workdir, "--email", "nobody@x", "--delete").returncode == 0
    assert user_verb(dravo_bin, workdir, "--email", "Ann@x", "--delete", "--pwd", "pw").returncode == 0
    assert rows(workdir, "select count(*) from LocalUser") == [(0,)]
    assert rows(workdir, "select count(*) from License") == [(0,)]

    for refused in (["user"], ["user", "--email", "a", "--config", "test.json"], ["user", "--email", "a", "--bogus"]):
        done = subprocess.run([str(dravo_bin), *refused], cwd=workdir, capture_output=True, timeout=30)
        assert done.returncode == 2, refused
    broken = user_verb(dravo_bin, workdir, "--email", "a", config="missing.json")
    assert broken.returncode == 1 and broken.stderr.count("\n") == 1
    (workdir / "folder.json").write_text(json.dumps({"extends": "test.json", "database": {
        "primaryFile": "conf", "connectParms": {"database": "conf", "timeout": 1}}}))
    unwritable = user_verb(dravo_bin, workdir, "--email", "a", "--pwd", "p", config="folder.json")
    assert unwritable.returncode == 1 and unwritable.stderr.count("\n") == 1


def test_a_person_manages_accounts_in_the_browser(start_server, workdir, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    copy_site(workdir, scripts=False)
    server = start_server(extra={"logging": DEBUG_LOGGING})
    url = server.wait_listening()[0]
    assert user_verb(dravo_bin, workdir, "--email", "admin", "--pwd", "first-Pass", "--role", "Admin").returncode == 0

    def press(selector):
        """Clicks a form's button and waits for the page that answers it."""
        button = browser.find_element(By.CSS_SELECTOR, selector)
        button.click()
        WebDriverWait(browser, 60).until(replaced(button))

    sign_in_browser(browser, url, "admin", "first-Pass")
    assert "Signed in as admin" in browser.page_source
    menu_link(browser, "Users").click()
    browser.find_element(By.LINK_TEXT, "Add User").click()
    browser.find_element(By.ID, "user-email").send_keys("ann@example.com")
    browser.find_element(By.ID, "user-name").send_keys("Ann Example")
    browser.find_element(By.ID, "user-password").send_keys("ann-Pass-1")
    browser.find_element(By.CSS_SELECTOR, "#user-role option[value='Operator']").click()
    shoot(browser, "useredit-add")
    press("form[action='/useredit2'] button[type=submit]")
    assert browser.current_url == url + "/userlist"
    assert "ann@example.com" in browser.page_source and "Operator" in browser.page_source
    shoot(browser, "userlist")
    browser.find_element(By.PARTIAL_LINK_TEXT, "Delete").click()
    assert "This cannot be undone" in browser.page_source
    shoot(browser, "userdelete")
    browser.find_element(By.LINK_TEXT, "Cancel").click()
    sign_out = browser.find_element(By.LINK_TEXT, "Sign out")
    sign_out.click()
    WebDriverWait(browser, 60).until(replaced(sign_out))
    assert "Signed in as" not in browser.page_source

    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1")
    assert "Signed in as Ann Example" in browser.page_source
    assert not browser.find_elements(By.CSS_SELECTOR, "header a[href='/userlist']")
    menu_link(browser, "My account").click()
    shoot(browser, "useredit-own")
    assert "name=\"type\"" not in browser.page_source
    browser.find_element(By.ID, "user-password").send_keys("ann-Pass-2")
    press("form[action='/useredit2'] button[type=submit]")
    browser.get(url + "/userlist")
    assert "This page needs the role Admin." in browser.page_source
    sign_out = browser.find_element(By.LINK_TEXT, "Sign out")
    sign_out.click()
    WebDriverWait(browser, 60).until(replaced(sign_out))

    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1")
    assert "Signed in as" not in browser.page_source
    assert "is not right" in browser.page_source
    shoot(browser, "login-refused")
    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-2")
    assert "Signed in as Ann Example" in browser.page_source

    # A client application asks for access; the person is asked first.
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        db.execute("insert into Application (key_name, id, applicationName, description, applicationSecret,"
                   " redirectUrl, scope) values ('app1', 'app1', 'Line 4 printer', 'Prints on line 4', 'x',"
                   " 'https://127.0.0.1:1/cb', 'label')")
    browser.get(url + "/authorize?response_type=code&client_id=app1&state=s&access_type=offline"
                "&redirect_uri=https%3A%2F%2F127.0.0.1%3A1%2Fcb")
    assert "Line 4 printer" in browser.page_source and "label" in browser.page_source
    shoot(browser, "authorize")
    browser.find_element(By.CSS_SELECTOR, "button[name=deny]").click()
    WebDriverWait(browser, 60).until(lambda d: not d.current_url.startswith(url))
    assert browser.current_url.startswith("https://127.0.0.1:1/cb?error=access_denied")

    log = server.log()
    assert "Sign on admin successful" in log  # the log is there, at debug level
    for secret_text in ("first-Pass", "ann-Pass-1", "ann-Pass-2", "sessionId=", "code=", "state="):
        assert secret_text not in log
    for cookie in browser.get_cookies():
        assert cookie["value"] not in log, cookie["name"]


def test_a_stock_oauth2_client_gets_and_refreshes_tokens_across_a_restart(start_server, workdir, dravo_bin,
                                                                          tls_files):
    copy_site(workdir, scripts=False)
    key, cert = tls_files
    tls = {"plainServer": "", "sslServer": f"ssl:0:privateKey={key}:certKey={cert}:interface=127.0.0.1"}
    server = start_server(web=tls, extra={"logging": DEBUG_LOGGING})
    url = server.wait_listening()[0]
    assert user_verb(dravo_bin, workdir, "--email", "ops@x", "--pwd", "ops-Pass", "--role", "Operator").returncode == 0
    back = "https://127.0.0.1:1/callback"
    secret = "client-Secret-1"
    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        import hashlib
        db.execute("insert into Application (key_name, id, applicationName, applicationSecret, redirectUrl, scope)"
                   " values (?, ?, ?, ?, ?, ?)",
                   ("line7", "line7", "Line 7", hashlib.sha256(secret.encode()).hexdigest(), back, "label"))

    person = signed_in(url, "ops@x", "ops-Pass", verify=str(cert))
    [remembered] = [cookie for cookie in person.cookies if cookie.name == "QLX_SIGNON"]
    assert remembered.secure  # over HTTPS the remembered sign-on never travels in the clear

    client = OAuth2Session("line7", redirect_uri=back, scope=["label"])
    authorization_url, state = client.authorization_url(url + "/authorize", access_type="offline")
    consent = person.get(authorization_url, timeout=10)
    assert "Line 7" in consent.text
    token_field = consent.text.split('name="formToken" value="')[1].split('"')[0]
    answer = person.post(url + "/authorize", data={"formToken": token_field, "approve": "1"},
                         allow_redirects=False, timeout=10)
    redirected = answer.headers["Location"]
    assert redirected.startswith(back + "?code=")
    token = client.fetch_token(url + "/auth", authorization_response=redirected, client_secret=secret,
                               verify=str(cert))
    assert token["token_type"] == "Bearer" and token["expires_in"] == 3600 and token["refresh_token"]

    server.stop()
    server = start_server(web=tls, extra={"logging": DEBUG_LOGGING})
    url = server.wait_listening()[0]
    renewed = client.refresh_token(url + "/auth", client_id="line7", client_secret=secret, verify=str(cert))
    assert renewed["access_token"] != token["access_token"]
    refused = requests.post(url + "/auth", data={"grant_type": "refresh_token", "refresh_token": token["refresh_token"],
                                                 "client_id": "line7", "client_secret": "wrong"},
                            verify=str(cert), timeout=10)
    assert refused.status_code == 401 and refused.json() == {"error": "invalid_client"}

    log = server.log()
    for secret_text in (token["refresh_token"], renewed["access_token"], secret, "ops-Pass"):
        assert secret_text not in log


class Provider(http.server.BaseHTTPRequestHandler):
    """A small OpenID Connect partner: it signs everybody in as the configured person."""
    claims = {}
    codes = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        code = "code-" + query["state"][:8]
        Provider.codes[code] = query
        self.send_response(302)
        self.send_header("Location", query["redirect_uri"] + "?" +
                         urllib.parse.urlencode({"state": query["state"], "code": code}))
        self.end_headers()

    def do_POST(self):
        form = dict(urllib.parse.parse_qsl(self.rfile.read(int(self.headers["Content-Length"])).decode()))
        ok = form.get("code") in Provider.codes and form.get("client_secret") == "partner-Secret"
        Provider.codes.pop(form.get("code"), None)
        body = json.dumps({"access_token": "partner-token",
                           "id_token": "h." + base64.urlsafe_b64encode(json.dumps(Provider.claims).encode())
                           .decode().rstrip("=") + ".sig"} if ok else {"error": "invalid_grant"}).encode()
        self.send_response(200 if ok else 400)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


@pytest.fixture
def provider():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Provider)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


def test_sign_in_through_an_outside_partner(start_server, workdir, provider):
    copy_site(workdir, scripts=False)
    partners = {
        "outside": {"name": "Outside", "auth": provider + "/authorize", "token": provider + "/token",
                    "client_id": "dravo-client", "client_secret": "partner-Secret", "scope": "openid email"},
        "local": {"name": "DRAVO", "auth": "/signon", "token": "", "client_id": "dravo-local",
                  "client_secret": "local-Secret"},
    }
    server = start_server(extra={"openIdConnect": {"connectPartners": partners}, "logging": DEBUG_LOGGING})
    url = server.wait_listening()[0]

    def sign_in():
        person = requests.Session()
        page = person.get(url + "/connect", params={"partner": "outside", "continue": "/"}, timeout=10)
        return person, page

    Provider.claims = {"aud": "dravo-client", "email": "eve@partner.example", "name": "Eve",
                       "exp": time.time() + 300}
    person, page = sign_in()
    assert page.url == url + "/" and "Signed in as Eve" in page.text
    assert rows(workdir, "select email, edition from License") == [("eve@partner.example", "User")]
    assert rows(workdir, "select email, loginCount from User") == [("eve@partner.example", 1)]
    assert person.get(url + "/userlist", allow_redirects=False, timeout=10).status_code == 403

    for claims in ({"aud": "someone-else", "email": "mallory@x"},
                   {"aud": "dravo-client", "email": "old@x", "exp": time.time() - 10}):
        Provider.claims = claims
        _, refused = sign_in()
        assert "/login?msg=" in refused.url and "Signed in as" not in refused.text
    log = server.log()
    assert "partner-Secret" not in log and "partner-token" not in log and "code-" not in log


def remembers(url, value):
    """Whether a browser that holds nothing but this remembered sign-on is signed in by it."""
    browser = requests.Session()
    browser.trust_env = False
    browser.cookies.set("QLX_SIGNON", value)
    page = browser.get(url + "/connect", params={"partner": "local", "continue": "/"}, timeout=10)
    signed = "QLX_SESSION" in browser.cookies
    assert signed == ("Signed in as" in page.text) and signed != ('action="/signon2"' in page.text)
    return signed


def test_a_copied_remembered_sign_on_ends_with_sign_out_and_every_new_password_or_role(start_server, workdir,
                                                                                     dravo_bin):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    assert user_verb(dravo_bin, workdir, "--email", "ann@x", "--pwd", "ann-Pass-1", "--role", "User").returncode == 0

    person = signed_in(url, "ann@x", "ann-Pass-1")
    [cookie] = [c for c in person.cookies if c.name == "QLX_SIGNON"]
    assert cookie.has_nonstandard_attr("HttpOnly") and cookie.get_nonstandard_attr("SameSite") == "Lax"
    assert 99 * 86400 < cookie.expires - time.time() <= 100 * 86400
    copied = cookie.value
    assert remembers(url, copied)
    person.get(url + "/logout", timeout=10)
    assert not remembers(url, copied)

    # The person's own new password, on the account page.
    person = signed_in(url, "ann@x", "ann-Pass-1")
    copied = person.cookies["QLX_SIGNON"]
    assert remembers(url, copied)
    saved = person.post(url + "/useredit2", data={"email": "ann@x", "password": "ann-Pass-2"},
                        allow_redirects=False, timeout=10)
    assert saved.status_code == 302
    assert not remembers(url, copied)

    # A new role, given by the user verb while the server runs.
    copied = signed_in(url, "ann@x", "ann-Pass-2").cookies["QLX_SIGNON"]
    assert remembers(url, copied)
    assert user_verb(dravo_bin, workdir, "--email", "ann@x", "--role", "Admin").returncode == 0
    assert not remembers(url, copied)
    assert "ERROR" not in server.log()


def test_a_remembered_sign_on_goes_back_only_to_this_servers_own_connect_back(start_server, workdir, dravo_bin):
    """The attacker starts a sign-in of its own and sends the victim, who holds a remembered sign-on,
    to the sign-on page with the attacker's state and a return address of the attacker's choosing."""
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    assert user_verb(dravo_bin, workdir, "--email", "ann@x", "--pwd", "ann-Pass-1", "--role", "Admin").returncode == 0
    victim = signed_in(url, "ann@x", "ann-Pass-1")
    assert "QLX_SIGNON" in victim.cookies

    attacker = requests.Session()
    attacker.trust_env = False
    started = attacker.get(url + "/connect", params={"partner": "local"}, allow_redirects=False, timeout=10)
    assert started.status_code == 302
    state = urllib.parse.parse_qs(urllib.parse.urlsplit(started.headers["Location"]).query)["state"][0]

    port = urllib.parse.urlsplit(url).port
    for back in ("http://127.0.0.1:9/connectBack", f"http://localhost:{port}/connectBack",
                 f"http://127.0.0.2:{port}/connectBack", f"{url}/connectBack/../x", f"{url}/connectBackX",
                 f"http://127.0.0.1:{port}@127.0.0.1:9/connectBack", "//127.0.0.1:9/connectBack"):
        answer = victim.get(url + "/signon", params={"client_id": "dravo-local", "redirect_uri": back, "state": state},
                            allow_redirects=False, timeout=10)
        assert answer.status_code == 200 and "code=" not in answer.headers.get("Location", ""), back
        assert "code=" not in answer.text, back
    assert "Signed in as" not in attacker.get(url + "/", timeout=10).text

    # The server's own way back still completes the victim's own sign-in at once.
    own = victim.get(url + "/signon", params={"client_id": "dravo-local", "redirect_uri": url + "/connectBack",
                                              "state": "mine"}, allow_redirects=False, timeout=10)
    assert own.status_code == 302 and own.headers["Location"].startswith(url + "/connectBack?state=mine&code=")
    assert "ERROR" not in server.log()


class AttackPage(http.server.BaseHTTPRequestHandler):
    """A page of another site (another port on the same machine is another origin of the same
    site, so the browser still sends cookies that are SameSite=Lax) that posts the Admin's user
    form as soon as it is opened."""
    target = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = f"""<!doctype html><title>Prizes</title>
<form id="f" method="post" action="{AttackPage.target}/useredit2">
<input name="email" value="mallory@x"><input name="password" value="mallory-Pass-1">
<input name="type" value="Admin"></form>
<script>document.getElementById("f").submit()</script>""".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def test_a_form_posted_from_a_page_of_another_site_is_refused(start_server, workdir, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    assert user_verb(dravo_bin, workdir, "--email", "admin", "--pwd", "admin-Pass-1", "--role", "Admin").returncode == 0
    sign_in_browser(browser, url, "admin", "admin-Pass-1")
    assert "Signed in as admin" in browser.page_source
    remembered = {c["name"]: c for c in browser.get_cookies()}["QLX_SIGNON"]
    assert remembered["httpOnly"] and remembered["sameSite"] == "Lax"

    AttackPage.target = url
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), AttackPage)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        browser.get(f"http://127.0.0.1:{httpd.server_address[1]}/prizes.html")
        WebDriverWait(browser, 60).until(lambda d: d.current_url.startswith(url))
        shoot(browser, "cross-site-refused")
        assert "sent from a page of another site" in browser.page_source
    finally:
        httpd.shutdown()
        httpd.server_close()
    assert rows(workdir, "select count(*) from LocalUser where email = 'mallory@x'") == [(0,)]
    assert server.logged("Refused POST /useredit2 sent from another site"), server.log()

    # The same form from the server's own page goes through, and so does a program that sends
    # no Origin or Referer.
    browser.get(url + "/useredit?addUser=1")
    browser.find_element(By.ID, "user-email").send_keys("ann@x")
    browser.find_element(By.ID, "user-password").send_keys("ann-Pass-1")
    submit = browser.find_element(By.CSS_SELECTOR, "form[action='/useredit2'] button[type=submit]")
    submit.click()
    WebDriverWait(browser, 60).until(replaced(submit))
    assert browser.current_url == url + "/userlist"
    program = signed_in(url, "admin", "admin-Pass-1")
    made = program.post(url + "/useredit2", data={"email": "bob@x", "password": "bob-Pass-1"},
                        allow_redirects=False, timeout=10)
    assert made.status_code == 302 and made.headers["Location"] == "/userlist"
    refused = program.post(url + "/userdelete2", data={"email": "bob@x"}, allow_redirects=False, timeout=10,
                           headers={"Referer": "http://evil.example/", "Accept-Language": "de"})
    assert refused.status_code == 403 and "von einer Seite einer anderen Website" in refused.text
    assert rows(workdir, "select email from LocalUser order by email") == [("admin",), ("ann@x",), ("bob@x",)]
