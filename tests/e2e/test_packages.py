"""Design packages between two servers: a folder with a label design, its sub-label, a graphic,
a font and a data file is exported from one and imported into an empty second one, which prints
the same labels. Damaged and hostile packages are refused and store nothing. And the page that
prints with one design, used in Chromium."""
import io
import json
import pathlib
import shutil
import sqlite3
import subprocess
import time
import urllib.parse
import zipfile

import pytest
import requests
from conftest import LOGGING, PeakMemory, Server, chromium, fill_secrets, free_port, png_image, shoot, sign_in_browser, signed_in_by_login
from test_design_list import Page

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
PASSWORD = "pack-Age-7"
DATA = b"item,price\nTea,2.50\nCoffee,3.10\nCocoa,2.90\n"


def png_bytes(width=16, height=16):
    """A black RGB picture of that size."""
    return png_image(width, height, lambda x, y: b"\x00\x00\x00", rgb=True)

class Site:
    """One server in a working folder of its own, with a signed-in user."""

    def __init__(self, folder, dravo_bin):
        self.folder = folder
        self.dravo_bin = dravo_bin
        (folder / "conf").mkdir(parents=True)
        for name in ("default.json", "standalone.json", "secret-keys.json"):
            shutil.copy(SOURCE / "conf" / name, folder / "conf" / name)
        for name in ("templates", "locale", "source"):
            shutil.copytree(SOURCE / name, folder / name)
        (folder / "static" / "css").mkdir(parents=True)
        shutil.copy(SOURCE / "static" / "css" / "dravo.css", folder / "static" / "css" / "dravo.css")
        port = free_port()
        config = {"extends": "conf/standalone.json", "logging": LOGGING,
                  "web": {"interface": "127.0.0.1", "plainServer": f"tcp:{port}:interface=127.0.0.1",
                          "sslServer": ""},
                  "pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")},
                  "datasource": {"url": f"http://127.0.0.1:{port}/cacheGet"}}
        fill_secrets(config)
        (folder / "test.json").write_text(json.dumps(config))
        self.server = Server(subprocess.Popen([str(dravo_bin), "--config", "test.json"], cwd=folder,
                                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE))
        self.url = self.server.wait_listening()[0]
        self.person = self.sign_in("pack@x")

    def sign_in(self, email):
        made = subprocess.run([str(self.dravo_bin), "--config", "test.json", "user", "--email", email,
                               "--pwd", PASSWORD, "--role", "User"], cwd=self.folder, capture_output=True,
                              text=True, timeout=30)
        assert made.returncode == 0, made.stderr
        return signed_in_by_login(self.url, email, PASSWORD)

    def count(self, sql="select count(*) from Design"):
        with sqlite3.connect(self.folder / "data" / "db" / "dravo.db") as db:
            return db.execute(sql).fetchone()[0]

    def upload(self, kind, name, content):
        slot = self.person.get(self.url + "/upload", params={"type": kind}, timeout=10)
        target = json.loads(slot.text)["url"]
        done = self.person.post(self.url + target, files={"fileContent": (name, content)},
                                data={"fileName": name}, allow_redirects=False, timeout=30)
        query = urllib.parse.urlparse(done.headers["Location"]).query
        [design_id] = urllib.parse.parse_qs(query)["id"]
        return design_id

    def save(self, code, parent=""):
        saved = self.person.post(self.url + "/design", params={"parent": parent}, data=json.dumps(code), timeout=10)
        assert saved.status_code == 200, saved.text
        return saved.text

    def token(self):
        tried = self.person.post(self.url + "/try", data=json.dumps([{"type": "#Label", "form": {}}]), timeout=10)
        return tried.json()["oauth"][0]

    def print(self, design_id):
        """The PDF of a job of the design with its own data file."""
        bearer = {"Authorization": "Bearer " + self.token()}
        answer = requests.post(self.url + "/submit", headers=bearer, timeout=10,
                               data={"output": "json", "format": design_id, "title": "Shelf"})
        assert answer.status_code == 200, answer.text
        job_id = answer.json()["id"]
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            jobs = requests.get(self.url + "/joblist2service", headers=bearer, timeout=10).json()["jobs"]
            [job] = [j for j in jobs if j["id"] == job_id]
            if job["status"] in ("Ready", "Error"):
                break
            time.sleep(0.2)
        assert job["status"] == "Ready", requests.get(self.url + job["href"], timeout=10).text
        self.last_job = job_id
        return requests.get(self.url + job["href"], timeout=10).content

    def stop(self):
        assert self.server.stop() == 0, self.server.log()


@pytest.fixture
def sites(tmp_path, dravo_bin):
    made = []

    def make(name):
        site = Site(tmp_path / name, dravo_bin)
        made.append(site)
        return site

    yield make
    for site in made:
        if site.server.proc.poll() is None:
            site.server.proc.kill()
            site.server.proc.wait()


def pdf_text(tmp_path, pdf):
    path = tmp_path / "labels.pdf"
    path.write_bytes(pdf)
    pages = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, check=True).stdout
    count = int(next(line.split()[1] for line in pages.splitlines() if line.startswith("Pages:")))
    text = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True, check=True)
    return count, text.stdout


def folder_with_everything(site):
    """A folder holding a label design that shows a graphic and a sub-label and prints the rows
    of a data file in an uploaded font. Gives the folder's and the design's id."""
    graphic = site.upload("Graphic", "logo.png", png_bytes())
    font = site.upload("Font", "DejaVuSans.ttf", DEJAVU.read_bytes())
    data = site.upload("Data", "prices.csv", DATA)
    folder = site.person.post(site.url + "/createFolder", data={"name": "Shop"}, timeout=10).json()["id"]
    size = {"label_page_format": "mm", "label_page_width": "80", "label_page_height": "40",
            "label_resolution": "300"}
    # The sub-label draws each record in the label's place, in the uploaded font beside the
    # graphic; the main design names the data file.
    sub = site.save([
        {"type": "#Label", "form": {"name": "Shelf item", **size}},
        {"type": "field", "position": {"top": 5, "left": 30, "width": 65, "height": 30},
         "form": {"name": "item", "font": font, "fontSize": "14", "minFontSize": "6",
                  "data": {"type": "dynamic", "xPath": "item"}}},
        {"type": "price", "position": {"top": 40, "left": 30, "width": 65, "height": 25},
         "form": {"name": "price", "font": font, "fontSize": "12", "minFontSize": "6",
                  "data": {"type": "dynamic", "xPath": "price"}}},
        {"type": "bitmap", "position": {"top": 5, "left": 5, "width": 20, "height": 40},
         "form": {"name": "logo", "bitmap": {"type": "static", "value": graphic}}},
        {"type": "field", "position": {"top": 70, "left": 5, "width": 90, "height": 25},
         "form": {"name": "note", "font": "Helvetica", "fontSize": "9", "minFontSize": "6",
                  "data": {"type": "static", "value": "Packed in Hamburg"}}},
    ], folder)
    main = site.save([
        {"type": "#Label", "form": {"name": "Shelf", **size, "label_data": data, "label_data_format": "csv",
                                    "label_xpath": "/"}},
        {"type": "sublabel", "position": {"top": 0, "left": 0, "width": 100, "height": 100},
         "form": {"name": "item", "sublabel": {"type": "static", "value": sub}}},
    ], folder)
    return folder, main


def test_a_folder_travels_to_an_empty_server_and_prints_the_same_labels(sites, tmp_path):
    first = sites("first")
    folder, main = folder_with_everything(first)
    printed = pdf_text(tmp_path, first.print(main))
    assert printed[0] == 3 and "Coffee" in printed[1] and "Packed in Hamburg" in printed[1]
    # The job's picture, and the design's once its preview task has drawn it.
    job_picture = requests.get(first.url + "/imgpreview", params={"jobId": first.last_job}, timeout=10)
    assert job_picture.status_code == 200 and job_picture.content.startswith(b"\x89PNG")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        design_picture = requests.get(first.url + "/imgpreview", params={"designId": main}, timeout=10)
        if design_picture.status_code == 200:
            break
        time.sleep(0.2)
    assert design_picture.status_code == 200 and design_picture.content.startswith(b"\x89PNG")

    package = first.person.get(first.url + "/package", params={"id": folder}, timeout=30)
    assert package.status_code == 200 and package.headers["Content-Type"] == "application/zip"
    members = zipfile.ZipFile(io.BytesIO(package.content)).namelist()
    assert members[0] == "manifest.json" and len(members) == 7  # folder, 2 designs, 3 files
    stranger = first.sign_in("other@x")
    assert stranger.get(first.url + "/package", params={"id": folder}, timeout=10).status_code == 403
    first.stop()

    second = sites("second")
    assert second.count() == 0
    pkg = second.upload("Package", "shop.zip", package.content)
    queued = second.person.post(second.url + "/import", params={"id": pkg}, timeout=10)
    assert queued.status_code == 200 and queued.json() == {"queued": True}
    deadline = time.monotonic() + 30
    while second.count() < 7 and time.monotonic() < deadline:
        time.sleep(0.2)
    assert second.count() == 7  # the package and its six resources
    top = second.person.get(second.url + "/designlistjson2", timeout=10).json()["designs"]
    [shop] = [d for d in top if d["name"] == "Shop"]
    inside = second.person.get(second.url + "/designlistjson2", params={"parent": shop["id"]}, timeout=10).json()
    [copy] = [d for d in inside["designs"] if d["name"] == "Shelf"]
    # What stood at the top level beside the folder lands there again.
    assert {d["name"] for d in inside["designs"]} == {"Shelf", "Shelf item"}
    assert {d["name"] for d in top} == {"Shop", "shop.zip", "logo.png", "DejaVuSans.ttf", "prices.csv"}
    assert copy["id"] != main
    assert pdf_text(tmp_path, second.print(copy["id"])) == printed

    # The service imports at once for the token's user and names what it made.
    bearer = {"Authorization": "Bearer " + second.token()}
    answer = requests.post(second.url + "/importService", headers=bearer, data=package.content, timeout=30)
    assert answer.status_code == 200, answer.text
    made = answer.json()
    assert made["main"] == made["ids"][folder] and made["skipped"] == []
    assert pdf_text(tmp_path, second.print(made["ids"][main])) == printed
    second.stop()


def zipped(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in members.items():
            z.writestr(name, content)
    return out.getvalue()


def manifest(file="d.tmd", content=b"[]", **changes):
    import hashlib

    entry = {"id": "d", "type": "Design", "file": file, "sha1": hashlib.sha1(content).hexdigest(),
             "parentDesign": "", "isParent": False, "meta": {"name": "D", "description": ""}}
    entry.update(changes)
    return json.dumps({"main": "d", "resources": [entry]})


def test_damaged_and_hostile_packages_are_refused_and_store_nothing(sites):
    site = sites("hostile")
    bearer = {"Authorization": "Bearer " + site.token()}
    code = b'[{"type": "#Label", "form": {}}]'
    bomb = b"0" * (65 << 20)
    cases = {
        "not a zip": b"%PDF-1.4 not a package",
        "cut short": zipped({"manifest.json": manifest(content=code), "d.tmd": code})[:60],
        "no manifest": zipped({"d.tmd": code}),
        "manifest no JSON": zipped({"manifest.json": "{", "d.tmd": code}),
        "missing member": zipped({"manifest.json": manifest(content=code)}),
        "wrong digest": zipped({"manifest.json": manifest(content=b"other"), "d.tmd": code}),
        "climbing name": zipped({"manifest.json": manifest("../d.tmd", code), "../d.tmd": code}),
        "zip bomb": zipped({"manifest.json": manifest(content=bomb), "d.tmd": bomb}),
        "many members": zipped({"manifest.json": manifest(content=code), "d.tmd": code,
                                **{f"m{i}": b"" for i in range(10001)}}),
        "colliding ids": zipped({"manifest.json": json.dumps({"main": "d", "resources": [
            json.loads(manifest(content=code))["resources"][0],
            json.loads(manifest("e.tmd", code))["resources"][0]]}), "d.tmd": code, "e.tmd": code}),
    }
    before = site.count()
    for name, body in cases.items():
        answer = requests.post(site.url + "/importService", headers=bearer, data=body, timeout=60)
        assert answer.status_code == 400, name
        assert "no usable design package" in answer.text, (name, answer.text)
    assert site.count() == before
    # A parent outside the package, even one on this server, is no parent of what comes in.
    foreign = site.sign_in("other@x").post(site.url + "/createFolder", data={"name": "Theirs"}, timeout=10).json()["id"]
    sound = zipped({"manifest.json": manifest(content=code, parentDesign=foreign), "d.tmd": code})
    answer = requests.post(site.url + "/importService", headers=bearer, data=sound, timeout=10)
    assert answer.status_code == 200, answer.text
    assert site.count() == before + 2
    assert site.count(f"select parentDesign from Design where key_name = '{answer.json()['main']}'") == ""
    site.stop()


def test_a_visitors_package_of_many_dense_descriptions_is_imported_one_member_at_a_time(start_server):
    # Each description holds nearly as many values as a design may, and a value reads into many
    # times its byte: held all at once, the 60 members of this 100 KB package took 1.2 GiB.
    server = start_server(web={"maxVisitorBytes": 2_000_000})
    url = server.wait_listening()[0]
    label = {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200"}}
    code = json.dumps([label] + [0] * 499_980).encode()
    entries = [{**json.loads(manifest(f"d{n}.tmd", code))["resources"][0], "id": f"d{n}"} for n in range(60)]
    package = zipped({"manifest.json": json.dumps({"main": "d0", "resources": entries}),
                      **{f"d{n}.tmd": code for n in range(60)}})
    assert len(package) < 200_000
    token = requests.post(url + "/try", data=json.dumps([label]), timeout=10).json()["oauth"][0]
    memory = PeakMemory(server.proc.pid)
    answer = requests.post(url + "/importService", headers={"Authorization": "Bearer " + token},
                           data=package, timeout=120)
    memory.stop()
    print(f"main peak {memory.main_peak >> 20} MiB")
    # The visitors' space holds two of them; what was stored before the refusal is taken back.
    assert answer.status_code == 507 and "nothing was stored" in answer.text, answer.text[:300]
    assert memory.main_peak < 256 << 20
    small = zipped({"manifest.json": json.dumps({"main": "d0", "resources": entries[:1]}), "d0.tmd": code})
    again = requests.post(url + "/importService", headers={"Authorization": "Bearer " + token}, data=small,
                          timeout=60)
    assert again.status_code == 200 and set(again.json()["ids"]) == {"d0"}, again.text[:300]


def test_a_person_prints_with_one_design_from_the_print_page(sites, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    site = sites("print")
    folder, main = folder_with_everything(site)
    browser = chromium(tmp_path / "profile", size="1280,900", wait=2)
    try:
        sign_in_browser(browser, site.url, "pack@x", PASSWORD, page="/login")
        WebDriverWait(browser, 60).until(lambda d: "/login" not in d.current_url)
        browser.get(site.url + "/print2.html#" + main)
        picture = browser.find_element(By.ID, "print-picture")
        WebDriverWait(browser, 60).until(lambda d: picture.is_displayed()
                                         and d.execute_script("return arguments[0].naturalWidth", picture) > 100)
        assert browser.find_element(By.ID, "print-title").text == "Shelf"
        assert "prices.csv" in browser.find_element(By.ID, "own-data").text
        shoot(browser, "print2")

        # With another data file from this computer.
        other = tmp_path / "more.csv"
        other.write_bytes(b"item,price\nMilk,1.10\n")
        browser.find_element(By.CSS_SELECTOR, "input[name=source][value=upload]").click()
        browser.find_element(By.ID, "print-file").send_keys(str(other))
        browser.find_element(By.CSS_SELECTOR, "#print-form button[type=submit]").click()
        result = browser.find_element(By.ID, "print-result")
        WebDriverWait(browser, 60).until(lambda d: result.is_displayed())
        assert "Ready" in browser.find_element(By.ID, "print-outcome").text
        href = browser.find_element(By.ID, "print-pdf").get_attribute("href")
        shoot(browser, "print2-printed")
        pdf = site.person.get(href, timeout=10).content
        count, text = pdf_text(tmp_path, pdf)
        assert count == 1 and "Milk" in text and "Tea" not in text

        # On the design list the folder is exported, and its package uploaded and imported.
        from selenium.webdriver.support.ui import Select

        browser.get(site.url + "/designlist")
        page = Page(browser, browser.current_window_handle)
        page.wait_for(lambda names: "Shop" in names, "the folder is listed")
        export = page.row("Shop").find_element(By.XPATH, ".//a[starts-with(normalize-space(), 'Export')]")
        package = site.person.get(export.get_attribute("href"), timeout=30).content
        (tmp_path / "shop.zip").write_bytes(package)
        (tmp_path / "broken.zip").write_bytes(package[:len(package) // 2])
        # A damaged package is refused as it is uploaded, in words beside the upload, and is not kept.
        outcome = browser.find_element(By.CSS_SELECTOR, "#upload .outcome")
        for name in ("shop.zip", "broken.zip"):
            Select(browser.find_element(By.ID, "upload-kind")).select_by_value("Package")
            browser.find_element(By.ID, "upload-file").send_keys(str(tmp_path / name))
            browser.find_element(By.CSS_SELECTOR, "#upload button[type=submit]").click()
            if name == "shop.zip":
                page.wait_for(lambda names: "shop.zip" in names, "shop.zip is listed")
        WebDriverWait(browser, 60).until(lambda d: "Invalid design package" in outcome.text)
        assert "broken.zip" not in page.names()
        # The refused file's name, which filled the name field, does not name the next file.
        browser.find_element(By.ID, "upload-file").send_keys(str(tmp_path / "shop.zip"))
        browser.find_element(By.CSS_SELECTOR, "#upload button[type=submit]").click()
        page.wait_for(lambda names: names.count("shop.zip") == 2, "the second shop.zip is listed",
                      timeout=60)
        assert "broken.zip" not in page.names()
        page.action("shop.zip", "Import")
        page.wait_for(lambda names: names.count("Shop") == 2, "the imported folder appears", timeout=30)
        shoot(browser, "designlist-imported")
        logs = [entry for entry in browser.get_log("browser")
                if entry["level"] == "SEVERE" and "favicon" not in entry["message"]
                and "/import" not in entry["message"]]
        assert logs == []
    finally:
        browser.quit()
    site.stop()
