"""The Rasterizer page "/convert" and the two raster tools, driven from outside."""
import pathlib
import re
import struct
import subprocess
import zlib

import requests

from conftest import chromium, pdf_file, replaced, shoot

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PDFIUM = {"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}}


def pdf_of(*pages):
    """A small valid PDF; each page is (width, height, content stream)."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for width, height, content in pages:
        data = content.encode()
        objects.append(f"<< /Length {len(data)} >>\nstream\n{content}\nendstream")
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {width} {height}] "
                       f"/Contents {len(objects)} 0 R /Resources << >> >>")
        kids.append(f"{len(objects)} 0 R")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(kids)} >>"
    return pdf_file(objects)


# A Letter page with a black square of 100 points at its top-left corner.
LETTER = (612, 792, "0 g 0 692 100 100 re f")


class Png:
    """A PNG read with zlib alone: size, colour type, bit depth and grey levels by pixel."""

    CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}

    def __init__(self, data):
        assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:40]
        at, self.idat, self.palette, self._rows = 8, b"", [], None
        while at < len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            body = data[at + 8:at + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, self.depth, self.colour = struct.unpack(">IIBB", body[:10])
            elif kind == b"PLTE":
                self.palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
            elif kind == b"IDAT":
                self.idat += body
            at += 12 + length

    @property
    def rows(self):
        """The unfiltered rows, decoded on first use."""
        if self._rows is None:
            raw = zlib.decompress(self.idat)
            bpp = max(1, self.CHANNELS[self.colour] * self.depth // 8)
            stride = (self.width * self.CHANNELS[self.colour] * self.depth + 7) // 8
            self._rows, prev = [], bytearray(stride)
            for y in range(self.height):
                start = y * (stride + 1)
                kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
                for i in range(stride):
                    a = line[i - bpp] if i >= bpp else 0
                    b, c = prev[i], prev[i - bpp] if i >= bpp else 0
                    if kind == 4:
                        p = a + b - c
                        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                        pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                    else:
                        pred = (0, a, b, (a + b) // 2)[kind]
                    line[i] = (line[i] + pred) & 0xFF
                self._rows.append(bytes(line))
                prev = line
        return self._rows

    def grey(self, x, y):
        """The pixel's lightness from 0 to 255."""
        row, n = self.rows[y], self.CHANNELS[self.colour]
        if self.depth == 1:
            return 255 if row[x // 8] >> (7 - x % 8) & 1 else 0
        if self.colour == 3:
            return sum(self.palette[row[x]]) // 3
        colours = 3 if self.colour in (2, 6) else 1  # alpha is no lightness
        return sum(row[x * n:x * n + colours]) // colours

    def dark(self, fx, fy):
        return self.grey(int(fx * self.width), int(fy * self.height)) < 100


def post(url, pdf=LETTER, **fields):
    files = {"pdf": ("label.pdf", pdf if isinstance(pdf, bytes) else pdf_of(pdf), "application/pdf")}
    return requests.post(url + "/convert", files=files, data={k: str(v) for k, v in fields.items()},
                         timeout=30)


def test_the_form_has_every_control_labelled(start_server):
    url = start_server(extra=PDFIUM).wait_listening()[0]
    page = requests.get(url + "/convert", timeout=10)
    assert page.status_code == 200 and page.headers["Content-Type"].startswith("text/html")
    assert "<h1>Rasterizer</h1>" in page.text
    assert re.search(r'<form action="/convert" method="POST" enctype="multipart/form-data">', page.text)
    controls = [("pdf", "file", "PDF File", None), ("page", "number", "Page", "1"),
                ("maxWidth", "number", "Maximum Width", "1000"),
                ("maxHeight", "number", "Maximum Height", "1000"), ("angle", "number", "Angle", "0"),
                ("resolution", "number", "Resolution", "300"),
                ("aalevel", "number", "Anti Aliasing", "1"), ("mode", "text", "Mode", "")]
    order = []
    for name, kind, label, value in controls:
        assert f'<label for="{name}">{label}</label>' in page.text
        tag = re.search(rf'<input type="{kind}" id="{name}" name="{name}"[^>]*>', page.text)
        assert tag, name
        if value is not None:
            assert f'value="{value}"' in tag.group(0)
        order.append(tag.start())
    assert order == sorted(order)
    assert 'type="submit" name="Submit"' in page.text


def test_a_person_uploads_a_pdf_in_the_browser(start_server, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    url = start_server(extra=PDFIUM).wait_listening()[0]
    pdf = tmp_path / "label.pdf"
    pdf.write_bytes(pdf_of(LETTER))
    driver = chromium(tmp_path / "profile", size="900,700", wait=2)
    try:
        driver.get(url + "/convert")
        shoot(driver, "rasterizer-form")
        field = driver.find_element(By.ID, "pdf")
        field.send_keys(str(pdf))
        driver.find_element(By.ID, "maxWidth").clear()
        driver.find_element(By.ID, "maxWidth").send_keys("200")
        driver.find_element(By.NAME, "Submit").click()
        WebDriverWait(driver, 60).until(replaced(field), message="the picture replaces the form")
        assert driver.execute_script("return document.contentType") == "image/png"
        size = driver.execute_script("const i = document.images[0]; return [i.naturalWidth, i.naturalHeight]")
        assert size == [200, 259]
        shoot(driver, "rasterizer-result")
    finally:
        driver.quit()


def test_pages_render_at_their_size_turned_and_in_each_mode(start_server):
    url = start_server(extra=PDFIUM).wait_listening()[0]

    whole = post(url)
    assert whole.status_code == 200 and whole.headers["Content-Type"] == "image/png"
    png = Png(whole.content)
    assert (png.width, png.height, png.colour, png.depth) == (612, 792, 6, 8)

    # The form's initial values; pixels are looked at in pictures bounded to 100 pixels.
    form = dict(page=1, maxWidth=1000, maxHeight=1000, aalevel=1, mode="")
    small = dict(form, maxWidth=100, maxHeight=100)
    for angle, size, corner in ((0, (773, 1000), (0.05, 0.05)), (90, (1000, 773), (0.95, 0.05)),
                                (180, (773, 1000), (0.95, 0.95)), (-90, (1000, 773), (0.05, 0.95)),
                                (450, (1000, 773), (0.95, 0.05))):
        png = Png(post(url, angle=angle, **form).content)
        assert (png.width, png.height) == size, angle
        png = Png(post(url, angle=angle, **small).content)
        assert (png.width, png.height) == ((77, 100) if size[0] < size[1] else (100, 77)), angle
        assert png.dark(*corner) and not png.dark(1 - corner[0], 1 - corner[1]), angle

    assert (lambda p: (p.width, p.height))(Png(post(url, maxWidth=0, maxHeight=100).content)) == (77, 100)
    assert (lambda p: (p.width, p.height))(Png(post(url, maxWidth=2000).content)) == (612, 792)
    assert (lambda p: (p.width, p.height))(Png(post(url, maxWidth="500.5", maxHeight=" +100 ").content)) == (77, 100)
    quarter = Png(post(url, x0=0, y0=0, x1=306, y1=396).content)
    assert (quarter.width, quarter.height) == (306, 396) and quarter.dark(0.1, 0.1)
    assert (lambda p: (p.width, p.height))(Png(post(url, x0=0, y0=0, x1=306).content)) == (612, 792)

    for mode, colour, depth in (("1", 0, 1), ("L", 0, 8), ("LA", 4, 8), ("P", 3, 8), ("RGB", 2, 8),
                                ("RGBA", 6, 8)):
        png = Png(post(url, **dict(form, mode=mode)).content)
        assert (png.width, png.height, png.colour, png.depth) == (773, 1000, colour, depth), mode
        png = Png(post(url, **dict(small, mode=mode)).content)
        assert png.dark(0.05, 0.05) and not png.dark(0.5, 0.5), mode


def test_bad_input_answers_400_and_the_next_request_is_served(start_server):
    server = start_server(extra=PDFIUM)
    url = server.wait_listening()[0]
    bad = [
        ("no file", lambda: requests.post(url + "/convert", data={"page": "1"}, timeout=10)),
        ("pdf as text", lambda: requests.post(url + "/convert", files={"pdf": (None, "text")}, timeout=10)),
        ("not a PDF", lambda: post(url, pdf=b"plain text, no PDF")),
        ("page 0", lambda: post(url, page=0)),
        ("page past the end", lambda: post(url, page=2)),
        ("negative bound", lambda: post(url, maxWidth=-10)),
        ("aalevel 0", lambda: post(url, aalevel=0)),
        ("huge bounds", lambda: post(url, maxWidth=2_000_000_000, maxHeight=2_000_000_000)),
        ("huge aalevel", lambda: post(url, aalevel=100_000)),
        ("page beyond any number", lambda: post(url, page="99999999999999999999")),
        ("viewport of no width", lambda: post(url, x0=10, y0=0, x1=10, y1=100)),
        ("infinite viewport", lambda: post(url, x0=0, y0=0, x1="inf", y1=100)),
        ("unknown mode", lambda: post(url, mode="CMYK")),
    ]
    for what, request in bad:
        answer = request()
        assert answer.status_code == 400, what
        assert not answer.headers["Content-Type"].startswith("image/"), what
        assert not answer.content.startswith(b"\x89PNG"), what
    good = post(url, maxHeight=100)
    assert good.status_code == 200 and Png(good.content).width == 77
    assert server.proc.poll() is None


def run(tool, *args, cwd=SOURCE):
    return subprocess.run([str(tool), *map(str, args)], cwd=cwd, capture_output=True, timeout=60)


def test_the_tools_answer_with_their_exit_status(dravo_bin, tmp_path):
    rll, converter = dravo_bin.parent / "dravo-rll", dravo_bin.parent / "dravo-pdfconvert"
    pdf = tmp_path / "label.pdf"
    pdf.write_bytes(pdf_of((288, 432, "0 g 0 332 100 100 re f")))

    for args in ((), ("only-one",), ("a", "b", "c"), ("--angle", "x", pdf, "o"),
                 ("--page", "2.5", pdf, "o"), ("--unknown", pdf, "o")):
        assert run(converter, *args).returncode == 2, args
    assert run(rll).returncode == 2 and run(rll, "a", "b", "c").returncode == 2

    for angle in (("--angle", "-90"), ("--angle=-90",)):
        out = tmp_path / "out.prn"
        done = run(converter, *angle, "--rll", pdf, out)
        assert done.returncode == 0, done.stderr
        head = out.read_bytes()[:6]
        assert head == b"@\x02" + struct.pack(">HH", 1800, 1200)
    png = tmp_path / "out.png"
    assert run(converter, "--resolution", "72", "--angle", "0", pdf, png).returncode == 0
    picture = Png(png.read_bytes())
    assert (picture.width, picture.height, picture.depth) == (288, 432, 1) and picture.dark(0.1, 0.1)

    failed = run(converter, tmp_path / "missing.pdf", tmp_path / "empty.png")
    assert failed.returncode == 1 and b"missing.pdf" in failed.stderr
    assert (tmp_path / "empty.png").read_bytes() == b""
    assert run(converter, "--page", "3", pdf, tmp_path / "x.png").returncode == 1

    grey = tmp_path / "grey.png"
    grey.write_bytes(png.read_bytes())
    coded = tmp_path / "grey.prn"
    assert run(rll, grey, coded).returncode == 0
    assert coded.read_bytes()[:6] == b"@\x02" + struct.pack(">HH", 288, 432)
    text = tmp_path / "text.txt"
    text.write_text("no picture")
    failed = run(rll, text, tmp_path / "never.prn")
    assert failed.returncode == 1 and not (tmp_path / "never.prn").exists()
