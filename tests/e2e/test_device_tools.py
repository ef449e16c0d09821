"""The "Markoprint Test" tool, run from the installation folder as an operator runs it."""
import re
import subprocess

from conftest import SOURCE
from test_rasterizer import pdf_of

HEAD = b"\x1bEW----;dravo.00I\r\x1bL110-000000000;bitmap\r\x1bP1-0-000000000:h=24\r\x1bEX----;\r"
TAIL = b"\r\x1bEX----;\r\x02TZdravo.00I;11\r\x03"


def run(tool, *args):
    return subprocess.run([str(tool), *map(str, args)], cwd=SOURCE, capture_output=True, timeout=60)


def test_the_markoprint_tool_writes_the_job_of_a_label_and_refuses_what_is_none(dravo_bin, tmp_path):
    tool = dravo_bin.parent / "dravo-markoprint"
    label = tmp_path / "label.pdf"
    label.write_bytes(pdf_of((72, 36, "0 g 0 0 10 10 re f")))  # a black square in one corner
    job = tmp_path / "label.raw"

    done = run(tool, "--resolution", "72", label, job)
    assert done.returncode == 0, done.stderr
    raw = job.read_bytes()
    assert raw.startswith(HEAD) and raw.endswith(TAIL), raw[:80]
    body = raw[len(HEAD):-len(TAIL)]
    m = re.fullmatch(rb"\x1bEG-1--;(\d{6});bitmap;(\d+);(\d+);(\d+);(.*)", body, re.S)
    assert m, body[:80]
    length, count, dots, per_row, rows = m.groups()
    assert int(length) == len(body) + 1  # the record ends with the tail's first CR
    # The page lies on its side: 80 rows of 40 dots, 5 bytes each, a dot added on every edge.
    assert (int(count), int(dots), int(per_row)) == (80, 40, 5)
    rows = rows.split(b",")[:-1]  # each row ends with a comma
    assert len(rows) == 80 and rows.count(b"") == 68, rows  # only the square's rows carry dots

    # A white label of one by half an inch at the default 360 dpi: 184 empty rows of 368 dots.
    white = tmp_path / "white.pdf"
    white.write_bytes(pdf_of((72, 36, "")))
    assert run(tool, white, job).returncode == 0
    assert job.read_bytes() == HEAD + b"\x1bEG-1--;000402;bitmap;368;184;23;" + b"," * 368 + TAIL
    kept = job.read_bytes()
    (tmp_path / "bad.pdf").write_text("no pdf")
    refused = run(tool, tmp_path / "bad.pdf", job)
    assert refused.returncode == 1 and refused.stderr and job.read_bytes() == kept
    assert run(tool, label).returncode == 2
