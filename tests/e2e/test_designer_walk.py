"""A person designs a shelf label in Chromium with the real property panel, from an empty
design and by pointer and keyboard alone, and prints it: the PDF has every item where the
designer showed it, and its barcode decodes."""
import json
import pathlib
import re
import subprocess

import pytest
from conftest import chromium, png_image, shoot, sign_in_browser
import requests
from test_label_designer import serve

SOURCE = pathlib.Path(__file__).resolve().parents[2]
MM = 72 / 25.4
# Each column's first value in sorted order is the first record's, so the designer's picture, which
# shows each field's first sample, is that of one label.
RECORDS = [("4000417025005", "Basil", "1.99"), ("4006381333931", "Thyme", "2.49")]


def red_png(size=16):
    return png_image(size, size, lambda x, y: b"\xdd\x11\x22", rgb=True)

class Designer:
    """The designer page, driven as a person would."""

    def __init__(self, driver):
        self.driver = driver

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def wait(self, test, what, timeout=60):
        from selenium.common.exceptions import StaleElementReferenceException
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, timeout, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: test(), message=what)

    def control(self, caption, within="#properties"):
        """The panel control a visible label with this caption names."""
        from selenium.webdriver.common.by import By
        labels = [label for label in self.driver.find_elements(
            By.XPATH, f"//*[@id='{within[1:]}']//label[normalize-space()='{caption}']") if label.is_displayed()]
        assert labels, f"no control captioned {caption}"
        return self.driver.find_element(By.ID, labels[0].get_attribute("for"))

    def tab(self, caption):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.XPATH, f"//*[@id='properties']//*[@role='tab' and normalize-space()='{caption}']").click()

    def type_into(self, caption, text):
        from selenium.webdriver.common.keys import Keys
        field = self.control(caption)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text, Keys.TAB)

    def upload(self, field, path):
        # A file dialog is the operating system's; the file is handed to the panel's own input.
        chooser = self.find(f"#properties [data-field={field}] input[type=file]")
        self.driver.execute_script("arguments[0].hidden = false", chooser)
        chooser.send_keys(str(path))
        self.driver.execute_script("arguments[0].hidden = true", chooser)

    def add(self, kind):
        self.find(f"#palette [data-kind={kind}]").click()
        return int(self.driver.switch_to.active_element.get_attribute("data-index"))

    def bind(self, path):
        """Binds the selected command's data to a column of the data file."""
        self.tab("Data")
        self.control("From the data").click()
        self.wait(lambda: self.driver.execute_script(
            "return [...document.querySelectorAll('#properties datalist option')].some((o) => o.value === arguments[0])",
            path), f"the data file offers {path}")
        self.type_into("Data path", path)

    def box(self, index):
        return self.driver.execute_script(
            "const b = document.querySelector(`.label-box[data-index='${arguments[0]}']`);"
            "return [b.style.left, b.style.top, b.style.width, b.style.height].map(parseFloat)", index)

    def place(self, index, left, top, width, height):
        """Drags the box to (left, top) and its lower right handle to the size, in percent."""
        from selenium.webdriver.common.action_chains import ActionChains
        sheet = self.find(".label-sheet").size
        now = self.box(index)
        box = self.find(f".label-box[data-index='{index}']")
        ActionChains(self.driver).click_and_hold(box).move_by_offset(
            (left - now[0]) * sheet["width"] / 100, (top - now[1]) * sheet["height"] / 100).release().perform()
        now = self.box(index)
        handle = self.find(".label-box.selected .handle-se")
        ActionChains(self.driver).click_and_hold(handle).move_by_offset(
            (width - now[2]) * sheet["width"] / 100, (height - now[3]) * sheet["height"] / 100).release().perform()
        return self.box(index)


def words(pdf, page):
    """Each word of a PDF page with its box in points, top-down: (text, x0, y0, x1, y1)."""
    out = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), "-bbox", str(pdf), "-"],
                         capture_output=True, text=True, check=True).stdout
    return [(m[5], float(m[1]), float(m[2]), float(m[3]), float(m[4])) for m in re.finditer(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)]


def inside(word, box, label_width, label_height):
    """Whether the middle of a word lies within an editor box given in percent of the label.
    (A word's box holds its font's whole height, which may reach past the field's edge.)"""
    left, top = box[0] * label_width / 100, box[1] * label_height / 100
    right, bottom = left + box[2] * label_width / 100, top + box[3] * label_height / 100
    _, x0, y0, x1, y1 = word
    return left <= (x0 + x1) / 2 <= right and top <= (y0 + y1) / 2 <= bottom


def test_a_shelf_label_from_an_empty_design_to_print(start_server, site, dravo_bin, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    url = serve(start_server)
    subprocess.run([str(dravo_bin), "--config", "test.json", "user", "--email", "ann@example.com", "--name", "Ann",
                    "--pwd", "ann-Pass-1", "--role", "User"], cwd=site, check=True, capture_output=True, timeout=30)
    csv = tmp_path / "herbs.csv"
    csv.write_text("sku,title,price\n" + "".join(",".join(r) + "\n" for r in RECORDS))
    logo = tmp_path / "logo.png"
    logo.write_bytes(red_png())

    driver = chromium(tmp_path / "profile", size="1440,1000", wait=2)
    try:
        sign_in_browser(driver, url, "ann@example.com", "ann-Pass-1", page="/designlist")
        assert driver.current_url.startswith(url + "/designlist")
        driver.get(url + "/design")
        d = Designer(driver)
        d.wait(lambda: driver.execute_script("return document.querySelectorAll('#palette button').length") > 5, "palette")
        assert d.find("#label-empty").is_displayed()

        # The label: 100 x 50 mm, with the herbs as its sample data.
        Select(d.control("Format or Unit")).select_by_value("mm")
        d.type_into("Width", "100")
        d.type_into("Height", "50")
        d.wait(lambda: d.find("#label-size").text == "100.0 × 50.0 mm", "the label is 100 x 50 mm")
        d.tab("General")
        d.type_into("Design Name", "Herbs 100 x 50")
        assert d.find("#design-name").text == "Herbs 100 x 50"
        d.tab("Data")
        d.upload("label_data", csv)
        d.wait(lambda: Select(d.control("Data File")).first_selected_option.text.startswith("herbs"), "data file chosen")

        # A text, a price and a barcode bound to the columns, and a logo.
        placed = {}
        title = d.add("field")
        d.bind("title")
        placed["title"] = d.place(title, 5, 6, 58, 26)
        price = d.add("price")
        d.bind("price")
        placed["price"] = d.place(price, 66, 6, 30, 26)
        code = d.add("bar")
        d.bind("sku")
        placed["code"] = d.place(code, 5, 40, 55, 54)
        picture = d.add("bitmap")
        d.tab("Data")
        d.upload("bitmap", logo)
        # Until the upload has ended the panel says that it is uploading: a box placed meanwhile
        # would take the picture's shape once it is there.
        d.wait(lambda: "logo.png” is uploaded" in d.find("#properties [data-field=bitmap]").text, "the logo is uploaded")
        placed["logo"] = d.place(picture, 70, 45, 24, 48)
        # The arrow keys finish the job: the logo 1 mm further right.
        driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        placed["logo"] = d.box(picture)
        assert placed["logo"][0] == pytest.approx(71, abs=0.6)

        d.wait(lambda: "prints" in d.find("#picture-state").text and
               d.find(".label-picture").get_property("naturalWidth") > 0, "the server's picture")
        driver.execute_script("scrollTo(0, 0)")
        shoot(driver, "designer-1440")
        driver.set_window_size(1024, 900)
        driver.execute_script("scrollTo(0, 0)")
        shoot(driver, "designer-1024")
        # At 1024 px the menus stand beside the brand, not in rows of their own above the label.
        brand, first_link = d.find(".brand").rect, d.find(".site-nav summary").rect
        assert first_link["y"] < brand["y"] + brand["height"] and first_link["x"] > brand["x"] + brand["width"]
        # The whole label is in the window without scrolling the page.
        sheet = d.find(".label-sheet").rect
        assert sheet["y"] + sheet["height"] <= driver.execute_script("return innerHeight"), sheet
        driver.set_window_size(1440, 1000)

        # Save with the keyboard, then reload: everything is where it was.
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("s").key_up(Keys.CONTROL).perform()
        d.wait(lambda: d.find("#save-state").text == "All changes saved", "saved")
        design_id = driver.execute_script("return document.getElementById('editor').dataset.id")
        driver.refresh()
        d.wait(lambda: driver.execute_script("return document.querySelectorAll('.label-box').length") == 4, "reloaded")
        for name, index in (("title", title), ("price", price), ("code", code), ("logo", picture)):
            assert d.box(index) == pytest.approx(placed[name], abs=0.01), name

        # Print from the designer, with the design's own data file.
        d.find("#print").click()
        driver.switch_to.window(driver.window_handles[-1])
        d.wait(lambda: driver.execute_script("return location.pathname + location.hash") == "/print2.html#" + design_id,
               "the print page")
        submit = d.find("#print-form button[type=submit]")
        d.wait(lambda: submit.is_enabled(), "the print page is ready")
        submit.click()
        link = d.find("#print-pdf")
        d.wait(lambda: link.is_displayed(), "the job's PDF", timeout=60)
        cookies = {c["name"]: c["value"] for c in driver.get_cookies()}
        pdf = tmp_path / "labels.pdf"
        pdf.write_bytes(requests.get(link.get_attribute("href"), cookies=cookies, timeout=30).content)
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        assert errors == []
    finally:
        driver.quit()

    info = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True, check=True).stdout
    assert re.search(r"Pages:\s+2\n", info), info
    width, height = 100 * MM, 50 * MM
    assert re.search(r"Page size:\s+283\.4\d* x 141\.7\d* pts", info), info
    for page, (sku, name, cost) in enumerate(RECORDS, start=1):
        found = words(pdf, page)
        texts = [w[0] for w in found]
        title_words = [w for w in found if w[0] == name]
        assert title_words and inside(title_words[0], placed["title"], width, height), (name, found)
        # The barcode's digits stand under its bars, inside its box.
        digits = [w for w in found if w[0].isdigit() and w[0] in sku and w[2] > height / 2]
        assert "".join(w[0] for w in digits) == sku, texts
        assert all(inside(w, placed["code"], width, height) for w in digits)
        # What is left is the price, in the format of the language ("1,99"), read from left to
        # right: its raised cents may come first in the page's order.
        price_words = sorted((w for w in found if w not in digits and w not in title_words), key=lambda w: w[1])
        assert re.sub(r"\D", "", "".join(w[0] for w in price_words)) == cost.replace(".", ""), texts
        assert all(inside(w, placed["price"], width, height) for w in price_words), (placed["price"], price_words)

        raster = tmp_path / f"page{page}"
        subprocess.run(["pdftoppm", "-f", str(page), "-l", str(page), "-r", "300", "-png", "-singlefile",
                        str(pdf), str(raster)], check=True)
        decoded = subprocess.run(["zbarimg", "-q", "--raw", str(raster) + ".png"], capture_output=True, text=True)
        assert decoded.stdout.split() == [sku]
        # The logo's middle is red on the page, where its box was.
        ppm = tmp_path / f"logo{page}"
        logo_box = placed["logo"]
        x = (logo_box[0] + logo_box[2] / 2) / 100 * width / 72 * 300
        y = (logo_box[1] + logo_box[3] / 2) / 100 * height / 72 * 300
        subprocess.run(["pdftoppm", "-f", str(page), "-l", str(page), "-r", "300", "-x", str(int(x)), "-y", str(int(y)),
                        "-W", "1", "-H", "1", "-singlefile", str(pdf), str(ppm)], check=True)
        pixel = (ppm.parent / (ppm.name + ".ppm")).read_bytes()[-3:]
        assert pixel[0] > 180 and pixel[1] < 80 and pixel[2] < 80, pixel
