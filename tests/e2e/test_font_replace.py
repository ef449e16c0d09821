"""A font uploaded for designs and then replaced by another file under the same id: the labels
drawn afterwards, by the server itself ("/produceLabel") and by its label workers (jobs handed to
"/submit"), show the new file's glyphs without a restart."""
import subprocess
import urllib.parse

from test_packages import Site, sites  # noqa: F401 (the fixture)

SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
JOBS = 6  # more than the workers of the shipped configuration, so that each one draws


def word_width(tmp_path, pdf):
    """The width in points of the one word on the PDF's first page, as pdftotext finds it."""
    path = tmp_path / "label.pdf"
    path.write_bytes(pdf)
    found = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(path), "-"],
                           capture_output=True, text=True, check=True).stdout
    [word] = [line for line in found.splitlines() if line.strip().startswith("<word ")]
    attributes = dict(part.split("=") for part in word.split(">")[0].split()[1:])
    return float(attributes["xMax"].strip('"')) - float(attributes["xMin"].strip('"'))


def replace(site, design_id, name, content):
    """Puts `content` in place of the file of design `design_id`, as the design list does."""
    slot = site.person.get(site.url + "/upload", params={"type": "Font", "designid": design_id}, timeout=10)
    target = slot.json()["url"]
    done = site.person.post(site.url + target, files={"fileContent": (name, content)},
                            data={"fileName": name, "designid": design_id}, allow_redirects=False,
                            timeout=30)
    assert done.status_code == 200 and "uploadError" not in done.headers.get("Location", ""), done.text


def test_a_replaced_font_is_drawn_from_the_next_label_on(tmp_path, sites):
    site = sites("fonts")
    font_id = site.upload("Font", "Serif.ttf", open(SERIF, "rb").read())
    design_id = site.save([
        {"type": "#Label", "form": {"label_page_width": "300", "label_page_height": "100",
                                    "label_data_format": "csv"}},
        {"type": "field", "position": {"top": 10, "left": 5, "width": 90, "height": 50},
         "form": {"font": font_id, "fontSize": "20", "data": {"type": "static", "value": "Wide"}}}])

    def widths():
        label = site.person.get(site.url + "/produceLabel", params={"id": design_id}, timeout=30)
        assert label.status_code == 200 and label.content.startswith(b"%PDF-"), label.text[:300]
        drawn = [word_width(tmp_path, label.content)]
        return drawn + [word_width(tmp_path, site.print(design_id)) for _ in range(JOBS)]

    before = widths()
    assert max(before) - min(before) < 0.01, before
    replace(site, font_id, "Mono.ttf", open(MONO, "rb").read())
    served = site.person.get(site.url + "/font/" + urllib.parse.quote(font_id), timeout=10)
    assert served.content == open(MONO, "rb").read()
    after = widths()
    # Four monospaced advances of 0.602 em at 20 points, in the server and in every worker.
    assert all(abs(width - 4 * 0.602 * 20) < 0.5 for width in after), (before, after)
    assert abs(before[0] - after[0]) > 2
    site.stop()
