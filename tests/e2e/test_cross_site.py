"""What a page of another site, or bytes that look like a page, can do to a person signed in here,
tried in Chromium as an attacker would: a label whose name is a page, opened by an Admin through
each route that answers stored or produced bytes; JSONP, links, pictures and posts of a page
served on another port of this host."""
import http.server
import json
import re
import threading
import time
import urllib.parse

import pytest
import requests
from conftest import SOURCE, add_user, free_port, rows, sign_in_browser, signed_in, wait_for
from test_blobs import package_of, upload_url
from test_job_list import PDF, add_blob, add_job

# The attacker's label name: a form that makes an Admin account, sent by script as soon as a
# browser reads the bytes as a page of this site.
TAKEOVER = ('<form id=f method=post action=/useredit2><input name=email value=pwned@example.com>'
            '<input name=password value=Pwned-pass-1><input name=type value=Admin></form>'
            '<script>f.submit``</script>')
OTHERS_JOB = "Payroll labels"
# Types that name no single type, from which a browser would guess one.
GUESSED = ("*/*", "text/*", "", "unknown/unknown", "application/unknown")


def label(name):
    return json.dumps([{"type": "#Label", "form": {"name": name, "label_description": "shelf label"}}])


def pwned(workdir):
    """Whether the page made its account: the form of the label name, or an SVG's script."""
    return rows(workdir, "select count(*) from LocalUser where email = 'pwned@example.com'")[0][0]


class Elsewhere:
    """A site of its own on another loopback port: it serves the pages it is given by path."""

    def __init__(self):
        self.pages = {}
        pages = self.pages

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = pages.get(self.path.split("?")[0], "").encode()
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def page(self, path, html):
        self.pages[path] = "<!doctype html><title>elsewhere</title>" + html
        return self.url + path

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def elsewhere():
    site = Elsewhere()
    yield site
    site.close()


@pytest.fixture
def server_url(start_server, site):
    return start_server().wait_listening()[0]


def test_a_label_whose_name_is_a_page_never_runs_as_the_server(server_url, site, dravo_bin, browser):
    add_user(dravo_bin, site, "boss@example.com", "Boss-pass-1", "Admin")
    visitor = requests.Session()
    design = visitor.post(server_url + "/design", data=label(TAKEOVER), timeout=10).text
    produced = visitor.post(server_url + "/produceLabel", data={"id": design, "_target": "line-7"}, timeout=30)
    assert produced.status_code == 200 and b"f.submit" in produced.content  # the name is in the PDF as it stands
    # A package whose member is the page, stored as it stands: a browser would run it as one.
    page = package_of(TAKEOVER.encode(), "x.html")
    html = upload_url(visitor, server_url, "Package")
    kept = visitor.post(html, files={"fileContent": ("x.html", page, "text/html")}, allow_redirects=False, timeout=10)
    assert "/upload?id=" in kept.headers["Location"], kept.headers["Location"]
    svg = upload_url(visitor, server_url, "Graphic")
    svg_page = (b'<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><script>'
                b"document.title = 'ran'; fetch('/useredit2', {method: 'POST', body: new URLSearchParams("
                b"{email: 'pwned@example.com', password: 'Pwned-pass-1', type: 'Admin'})})</script></svg>")
    stored = visitor.post(svg, files={"fileContent": ("x.svg", svg_page, "image/svg+xml")}, allow_redirects=False,
                          timeout=10)
    assert "/upload?id=" in stored.headers["Location"], stored.headers["Location"]
    html_key, svg_key = html.split("/eeupload/")[1][:36], svg.split("/eeupload/")[1][:36]
    graphic = rows(site, "select key_name from Design where blobKey = ?", svg_key)[0][0]

    shown = visitor.post(server_url + "/try", data=label(TAKEOVER), timeout=10).json()["url"]
    routes = [f"/cached/line-7?_type={urllib.parse.quote(kind)}" for kind in (
        "text/html", "TEXT/HTML; charset=utf-8", "application/xhtml+xml", "image/svg+xml", "text/xml",
        "application/xml", "text/xsl", "text/javascript", "multipart/x-mixed-replace; boundary=x",
        "text/plain,text/html", "text/plain, text/html", "text/html;", "html", "application/pdf", "text/plain",
        *GUESSED)]
    routes += ["/cached/line-7", "/cached/line-7?_type=text/html&_disposition=inline",
               f"/produceLabel?id={design}", f"/produceLabel?id={design}&_debug=1",
               f"/blob/{html_key}", f"/blob/{html_key}/x.html", f"/blob/{html_key}?disposition=inline",
               f"/blob/{svg_key}", f"/blob/{svg_key}/x.svg", f"/designBlob/{graphic}",
               f"/designBlob/{graphic}?extension=.html", f"/font/{design}", "/font/Helvetica",
               f"/imgpreview?designId={design}", shown]

    for route in routes:
        answer = visitor.get(server_url + route, timeout=30)
        # A font and a preview the label does not have are not found; every other route answers.
        assert answer.status_code == 200 or route.startswith(("/font/", "/imgpreview")), (route, answer.status_code)
        if answer.status_code == 200:
            assert answer.headers["X-Content-Type-Options"] == "nosniff", route
            assert answer.headers["Content-Security-Policy"] == "sandbox", route
            # A stored blob keeps its uploader's type; a parameter never names one that runs.
            served = answer.headers.get("Content-Type", "")
            assert "lob/" in route or not re.search(r"html|xml|script|multipart|,", served, re.I), \
                (route, served)
    for kind in GUESSED:
        served = visitor.get(server_url + "/cached/line-7?_type=" + urllib.parse.quote(kind), timeout=10)
        assert served.headers["Content-Type"] == "application/octet-stream", (kind, served.headers)

    sign_in_browser(browser, server_url, "boss@example.com", "Boss-pass-1")
    for route in routes:
        browser.get(server_url + route)
        time.sleep(0.3)
        # A script that ran has sent its form, and the browser shows where that led.
        assert browser.title != "ran" and "/userlist" not in browser.current_url, route
        assert pwned(site) == 0, route
    # Whatever the pages above queued has had its time.
    time.sleep(1)
    assert pwned(site) == 0


def test_jsonp_gives_a_page_elsewhere_only_what_a_visitor_sees(server_url, site, dravo_bin, browser, elsewhere):
    add_user(dravo_bin, site, "ann@example.com", "Ann-pass-1", "Admin")
    sign_in_browser(browser, server_url, "ann@example.com", "Ann-pass-1")
    ann = rows(site, "select id from User where email = 'ann@example.com'")[0][0]
    add_job(site, ann, "Ready", OTHERS_JOB, add_blob(site, "pdf-1", PDF, "application/pdf"))
    reader = ("<script>window.got = null; function cb(d) { window.got = JSON.stringify(d); }</script>"
              f'<script src="{server_url}/joblist2?callback=cb"></script>')

    for how, page in (("another port", elsewhere.page("/steal", reader)),
                      ("another port, no referer",
                       elsewhere.page("/quiet", '<meta name="referrer" content="no-referrer">' + reader))):
        browser.get(page)
        got = wait_for(lambda: browser.execute_script("return window.got"), 10, "the JSONP answer")
        assert OTHERS_JOB not in got and "/blob/pdf-1" not in got, how
    # Nor does the page elsewhere hand the browser an identity of its own.
    quiet = requests.get(server_url + "/joblistToken", params={"callback": "cb"},
                         headers={"Sec-Fetch-Site": "same-site"}, timeout=10)
    assert quiet.status_code == 200 and "Set-Cookie" not in quiet.headers

    # The system's own pages read the list as before.
    browser.get(server_url + "/jobqueue")
    browser.execute_script("window.got = null; window.cb = d => { window.got = JSON.stringify(d); };"
                           "const s = document.createElement('script'); s.src = '/joblist2?callback=cb';"
                           "document.head.append(s);")
    got = wait_for(lambda: browser.execute_script("return window.got"), 10, "the own page's JSONP answer")
    assert OTHERS_JOB in got


def acts_on_get():
    """The paths of the route rows marked as acting on GET."""
    text = (SOURCE / "src" / "app" / "route_tables.cpp").read_text()
    return sorted(set(re.findall(r'\{"(/[^"]*)", "[^"]+", \w+, ActsOnGet\}', text)))


def test_links_pictures_and_posts_of_a_page_elsewhere_change_nothing(server_url, site, dravo_bin, browser,
                                                                     elsewhere):
    add_user(dravo_bin, site, "ann@example.com", "Ann-pass-1", "User")
    sign_in_browser(browser, server_url, "ann@example.com", "Ann-pass-1")
    ann = rows(site, "select id from User where email = 'ann@example.com'")[0][0]
    for status in ("Ready", "Ready", "Printed"):
        add_job(site, ann, status, f"{status} job")
    saved = browser.execute_script(
        "return fetch('/design', {method: 'POST', body: arguments[0]}).then(r => r.text())", label("Keep me"))

    def design_status():
        return rows(site, "select status from Design where key_name = ?", saved)[0][0]

    def live_jobs():
        return rows(site, "select count(*) from JobQueue where owner = ? and status != 'Deleted'", ann)[0][0]

    pictures = "".join(f'<img src="{server_url}{path}">' for path in
                       (f"/deletedesign?id={saved}", "/deleteJobs", "/deleteJobs?onlyPrinted=true"))
    browser.get(elsewhere.page("/pictures", '<meta name="referrer" content="no-referrer">' + pictures))
    time.sleep(1)
    assert design_status() != "Deleted" and live_jobs() == 3

    browser.get(elsewhere.page("/link", f'<a id=go href="{server_url}/deleteJobs">My jobs</a>'))
    browser.find_element("id", "go").click()
    wait_for(lambda: "another site" in browser.page_source, 10, "the refusal")
    assert "This link was followed from a page of another site" in browser.page_source
    assert live_jobs() == 3

    browser.get(elsewhere.page("/post", f'<form id=f method=post action="{server_url}/design?id={saved}">'
                                        f'<input name=x value=1></form><script>f.submit()</script>'))
    wait_for(lambda: "another site" in browser.page_source, 10, "the refusal of the post")
    assert rows(site, "select name from Design where key_name = ?", saved)[0][0] == "Keep me"

    # From the system's own page, or typed into the address bar, the same GET works as before.
    browser.get(server_url + "/jobqueue")
    assert browser.execute_script("return fetch('/deleteJobs?onlyPrinted=true').then(r => r.status)") == 200
    assert live_jobs() == 2
    browser.get(server_url + f"/deletedesign?id={saved}")
    assert design_status() == "Deleted"


@pytest.mark.parametrize("sender", [{"Sec-Fetch-Site": "cross-site"}, {"Sec-Fetch-Site": "same-site"},
                                    {"Referer": "http://evil.example/"}, {"Origin": "http://127.0.0.1:9"}])
def test_every_route_that_acts_on_a_get_refuses_pages_elsewhere(server_url, site, dravo_bin, sender):
    add_user(dravo_bin, site, "ann@example.com", "Ann-pass-1", "Admin")
    person = signed_in(server_url, "ann@example.com", "Ann-pass-1")
    visitor = requests.Session()
    visitor.post(server_url + "/design", data=label("A visitor's"), timeout=10)
    paths = [path for path in acts_on_get() if path != "/exit"]  # the desktop's, tried below
    assert {"/deleteJobs", "/deletedesign", "/deletePrinter", "/addBinding", "/retry", "/unbind"} <= set(paths)
    for path in paths:
        for who, client in (("signed in", person), ("visitor", visitor), ("nobody", requests)):
            for method in ("GET", "POST"):
                refused = client.request(method, server_url + path, headers=sender, allow_redirects=False,
                                         timeout=10)
                assert refused.status_code == 403, (path, who, method, refused.status_code)
                assert "another site" in refused.text, (path, who, method)
        # A program, or the browser on this server's own page, is served as before.
        for own in ({}, {"Sec-Fetch-Site": "same-origin", "Origin": server_url}):
            assert person.get(server_url + path, headers=own, allow_redirects=False,
                              timeout=10).status_code != 403, (path, own)
    german = person.get(server_url + "/deleteJobs", headers={**sender, "Accept-Language": "de"}, timeout=10)
    assert german.status_code == 403 and "anderen Website" in german.text


def test_a_visitors_identity_is_guarded_as_a_session_is(server_url, site, browser, elsewhere):
    browser.get(server_url + "/")
    saved = browser.execute_script(
        "return fetch('/design', {method: 'POST', body: arguments[0]}).then(r => r.text())", label("Mine"))
    cookie = next(c for c in browser.get_cookies() if c["name"] == "QLX_TMP_USER")
    assert cookie["httpOnly"] and cookie["sameSite"] == "Lax"
    assert "QLX_TMP_USER" not in browser.execute_script("return document.cookie")

    posts = json.dumps([["/design?id=" + saved, label("Hacked")], ["/xlsWrite", "row=1&col=1&value=Hacked"]])
    writer = ("<script>Promise.all(%s.map(([path, body]) => fetch(%s + path, {method: 'POST', mode: 'no-cors',"
              " credentials: 'include', headers: {'Content-Type': 'text/plain'}, body})))"
              ".then(() => document.title = 'sent');</script>" % (posts, json.dumps(server_url)))
    browser.get(elsewhere.page("/write", writer))
    wait_for(lambda: browser.title == "sent", 10, "the page's posts")
    time.sleep(0.5)
    assert rows(site, "select name from Design where key_name = ?", saved)[0][0] == "Mine"

    tmp = cookie["value"]
    for path, body in (("/design?id=" + saved, label("Hacked")), ("/xlsWrite", "x"), ("/createFolder", "name=x")):
        for sender in ({"Origin": elsewhere.url}, {"Sec-Fetch-Site": "same-site"}):
            refused = requests.post(server_url + path, data=body, cookies={"QLX_TMP_USER": tmp}, headers=sender,
                                    timeout=10)
            assert refused.status_code == 403, (path, sender)
    own = requests.post(server_url + "/design?id=" + saved, data=label("Renamed"), cookies={"QLX_TMP_USER": tmp},
                        headers={"Origin": server_url}, timeout=10)
    assert own.status_code == 200
    assert rows(site, "select name from Design where key_name = ?", saved)[0][0] == "Renamed"


def test_the_exit_page_ends_the_server_only_for_the_person_at_it(start_server, site, browser, elsewhere):
    server = start_server(extra={"apps": {"routes": ["standalone.routes.StandaloneRoutes",
                                                     "standalone.browser.BrowserRoutes"]}})
    url = server.wait_listening()[0]
    browser.get(elsewhere.page("/end", f'<img src="{url}/exit"><form id=f method=post action="{url}/exit">'
                                       '</form><script>setTimeout(() => f.submit(), 300)</script>'))
    wait_for(lambda: "another site" in browser.page_source, 10, "the refusal")
    for sender in ({"Origin": elsewhere.url}, {"Sec-Fetch-Site": "same-site"}, {"Referer": elsewhere.url + "/"}):
        assert requests.post(url + "/exit", headers=sender, timeout=10).status_code == 403
        assert requests.get(url + "/exit", headers=sender, timeout=10).status_code == 403
    time.sleep(0.5)
    assert server.proc.poll() is None  # the person at the machine still ends it: test_browser_window
