"""Multi-line text in columns, produced through "/produceLabel" and read back with pdftotext and
pdftoppm: every column starts level with the first at every size and printer resolution, and
list items keep every letter inside their column when words are hyphenated."""
import re
import subprocess

import pytest
import requests
from conftest import store_designs

RESOLUTIONS = (72, 203, 300, 600, 1200)
# Sizes kept as they are (the smallest size is the same) and one that fitting chooses.
SIZES = (("10", "10"), ("10.05", "10.05"), ("7.33", "7.33"), ("30", "0"))
WORDS = "\n".join(f"w{i}" for i in range(1, 30))


def label(width, height, dpi=600):
    return {"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": str(width),
                                       "label_page_height": str(height),
                                       "label_resolution": str(dpi)}}


def multi(text, position=None, **form):
    return {"type": "multi",
            "position": position or {"top": 0, "left": 0, "width": 100, "height": 100},
            "form": {"font": "Helvetica", "justify": "LEFT", "align": "NW",
                     "data": {"type": "static", "value": text}, **form}}


def words(pdf, tmp_path, name):
    """The words of the first page with their boxes in points, y measured downward."""
    path = tmp_path / (name + ".pdf")
    path.write_bytes(pdf)
    html = subprocess.run(["pdftotext", "-bbox", "-enc", "UTF-8", str(path), "-"],
                          capture_output=True, text=True, check=True).stdout
    pattern = r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>'
    return [(text, float(x0), float(y0), float(x1), float(y1))
            for x0, y0, x1, y1, text in re.findall(pattern, html)]


def produce(url, key):
    answer = requests.get(url + "/produceLabel", params={"id": key}, timeout=60)
    assert answer.status_code == 200 and answer.content.startswith(b"%PDF"), answer.text[:300]
    return answer.content


def test_every_column_starts_level_with_the_first(start_server, workdir, tmp_path):
    server = start_server()
    url = server.wait_listening()[0]
    cases = {f"c{columns}-{dpi}-{size}": (columns, dpi, size, smallest)
             for columns in (2, 3) for dpi in RESOLUTIONS for size, smallest in SIZES}
    store_designs(workdir, {
        key: [label(300, 100, dpi),
              multi(WORDS, numColumns=str(columns), fontSize=size, minFontSize=smallest)]
        for key, (columns, dpi, size, smallest) in cases.items()})
    for key, (columns, dpi, size, smallest) in cases.items():
        found = words(produce(url, key), tmp_path, key)
        assert found and found[0][0] == "w1", (key, found[:3])
        # A column starts where a word stands right of the one before it.
        starts = [now for before, now in zip(found, found[1:]) if now[1] > before[1] + 5]
        assert len(starts) == columns - 1, (key, starts)
        for start in starts:
            assert start[2] == pytest.approx(found[0][2], abs=0.005), (key, start, found[0])


# Long German compounds that hyphenate, as items of a list in a narrow column.
ITEMS = ["Straßenverkehrsgenehmigungsverordnung Datenübertragungsverordnung",
         "Lebensmittelinformationsverordnung Verpackungsgesetz",
         "Kraftfahrzeughaftpflichtversicherung Übertragungsverordnung"]


def joined(found):
    """The words read back as the text they came from: hyphenated heads joined to their tails,
    list markers left out."""
    text = ""
    for word, *_ in found:
        if word in ("•", "1.", "2.", "3."):
            continue
        text += word[:-1] if word.endswith("-") else word + " "
    return text.split()


def test_list_items_keep_their_letters_inside_their_column(start_server, workdir, tmp_path):
    server = start_server()
    url = server.wait_listening()[0]
    cases = {f"{marker}-{columns}-{justify}": (marker, columns, justify)
             for marker in ("1", "•") for columns in (1, 2)
             for justify in ("LEFT", "BLOCK", "RIGHT", "CENTER")}
    store_designs(workdir, {
        key: [label(160, 400),
              multi("\n".join(ITEMS), numColumns=str(columns), fontSize="8", minFontSize="8",
                    dictLanguage="de_DE", listStart=marker, justify=justify)]
        for key, (marker, columns, justify) in cases.items()})
    for key, (marker, columns, justify) in cases.items():
        found = words(produce(url, key), tmp_path, key)
        assert joined(found) == " ".join(ITEMS).split(), key
        # Columns of the field's width, each gap a tenth of a column's share.
        share = 160 / columns
        gap = share / 10 if columns > 1 else 0
        column = share - gap * (columns - 1) / columns
        for word, x0, _, x1, _ in found:
            index = int(x0 // (column + gap))
            assert x1 <= index * (column + gap) + column + 0.01, (key, word, x1)


def test_justified_hyphenated_words_leave_the_gap_between_columns_blank(start_server, workdir,
                                                                        tmp_path):
    server = start_server()
    url = server.wait_listening()[0]
    # A size that fitting chooses, not a whole number of printer dots. An underlined list in the
    # middle of its column: a continuation line is underlined from its indent on.
    text = " ".join(ITEMS * 3)
    items = ITEMS[:2] + [ITEMS[2] + " Donaudampfschifffahrtsgesellschaftskapitän"]
    cases = {"BLOCK": (text, {}), "RIGHT": (text, {}),
             "CENTER": ("\n".join(items * 2), {"listStart": "•", "underline": "YES"})}
    store_designs(workdir, {
        justify: [label(200, 60, 300),
                  multi(text, numColumns="2", fontSize="30", minFontSize="0", dictLanguage="de_DE",
                        justify=justify, **form)]
        for justify, (text, form) in cases.items()})
    column = 100 - 10 / 2
    for justify in cases:
        path = tmp_path / (justify + ".pdf")
        path.write_bytes(produce(url, justify))
        found = words(path.read_bytes(), tmp_path, justify)
        assert any(x0 > column for _, x0, *_ in found), "the text reaches the second column"
        assert any(word.endswith("-") for word, *_ in found), "words are hyphenated"
        subprocess.run(["pdftoppm", "-gray", "-r", "288", "-singlefile", str(path),
                        str(tmp_path / justify)], check=True)
        magic, width, height, _, pixels = (tmp_path / (justify + ".pgm")).read_bytes().split(
            maxsplit=4)
        assert magic == b"P5"
        width, height = int(width), int(height)
        scale = 288 / 72
        # Between the first column's right edge and the second's left one, whole pixels only.
        first, last = int(column * scale) + 1, int((column + 10) * scale) - 1
        dark = [(x, y) for y in range(height) for x in range(first, last)
                if pixels[y * width + x] < 128]
        assert not dark, (justify, dark[:5])



# Sizes whose line step is no whole number of printer dots at most resolutions, kept as they
# are (the smallest size is the same), and one that fitting chooses; the block at the top, in
# the middle and at the bottom of its box.
STEP_SIZES = (("3.4", "3.4"), ("7.33", "7.33"), ("10.05", "10.05"), ("30", "0"))
ALIGNS = ("NW", "W", "SW")
COUNT = 80


def test_every_line_drawn_lies_inside_its_box(start_server, workdir, tmp_path):
    server = start_server()
    url = server.wait_listening()[0]
    # A box of 100 points square, 10 points in from the edges of a label of 125 points.
    box = {"top": 8, "left": 8, "width": 80, "height": 80}
    text = "\n".join(f"w{i}" for i in range(1, COUNT + 1))
    cases = {f"c{columns}-{dpi}-{size}-{align}": (columns, dpi, size, smallest, align)
             for columns in (1, 2, 3) for dpi in RESOLUTIONS for size, smallest in STEP_SIZES
             for align in ALIGNS}
    store_designs(workdir, {
        key: [label(125, 125, dpi),
              multi(text, box, numColumns=str(columns), fontSize=size, minFontSize=smallest,
                    align=align)]
        for key, (columns, dpi, size, smallest, align) in cases.items()})
    for key, (columns, dpi, size, smallest, align) in cases.items():
        found = words(produce(url, key), tmp_path, key)
        # The box itself starts at whole printer dots, up to one dot left of and below its
        # place.
        dot = 72 / dpi + 0.001
        for word, x0, y0, x1, y1 in found:
            # pdftotext boxes Helvetica from its descent, 0.207 of the size below the baseline,
            # to its ascent, 0.718 above; these words have no descenders.
            baseline = y1 - (y1 - y0) * 0.207 / 0.925
            assert 10 - dot <= x0 and x1 <= 110 + dot, (key, word, x0, x1)
            assert 10 - dot <= y0 and baseline <= 110 + dot, (key, word, y0, baseline)
        # In the order they are drawn, column by column, top down: the first words of the text,
        # none left out in the middle, and all of them when the size is fitted.
        share = 100 / columns
        drawn = [word for word, *_ in sorted(found, key=lambda w: (int((w[1] - 10) // share), w[2]))]
        assert drawn and drawn == [f"w{i}" for i in range(1, len(drawn) + 1)], (key, drawn)
        if smallest == "0":
            assert len(drawn) == COUNT, (key, len(drawn))
