#!/usr/bin/env python3
"""What reading a job's PDF costs a print server: the reference job of bench_job at 1,000, 2,000
and 10,000 labels, each PDF read whole by Ghostscript (the null device, as a driver's
rasteriser reads it) and its last page rendered by pdftoppm, with the seconds and the peak memory
of each reader. Reading grows with the pages, not with their square: twice the labels take at
most 2.5 times as long, ten times at most 12.5 times, in time and in memory, and the last page
of 10,000 labels renders within ten times what the last of 1,000 takes. The PDF a label stays within 10 % of the 1,017
bytes of the same job when all pages shared one resource dictionary.

Prints one JSON object with a row a figure, which scripts/bench turns into its table.

    pdf_read_bench.py BUILD_DIR
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

SIZES = (1000, 2000, 10000)
BYTES_SHARED = 1017


def measured(argv):
    """The seconds and the peak memory in MiB of one run of `argv`, which must succeed."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} ended with {proc.returncode}: {proc.stderr.read().decode()}")
    proc.stderr.close()
    return seconds, usage.ru_maxrss / 1024


def main():
    build = pathlib.Path(sys.argv[1])
    rows = []

    def row(name, figure, unit, target=None, passed=None):
        rows.append({"name": name, "figure": figure, "unit": unit, "target": target, "pass": passed})

    gs, last, size = {}, {}, {}
    with tempfile.TemporaryDirectory() as folder:
        for n in SIZES:
            pdf = pathlib.Path(folder) / f"job{n}.pdf"
            subprocess.run([str(build / "bench" / "bench_job"), "--pdf", str(n), str(pdf)], check=True)
            size[n] = pdf.stat().st_size
            gs[n] = measured(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", str(pdf)])
            last[n] = measured(["pdftoppm", "-f", str(n), "-l", str(n), "-r", "72", "-png", str(pdf),
                                str(pathlib.Path(folder) / f"last{n}")])
            row(f"Ghostscript reads {n:,} labels", gs[n][0], "s")
            row(f"Ghostscript peak memory, {n:,} labels", gs[n][1], "MiB")
            row(f"pdftoppm renders the last of {n:,} labels", last[n][0], "s")
            row(f"pdftoppm peak memory, last of {n:,} labels", last[n][1], "MiB")
    for n, limit in ((2000, 2.5), (10000, 12.5)):
        ratio = gs[n][0] / gs[1000][0]
        row(f"Ghostscript {n:,} labels : 1,000", ratio, "x", f"<= {limit}", ratio <= limit)
        ratio = gs[n][1] / gs[1000][1]
        row(f"Ghostscript memory {n:,} labels : 1,000", ratio, "x", f"<= {limit}", ratio <= limit)
    ratio = last[10000][0] / last[1000][0]
    row("pdftoppm last page, 10,000 labels : 1,000", ratio, "x", "<= 10", ratio <= 10)
    per_label = size[10000] / 10000
    limit = BYTES_SHARED * 1.1
    row("PDF a label, 10,000 labels", per_label, "bytes", f"<= {limit:.0f}", per_label <= limit)
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main()
