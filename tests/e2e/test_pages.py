"""The pages as a browser gets them from the running server: layout, languages, errors."""
import pathlib

import requests

from conftest import copy_site

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def test_start_page_style_and_languages(start_server, workdir):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]

    page = requests.get(url + "/", timeout=10)
    assert page.status_code == 200
    assert page.headers["Content-Type"] == "text/html; charset=utf-8"
    assert '<html lang="en">' in page.text and ">Sign in</a>" in page.text
    css = requests.get(url + "/static/css/dravo.css", timeout=10)
    assert css.status_code == 200 and ":focus-visible" in css.text

    german = requests.get(url + "/", headers={"Accept-Language": "de-DE,de;q=0.9"}, timeout=10)
    assert '<html lang="de">' in german.text and ">Anmelden</a>" in german.text
    assert "Etikettenproduktion" in requests.get(url + "/de/", timeout=10).text

    browser = requests.Session()
    chosen = browser.post(url + "/selectLanguage", data={"language": "de", "continue": "/"},
                          timeout=10)
    assert chosen.status_code == 200 and chosen.url == url + "/"
    assert browser.cookies.get("LANGUAGE") == "de"
    assert ">Anmelden</a>" in chosen.text
    away = browser.get(url + "/selectLanguage", params={"language": "en", "continue": "//x.example/"},
                       allow_redirects=False, timeout=10)
    assert away.headers["Location"] == "/"


def test_unknown_paths_get_the_layouts_error_page(start_server, workdir):
    copy_site(workdir, scripts=False)
    server = start_server()
    url = server.wait_listening()[0]
    missing = requests.get(url + "/no/such/<page>", headers={"Cookie": "LANGUAGE=de"}, timeout=10)
    assert missing.status_code == 404
    assert "Seite nicht gefunden" in missing.text
    assert "/no/such/&lt;page&gt;" in missing.text and "<page>" not in missing.text
    assert requests.get(url + "/nothing.html", timeout=10).status_code == 404
    robots = requests.get(url + "/robots.txt", timeout=10)
    assert robots.text == "User-agent: *\nDisallow: /\n"
