"""Shelf labels across two servers: one of ours serves as the base station of the other. A person
registers the station in Chromium through its two sign-ons, binds a tag that the station's
virtual tags answer for, deals with a problem tag, and hands the station to a group. No station
secret may be readable in the database, a page or the log."""
import base64
import json
import pathlib
import shutil
import sqlite3
import subprocess

from conftest import LOGGING, Server, add_user, copy_site, fill_secrets, replaced, rows, shoot, sign_in_browser

SOURCE = pathlib.Path(__file__).resolve().parents[2]
MARKER = "dravo-aes256gcm:"


def site_with_static(folder):
    """The shipped pages, catalogues and browser scripts, and all of static/."""
    shutil.copytree(SOURCE / "static", folder / "static", dirs_exist_ok=True)
    copy_site(folder)

def start_station(dravo_bin, folder):
    """A second server of ours in a folder of its own: the base station."""
    conf = folder / "conf"
    conf.mkdir(parents=True)
    for name in ("default.json", "standalone.json", "secret-keys.json"):
        shutil.copy(SOURCE / "conf" / name, conf / name)
    site_with_static(folder)
    config = {"extends": "conf/standalone.json", "logging": LOGGING,
              "web": {"interface": "127.0.0.1", "plainServer": "tcp:0:interface=127.0.0.1", "sslServer": ""}}
    fill_secrets(config)
    (folder / "test.json").write_text(json.dumps(config))
    proc = subprocess.Popen([str(dravo_bin), "--config", "test.json"], cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return Server(proc)


def open_secret(folder, sealed):
    """Opens a sealed station credential with the installation's key file, as the server does."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM

    assert sealed.startswith(MARKER), sealed
    raw = base64.b64decode(sealed[len(MARKER):])
    key = (folder / "data" / "db" / "station-secrets.key").read_bytes()
    return AESGCM(key).decrypt(raw[:12], raw[12:], None).decode()


def load(browser, element):
    from selenium.webdriver.support.ui import WebDriverWait

    element.click()
    WebDriverWait(browser, 60).until(replaced(element))


def confirm(browser, form_selector):
    """Sends a form that asks first, answering the question with "Delete"."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    button = browser.find_element(By.CSS_SELECTOR, form_selector + " button")
    button.click()
    dialog = browser.find_element(By.ID, "confirm-delete")
    WebDriverWait(browser, 60).until(lambda _d: dialog.is_displayed())
    load(browser, dialog.find_element(By.CSS_SELECTOR, "button[value=delete]"))


def test_a_station_of_ours_is_registered_and_serves_a_binding(start_server, workdir, dravo_bin, tmp_path, browser):
    from selenium.webdriver.common.by import By

    station_dir = tmp_path / "station"
    station = start_station(dravo_bin, station_dir)
    try:
        station_url = station.wait_listening()[0]
        site_with_static(workdir)
        server = start_server()
        url = server.wait_listening()[0]
        add_user(dravo_bin, workdir, "ann@example.com", "ann-Pass-1")
        add_user(dravo_bin, station_dir, "sam@example.com", "sam-Pass-1")
        # The browser reaches the station by another host name, so each server keeps its own
        # sign-in cookie.
        station_host = station_url.replace("127.0.0.1", "localhost")

        # On the station, Sam makes two virtual tags.
        sign_in_browser(browser, station_host, "sam@example.com", "sam-Pass-1", page="/listVirtuals")
        assert "You have no virtual tags yet" in browser.page_source
        count = browser.find_element(By.ID, "virtual-count")
        count.clear()
        count.send_keys("2")
        load(browser, browser.find_element(By.CSS_SELECTOR, "form[action='/createVirtualTags'] button"))
        assert browser.current_url == station_host + "/listVirtuals"
        assert len(browser.find_elements(By.CSS_SELECTOR, "tbody tr")) == 2
        assert "232 × 88" in browser.page_source
        shoot(browser, "virtual-tags")
        # A station reports signal and battery of its tags; these two are heard well.
        with sqlite3.connect(station_dir / "data" / "db" / "dravo.db") as db:
            db.execute("update VirtualTag set signalStrength = 70, battery = 90")

        # Ann adds the station and signs in at it as Sam, twice.
        sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1", page="/listStations")
        assert "You have no base station of your own yet" in browser.page_source
        assert not browser.find_elements(By.CSS_SELECTOR, "a[href='/addBinding']")
        shoot(browser, "basestations-empty")
        browser.find_element(By.ID, "station-url").send_keys(station_host + "/describeSystem")
        browser.find_element(By.ID, "station-name").send_keys("Aisle <4>")
        browser.find_element(By.ID, "station-description").send_keys("front shelves")
        load(browser, browser.find_element(By.CSS_SELECTOR, "form[action='/addStation'] button"))
        assert browser.current_url.startswith(station_host + "/authorize?")
        assert browser.find_element(By.TAG_NAME, "h1").text == "Allow access"
        assert "<code>register</code>" in browser.page_source
        load(browser, browser.find_element(By.CSS_SELECTOR, "button[name=approve]"))
        # The second sign-on is for the label scope, with offline access.
        assert browser.current_url.startswith(station_host + "/authorize?")
        assert "<code>label</code>" in browser.page_source
        shoot(browser, "station-allow-access")
        load(browser, browser.find_element(By.CSS_SELECTOR, "button[name=approve]"))
        assert browser.current_url == url + "/listStations", browser.page_source
        assert "Aisle <4>" in browser.find_element(By.CSS_SELECTOR, "table").text
        shoot(browser, "basestations")

        [(station_id, secret, refresh, owner, user)] = rows(
            workdir, "select id, clientSecret, refreshToken, owner, user from Station")
        assert owner == user
        plain = [open_secret(workdir, secret), open_secret(workdir, refresh)]
        assert all(len(p) >= 16 for p in plain)
        database = (workdir / "data" / "db" / "dravo.db").read_bytes()
        for p in plain:
            assert p.encode() not in database
            assert p not in browser.page_source
            assert p not in server.log()

        # Ann binds the tag; the station answers for it.
        browser.find_element(By.ID, "bind-tag-id").send_keys("QLX1")
        browser.find_element(By.ID, "bind-address").send_keys("shelf 12")
        load(browser, browser.find_element(By.CSS_SELECTOR, "form[action='/addBinding'] button"))
        assert browser.find_element(By.CSS_SELECTOR, ".outcome").text.startswith("The binding has been saved.")
        shoot(browser, "binding")
        [(binding_id, status, base_station, x, y, colors, signal)] = rows(
            workdir, "select id, status, baseStation, xSize, ySize, colors, signalStrength from Binding")
        assert (status, base_station, x, y, colors, signal) == ("Found", station_id, 232, 88, "GRAY", 70)

        # A weak battery puts the tag among the problems; a new search is asked for from there.
        with sqlite3.connect(workdir / "data" / "db" / "dravo.db") as db:
            db.execute("update Binding set battery = 3")
        load(browser, browser.find_element(By.LINK_TEXT, "Problem tags"))
        assert browser.find_element(By.LINK_TEXT, "Problem tags").get_attribute("aria-current") == "page"
        cells = [td.text for td in browser.find_elements(By.CSS_SELECTOR, "tbody tr td")][:3]
        assert cells == ["Found", "QLX1", "shelf 12"]
        shoot(browser, "problem-tags")
        load(browser, browser.find_element(By.CSS_SELECTOR, "form[action='/retry'] button"))
        assert browser.current_url == url + "/listProblems"
        assert rows(workdir, "select status from Binding") == [("Reinit",)]
        confirm(browser, "form[action='/unbind']")
        assert rows(workdir, "select count(*) from Binding") == [(0,)]

        # The station goes to a group of Ann's and comes back.
        browser.get(url + "/group")
        browser.find_element(By.ID, "group-name").send_keys("Night shift")
        load(browser, browser.find_element(By.CSS_SELECTOR, "form[action='/group'] button[type=submit]"))
        [(group_id,)] = rows(workdir, "select id from UserGroup")
        load(browser, browser.find_element(By.CSS_SELECTOR, "form[action='/assignStation'] button"))
        assert browser.current_url == url + "/group?id=" + group_id
        assert "Aisle <4>" in browser.find_element(By.CSS_SELECTOR, "ul.group-stations").text
        assert rows(workdir, "select owner from Station") == [(group_id,)]
        shoot(browser, "group-with-station")
        load(browser, browser.find_element(By.CSS_SELECTOR, "form[action='/unassignStation'] button"))
        assert rows(workdir, "select owner from Station") == [(user,)]
        assert [open_secret(workdir, s) for (s,) in rows(workdir, "select clientSecret from Station")] == plain[:1]

        # Deleting asks first.
        browser.get(url + "/listStations")
        confirm(browser, "form[action='/deleteStation']")
        assert rows(workdir, "select count(*) from Station") == [(0,)]
        assert "You have no base station of your own yet" in browser.page_source
    finally:
        station.stop()


def test_the_shelf_pages_read_in_german(start_server, workdir, dravo_bin, browser):
    from selenium.webdriver.common.by import By

    site_with_static(workdir)
    server = start_server()
    url = server.wait_listening()[0]
    add_user(dravo_bin, workdir, "ann@example.com", "ann-Pass-1")
    sign_in_browser(browser, url, "ann@example.com", "ann-Pass-1", page="/listStations")
    browser.add_cookie({"name": "LANGUAGE", "value": "de"})
    for path, heading in (("/listStations", "Basisstationen"), ("/listProblems", "Problem-Etiketten"),
                          ("/listVirtuals", "Virtuelle Etiketten")):
        browser.get(url + path)
        assert browser.find_element(By.TAG_NAME, "h1").text == heading
    browser.get(url + "/listProblems")
    assert "Kein Etikett braucht Aufmerksamkeit." in browser.page_source
    shoot(browser, "problem-tags-de")
