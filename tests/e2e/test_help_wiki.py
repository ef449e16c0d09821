"""The help wiki in Chromium: a page with a table and a picture, read with its sidebar, moved to
an empty server as an archive; stored script and template tags stay text."""
import io
import pathlib
import time
import zipfile

import requests
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import chromium, copy_site, png_image, replaced, shoot, wait_for

PAGE = """Title: Printer care
Author: Line team

# Cleaning the print head

||**Step**||**What to do**||
||1||Switch the printer *off*||
||2||Wipe the head with `alcohol`||

![The print head](/wiki/care/head.png)

<script>window.pwned = 1</script>
<img src=x onerror="window.pwned = 2">

Total: {{ 6*7 }} {% if true %}shown{% endif %} [bad](javascript:window.pwned=3)
"""

SIDEBAR = "**Care**\n\n- [Printer care](/wiki/care/printer)\n"


def png(width, height):
    """A red picture of that size."""
    return png_image(width, height, lambda x, y: b"\xff\0\0", rgb=True)

def submit(driver, form):
    button = form.find_element(By.CSS_SELECTOR, "button[type=submit]")
    button.click()
    WebDriverWait(driver, 60).until(replaced(button))


def read_page(driver, url):
    """Opens the page and checks what a reader sees."""
    driver.get(url + "/wiki/care/printer")
    article = driver.find_element(By.CSS_SELECTOR, "article.wiki-text")
    assert driver.title.startswith("Printer care")
    assert article.find_element(By.TAG_NAME, "h1").text == "Cleaning the print head"
    cells = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
             for tr in article.find_elements(By.CSS_SELECTOR, "table tr")]
    assert cells == [["Step", "What to do"], ["1", "Switch the printer off"],
                     ["2", "Wipe the head with alcohol"]]
    picture = article.find_element(By.CSS_SELECTOR, "img[alt='The print head']")
    WebDriverWait(driver, 60).until(lambda d: d.execute_script(
        "return arguments[0].complete && arguments[0].naturalWidth", picture))
    assert driver.execute_script("return arguments[0].naturalWidth", picture) == 30
    sidebar = driver.find_element(By.CSS_SELECTOR, "aside.wiki-sidebar")
    assert "Care" in sidebar.text and sidebar.find_element(By.LINK_TEXT, "Printer care")
    # Stored script and template tags are text for every reader.
    assert driver.execute_script("return window.pwned === undefined")
    assert "<script>window.pwned = 1</script>" in article.text
    assert "Total: {{ 6*7 }} {% if true %}shown{% endif %}" in article.text
    assert article.find_element(By.LINK_TEXT, "bad").get_attribute("href") in ("", url + "/wiki/care/printer")
    assert driver.find_element(By.NAME, "author").get_attribute("content") == "Line team"


def test_write_read_export_and_import_a_help_page(start_server, workdir, tmp_path):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    picture = tmp_path / "head.png"
    picture.write_bytes(png(30, 20))
    downloads = tmp_path / "downloads"
    downloads.mkdir()

    driver = chromium(tmp_path / "profile")
    try:
        driver.execute_cdp_cmd("Page.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": str(downloads)})
        # A page that does not exist opens its editor.
        driver.get(url + "/wiki/care/printer")
        assert "/wikiedit?id=care/printer" in driver.current_url
        editor = driver.find_element(By.ID, "wiki-content")
        shoot(driver, "help_wiki_editor")
        editor.send_keys(PAGE)
        submit(driver, driver.find_element(By.CSS_SELECTOR, "form[action='/wikiedit']"))
        assert driver.current_url == url + "/wiki/care/printer"

        driver.find_element(By.LINK_TEXT, "Upload picture").click()
        form = driver.find_element(By.CSS_SELECTOR, "form[action='/wikigraph']")
        form.find_element(By.NAME, "id").send_keys("care/head.png")
        form.find_element(By.NAME, "content").send_keys(str(picture))
        submit(driver, form)
        assert "id=care%2Fhead.png" in driver.current_url
        shown = driver.find_element(By.CSS_SELECTOR, ".wiki-picture img")
        assert driver.execute_script("return arguments[0].naturalHeight", shown) == 20
        driver.find_element(By.LINK_TEXT, "Back to the page").click()

        driver.find_element(By.LINK_TEXT, "Edit sidebar").click()
        driver.find_element(By.ID, "wiki-content").send_keys(SIDEBAR)
        submit(driver, driver.find_element(By.CSS_SELECTOR, "form[action='/wikiedit']"))
        read_page(driver, url)
        shoot(driver, "help_wiki_page")

        driver.find_element(By.ID, "wiki-prefix").send_keys("care/")
        driver.find_element(By.CSS_SELECTOR, "form[action='/wikiExport'] button").click()
        # The browser names the file at once and fills it under another name: the download
        # is there once no part of it is still coming and the file is a whole archive.
        def downloaded():
            if list(downloads.glob("*.crdownload")):
                return None
            return next((f for f in downloads.glob("wiki-*.zip") if zipfile.is_zipfile(f)), None)

        archive = wait_for(downloaded, what="the exported archive")
        with zipfile.ZipFile(archive) as z:
            assert z.testzip() is None
            assert sorted(z.namelist()) == ["care/head.png", "care/printer", "care/sidebar.md"]
            assert z.read("care/head.png") == picture.read_bytes()
            stamped = time.mktime(z.getinfo("care/printer").date_time + (0, 0, -1))
            assert abs(stamped - time.time()) < 120  # the local time of the export
            assert z.read("care/printer").decode() == PAGE.replace("\n", "\r\n")
        server.stop()

        empty = start_server(extra={"database": {"connectParms": {"database": "data/db/two.db"},
                                                 "primaryFile": "data/db/two.db"}})
        url = empty.wait_listening()[0]
        driver.get(url + "/de/help/start.md")
        assert driver.title == "Hilfe · DRAVO"
        shoot(driver, "help_start_de")
        driver.get(url + "/wiki/care/printer")
        assert "/wikiedit" in driver.current_url
        # Import needs a page to offer the form: any page of the new server will do.
        driver.get(url + "/wikiedit?id=start")
        driver.find_element(By.ID, "wiki-content").send_keys("# Start\n")
        submit(driver, driver.find_element(By.CSS_SELECTOR, "form[action='/wikiedit']"))
        form = driver.find_element(By.CSS_SELECTOR, "form[action='/wikiImport']")
        form.find_element(By.NAME, "content").send_keys(str(archive))
        submit(driver, form)
        assert driver.current_url == url + "/wiki/start"
        read_page(driver, url)
    finally:
        driver.quit()


def test_bad_archives_are_refused_and_keep_the_pages_before(start_server, workdir):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("a", "first")
        z.writestr("b", "second")
        z.writestr("c", b"\xff\xfe not text")
        z.writestr("d", "never read")
    # The answer says that the pages before the member at fault are stored, in the language of
    # the page, and as JSON for a caller that takes it.
    for headers, said in [
        ({}, "The archive was imported only in part: its first 2 members are stored as pages, the "
             "rest not: member 3 is not UTF-8 text"),
        ({"Accept-Language": "de"}, "Das Archiv wurde nur zum Teil importiert: seine ersten 2 Einträge "
                                    "sind als Seiten gespeichert, die übrigen nicht: member 3 is not UTF-8 text"),
    ]:
        refused = requests.post(url + "/wikiImport", files={"content": ("w.zip", buffer.getvalue())},
                                headers=headers, allow_redirects=False, timeout=10)
        assert (refused.status_code, refused.text) == (400, said)
        refused = requests.post(url + "/wikiImport", files={"content": ("w.zip", buffer.getvalue())},
                                headers={**headers, "Accept": "application/json"}, allow_redirects=False,
                                timeout=10)
        assert (refused.status_code, refused.json()) == (400, {"error": said})
    assert requests.get(url + "/wiki/b", allow_redirects=False, timeout=10).status_code == 200
    assert requests.get(url + "/wiki/d", allow_redirects=False, timeout=10).status_code == 302
    junk = requests.post(url + "/wikiImport", files={"content": ("w.zip", b"no archive")},
                         allow_redirects=False, timeout=10)
    assert (junk.status_code, junk.text) == (400, "The archive cannot be imported: not a zip archive")
    junk = requests.post(url + "/wikiImport", files={"content": ("w.zip", b"no archive")},
                         headers={"Accept-Language": "de"}, allow_redirects=False, timeout=10)
    assert (junk.status_code, junk.text) == (400, "Das Archiv kann nicht importiert werden: not a zip archive")
    empty = requests.get(url + "/wikiExport", params={"prefix": "zzz"}, timeout=10)
    assert empty.content == b"PK\x05\x06" + bytes(18)
    assert zipfile.ZipFile(io.BytesIO(empty.content)).namelist() == []
    assert server.proc.poll() is None


def test_a_wiki_form_leads_on_only_within_the_site(start_server, workdir):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    # (cont, where the edit leads, where the delete leads)
    cases = [
        ("/wiki/other?x=1", "/wiki/other?x=1", "/wiki/other?x=1"),
        (url + "/wiki/other", url + "/wiki/other", url + "/wiki/other"),
        ("https://elsewhere.example/", "/wiki/p", "/wiki/start"),
        ("//elsewhere.example/wiki", "/wiki/p", "/wiki/start"),
        ("/\\elsewhere.example", "/wiki/p", "/wiki/start"),
        ("javascript:alert(1)", "/wiki/p", "/wiki/start"),
        ("", "/wiki/p", "/wiki/start"),
    ]
    for cont, edited, deleted in cases:
        edit = requests.post(url + "/wikiedit", data={"id": "p", "content": "# P", "cont": cont},
                             allow_redirects=False, timeout=10)
        assert (edit.status_code, edit.headers["Location"]) == (302, edited), cont
        # The forms' own ways back lead on within the site too, or to the help's start.
        back = cont if edited == cont != "" else None
        form = requests.get(url + "/wikiedit", params={"id": "p", "cont": cont}, timeout=10).text
        assert f'href="{back or "/en/help/start.md"}">Cancel</a>' in form, cont
        form = requests.get(url + "/wikigraph", params={"id": "p.png", "cont": cont}, timeout=10).text
        assert ("Back to the page</a>" in form) == bool(back) and (not back or f'href="{back}"' in form), cont
        gone = requests.post(url + "/wikidelete", data={"id": "p", "cont": cont},
                             allow_redirects=False, timeout=10)
        assert (gone.status_code, gone.headers["Location"]) == (302, deleted), cont


def test_the_shipped_help_in_both_languages(start_server, workdir):
    copy_site(workdir, scripts=False)
    url = start_server().wait_listening()[0]
    german = requests.get(url + "/de/help/start.md", timeout=10)
    assert german.status_code == 200
    assert "<title>Hilfe · DRAVO</title>" in german.text
    assert "<td><strong>Feld</strong></td>" in german.text
    assert 'href="/de/help/start.md">Start</a>' in german.text
    assert "hreflang='en' href='/en/help/start.md'" in german.text
    fallback = requests.get(url + "/fr/help/start.md", timeout=10)
    assert fallback.status_code == 200 and "<h1>Help</h1>" in fallback.text
    assert requests.get(url + "/help/none.md", timeout=10).status_code == 403
    english = requests.get(url + "/", timeout=10).text
    assert '<a href="/en/help/start.md">Help</a>' in english
