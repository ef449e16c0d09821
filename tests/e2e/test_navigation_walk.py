"""Every link of the site navigation, opened in Chromium by an Admin, a plain User and a visitor,
in English and in German: each page answers, runs without a script error, has a title and a
main heading in the chosen language, and no role is shown a page it may not open."""
import re
import shutil
import subprocess
import time

import pytest
from conftest import SOURCE, chromium, shoot, sign_in_on_form

# Who walks, in which language, and at which window width the pages are kept for a person.
# The Admin walks first: the others are then sent to the pages only he was shown.
WALKS = [
    ("Admin", "de", "1440,1000", True),
    ("Admin", "en", "1100,900", False),
    ("User", "en", "1024,900", True),
    ("User", "de", "1100,900", False),
    (None, "en", "1100,900", False),
    (None, "de", "1024,900", True),
]
ACCOUNTS = {"Admin": ("admin", "Admin"), "User": ("ann@example.com", "User")}
PASSWORD = "walk-Pass-1"
# The site navigation, the sub-menus some pages add, and the links of the account corner.
NAV_LINKS = "nav.site-nav a, nav.sub-nav a, header .brand, header .account a:not([href*='logout'])"


def english_texts():
    """The English texts of the German catalogue that have a German text of their own."""
    po = (SOURCE / "locale" / "de" / "LC_MESSAGES" / "dravo.po").read_text()
    texts, german = set(), set()
    for entry in po.split("\n\n"):
        if "msgid_plural" in entry or "msgctxt" in entry:
            continue
        m = re.search(r'^msgid ((?:".*"\n?)+)msgstr ((?:".*"\n?)+)', entry, re.M)
        if not m:
            continue
        msgid, msgstr = ("".join(re.findall(r'"(.*)"', part)) for part in m.groups())
        if msgid and msgstr and msgid != msgstr and not re.search(r"[%{<]", msgid):
            texts.add(msgid.replace('\\"', '"'))
            german.add(msgstr)
    return texts - german  # "Start" is English and German both


# Each shown text of the page: text nodes, and the labels a reader or screen reader meets.
SHOWN_TEXTS = """
const texts = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const parent = node.parentElement;
  if (parent.closest('script, style, template, textarea, pre, code')) continue;
  if (parent.closest('[lang]') !== document.documentElement && parent.closest('[lang]')) continue;
  texts.push(node.textContent.trim());
}
for (const el of document.querySelectorAll('[placeholder], [aria-label], [title], input[type=submit]'))
  for (const name of ['placeholder', 'aria-label', 'title', 'value'])
    if (el.hasAttribute(name) && (name !== 'value' || el.type === 'submit')) texts.push(el.getAttribute(name).trim());
texts.push(document.title.replace(/ · DRAVO$/, ''));
return texts.filter(t => t);
"""


def add_account(dravo_bin, workdir, role):
    email, role_name = ACCOUNTS[role]
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", email, "--pwd", PASSWORD,
                    "--role", role_name], cwd=workdir, check=True, capture_output=True, timeout=30)


def nav_links(driver):
    from selenium.webdriver.common.by import By
    return [a.get_attribute("href") for a in driver.find_elements(By.CSS_SELECTOR, NAV_LINKS)]


def page_state(driver):
    """What the open page shows: its answer's status, title, first main heading and language."""
    from selenium.webdriver.common.by import By
    status = driver.execute_script("const n = performance.getEntriesByType('navigation')[0];"
                                   "return n ? n.responseStatus : 0;")
    headings = driver.find_elements(By.CSS_SELECTOR, "main h1")
    return {"status": status, "title": driver.title.replace(" · DRAVO", "").strip(),
            "heading": headings[0].text.strip() if headings else "",
            "lang": driver.find_element(By.TAG_NAME, "html").get_attribute("lang"),
            "signon": bool(driver.find_elements(By.ID, "signon-email"))}


@pytest.fixture
def site_with_images(site):
    """The site with the shipped pictures, which the navigation shows."""
    shutil.copytree(SOURCE / "static" / "images", site / "static" / "images", dirs_exist_ok=True)
    return site

def test_every_navigation_link_for_every_role_and_language(start_server, site_with_images, dravo_bin, tmp_path):
    from selenium.webdriver.common.by import By
    server = start_server()
    url = server.wait_listening()[0]
    for role in ACCOUNTS:
        add_account(dravo_bin, site_with_images, role)
    untranslated = english_texts()
    admins, headings = {}, {}  # language -> the links an Admin reaches; link -> its heading
    faults = []

    for number, (role, language, size, keep) in enumerate(WALKS):
        who = f"{role or 'visitor'}/{language}"
        driver = chromium(tmp_path / f"profile{number}", size=size)
        try:
            driver.get(url + "/robots.txt")
            driver.add_cookie({"name": "LANGUAGE", "value": language, "path": "/"})
            if role:
                # From the header's account link of the start page.
                driver.get(url + "/")
                driver.find_element(By.CSS_SELECTOR, "header .account a").click()
                sign_in_on_form(driver, ACCOUNTS[role][0], PASSWORD)
            driver.implicitly_wait(0)  # each page is whole once loaded; a missing heading is a fault
            driver.get(url + "/")
            driver.get_log("browser")
            queue, seen = nav_links(driver), set()
            while queue:
                link = queue.pop(0)
                # The sign-in link names the page to return to: one sign-in page for all.
                link = link.split("?")[0] if "/login?" in link else link
                if link in seen:
                    continue
                seen.add(link)
                driver.get(link)
                state = page_state(driver)
                path = link[len(url):]
                if role == "Admin":
                    headings[link] = state["heading"]
                if keep:
                    shoot(driver, f"walk-{role}-{language}{re.sub(r'[^A-Za-z0-9]+', '-', path)}")
                if state["status"] != 200:
                    faults.append(f"{who} {path}: answered {state['status']}")
                if not state["title"] or not state["heading"]:
                    faults.append(f"{who} {path}: title {state['title']!r}, heading {state['heading']!r}")
                if state["lang"] != language:
                    faults.append(f"{who} {path}: page language {state['lang']}")
                # The help pages are written German text; they name job states as the lists show them.
                if language == "de" and "/help/" not in path:
                    english = sorted(set(driver.execute_script(SHOWN_TEXTS)) & untranslated)
                    if english:
                        faults.append(f"{who} {path}: English texts {english}")
                errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
                if errors:
                    faults.append(f"{who} {path}: console {errors}")
                queue += [a for a in nav_links(driver) if a.startswith(url) and a not in seen]

            if role == "Admin":
                admins[language] = seen
            elif role == "User":
                # A User who types an Admin's address is told plainly, on that address, that it
                # is not his: one refusal page for every such page, not the start or sign-in page.
                for typed, link in enumerate(sorted(admins[language] - seen)):
                    driver.get(link)
                    state = page_state(driver)
                    driver.get_log("browser")
                    if typed < 2:
                        shoot(driver, f"refused-{language}{re.sub(r'[^A-Za-z0-9]+', '-', link[len(url):])}")
                    if state["status"] != 403 or driver.current_url != link or state["signon"] \
                            or state["heading"] == headings[link] or not state["heading"] \
                            or state["lang"] != language:
                        faults.append(f"{who} typed {link[len(url):]}: {state}")
            else:
                # A visitor sees only what needs no sign-in: every other page asks him to sign in.
                for link in sorted(admins[language] - seen):
                    driver.get(link)
                    state = page_state(driver)
                    driver.get_log("browser")
                    if state["status"] != 200 or state["heading"] == headings[link] or not state["signon"]:
                        faults.append(f"{who} typed {link[len(url):]}: {state}")
            if role:
                sign_out = driver.find_element(By.CSS_SELECTOR, "header .account a[href*='logout']")
                sign_out.click()
        finally:
            driver.quit()

    time.sleep(0.5)  # the page script posts its errors to the server
    # The backup's copy fails in this bare working folder; its page says the log tells.
    faults += [line for line in server.lines if line.startswith(("ERROR", "CRITICAL"))
               and not line.startswith("ERROR backup2")]
    assert faults == [], "\n".join(faults)
