#!/usr/bin/env python3
"""Side by side: a 4096 x 6144 NumPy array to an RGB TIFF through
lmvexport.export (an ordinary array, and one from lmvexport.new_array),
the command line on the same pixels from a PPM, and
PIL.Image.fromarray(a).save(). Fresh output files every round; medians.

    PYTHONPATH=build/lib/python3.11/site-packages python3 tests/python/bench_binding.py [build/bin/lmvexport]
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

ROUNDS = 9


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def main():
    cli = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "lmvexport")
    a = numpy.random.default_rng(1).integers(0, 256, (6144, 4096, 3), dtype=numpy.uint8)
    with tempfile.TemporaryDirectory(dir=os.environ.get("LMV_BENCH_DIR")) as scratch:
        ppm = os.path.join(scratch, "in.ppm")
        Image.fromarray(a).save(ppm)
        b = lmvexport.new_array(6144, 4096)
        b[:] = a
        times = {"lmvexport.export(array)": [], "export(new_array)": [], "command line from PPM": [],
                 "PIL fromarray().save()": []}
        for r in range(ROUNDS):
            out = lambda kind: os.path.join(scratch, "%s%d.tif" % (kind, r))
            times["command line from PPM"].append(timed(lambda: subprocess.run([cli, "-q", ppm, out("cli")],
                                                                                check=True)))
            times["lmvexport.export(array)"].append(timed(lambda: lmvexport.export(a, out("py"))))
            times["export(new_array)"].append(timed(lambda: lmvexport.export(b, out("new"))))
            times["PIL fromarray().save()"].append(timed(lambda: Image.fromarray(a).save(out("pil"))))
            for kind in ("cli", "py", "new", "pil"):
                os.unlink(out(kind))
    medians = {k: statistics.median(v) for k, v in times.items()}
    for name, seconds in medians.items():
        print("%-26s %7.1f ms" % (name, seconds * 1000))
    py = medians["lmvexport.export(array)"]
    print("binding / command line: %.2f" % (py / medians["command line from PPM"]))
    print("new_array / command line: %.2f" % (medians["export(new_array)"] / medians["command line from PPM"]))
    print("PIL / binding:          %.2f" % (medians["PIL fromarray().save()"] / py))


if __name__ == "__main__":
    main()
