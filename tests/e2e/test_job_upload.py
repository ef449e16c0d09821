"""A person makes jobs by hand in Chromium: uploads a CSV for a stored design, and prints a stored
data file with a design; both jobs are produced into PDFs that hold the data."""
import json
import socket
import subprocess

import requests
from conftest import database, rows, shoot, sign_in_browser

DESIGN = json.dumps([
    {"type": "#Label", "form": {"label_page_format": "pt", "label_data_format": "csv",
                                "label_page_width": "200", "label_page_height": "200",
                                "label_count_x": "2", "label_count_y": "2"}},
    {"type": "field", "position": {"top": 10, "left": 10, "width": 160, "height": 30},
     "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
])
UPLOADED = "name\nSchrauben M4\nMuttern M6\n".encode()
STORED = "name\nUnterlegscheibe\n".encode()


BROWSER_WINDOW = ("1100,900", 2)


def pdf_text(tmp_path, url, href):
    pdf = requests.get(url + href, timeout=10).content
    path = tmp_path / "job.pdf"
    path.write_bytes(pdf)
    assert subprocess.run(["qpdf", "--check", str(path)], capture_output=True).returncode == 0
    return subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True).stdout


def wait_ready(browser, job_id):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    WebDriverWait(browser, 60).until(
        lambda d: d.find_elements(By.XPATH, f"//tr[@data-id='{job_id}']/td[contains(@class, 'status')]"
                                            "[normalize-space()='Ready']"),
        message="the job is produced")


def test_a_person_uploads_a_csv_and_prints_a_stored_data_file(start_server, site, dravo_bin, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    # The label workers read the design back from this server.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = start_server(web={"plainServer": f"tcp:{port}:interface=127.0.0.1"},
                          extra={"datasource": {"url": f"http://127.0.0.1:{port}/cacheGet"}})
    url = server.wait_listening()[0]
    made = subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "ann@example.com",
                           "--pwd", "ann-Pass-1", "--role", "User"], cwd=site, capture_output=True, text=True,
                          timeout=30)
    assert made.returncode == 0, made.stderr
    [(ann,)] = rows(site, "select key_name from License where email = ?", "ann@example.com")
    with database(site) as db:
        db.execute("insert into Design (key_name, id, name, owner, status, code) values (?, ?, ?, ?, 'Design', ?)",
                   ("shelf-1", "shelf-1", "Shelf <label>", ann, DESIGN))
        db.execute("insert into BlobModel (key_name, filename, mime_type, size) values ('stock', 'stock.csv',"
                   " 'text/csv', ?)", (len(STORED),))
        db.execute("insert into BLOB (ID, CONTENT) values ('stock', ?)", (STORED,))
        db.execute("insert into Design (key_name, id, name, owner, status, blobKey) values"
                   " ('stock-1', 'stock-1', 'Stock', ?, 'Data', 'stock')", (ann,))

    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1", page="/job")
    WebDriverWait(browser, 60).until(lambda d: d.find_element(By.ID, "job-design").is_enabled(),
                                     message="the designs are offered")
    design = Select(browser.find_element(By.ID, "job-design"))
    assert [o.text for o in design.options] == ["Shelf <label>"]
    csv = tmp_path / "aisle.csv"
    csv.write_bytes(UPLOADED)
    browser.find_element(By.ID, "job-data").send_keys(str(csv))
    # The file names the job until the person names it.
    description = browser.find_element(By.ID, "job-description")
    assert description.get_attribute("value") == "aisle"
    description.clear()
    description.send_keys("Aisle 3")
    shoot(browser, "job-upload")
    browser.find_element(By.CSS_SELECTOR, "#job-form button[type=submit]").click()
    WebDriverWait(browser, 60).until(lambda d: d.current_url == url + "/jobqueue?forUser=" + ann,
                                     message="the upload lands on the job list")

    [(job_id, source, fmt, description)] = rows(site, "select id, source, format, description from JobQueue")
    assert (fmt, description) == ("shelf-1", "Aisle 3")
    assert rows(site, "select CONTENT from BLOB where ID = ?", source) == [(UPLOADED,)]
    wait_ready(browser, job_id)
    shoot(browser, "job-uploaded")
    [(href,)] = rows(site, "select href from JobQueue where id = ?", job_id)
    shown = pdf_text(tmp_path, url, href)
    assert "Schrauben M4" in shown and "Muttern M6" in shown

    # The stored data file is printed with the same design.
    browser.get(url + "/printdata?id=stock-1")
    WebDriverWait(browser, 60).until(lambda d: d.find_element(By.ID, "job-design").is_enabled(),
                                     message="the designs are offered")
    browser.find_element(By.ID, "job-description").send_keys("Stock take")
    shoot(browser, "printdata")
    browser.find_element(By.CSS_SELECTOR, "#job-form button[type=submit]").click()
    WebDriverWait(browser, 60).until(lambda d: d.current_url == url + "/jobqueue")
    [(printed, printed_source)] = rows(site, "select id, source from JobQueue where description = 'Stock take'")
    assert printed_source == "stock"
    wait_ready(browser, printed)
    [(href,)] = rows(site, "select href from JobQueue where id = ?", printed)
    assert "Unterlegscheibe" in pdf_text(tmp_path, url, href)


def test_printing_data_without_a_design_leads_to_making_one(start_server, site, dravo_bin, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    server = start_server()
    url = server.wait_listening()[0]
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "ben@example.com", "--pwd",
                    "ben-Pass-1", "--role", "User"], cwd=site, check=True, capture_output=True, timeout=30)
    sign_in_browser(browser, url, "ben@example.com", "ben-Pass-1", page="/printdata?id=some-file")
    WebDriverWait(browser, 60).until(lambda d: "/createDesign" in d.current_url)
    assert browser.current_url.split("?", 1)[1] == "id=some-file"
