"""Every route of the route tables against one running server, as a visitor, a plain User and an
Admin, by GET and by POST, bare and with junk parameters (wrong types, huge numbers, unknown ids,
paths that climb out with "../"). No answer is a server error unless the route is meant to fail
so, none hangs, nothing outside the served folders is read, a refusal logs no error, and the
process lives. A visitor is
sent to sign-in by pages and refused by services; a User who types an Admin's address is told in
his own language that the page needs the role Admin."""
import concurrent.futures
import http.cookiejar
import json
import re
import shutil
import sqlite3
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

import conftest
import pytest
from conftest import SOURCE

PASSWORD = "sweep-Pass-1"
ACCOUNTS = {"User": "user@sweep.test", "Admin": "admin@sweep.test"}
SECRET = "NOT-FOR-CLIENTS-7f3a"
# The tables the shipped configuration serves, and the backup download beside them. The browser
# tables are left out: their "/exit" stops the server, as the browser window's own test shows.
TABLES = ("mainRoutes", "standaloneRoutes", "colocationRoutes", "backupRoutes")

# What each route is to whom. Every route of the tables must stand in exactly one group, so that
# a new route cannot be added without saying who may use it.
SIGN_IN = {  # pages and forms that send a visitor to sign-in
    "/job", "/jobqueue", "/jobtarget", "/printdata", "/designlist", "/templatelist", "/devicelist",
    "/createDesign", "/relay", "/editLayout", "/vform", "/formdata", "/authorize", "/pull", "/import",
    "/printers", "/deletePrinter", "/showGroupList", "/group", "/routeList", "/route", "/listStations",
    "/addStation", "/deleteStation", "/addBinding", "/unbind", "/retry", "/applicationAuthorized",
    "/listProblems", "/listVirtuals", "/createVirtualTags", "/splitMail", "/useredit", "/userdelete",
    "/xlsedit",
}
ADMIN = {  # pages for the role Admin alone
    "/statistic", "/executeInit", "/verifyScripts", "/userlist", "/assignUser", "/deviceAdmin",
    "/deviceManagement", "/backup2", "/logView", "/configView", "/sortedConfigView", "/backup",
}
SERVICES = {  # answered only to a bearer token (or to this process)
    "/joblist2service", "/submit", "/updjobservice", "/getEslToken", "/printerJobList", "/eslJobList",
    "/designlistservice", "/importService", "/designlistjson2service", "/copyToMe", "/createApplication",
    "/registerPrinter", "/tag/x/x", "/tag/x", "/dataProvisioning",
}
TASKS = {  # internal requests: without this process's run id they do nothing and say nothing
    "/produce", "/deleteChilds", "/preview2", "/processImport", "/reorg2", "/statistic2", "/moveBinding",
    "/splitMail2", "/verifyScripts2", "/tempReorg", "/backup3", "/updjob", "/getFirstESL", "/restart",
}
NOT_BUILT = {  # rows whose handler this server does not have: not found, by everyone
    "/changeAccount", "/unsubscribeEmails/x", "/schemeUpdate", "/init1", "/preview", "/gallery",
    "/galleryedit", "/application", "/token", "/assignToken", "/pushCode", "/integration", "/servicetest",
    "/getUser", "/accessTokenLogin", "/signalLogin", "/uploadtest", "/loginDone", "/sidebar/x",
    "/blobReorg", "/_ah/start",
}
PUBLIC = {  # open to everyone; a visitor acts under a temporary identity of his own
    "/x.html", "/x/x.html", "/init", "/", "/login", "/profile", "/logout", "/connectOut", "/jobbase",
    "/joblist2", "/joblistToken", "/assignJob", "/newjob", "/deleteJobs", "/design", "/designjson",
    "/designlistjson", "/designlistjson2", "/deletedesign", "/renamedesign", "/createFolder", "/movedesign",
    "/designBlob/x", "/cacheGet", "/produceLabel", "/printLabel", "/vformjson", "/masterLabel",
    "/storeMaster", "/visionControl", "/visionStatus", "/visionNotify", "/dataParser", "/try",
    "/labeleditorcommands", "/show/x", "/blob/x/x", "/blob/x", "/reorg", "/imgpreview", "/upload",
    "/uploadError", "/auth", "/describeSystem", "/selectLanguage", "/package", "/debug", "/connect",
    "/connectBack", "/signon", "/singleUserSignon", "/signon2", "/eeupload/x", "/robots.txt", "/wiki/x",
    "/wikiedit", "/wikidelete", "/wikigraph", "/wikiExport", "/wikiImport", "/font/x", "/cached/x", "/xls",
    "/xlsWrite", "/printerList", "/assignPrinter", "/unassignPrinter", "/groupList", "/deleteGroup",
    "/addGroupMember", "/removeGroupMember", "/deleteRoute", "/log", "/registerAuthorized",
    "/assignStation", "/unassignStation", "/testConcurrent", "/virtualesl/x/x", "/de", "/de/", "/en",
    "/en/", "/cn", "/cn/", "/x.md", "/useredit2", "/userdelete2", "/wampPublish", "/convert",
}
# Routes that answer 503 when they cannot deliver. A design, master or data file that the caller names wrongly, or
# does not name, is his mistake: answered 400 or 404, and never a fault.
MAY_FAIL = {
    "/backup": "503: no copy of the database could be made here",
}
# Left out of the sweep: it fetches three pages from the internet, and tests talk to loopback only.
OUTSIDE = {"/testConcurrent"}
# Signing out: swept last, so that the other routes see a signed-in user.
SIGN_OUTS = ("/logout", "/connectOut")
# "/relay" looks for the design up to 15 times, a second apart, before it answers.
WAIT = {"/relay": 20}
JUNK = {
    "id": "-1", "designId": "99999999999999999999", "jobId": "abc", "design": "../../conf/secret.txt",
    "name": "<script>x</script>", "page": "-5", "count": "1e308", "_recCount": "99999999999",
    "_width": "-3", "data": "{", "key": "../../../etc/passwd", "printer": "nope", "user": "%00",
    "email": "x", "state": "nan", "format": "../x", "continue": "http://elsewhere.example/",
    "url": "file:///etc/passwd", "filename": "../../conf/secret.txt", "blob": "../secret",
    "master": "../../conf", "device": "\u00e4\u0000", "parent": "-1", "type": "[]",
}
# Paths that try to climb out of a route's path argument or a mounted folder.
CLIMBS = ("..%2F..%2Fconf%2Fsecret.txt", "%2e%2e/%2e%2e/conf/secret.txt", "..%5C..%5Cconf%5Csecret.txt")
MOUNTS = ("/static/", "/css/", "/js/")
# A label of one text field, for the record limit of the label output.
LABEL = json.dumps([
    {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200", "label_page_height": "80"}},
    {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name", "prompt": "Name"}}},
])


def route_table():
    """Each row of the served tables as a concrete path, every group filled with "x", mapped to
    the paths that put a climb into its first group instead."""
    text = (SOURCE / "src" / "app" / "route_tables.cpp").read_text()
    paths = {}
    for name, body in re.findall(r"const RouteTable& (\w+)\(\)\s*\{(.*?)\n\}", text, re.S):
        if name in TABLES:
            for pattern in re.findall(r'\{"(/[^"]*)", "[^"]+"(?:, \w+)*\}', body):
                group = re.compile(r"\([^)]*\)")
                climbs = [group.sub("x", group.sub(climb, pattern, 1)) for climb in CLIMBS]
                paths[group.sub("x", pattern)] = climbs if group.search(pattern) else []
    return paths


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class Client:
    """One browser: its own cookies, redirects not followed, every answer kept whole."""

    def __init__(self, url):
        self.url = url
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()), NoRedirect())

    def call(self, method, path, data=None, language="en", timeout=5):
        timeout *= conftest.SLOW  # a sanitizer build answers slower
        body = urllib.parse.urlencode(data or {}).encode() if method == "POST" else None
        if method == "GET" and data:
            path += "?" + urllib.parse.urlencode(data)
        request = urllib.request.Request(self.url + path, data=body, method=method,
                                         headers={"Accept-Language": language})
        started = time.monotonic()
        try:
            with self.opener.open(request, timeout=timeout) as answer:
                status, headers, content = answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            status, headers, content = error.code, error.headers, error.read()
        except (TimeoutError, OSError) as error:
            return {"status": f"no answer in {time.monotonic() - started:.1f} s ({error})",
                    "location": "", "body": b""}
        return {"status": status, "location": headers.get("Location") or "", "body": content}

    def follow(self, method, path, data=None):
        for _ in range(10):
            answer = self.call(method, path, data)
            if answer["status"] not in (301, 302, 303):
                return answer
            path = answer["location"].removeprefix(self.url)
            method, data = "GET", None
        raise AssertionError(f"{path}: redirected too often")

    def sign_in(self, email):
        form = self.follow("GET", "/connect?partner=local&continue=/")
        session = re.search(rb'name="sessionId" value="([^"]*)"', form["body"]).group(1).decode()
        self.follow("POST", "/signon2", {"sessionId": session, "email": email, "password": PASSWORD})
        assert self.call("GET", "/jobqueue")["status"] == 200, f"{email} is not signed in"
        return self


@pytest.fixture
def site_with_stand_in_commands(workdir):
    """The shipped pages, catalogues and scripts, a secret file, and stand-ins for the machine's
    own commands."""
    for name in ("templates", "locale", "source"):
        shutil.copytree(SOURCE / name, workdir / name, dirs_exist_ok=True)
    (workdir / "conf" / "secret.txt").write_text(SECRET + "\n")
    # Stand-ins for the machine's own commands, so that no route can reach the real ones.
    (workdir / "bin").mkdir()
    for command in ("shutdown", "systemctl", "reboot"):
        stand_in = workdir / "bin" / command
        stand_in.write_text(f"#!/bin/sh\necho {command} \"$@\" >> '{workdir}/commands.txt'\n")
        stand_in.chmod(0o755)
    return workdir


def sweep(clients, paths):
    """Every request of the sweep, as (role, method, route, path, parameters) and its answer."""
    jobs = []
    for role in clients:
        for route, climbs in paths.items():
            if route in OUTSIDE or route in SIGN_OUTS:
                continue
            for method in ("GET", "POST"):
                jobs += [(role, method, route, route, None), (role, method, route, route, JUNK)]
                jobs += [(role, method, route, climb, None) for climb in climbs]
        for mount in MOUNTS:
            jobs += [(role, "GET", mount, mount + climb, None) for climb in CLIMBS]

    def run(job):
        role, method, route, path, data = job
        return job, clients[role].call(method, path, data, timeout=WAIT.get(route, 5))

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(run, jobs))
    # Last, the routes that sign out.
    for role in clients:
        for route in SIGN_OUTS:
            for method in ("GET", "POST"):
                for data in (None, JUNK):
                    job = (role, method, route, route, data)
                    results.append((job, clients[role].call(method, route, data)))
    return results


def test_every_route_as_every_kind_of_user(start_server, site_with_stand_in_commands, dravo_bin):
    paths = route_table()
    groups = [SIGN_IN, ADMIN, SERVICES, TASKS, NOT_BUILT, PUBLIC]
    unplaced = sorted(p for p in paths if sum(p in g for g in groups) != 1)
    assert unplaced == [], "routes in no group or in several: " + ", ".join(unplaced)
    assert set().union(*groups) <= set(paths), "groups name routes that no table has"

    server = start_server(extra={"apps": {"routes": ["standalone.routes.StandaloneRoutes",
                                                     "standalone.routes.ColocationRoutes",
                                                     "standalone.backup.BackupRoutes"]}},
                          env={"PATH": f"{site_with_stand_in_commands}/bin:/usr/bin:/bin"})
    url = server.wait_listening()[0]
    for role, email in ACCOUNTS.items():
        subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", email, "--pwd", PASSWORD,
                        "--role", role], cwd=site_with_stand_in_commands, check=True, capture_output=True, timeout=30)
    clients = {"visitor": Client(url), **{role: Client(url).sign_in(email) for role, email in ACCOUNTS.items()}}

    faults = []
    results = sweep(clients, paths)
    for (role, method, route, path, data), answer in results:
        what = f"{role} {method} {path}{' with junk' if data else ''}: {answer['status']}"
        status = answer["status"]
        if not isinstance(status, int):
            faults.append(what)
            continue
        if status in (500, 503) and (
                route not in MAY_FAIL or (status == 503) != MAY_FAIL[route].startswith("503")):
            faults.append(what)
        if route in NOT_BUILT and status != 404:
            faults.append(what + " was found, though its handler is not built")
        if SECRET.encode() in answer["body"] or b"root:x:0:0" in answer["body"]:
            faults.append(what + " gave away a file outside the served folders")
        if route != path or data:
            continue
        to_sign_in = status == 302 and urllib.parse.urlparse(answer["location"]).path == "/login"
        if role == "visitor":
            if method == "GET" and route in SIGN_IN | ADMIN and not to_sign_in:
                faults.append(what + " did not send the visitor to sign-in")
            if route in SERVICES and status not in (401, 403, 405):
                faults.append(what + " served a visitor")
            if route in TASKS and status != 405 and (status != 200 or len(answer["body"]) > 4):
                faults.append(what + " answered a request without the run id")
        elif method == "GET":
            if role == "User" and route in ADMIN and not (
                    status == 403 and "This page needs the role Admin." in answer["body"].decode()):
                faults.append(what + " did not tell the User that the page needs the role Admin")
            reserved = SIGN_IN | (ADMIN if role == "Admin" else set())
            if route in reserved and (to_sign_in or status == 403):
                faults.append(what + " refused a signed-in " + role)
    assert server.proc.poll() is None, "the server died:\n" + server.log()
    assert faults == [], "\n".join(faults)
    [named] = [line for line in server.lines if "routes name a handler that this server does not have" in line]
    assert named.startswith("WARNING") and all(route.split("/x")[0] in named for route in NOT_BUILT), named
    assert not (site_with_stand_in_commands / "commands.txt").exists(), "a route ran a command of the machine"

    # A method that a route does not serve, a visitor that a route refuses, a Markdown page or a
    # blob that is not there, or a design, master or data file that the request does not name,
    # is the caller's mistake and not the server's: asked again one at a time, the visitor's
    # requests that were refused leave no error in the log.
    refused = [(method, path) for (role, method, route, path, data), answer in results
               if role == "visitor" and answer["status"] in (400, 403, 404, 405) and not data]
    for asked in (("GET", "/x.md"), ("GET", "/produceLabel"), ("GET", "/masterLabel"), ("GET", "/xls")):
        assert asked in refused, asked
    assert any(method == "POST" for method, _ in refused), "no route refused a method"
    visitor, logged = Client(url), len(server.lines)
    for method, path in refused:
        visitor.call(method, path)
    time.sleep(0.5)  # the last lines reach the log
    errors = [line for line in server.lines[logged:] if line.startswith(("ERROR", "CRITICAL"))]
    assert errors == [], "\n".join(errors)

    # The refusal speaks the User's language and keeps the navigation of the site.
    refused = Client(url).sign_in(ACCOUNTS["User"]).call("GET", "/userlist", language="de")
    page = refused["body"].decode()
    assert refused["status"] == 403 and '<html lang="de">' in page
    assert "Diese Seite erfordert die Rolle Admin." in page and "Nicht erlaubt" in page
    assert "user@sweep.test" in page and 'href="/"' in page


def test_the_label_output_refuses_a_huge_record_count_before_drawing(start_server, site_with_stand_in_commands, tmp_path):
    server = start_server(extra={"producer": {"maxRecords": 3}})
    url = server.wait_listening()[0]
    with sqlite3.connect(site_with_stand_in_commands / "data" / "db" / "dravo.db") as db:
        db.execute("insert into Design (key_name, id, name, owner, status, code) values"
                   " ('tag', 'tag', 'Tag', 'nobody', 'Design', ?)", (LABEL,))
    visitor = Client(url)
    for path in ("/produceLabel", "/vform"):
        drawn = visitor.call("POST", path, {"id": "tag", "_recCount": "3", "name.2": "third"})
        assert drawn["status"] == 200 and drawn["body"].startswith(b"%PDF"), path
        # Drawn, that count would hold the server for hours: the answer shows it was not.
        refused = visitor.call("POST", path, {"id": "tag", "_recCount": "2000000000"})
        assert refused["status"] == 400 and b"at most 3" in refused["body"], path
    (tmp_path / "drawn.pdf").write_bytes(drawn["body"])
    pages = subprocess.run(["qpdf", "--show-npages", str(tmp_path / "drawn.pdf")], capture_output=True)
    assert pages.stdout.strip() == b"3"

    # The shipped setting allows real runs and still stops a runaway count.
    assert json.loads((SOURCE / "conf" / "default.json").read_text())["producer"]["maxRecords"] == 10000


# A design that cannot be drawn, and picture sizes that no picture fits: the caller's to mend.
BROKEN = json.dumps([json.loads(LABEL)[0], {
    "type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
    "form": {"font": "Helvetica", "align": "C", "data": {"type": "static", "value": "x"}}}])
DRAWING = ("/produceLabel", "/vform", "/printLabel", "/vformjson", "/masterLabel")


def test_no_route_answers_a_server_error_for_a_design_or_parameter_at_fault(start_server, site_with_stand_in_commands):
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    url = server.wait_listening()[0]
    with sqlite3.connect(site_with_stand_in_commands / "data" / "db" / "dravo.db") as db:
        db.execute("insert into Design (key_name, id, name, owner, status, code) values"
                   " ('broken', 'broken', 'Broken', 'nobody', 'Design', ?),"
                   " ('tag', 'tag', 'Tag', 'nobody', 'Design', ?)", (BROKEN, LABEL))
    visitor, logged = Client(url), len(server.lines)
    asked = [(method, path, {"id": "broken"}) for path in DRAWING for method in ("GET", "POST")]
    asked += [("GET", "/produceLabel", {"id": "tag", "_targetFormat": "png", "_width": width})
              for width in ("0", "-1", "99999999")]
    with urllib.request.urlopen(urllib.request.Request(url + "/try", data=BROKEN.encode()), timeout=5) as tried:
        shown = json.loads(tried.read())
    asked += [("GET", shown["url"], {}), ("GET", shown["url"], {"format": "png"})]
    faults = []
    for method, path, data in asked:
        answer = visitor.call(method, path, data)
        if not isinstance(answer["status"], int) or answer["status"] >= 500:
            faults.append(f"{method} {path} {data}: {answer['status']} {answer['body'][:200]!r}")
    assert faults == [], "\n".join(faults)
    time.sleep(0.5)  # the last lines reach the log
    errors = [line for line in server.lines[logged:] if line.startswith(("ERROR", "CRITICAL"))]
    assert errors == [], "\n".join(errors)
