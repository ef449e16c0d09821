"""Every program the build makes is started by some test: the tools of tools/ and the benchmarks
of bench/. The tools that no other test drives, and the benchmarks, are started here: their help
or usage, their exit status, or one tiny real use."""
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
    "dravo-enterpriseadapter": "tests/devices/enterprise_adapter_test.cpp",
}
# Tools whose logic the unit tests call in process, so that only the program is left: its title.
# The printer tool prints on a real printer of the machine, so no test gives it a file.
HELP = {"dravo-pdfprinter": "PDF Printer"}


def tools():
    return re.findall(r"^dravo_tool\(([\w-]+)", (SOURCE / "tools" / "CMakeLists.txt").read_text(), re.M)


def benchmarks():
    return re.findall(r"^add_executable\((\w+)", (SOURCE / "bench" / "CMakeLists.txt").read_text(), re.M)


def test_every_tool_is_started_by_a_test():
    assert sorted(tools()) == sorted([*ELSEWHERE, *HELP]), "a tool that no test starts"
    for tool, test in ELSEWHERE.items():
        assert tool in (SOURCE / test).read_text(), f"{test} does not start {tool}"


@pytest.mark.parametrize("tool", sorted(HELP))
def test_a_tool_tells_its_use_and_refuses_what_it_cannot_use(dravo_bin, tool):
    program = dravo_bin.parent / tool
    helped = subprocess.run([str(program), "--help"], capture_output=True, text=True, timeout=20)
    assert helped.returncode == 0 and helped.stdout.startswith(HELP[tool]) and "Usage:" in helped.stdout
    # A call it cannot use is refused with status 2 and the reason: a missing file or an option.
    refused = subprocess.run([str(program), "--no-such-option"], capture_output=True, text=True, timeout=20)
    assert refused.returncode == 2 and re.search(r"is required|not expected", refused.stderr), refused.stderr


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
