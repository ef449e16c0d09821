"""The design list on a tablet and a small laptop in English and German: a row's actions take one
compact row, a date never breaks, and a long name shows whole."""
import json

import pytest
from conftest import chromium, shoot
from test_design_list import user_verb
from test_designer_layout import viewport

NAME = "Versandetikett für Kühlware mit Mindesthaltbarkeitsdatum"

ROWS = """
return [...document.querySelectorAll('#list tbody tr')].map((tr) => {
  const cells = [...tr.children];
  const name = cells[0].querySelector('a');
  const date = cells[3];
  const line = parseFloat(getComputedStyle(date).lineHeight) || 20;
  return {height: tr.getBoundingClientRect().height,
          nameWhole: name.scrollWidth <= name.clientWidth + 1 || name.title === name.textContent,
          dateLines: Math.round(date.querySelector('*')?.getClientRects().length || (date.clientHeight - 8) / line),
          dateOneLine: getComputedStyle(date).whiteSpace === 'nowrap'};
})"""


@pytest.mark.parametrize("language", ["en", "de"])
def test_rows_stay_compact_with_dates_and_names_whole(start_server, site, dravo_bin, tmp_path, language):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    url = start_server().wait_listening()[0]
    user_verb(dravo_bin, site, "--email", "ann@example.com", "--name", "Ann", "--pwd", "ann-Pass-1", "--role", "User")
    driver = chromium(tmp_path / "profile", size="1024,768", wait=2)
    try:
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": language}})
        driver.get(url + "/designlist")
        driver.find_element(By.ID, "signon-email").send_keys("ann@example.com")
        driver.find_element(By.ID, "signon-password").send_keys("ann-Pass-1")
        driver.find_element(By.CSS_SELECTOR, "form[action='/signon2'] button[type=submit]").click()
        WebDriverWait(driver, 60).until(lambda d: d.current_url.startswith(url + "/designlist"))
        for name in (NAME, "Preis"):
            code = [{"type": "#Label", "form": {"name": name, "label_page_format": "mm", "label_page_width": "100",
                                                 "label_page_height": "50"}}]
            driver.execute_script("return fetch('/design', {method: 'POST', body: arguments[0]}).then((r) => r.text())",
                                  json.dumps(code))
        for width, height in [(1024, 768), (820, 1180)]:
            viewport(driver, width, height)
            driver.get(url + "/designlist")
            WebDriverWait(driver, 60).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#list tbody tr")) == 2)
            rows = driver.execute_script(ROWS)
            for row in rows:
                assert row["height"] <= 110, (width, row)
                assert row["nameWhole"] and row["dateOneLine"], (width, row)
            assert driver.execute_script("return document.documentElement.scrollWidth") <= width
            shoot(driver, f"designlist-{width}-{language}")
    finally:
        driver.quit()
