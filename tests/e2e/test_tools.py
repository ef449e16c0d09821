"""Every program the build makes is started by some test: each tool of tools/ by the test named
for it, and each benchmark of bench/ here, by its list of benchmarks, its usage or one tiny real
use, with its exit status."""
import re
import subprocess

import pytest
from conftest import SOURCE

# Tools started by other tests, with the test that starts the built program.
ELSEWHERE = {
    "dravo-push": "tests/e2e/test_wamp.py", "dravo-pushclient": "tests/e2e/test_wamp.py",
    "dravo-rll": "tests/e2e/test_rasterizer.py", "dravo-pdfconvert": "tests/e2e/test_rasterizer.py",
    "dravo-mirror": "tests/e2e/test_backup.py", "dravo-pull": "tests/e2e/test_backup.py",
    "dravo-testbackup": "tests/e2e/test_backup.py", "dravo-logopak": "tests/e2e/test_logopak_line.py",
    "dravo-batchreorg": "tests/e2e/test_maintenance.py", "dravo-markoprint": "tests/e2e/test_device_tools.py",
    "dravo-eslconvert": "tests/e2e/test_shelf_tools.py", "dravo-eslsend": "tests/e2e/test_shelf_tools.py",
    "dravo-eslctl": "tests/e2e/test_shelf_tools.py", "dravo-eslsim": "tests/e2e/test_shelf_tools.py",
    "dravo-formdata": "tests/e2e/test_designs.py",
    "dravo-pdfprinter": "tests/e2e/test_local_printers.py",
    "dravo-enterpriseadapter": "tests/devices/enterprise_adapter_test.cpp",
    "dravo-svg": "tests/image/image_file_test.cpp",
}


def tools():
    return re.findall(r"^dravo_tool\(([\w-]+)", (SOURCE / "tools" / "CMakeLists.txt").read_text(), re.M)


def benchmarks():
    return re.findall(r"^add_executable\((\w+)", (SOURCE / "bench" / "CMakeLists.txt").read_text(), re.M)


def test_every_tool_is_started_by_a_test():
    assert sorted(tools()) == sorted(ELSEWHERE), "a tool that no test starts"
    for tool, test in ELSEWHERE.items():
        assert tool in (SOURCE / test).read_text(), f"{test} does not start {tool}"


def one_page_pdf(path):
    """A PDF of one empty page of 72 x 36 points, with its cross-reference table."""
    objects = [b"<</Type/Catalog/Pages 2 0 R>>", b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
               b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 36]>>"]
    data, offsets = b"%PDF-1.4\n", []
    for number, body in enumerate(objects, 1):
        offsets.append(len(data))
        data += b"%d 0 obj%s endobj\n" % (number, body)
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    data += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    data += b"trailer<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("bench", benchmarks())
def test_a_benchmark_starts(dravo_bin, bench, tmp_path):
    """Google Benchmark programs list their benchmarks; the two with a main of their own get a
    wrong argument, or one short use."""
    program = dravo_bin.parent / "bench" / bench
    if bench == "bench_job":
        run = subprocess.run([str(program), "--what"], capture_output=True, text=True, timeout=30)
        assert run.returncode == 2 and run.stderr.startswith("usage: job_bench")
    elif bench == "bench_devices":
        # One page rendered with PDFium, found where scripts/setup puts it.
        run = subprocess.run([str(program), "--render", str(one_page_pdf(tmp_path / "page.pdf"))], cwd=SOURCE,
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 0 and float(run.stdout) >= 0, run.stderr
    else:
        run = subprocess.run([str(program), "--benchmark_list_tests"], capture_output=True, text=True, timeout=30)
        assert run.returncode == 0 and run.stdout.split(), run.stderr
