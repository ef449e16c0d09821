"""An operator fills the production form of a stored design in Chromium at tablet size: text,
number and date inputs, a preview picture of the label, then its PDF, whose text holds what was
entered. The shared entry renderer is also checked in the same browser for choices."""
import base64
import datetime
import json
import socket
import sqlite3
import subprocess
import threading

import pytest
from conftest import SOURCE, chromium, shoot, sign_in_browser

DESIGN = json.dumps([
    {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "300",
                                "label_page_height": "150"}},
    {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "product", "prompt": "Product",
                                            "fieldType": "TEXT", "min": "2", "max": "30"}}},
    {"type": "field", "position": {"top": 30, "left": 5, "width": 90, "height": 20},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "count", "prompt": "Count",
                                            "fieldType": "NUMBER", "min": "1", "max": "99"}}},
    {"type": "field", "position": {"top": 55, "left": 5, "width": 90, "height": 20},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "best", "prompt": "Best before",
                                            "fieldType": "DATE", "min": "0", "max": "30"}}},
    {"type": "field", "position": {"top": 80, "left": 5, "width": 90, "height": 20},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "$labelNo"}}},
])


@pytest.fixture
def tablet(tmp_path):
    driver = chromium(tmp_path / "profile", size="820,1180", wait=2)
    yield driver
    driver.quit()


@pytest.fixture(params=["768,1024", "1024,768"], ids=["portrait", "landscape"])
def turned_tablet(request, tmp_path):
    driver = chromium(tmp_path / "profile", size=request.param, wait=2, scale=2)
    yield driver
    driver.quit()


def in_sight(browser, element):
    return browser.execute_script("const r = arguments[0].getBoundingClientRect();"
                                  "return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;", element)


def add_olga_with_crate(site, dravo_bin):
    """Adds the User olga@example.com and stores her design "crate"."""
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "olga@example.com", "--pwd",
                    "olga-Pass-1", "--role", "User"], cwd=site, check=True, capture_output=True, timeout=30)
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        [(olga,)] = db.execute("select key_name from License where email = 'olga@example.com'").fetchall()
        db.execute("insert into Design (key_name, id, name, owner, status, code) values"
                   " ('crate', 'crate', 'Crate', ?, 'Design', ?)", (olga, DESIGN))


def test_an_operator_fills_the_form_and_gets_the_pdf(start_server, site, dravo_bin, turned_tablet, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    # The preview is drawn by the rasteriser that scripts/setup installs beside the sources.
    tablet = turned_tablet
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    url = server.wait_listening()[0]
    add_olga_with_crate(site, dravo_bin)

    # From the navigation the page first offers the user's designs.
    sign_in_browser(tablet, url, "olga@example.com", "olga-Pass-1", page="/vform")
    choice = WebDriverWait(tablet, 60).until(
        lambda d: d.find_element(By.ID, "vform-choice") if d.find_element(By.ID, "vform-choice").find_elements(
            By.TAG_NAME, "option") else None, message="the designs are offered")
    assert [o.text for o in Select(choice).options] == ["Crate"]
    shoot(tablet, "vform-choose")
    assert tablet.find_element(By.CSS_SELECTOR, "nav a[aria-current=page]").get_attribute("href") == url + "/vform"
    tablet.find_element(By.CSS_SELECTOR, "#vform-choose button[type=submit]").click()
    WebDriverWait(tablet, 60).until(lambda d: d.current_url == url + "/vform?id=crate")
    WebDriverWait(tablet, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#vform-entries input[type=date]"),
                                    message="the form is built")
    product = tablet.find_element(By.XPATH, "//label[normalize-space()='Product']/following-sibling::input")
    count = tablet.find_element(By.XPATH, "//label[normalize-space()='Count']/following-sibling::input")
    best = tablet.find_element(By.XPATH, "//label[normalize-space()='Best before']/following-sibling::input")
    assert product.get_attribute("required") and product.get_attribute("maxlength") == "30"
    assert (count.get_attribute("type"), count.get_attribute("min"), count.get_attribute("max")) == ("number", "1", "99")
    today = datetime.date.today()
    assert best.get_attribute("min") == today.isoformat()
    assert best.get_attribute("max") == (today + datetime.timedelta(days=30)).isoformat()
    assert not tablet.find_elements(By.XPATH, "//label[contains(., 'labelNo')]")

    product.send_keys("Apples Elstar")
    count.send_keys("12")
    day = today + datetime.timedelta(days=3)
    # A date input takes the date in the browser's own order; the script sets it as the page would.
    tablet.execute_script("arguments[0].value = arguments[1];"
                          "arguments[0].dispatchEvent(new Event('change'))", best, day.isoformat())
    WebDriverWait(tablet, 60).until(
        lambda d: (d.find_element(By.ID, "vform-image").get_attribute("src") or "").startswith("blob:")
        and d.find_element(By.ID, "vform-image").get_property("naturalWidth") > 0,
        message="the preview is shown")
    # The preview stays in sight beside the input being filled, the last one included.
    tablet.execute_script("arguments[0].scrollIntoView({block: 'end'})", best)
    picture = tablet.find_element(By.ID, "vform-image")
    assert in_sight(tablet, best) and in_sight(tablet, picture)
    # Drawn for the screen's own pixels, so that small print and bar codes stay sharp.
    assert picture.get_property("naturalWidth") >= 1.5 * picture.get_property("clientWidth")
    shoot(tablet, "vform-tablet-" + tablet.get_window_size()["width"].__str__())

    tablet.find_element(By.ID, "vform-pdf").click()
    link = WebDriverWait(tablet, 60).until(
        lambda d: d.find_element(By.ID, "vform-download-link") if d.find_element(By.ID, "vform-download").is_displayed()
        else None, message="the PDF is ready")
    assert tablet.switch_to.active_element == link
    data = tablet.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => {
          let s = ""; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); });
    """, link.get_attribute("href"))
    pdf = tmp_path / "label.pdf"
    pdf.write_bytes(base64.b64decode(data))
    assert subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode == 0
    text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout
    for shown in ("Apples Elstar", "12", day.isoformat()):
        assert shown in text, text

    # Without a printer that takes labels the print button stays off and says why.
    assert not tablet.find_element(By.ID, "vform-print").is_enabled()


def test_a_design_fed_by_another_service_offers_only_that_service(start_server, site, dravo_bin, tablet):
    from selenium.webdriver.common.by import By

    server = start_server()
    url = server.wait_listening()[0]
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "olga@example.com", "--pwd",
                    "olga-Pass-1", "--role", "User"], cwd=site, check=True, capture_output=True, timeout=30)
    pulled = json.dumps([{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "300",
                                                     "label_page_height": "150",
                                                     "label_pull_url": "http://127.0.0.1:9/feed"}}])
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        [(olga,)] = db.execute("select key_name from License where email = 'olga@example.com'").fetchall()
        db.execute("insert into Design (key_name, id, name, owner, status, code) values"
                   " ('fed', 'fed', 'Fed', ?, 'Design', ?)", (olga, pulled))

    sign_in_browser(tablet, url, "olga@example.com", "olga-Pass-1", page="/vform?id=fed")
    link = tablet.find_element(By.CSS_SELECTOR, "#vform-entries a")
    assert link.get_attribute("href").startswith("http://127.0.0.1:9/feed?id=fed&oauth_token=")
    for shown in ("vform-device", "vform-pdf", "vform-image"):
        assert not tablet.find_element(By.ID, shown).is_displayed(), shown
    shoot(tablet, "vform-pull")


def test_a_data_file_gives_one_group_a_record_and_one_pdf(start_server, site, dravo_bin, tablet, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    soon = [(datetime.date.today() + datetime.timedelta(days=n)).isoformat() for n in (3, 5)]
    design = json.loads(DESIGN)
    design[0]["form"]["label_data_format"] = "csv"
    design = json.dumps(design)
    server = start_server()
    url = server.wait_listening()[0]
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "olga@example.com", "--pwd",
                    "olga-Pass-1", "--role", "User"], cwd=site, check=True, capture_output=True, timeout=30)
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        [(olga,)] = db.execute("select key_name from License where email = 'olga@example.com'").fetchall()
        db.execute("insert into Design (key_name, id, name, owner, status, code) values"
                   " ('crate', 'crate', 'Crate', ?, 'Design', ?)", (olga, design))
        db.execute("insert into Design (key_name, id, name, owner, status, code) values"
                   " ('rows', 'rows', 'Rows', ?, 'Data', ?)", (olga, f"product,count,best\nElstar,3,{soon[0]}\n"
                                                                    f"Conference,5,{soon[1]}\n"))

    sign_in_browser(tablet, url, "olga@example.com", "olga-Pass-1", page="/vform?id=crate&data=rows")
    WebDriverWait(tablet, 60).until(lambda d: d.find_elements(By.NAME, "product.1"), message="both records are shown")
    assert tablet.find_element(By.NAME, "product.0").get_attribute("value") == "Elstar"
    assert tablet.find_element(By.NAME, "best.1").get_attribute("value") == soon[1]
    # The printer route draws a single label from unsuffixed values, so it is not offered here.
    assert not tablet.find_element(By.ID, "vform-print").is_enabled()
    assert "get the PDF and print it" in tablet.find_element(By.ID, "vform-device-hint").text

    tablet.find_element(By.ID, "vform-pdf").click()
    link = WebDriverWait(tablet, 60).until(
        lambda d: d.find_element(By.ID, "vform-download-link") if d.find_element(By.ID, "vform-download").is_displayed()
        else None, message="the PDF is ready")
    data = tablet.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => {
          let s = ""; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); });
    """, link.get_attribute("href"))
    pdf = tmp_path / "records.pdf"
    pdf.write_bytes(base64.b64decode(data))
    pages = [subprocess.run(["pdftotext", "-f", str(n), "-l", str(n), str(pdf), "-"], capture_output=True,
                            text=True).stdout.split() for n in (1, 2)]
    assert pages == [["Elstar", "3", soon[0], "1"], ["Conference", "5", soon[1], "2"]], pages
    shoot(tablet, "vform-records")


def test_a_data_file_of_more_records_than_a_form_shows_is_refused_in_words(start_server, site, dravo_bin, tablet):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    design = json.loads(DESIGN)
    design[0]["form"]["label_data_format"] = "csv"
    server = start_server()
    url = server.wait_listening()[0]
    add_olga_with_crate(site, dravo_bin)
    with sqlite3.connect(site / "data" / "db" / "dravo.db") as db:
        db.execute("update Design set code = ? where key_name = 'crate'", (json.dumps(design),))
        db.execute("insert into Design (key_name, id, name, owner, status, code) values"
                   " ('many', 'many', 'Many', 'olga', 'Data', ?)", ("product,count\n" + "Elstar,3\n" * 10001,))

    sign_in_browser(tablet, url, "olga@example.com", "olga-Pass-1", page="/vform?id=crate&data=many")
    said = WebDriverWait(tablet, 60).until(
        lambda d: "…" not in (text := d.find_element(By.ID, "vform-status").text) and text, message="the page says why")
    assert said == "The data file holds more records than one form shows (at most 10000, and 100000 entries together)."
    assert not tablet.find_elements(By.NAME, "product.0")


def test_the_entry_renderer_offers_choices_as_text(start_server, site, dravo_bin, tablet):
    from selenium.webdriver.common.by import By

    server = start_server()
    url = server.wait_listening()[0]
    tablet.get(url + "/static/page.html")
    rendered = tablet.execute_async_script("""
        const done = arguments[arguments.length - 1];
        import(arguments[0]).then(({ renderEntries }) => {
          const box = document.createElement("div");
          document.body.append(box);
          const entries = renderEntries(box, [
            {"type": "hidden", "name": "id", "value": "first"},
            {"type": "select", "name": "id", "caption": "Label <b>", "options":
              {"2": "Two", "": "<i>Select Label</i>", "1": {"html": "One", "selected": "selected"}}},
          ]);
          const select = box.querySelector("select");
          done({options: [...select.options].map((o) => [o.value, o.textContent]),
                chosen: select.value, label: box.querySelector("label").textContent,
                labelled: box.querySelector("label").htmlFor === select.id,
                pairs: entries.pairs(), markup: box.querySelectorAll("b, i").length});
        }).catch((e) => done(String(e)));
    """, f"{url}/js/any-build/form_entries.js")
    assert rendered["options"] == [["", "<i>Select Label</i>"], ["1", "One"], ["2", "Two"]], rendered
    assert rendered["chosen"] == "1" and rendered["label"] == "Label <b>" and rendered["labelled"]
    assert rendered["markup"] == 0
    assert rendered["pairs"] == [["id", "first"], ["id", "1"]]


class LprPeer:
    """A line printer daemon on loopback that keeps each job's data file. It acknowledges every
    command with a zero byte, or refuses the first one when `refuse` is set."""

    def __init__(self, refuse=False):
        self.refuse, self.jobs = refuse, []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                self._job(conn.makefile("rb"), conn)

    def _job(self, stream, conn):
        if not stream.readline().startswith(b"\x02") or self.refuse:
            conn.sendall(b"\x01")
            return
        conn.sendall(b"\0")
        files = {}
        while (line := stream.readline()).endswith(b"\n"):
            size, name = line[1:].split(b" ", 1)
            conn.sendall(b"\0")
            files[line[:1]] = stream.read(int(size) + 1)[:-1]
            conn.sendall(b"\0")
        self.jobs.append(files)

    def close(self):
        self.listener.close()


@pytest.mark.parametrize("refuse", [False, True], ids=["accepting", "refusing"])
def test_an_operator_prints_the_label_on_a_network_printer(start_server, site, dravo_bin, tablet, tmp_path, refuse):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    peer = LprPeer(refuse)
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
                                 "interfaces": {"devices": {"Dock 3": {
        "entryPoint": "standalone.lpr.LprFactory", "printer": f"127.0.0.1:{peer.port}",
        "accessTimeout": 5, "doneTimeout": 5}}}})
    url = server.wait_listening()[0]
    add_olga_with_crate(site, dravo_bin)

    sign_in_browser(tablet, url, "olga@example.com", "olga-Pass-1", page="/vform?id=crate")
    WebDriverWait(tablet, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#vform-entries input[type=date]"),
                                    message="the form is built")
    assert [o.text for o in Select(tablet.find_element(By.ID, "vform-device")).options] == ["Dock 3"]
    tablet.find_element(By.XPATH, "//label[normalize-space()='Product']/following-sibling::input").send_keys("Quince")
    tablet.find_element(By.XPATH, "//label[normalize-space()='Count']/following-sibling::input").send_keys("4")
    best = tablet.find_element(By.XPATH, "//label[normalize-space()='Best before']/following-sibling::input")
    tablet.execute_script("arguments[0].value = arguments[1];"
                          "arguments[0].dispatchEvent(new Event('change'))", best, datetime.date.today().isoformat())
    WebDriverWait(tablet, 60).until(lambda d: d.find_element(By.ID, "vform-print").is_enabled())
    # The click ends the date's editing, so the preview of the change is drawn while the label
    # prints; whichever ends last, the answer to the print stays in the status line.
    tablet.find_element(By.ID, "vform-print").click()
    status = tablet.find_element(By.ID, "vform-status")
    WebDriverWait(tablet, 60).until(
        lambda d: d.find_element(By.ID, "vform-image").get_property("naturalWidth") > 0
        and tablet.find_element(By.ID, "vform-print").is_enabled(), message="the print is answered")
    shoot(tablet, "vform-printed-" + ("refused" if refuse else "sent"))
    peer.close()
    if refuse:
        assert status.text == "Dock 3 did not take the label: check that it is switched on, connected and ready."
        assert status.get_attribute("role") == "alert" and peer.jobs == []
        return
    assert status.text == "The label was sent to Dock 3."
    [job] = peer.jobs
    assert job[b"\x02"].startswith(b"H") and b"\nP" in job[b"\x02"], job[b"\x02"]
    pdf = tmp_path / "printed.pdf"
    pdf.write_bytes(job[b"\x03"])
    text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout.split()
    assert text[:2] == ["Quince", "4"], text
