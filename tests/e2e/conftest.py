"""Drives the built dravo executable from outside, in a working folder of its own."""
import json
import os
import pathlib
import re
import secrets
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import threading
import time
import zlib
from urllib.parse import urlsplit

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def pytest_addoption(parser):
    parser.addoption("--dravo", default=os.environ.get("DRAVO_BIN", str(SOURCE / "build/release/dravo")),
                     help="the dravo executable to test")
    parser.addoption("--sanitized", action="store_true",
                     help="the executable is a sanitizer build: give it time, stop servers so that they "
                          "check for leaks, and fail each test whose processes report a fault")


def pytest_configure(config):
    config.addinivalue_line("markers", "webkit: the test opens the server's WebKit browser window")


def thread_sanitized(binary):
    """True when `binary` is built with ThreadSanitizer."""
    linked = subprocess.run(["ldd", str(binary)], capture_output=True, text=True).stdout
    return "libtsan.so" in linked


def pytest_collection_modifyitems(config, items):
    if not config.getoption("--sanitized") or not thread_sanitized(pathlib.Path(config.getoption("--dravo"))):
        return
    skip = pytest.mark.skip(reason="WebKit and GTK are not built with ThreadSanitizer, which reports their own "
                                   "threads; suppressing their libraries would also hide our code in their callbacks")
    for item in items:
        if "webkit" in item.keywords:
            item.add_marker(skip)


# Set under --sanitized; SLOW is how many times longer such a build takes to start and to stop.
SANITIZED = False
SLOW = 1


@pytest.fixture(scope="session", autouse=True)
def sanitizer_logs(pytestconfig, tmp_path_factory):
    """Under --sanitized every process started from here (server, workers, tools) writes its
    sanitizer reports into one folder, so that none is lost in a pipe nobody reads."""
    global SANITIZED, SLOW
    if not pytestconfig.getoption("--sanitized"):
        yield None
        return
    SANITIZED, SLOW = True, 4
    folder = tmp_path_factory.mktemp("sanitizer")
    # Each runtime reads only its own variable, so one set serves the ASan/UBSan and the TSan build.
    options = {"ASAN_OPTIONS": f"log_path={folder}/asan",
               "UBSAN_OPTIONS": f"log_path={folder}/ubsan",
               "LSAN_OPTIONS": f"suppressions={SOURCE}/tests/lsan.supp",
               # A race fails the test through its report, not through the exit status.
               "TSAN_OPTIONS": f"log_path={folder}/tsan:halt_on_error=0:second_deadlock_stack=1:exitcode=0:"
                               f"suppressions={SOURCE}/tests/tsan.supp"}
    saved = {name: os.environ.get(name) for name in options}
    for name, own in options.items():
        os.environ[name] = ":".join(filter(None, (saved[name], own)))
    yield folder
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


@pytest.fixture(autouse=True)
def no_sanitizer_report(sanitizer_logs):
    """Fails the test after which a process has left a sanitizer report. Being autouse, it ends
    after the servers of the test have stopped and checked for leaks."""
    yield
    if sanitizer_logs is None:
        return
    reports = sorted(path for path in sanitizer_logs.iterdir() if path.is_file())
    if not reports:
        return
    text = "\n".join(f"== {path.name}\n{path.read_text(errors='replace')}" for path in reports)
    seen = sanitizer_logs / "seen"
    seen.mkdir(exist_ok=True)
    for path in reports:
        path.rename(seen / path.name)
    pytest.fail("sanitizer report:\n" + text, pytrace=False)


@pytest.fixture(scope="session")
def dravo_bin(pytestconfig):
    path = pathlib.Path(pytestconfig.getoption("--dravo")).resolve()
    assert path.is_file(), f"{path} is not built"
    return path


LOGGING = {
    "conf": {
        "version": 1,
        "formatters": {"plain": {"format": "%(levelname)s %(name)s: %(message)s"}},
        "handlers": {"console": {"class": "logging.StreamHandler", "formatter": "plain", "level": "INFO"}},
        "root": {"level": "INFO", "handlers": ["console"]},
    }
}


class Server:
    """One dravo process; its standard error is collected line by line."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.urls = []
        self._ready = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            m = re.search(r"Listening on (https?://\S+)", line)
            if m:
                self.urls.append(m.group(1))
            if "Starting reactor" in line or "Listening on" in line:
                self._ready.set()
        self._ready.set()

    def wait_listening(self, count=1, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        while len(self.urls) < count and time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        assert len(self.urls) >= count, "server did not listen:\n" + self.log()
        return self.urls

    def url(self, scheme="http"):
        return next(u for u in self.urls if u.startswith(scheme + "://"))

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=timeout * SLOW)

    def log(self):
        self._reader.join(timeout=1) if self.proc.poll() is not None else None
        return "\n".join(self.lines)

    def logged(self, text, timeout=60):
        """Whether a line of the log holds `text`, waiting for it: the log is read on a thread of
        its own, so a line may arrive after the answer of the request that caused it."""
        deadline = time.monotonic() + timeout * SLOW
        while not any(text in line for line in self.lines):
            if time.monotonic() > deadline or not self._reader.is_alive():
                return any(text in line for line in self.lines)
            time.sleep(0.02)
        return True


@pytest.fixture
def workdir(tmp_path):
    """A working folder with the shipped configuration and a few files to serve."""
    conf = tmp_path / "conf"
    conf.mkdir()
    for name in ("default.json", "standalone.json", "secret-keys.json"):
        shutil.copy(SOURCE / "conf" / name, conf / name)
    (tmp_path / "static" / "css").mkdir(parents=True)
    (tmp_path / "static" / "page.html").write_text("<!doctype html><title>DRAVO</title><p>label page</p>\n")
    (tmp_path / "static" / "css" / "main.css").write_text("body { margin: 0 }\n")
    (tmp_path / "source").mkdir()
    (tmp_path / "source" / "app.js").write_text("export const ready = true;\n")
    (tmp_path / "conf" / "secret.txt").write_text("not for clients\n")
    return tmp_path


def fill_secrets(config):
    """Gives every secret key of conf/secret-keys.json a fresh value, as scripts/build does."""
    for path in json.loads((SOURCE / "conf" / "secret-keys.json").read_text()):
        *sections, last = path.split(".")
        tree = config
        for name in sections:
            tree = tree.setdefault(name, {})
        tree[last] = secrets.token_urlsafe(24)


@pytest.fixture
def start_server(workdir, dravo_bin):
    started = []

    def start(web=None, extra=None, args=None, env=None):
        config = {"extends": "conf/standalone.json", "logging": LOGGING,
                  "web": {"interface": "127.0.0.1", "plainServer": "tcp:0:interface=127.0.0.1", "sslServer": ""}}
        config["web"].update(web or {})
        fill_secrets(config)
        config.update(extra or {})
        (workdir / "test.json").write_text(json.dumps(config))
        proc = subprocess.Popen([str(dravo_bin), "--config", "test.json"] + (args or []), cwd=workdir,
                                env={**os.environ, **(env or {})},
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        server = Server(proc)
        started.append(server)
        return server

    yield start
    for server in started:
        if server.proc.poll() is None and SANITIZED:
            # A sanitizer build looks for leaks only when it ends by itself.
            server.proc.terminate()
            try:
                server.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
        if server.proc.poll() is None:
            server.proc.kill()
            server.proc.wait()


@pytest.fixture
def tls_files(tmp_path):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return key, cert


def store_designs(workdir, designs):
    """Stores each label description of `designs` (by id) as a design of nobody's, straight in
    the running server's database."""
    import sqlite3

    with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
        for key, code in designs.items():
            db.execute("insert into Design (key_name, id, name, owner, status, code)"
                       " values (?, ?, ?, 'nobody', 'Design', ?)", (key, key, key, json.dumps(code)))


def copy_site(workdir, scripts=True):
    """Puts the shipped templates, catalogues and style sheet into the server's working folder,
    and with `scripts` the browser scripts too."""
    for name in ("templates", "locale", "source") if scripts else ("templates", "locale"):
        shutil.copytree(SOURCE / name, workdir / name, dirs_exist_ok=True)
    shutil.copy(SOURCE / "static" / "css" / "dravo.css", workdir / "static" / "css" / "dravo.css")
    return workdir


@pytest.fixture
def site(workdir):
    """The working folder with the shipped pages, catalogues, style sheet and browser scripts."""
    return copy_site(workdir)


@pytest.fixture
def browser(tmp_path, request):
    """Headless Chromium for one test. A module asks for another window with
    `BROWSER_WINDOW = ("1280,1000", 2)`: its size, and how long a look-up waits for an element."""
    size, wait = getattr(request.module, "BROWSER_WINDOW", ("1100,900", 5))
    driver = chromium(tmp_path / "profile", size=size, wait=wait)
    yield driver
    driver.quit()


def free_port():
    """A loopback port that was free a moment ago. It is taken below the range that the system
    hands out for outgoing connections, so that no client of another test can take it as its own
    end before the server listens on it."""
    low, _ = (int(n) for n in pathlib.Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split())
    rng = secrets.SystemRandom()
    for _ in range(100 if low > 2048 else 0):
        port = rng.randrange(max(1024, low - 12000), low)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def database(workdir):
    """A connection to the server's database; it waits for a lock the server holds."""
    return sqlite3.connect(workdir / "data" / "db" / "dravo.db", timeout=30)


def rows(workdir, sql, *args):
    """The rows that `sql` selects from the server's database."""
    with database(workdir) as db:
        return db.execute(sql, args).fetchall()


def wait_for(condition, timeout=60, what="condition"):
    """Waits until `condition()` returns something true, and returns that; fails the test with
    `what` when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout * SLOW
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def add_user(dravo_bin, workdir, email, password, role="User"):
    """A new local account, made by the server's own command line."""
    done = subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", email, "--pwd", password,
                           "--role", role], cwd=workdir, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr


def png_image(width, height, pixel, rgb=False):
    """A PNG written here, so that no image tool is needed: eight bits a sample, grey or (with
    `rgb`) red, green and blue; `pixel(x, y)` gives the bytes of one pixel."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"".join(pixel(x, y) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2 if rgb else 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pdf_file(objects, header=b"%PDF-1.4\n"):
    """A PDF written here: `objects` (text or bytes) numbered from 1, the first the catalogue,
    after `header`, then the cross-reference table and the trailer."""
    out, offsets = header, []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body.encode() if isinstance(body, str) else body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    return out + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)


def signed_in(url, email, password, verify=True, form_page="/connect?partner=local&continue=/", person=None):
    """A browser-like client signed in as the local account `email` through the sign-on form
    that `form_page` shows; it waits for the answer to the sign-in. `person` is a client that
    signs in, with the cookies it holds (a visitor's), instead of a new one."""
    import requests

    person = person or requests.Session()
    person.trust_env = False  # no proxy of the environment, and no CA bundle that wins over `verify`
    person.verify = verify
    form = person.get(url + form_page, timeout=10)
    session_id = form.text.split('name="sessionId" value="')[1].split('"')[0]
    answer = person.post(url + "/signon2", data={"sessionId": session_id, "email": email, "password": password},
                         timeout=10)
    assert answer.ok, f"the sign-in of {email} was answered {answer.status_code}"
    # A refused sign-in is answered with the login page again, which names the reason.
    assert urlsplit(answer.url).path != "/login", f"the sign-in of {email} was refused: {answer.url}"
    return person


def signed_in_by_login(url, email, password):
    """`signed_in` through the login page's form, which a page that needs a signed-in person
    leads to, rather than the sign-on page."""
    return signed_in(url, email, password, form_page="/login")


def sign_in_on_form(browser, email, password):
    """Fills in the sign-on form that `browser` shows, sends it, and waits for the page that
    answers it."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    browser.find_element(By.ID, "signon-email").send_keys(email)
    browser.find_element(By.ID, "signon-password").send_keys(password)
    submit = browser.find_element(By.CSS_SELECTOR, "form[action='/signon2'] button[type=submit]")
    submit.click()
    # The next page may be asked for only once the sign-in has been answered.
    WebDriverWait(browser, 15 * SLOW).until(replaced(submit))


def sign_in_browser(browser, url, email, password, page=None):
    """Signs `browser` in through the sign-on form, and waits for the page that answers it: from
    the start page's "Sign in" link, or with `page` by asking for that page, which shows the
    form first and is the answer."""
    from selenium.webdriver.common.by import By

    browser.get(url + (page or "/"))
    if not page:
        browser.find_element(By.LINK_TEXT, "Sign in").click()
    sign_in_on_form(browser, email, password)


def stale_nodes_as_stale():
    """Chromium, asked about a node of a page that is being replaced, may answer "Node with given
    id does not belong to the document" as an unknown error where it means a stale element: it
    is raised as StaleElementReferenceException, which the tests' waits already expect."""
    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
    from selenium.webdriver.remote import errorhandler

    check = errorhandler.ErrorHandler.check_response
    if getattr(check, "stale_nodes_as_stale", False):
        return

    def check_response(self, response):
        try:
            return check(self, response)
        except StaleElementReferenceException:
            raise
        except WebDriverException as e:
            if "does not belong to the document" in str(e):
                raise StaleElementReferenceException(e.msg) from e
            raise

    check_response.stale_nodes_as_stale = True
    errorhandler.ErrorHandler.check_response = check_response


def chromium(profile, size="1100,900", wait=5, scale=None):
    """Debian's headless Chromium under its driver, with a fresh profile in `profile`. Its sandbox
    stays on unless the tests run as root, where Chromium will not start with it. `scale` gives
    the screen that many device pixels to a CSS pixel, as a tablet's screen has."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    stale_nodes_as_stale()

    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--disable-quic",
                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--window-size={size}", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if scale:
        options.add_argument(f"--force-device-scale-factor={scale}")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.binary_location = "/usr/bin/chromium"
    # On a loaded machine the browser can miss its driver's start-up deadline ("session not
    # created"): that says nothing of the pages under test, so it is started again, twice at most,
    # with what the failed start left in the profile taken away.
    from selenium.common.exceptions import SessionNotCreatedException
    for attempt in range(3):
        try:
            driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            break
        except SessionNotCreatedException:
            if attempt == 2:
                raise
            for lock in pathlib.Path(profile).glob("Singleton*"):
                lock.unlink(missing_ok=True)
    driver.implicitly_wait(wait)
    return driver



def replaced(element):
    """A wait condition: the page that held `element` has been replaced. Chromium reports an
    element of a page it has left as stale, or as a node of another document."""
    from selenium.common.exceptions import WebDriverException

    def gone(_driver):
        try:
            element.is_enabled()
            return False
        except WebDriverException:
            return True
    return gone

def menu_link(driver, text):
    """The link `text` of the site's header, with the menu that holds it opened by a click on
    its heading, as a person opens it."""
    from selenium.webdriver.common.by import By
    link = driver.find_element(By.XPATH, f"//header//a[normalize-space(.)='{text}']")
    menu = driver.execute_script("return arguments[0].closest('details')", link)
    if menu and not menu.get_attribute("open"):
        menu.find_element(By.TAG_NAME, "summary").click()
    return link


def shoot(driver, name):
    """Keeps a screenshot of the page for a person to look at."""
    folder = pathlib.Path(os.environ.get("DRAVO_SCREENSHOTS", SOURCE / "build" / "screenshots"))
    folder.mkdir(parents=True, exist_ok=True)
    driver.save_screenshot(str(folder / f"{name}.png"))


# Memory of a server and its workers, as the process tree's peak.
def process_tree(pid):
    """`pid` and all its descendants that are still running."""
    tree, pending = [], [pid]
    while pending:
        current = pending.pop()
        tree.append(current)
        try:
            for task in pathlib.Path(f"/proc/{current}/task").iterdir():
                pending += [int(child) for child in (task / "children").read_text().split()]
        except FileNotFoundError:
            pass
    return tree


def tree_interpreters(pid):
    """The data scripts' interpreters that process `pid` and its descendants (its label workers'
    among them) run now."""
    found = []
    for member in process_tree(pid):
        try:
            if pathlib.Path(f"/proc/{member}/comm").read_text().strip().startswith("python"):
                found.append(member)
        except OSError:
            pass  # it ended meanwhile
    return found


def worker_pids(server):
    """The label workers of `server`: its children started as workers."""
    pids = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{name}/cmdline", "rb") as cmdline:
                worker = b"--multiprocessing-fork" in cmdline.read()
        except (OSError, ValueError):
            continue
        if parent == server.proc.pid and worker:
            pids.add(int(name))
    return pids



def tree_memory(pid, field):
    """The sum of one memory field of /proc/PID/status ("VmRSS:") over a process tree, in bytes."""
    return tree_memory_of(process_tree(pid), field)


def tree_memory_of(members, field):
    total = 0
    for member in members:
        try:
            status = pathlib.Path(f"/proc/{member}/status").read_text()
        except FileNotFoundError:
            continue
        for line in status.splitlines():
            if line.startswith(field):
                total += int(line.split()[1]) * 1024
    return total


def tree_rss(pid):
    """The resident memory of a process tree in bytes."""
    return tree_memory(pid, "VmRSS:")


def anonymous_memory(pid):
    """The anonymous resident memory of one process (RssAnon), in bytes: what it allocated
    itself, without the files it maps."""
    return tree_memory_of([pid], "RssAnon:")


def at_rest(pid):
    """The main process's anonymous memory once it has settled: two looks 0.2 s apart agree."""
    last = anonymous_memory(pid)
    while True:
        time.sleep(0.2)
        now = anonymous_memory(pid)
        if abs(now - last) < 1 << 20:
            return now
        last = now


class PeakMemory:
    """Samples the resident memory of a process tree every 10 ms until stopped; `stop` answers
    the largest seen, and `main_peak` holds the largest RssAnon of the tree's first process."""

    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, tree_rss(pid), True
        self.main_peak = anonymous_memory(pid)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.peak = max(self.peak, tree_rss(self.pid))
            self.main_peak = max(self.main_peak, anonymous_memory(self.pid))
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak
