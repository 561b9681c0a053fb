#!/usr/bin/env python3
"""export_many with jobs=8 against jobs=1 (in turn, in this process) on 300
small PNGs (256 x 256 photo-like, two of them cut short), and the command
line's batch mode on the same files with -j 8 and -j 1. Fresh output
folders every round; medians.

    PYTHONPATH=build/lib/python3.11/site-packages python3 tests/python/bench_export_many.py [build/bin/lmvexport]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

import lmvexport

ROUNDS = 5
COUNT = 300
CORRUPT = (17, 211)


def make_inputs(folder):
    rng = numpy.random.default_rng(7)
    y, x = numpy.mgrid[0:256, 0:256]
    sources = []
    for i in range(COUNT):
        a = numpy.dstack([(x + i) % 256, (y * 2 + i) % 256, (x + y) // 2]).astype(numpy.uint8)
        a = (a // 2 + rng.integers(0, 128, a.shape, dtype=numpy.uint8)).astype(numpy.uint8)
        path = os.path.join(folder, "scan%03d.png" % i)
        Image.fromarray(a).save(path)
        if i in CORRUPT:
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data[:len(data) // 3])
        sources.append(path)
    return sources


def main():
    cli = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "lmvexport")
    with tempfile.TemporaryDirectory(dir=os.environ.get("LMV_BENCH_DIR")) as scratch:
        inputs = os.path.join(scratch, "in")
        os.mkdir(inputs)
        sources = make_inputs(inputs)
        times = {}
        for rnd in range(ROUNDS):
            for name in ("export_many jobs=1", "export_many jobs=8", "lmvexport -j 1", "lmvexport -j 8"):
                out = os.path.join(scratch, "out-%d-%s" % (rnd, name.replace(" ", "_")))
                os.mkdir(out)
                subprocess.run(["sync"])
                start = time.perf_counter()
                if name.startswith("export_many"):
                    failures = lmvexport.export_many(sources, out, jobs=int(name.split("=")[1]))
                    assert sorted(os.path.basename(s) for s, _, _ in failures) == ["scan017.png", "scan211.png"], failures
                else:
                    result = subprocess.run([cli, "-q", "-j", name.split()[-1], "-o", out, *sources],
                                            capture_output=True)
                    assert result.returncode == 1
                times.setdefault(name, []).append(time.perf_counter() - start)
                assert len(os.listdir(out)) == COUNT - len(CORRUPT)
        for name, values in times.items():
            print("%-22s %8.1f ms" % (name, 1000 * statistics.median(values)))
        m = {k: statistics.median(v) for k, v in times.items()}
        print("export_many jobs=1 / jobs=8: %.2f" % (m["export_many jobs=1"] / m["export_many jobs=8"]))
        print("lmvexport -j 1 / -j 8:       %.2f" % (m["lmvexport -j 1"] / m["lmvexport -j 8"]))
        print("failures listed: %s" % ", ".join("scan%03d.png" % i for i in CORRUPT))


if __name__ == "__main__":
    main()
