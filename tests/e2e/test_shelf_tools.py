"""The shelf-label tools as an operator runs them beside the server: the converter and the sender
take a shelf-label job PDF that the server produced, and the test controller and the base station
simulator hold their whole dialogue with each other."""
import fcntl
import json
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import requests
from conftest import SOURCE, png_image, rows
from test_shelf_sending import store_shelf_design
from test_submit import access_token

# Stands in for the outside sender program: answers "Ok" for every tag, or "Error" for each
# while the file "refuse" lies beside it.
SENDER = """#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
arg, req, rsp = sys.argv[1:4]
status = "Error" if os.path.exists(os.path.join(here, "refuse")) else "Ok"
json.dump({key: {"status": status} for key in json.load(open(req))}, open(rsp, "w"))
"""


def shelf_job_pdf(start_server, site, dravo_bin):
    """The PDF of a shelf-label job for the tag bound to "ART-1", as the server produced it."""
    server = start_server(extra={"pdfium": {"library": str(SOURCE / "lib" / "libpdfium.so")}})
    url = server.wait_listening()[0]
    token = access_token(url, site, dravo_bin)
    store_shelf_design(site)
    answer = requests.post(url + "/submit", headers={"Authorization": "Bearer " + token}, timeout=10,
                           data={"output": "json", "format": "shelf", "title": "Shelf"},
                           files={"data": ("prices.csv", "article,price\nART-1,1.99\n", "text/csv")})
    assert answer.status_code == 200, answer.text
    job = answer.json()["id"]
    deadline = time.monotonic() + 60
    while (status := rows(site, "select status from JobQueue where id = ?", job)[0][0]) != "Queued ESL":
        assert status != "Error" and time.monotonic() < deadline, status
        time.sleep(0.2)
    [(href,)] = rows(site, "select href from JobQueue where id = ?", job)
    pdf = requests.get(url + href, timeout=10).content
    assert pdf.startswith(b"%PDF")
    return pdf


def run(tool, *args, cwd):
    return subprocess.run([str(tool), *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=60)


def test_the_converter_and_the_sender_take_a_job_the_server_produced(start_server, site, dravo_bin, tmp_path):
    job = tmp_path / "job.pdf"
    job.write_bytes(shelf_job_pdf(start_server, site, dravo_bin))
    tools = dravo_bin.parent
    # Both tools are run from the installation folder, where they find the rasteriser library.
    home = SOURCE

    # The converter writes the sender program's request: one picture of the tag's size per target.
    done = run(tools / "dravo-eslconvert", "--base", "07", job, tmp_path / "request.json", cwd=home)
    assert done.returncode == 0, done.stderr
    request = json.loads((tmp_path / "request.json").read_text())
    assert list(request) == ["07/ART-1"]
    assert "bitmap" in request["07/ART-1"]

    # The sender hands the job to the program; what was delivered leaves no result file behind.
    sender = tmp_path / "sender"
    sender.write_text(SENDER)
    sender.chmod(0o755)
    result = tmp_path / "undelivered.pdf"
    result.write_bytes(b"from before")
    done = run(tools / "dravo-eslsend", "--sender", sender, job, result, cwd=home)
    assert done.returncode == 0, done.stderr
    assert not result.exists()

    # A tag that refuses its picture comes back as a PDF page of its label.
    (tmp_path / "refuse").write_text("")
    done = run(tools / "dravo-eslsend", "--sender", sender, job, result, cwd=home)
    assert done.returncode == 0, done.stderr
    assert result.read_bytes().startswith(b"%PDF")
    pages = subprocess.run(["qpdf", "--show-npages", str(result)], capture_output=True, text=True, timeout=20)
    assert pages.stdout.strip() == "1"

    # A file that is no shelf-label job is refused in words, and nothing is written.
    (tmp_path / "plain.pdf").write_text("no pdf")
    done = run(tools / "dravo-eslconvert", tmp_path / "plain.pdf", tmp_path / "other.json", cwd=home)
    assert done.returncode != 0 and done.stderr.strip()
    assert not (tmp_path / "other.json").exists()


def png(width, height):
    """A greyscale PNG with a black frame on white."""
    return png_image(width, height, lambda x, y: b"\x00" if x in (0, width - 1) or y in (0, height - 1) else b"\xff")


def wait_until_free(port, seconds):
    """Waits until no program on this machine listens on `port`; false if one still does."""
    deadline = time.monotonic() + seconds
    while True:
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", port))
                return True
            except OSError:
                if time.monotonic() > deadline:
                    return False
        time.sleep(0.2)


def hold_dialogue(tools, tmp_path):
    """Runs the controller and the simulator against each other on port 1234."""
    deadline = time.monotonic() + 120
    while True:
        assert wait_until_free(1234, deadline - time.monotonic()), (
            "another program on this machine holds port 1234, which the base station simulator "
            "needs; end it and run the test again")
        controller = subprocess.Popen([str(tools / "dravo-eslctl"), "00ABCD"], cwd=tmp_path, text=True,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            while True:
                simulator = run(tools / "dravo-eslsim", cwd=tmp_path)
                if simulator.returncode == 0 or controller.poll() is not None or time.monotonic() > deadline:
                    break
                time.sleep(0.1)  # the controller is not listening yet
            said, errors = controller.communicate(timeout=60)
        finally:
            if controller.poll() is None:
                controller.kill()
                controller.wait()
        # A controller that could not listen because the port was taken again meanwhile tries
        # once more; any other ending is the product's and is judged by the test.
        if simulator.returncode == 0 or said or time.monotonic() > deadline:
            return simulator, controller, said, errors


def test_the_controller_and_the_simulator_hold_their_dialogue(dravo_bin, tmp_path):
    (tmp_path / "test232x88.png").write_bytes(png(232, 88))
    tools = dravo_bin.parent
    # The simulator knows only port 1234, the controller's default. This test of another checkout
    # on the same machine takes its turn through a lock; another program that holds the port for
    # a while is waited for.
    with open(Path(tempfile.gettempdir()) / "dravo-eslsim-1234.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        simulator, controller, said, errors = hold_dialogue(tools, tmp_path)
    assert simulator.returncode == 0, simulator.stderr
    assert controller.returncode == 0, errors
    assert said.startswith("Connected\n")
    # Start, image and end message, each acknowledged with "$" and answered for tag 125791.
    heard = simulator.stdout
    assert heard.startswith('ok "') and heard.count("---\n") == 3, heard[:200]
    assert said.count("404012579155000440") == 3, said[-300:]
