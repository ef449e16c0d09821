"""The designer's layout in Chromium at the widths people use it at: the property panel keeps a
good part of the window, its tabs are all in sight and stay so while its page scrolls, and no
caption of any command's panel is cut or crowded by a control."""
import subprocess

import pytest
from conftest import chromium, sign_in_browser
from test_designer_walk import Designer
from test_label_designer import serve

# Every box here is the page's own measure, in CSS pixels of the viewport.
BOXES = """
const box = (e) => { const r = e.getBoundingClientRect(); return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}; };
const seen = (e) => { const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return !!hit && (hit === e || e.contains(hit)); };
const tabs = [...document.querySelectorAll('#properties [role=tab]')];
return {
  window: {width: innerWidth, height: innerHeight, scrollWidth: document.documentElement.scrollWidth,
           scrollHeight: document.documentElement.scrollHeight},
  section: box(document.querySelector('.designer-properties')),
  panel: box(document.getElementById('properties')),
  sheet: box(document.querySelector('.label-sheet')),
  tabs: tabs.map((t) => ({name: t.textContent, seen: seen(t), selected: t.getAttribute('aria-selected') === 'true', ...box(t)})),
};
"""

# Captions cut off, reaching out of the panel, or touching a control beside them; fields with
# empty room below them; controls that reach out of the panel or lie over one another.
CROWDING = """
const out = [];
const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const panel = document.getElementById('properties').getBoundingClientRect();
const captions = [...document.querySelectorAll('#properties label, #properties legend')].filter(shown);
const controls = [...document.querySelectorAll('#properties input:not([type=file]), #properties select, #properties textarea, #properties button')].filter(shown);
const across = (a, b) => Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 2;
for (const c of captions) {
  const r = c.getBoundingClientRect(), text = c.textContent.trim();
  if (c.scrollWidth > c.clientWidth + 1) out.push(`caption cut: ${text}`);
  if (r.right > panel.right + 1) out.push(`caption outside the panel: ${text}`);
  for (const k of controls) {
    if (c.contains(k) || k.contains(c)) continue;
    const q = k.getBoundingClientRect();
    if (!across(r, q)) continue;
    const gap = q.left >= r.left ? q.left - r.right : r.left - q.right;
    if (gap < 6) out.push(`caption ${text} touches ${k.tagName.toLowerCase()} ${k.id} (${gap.toFixed(1)} px)`);
  }
}
// A field in a column holds its caption, control and hint and nothing more: no gap below them.
for (const f of [...document.querySelectorAll('#properties .panel-field')].filter(shown)) {
  if (getComputedStyle(f.parentElement).flexDirection !== 'column') continue;
  const inner = [...f.children].filter((c) => shown(c) && getComputedStyle(c).position !== 'absolute');
  const end = Math.max(...inner.map((c) => c.getBoundingClientRect().bottom));
  if (f.getBoundingClientRect().bottom - end > 2) out.push(`empty room below ${f.querySelector('label')?.textContent.trim()}`);
}
controls.forEach((k, i) => {
  const q = k.getBoundingClientRect();
  if (q.right > panel.right + 1 || q.left < panel.left - 1) out.push(`control outside the panel: ${k.id}`);
  for (const other of controls.slice(i + 1)) {
    const o = other.getBoundingClientRect();
    if (across(q, o) && Math.min(q.right, o.right) - Math.max(q.left, o.left) > 1)
      out.push(`controls overlap: ${k.id} ${other.id}`);
  }
});
return out;
"""


def viewport(driver, width, height):
    """Sizes the window so that the page itself gets width x height."""
    # The window's frame is the browser's own; a resize settles in a moment.
    for _ in range(5):
        inner = driver.execute_script("return [innerWidth, innerHeight]")
        if inner == [width, height]:
            return
        outer = driver.get_window_size()
        driver.set_window_size(outer["width"] + width - inner[0], outer["height"] + height - inner[1])
    assert driver.execute_script("return [innerWidth, innerHeight]") == [width, height]


@pytest.fixture
def language():
    return "en"


@pytest.fixture
def designer(start_server, site, dravo_bin, tmp_path, language):  # noqa: F811
    """A signed-in person's new design with one command of every kind the palette offers; the
    site's full navigation makes the header as tall as it gets."""
    url = serve(start_server)
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "ann@example.com", "--name", "Ann",
                    "--pwd", "ann-Pass-1", "--role", "User"], cwd=site, check=True, capture_output=True, timeout=30)
    driver = chromium(tmp_path / "profile", size="1440,900", wait=2)
    try:
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": language}})
        sign_in_browser(driver, url, "ann@example.com", "ann-Pass-1", page="/designlist")
        assert driver.current_url.startswith(url + "/designlist")
        driver.get(url + "/design")
        d = Designer(driver)
        assert driver.execute_script("return document.documentElement.lang") == language
        d.wait(lambda: driver.execute_script("return document.querySelectorAll('#palette button').length") > 5, "palette")
        for kind in driver.execute_script("return [...document.querySelectorAll('#palette [data-kind]')].map((b) => b.dataset.kind)"):
            d.add(kind)
        yield d
        assert [e for e in driver.get_log("browser") if e["level"] == "SEVERE"] == []
    finally:
        driver.quit()


def select(d, row):
    """Selects a row of the content list and waits for its panel."""
    d.driver.execute_script("document.querySelectorAll('#commands .command-name')[arguments[0]].click()", row)
    d.wait(lambda: d.driver.execute_script(
        "return document.querySelectorAll('#commands .command-name')[arguments[0]].getAttribute('aria-current') === 'true'"
        " && !!document.querySelector('#properties [role=tab]')", row), "the panel of the selected row")


@pytest.mark.parametrize("width,height", [(1024, 768), (1440, 900), (1024, 625)])
def test_the_panel_keeps_its_room_and_its_tabs_in_sight(designer, width, height):
    from selenium.webdriver.common.keys import Keys
    d = designer
    viewport(d.driver, width, height)
    # A short window (a laptop's browser) scrolls the site's header away above the designer.
    short = height < 720
    header = d.find(".site-header").rect["height"]
    d.driver.execute_script("scrollTo(0, document.documentElement.scrollHeight)")
    # The command added last is selected, and its row has come into the list's own box.
    assert d.driver.execute_script(
        "const r = document.querySelector('#commands .command-row.selected').getBoundingClientRect();"
        "const list = document.getElementById('commands').getBoundingClientRect();"
        "return list.bottom - list.top > 0 && r.top >= list.top - 1 && r.bottom <= list.bottom + 1")
    # Another selection leaves the tabs where they were, whatever the length of its name.
    select(d, 4)
    item_tabs = d.driver.execute_script(BOXES)["tabs"]
    select(d, 0)
    at = d.driver.execute_script(BOXES)
    assert at["tabs"][0]["top"] == pytest.approx(item_tabs[0]["top"], abs=1), (item_tabs[0], at["tabs"][0])

    # The panel has a good part of the window, all of it in view beside the whole label, and
    # the page itself has nothing to scroll, or only the header.
    section, sheet = at["section"], at["sheet"]
    assert section["bottom"] - section["top"] >= 0.4 * height, at
    assert section["bottom"] <= height and sheet["bottom"] <= height and sheet["top"] >= 0, at
    assert at["window"]["scrollWidth"] <= width, at["window"]
    assert at["window"]["scrollHeight"] <= height + (header if short else 0), (header, at["window"])
    # The label's ten tabs are each in sight, inside the panel, on as many rows as they need.
    assert len(at["tabs"]) == 10
    for tab in at["tabs"]:
        assert tab["seen"] and at["panel"]["left"] <= tab["left"] and tab["right"] <= at["panel"]["right"], tab

    # Scrolled to its end, the panel still shows its tabs where they were.
    d.driver.execute_script("const p = document.getElementById('properties'); p.scrollTop = p.scrollHeight")
    assert d.driver.execute_script("return document.getElementById('properties').scrollTop") > 0
    after = d.driver.execute_script(BOXES)
    for before, tab in zip(at["tabs"], after["tabs"]):
        assert tab["seen"] and tab["top"] == pytest.approx(before["top"], abs=1), tab

    # The keyboard still walks the tabs, and a page chosen down there starts under them.
    d.find("#properties [role=tab][aria-selected=true]").send_keys(Keys.END)
    chosen = d.driver.switch_to.active_element
    assert chosen.get_attribute("aria-selected") == "true" and chosen.text == after["tabs"][-1]["name"]
    page = d.find("#" + chosen.get_attribute("aria-controls"))
    assert page.is_displayed()
    strip_bottom = max(t["bottom"] for t in d.driver.execute_script(BOXES)["tabs"])
    assert page.rect["y"] >= strip_bottom - 1
    chosen.send_keys(Keys.ARROW_RIGHT)
    assert d.driver.switch_to.active_element.text == after["tabs"][0]["name"]


@pytest.mark.parametrize("width,language", [(1024, "en"), (1440, "en"), (1024, "de")])
def test_no_caption_of_any_panel_is_cut_or_crowded(designer, width):
    d = designer
    viewport(d.driver, width, 768)
    found = {}
    for row in range(len(d.driver.find_elements("css selector", "#commands .command-name"))):
        select(d, row)
        title = d.find("#properties-title").text
        for index, name in enumerate(d.driver.execute_script(
                "return [...document.querySelectorAll('#properties [role=tab]')].map((t) => t.textContent)")):
            d.driver.execute_script("document.querySelectorAll('#properties [role=tab]')[arguments[0]].click()", index)
            problems = d.driver.execute_script(CROWDING)
            if problems:
                found[f"{title} / {name}"] = problems
    assert found == {}


@pytest.mark.parametrize("width,language", [(1440, "en"), (1440, "de")])
def test_every_palette_caption_fits_beside_the_label(designer, width):
    """Where the palette is a column beside the label, a long caption (German has long words)
    would push it into a sideways scroll."""
    d = designer
    viewport(d.driver, width, 900)
    cut = d.driver.execute_script(
        "return [...document.querySelectorAll('#palette .palette-item')]"
        ".filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent.trim())")
    assert cut == []
    assert d.driver.execute_script(
        "const p = document.querySelector('.designer-palette'); return p.scrollWidth <= p.clientWidth")
