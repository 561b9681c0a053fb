#!/usr/bin/env python3
"""examples/dask_batch.py over 200 images on a local cluster of 1 and of 4
worker processes, side by side: the export phase as the script reports it
and the whole run (cluster start included). Fresh output folders.

    PYTHONPATH=build/lib/python3.11/site-packages python3 tests/python/bench_dask.py [SIDE]
"""

import os
import re
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "dask_batch.py")
IMAGES = 200


def run(folder, out, workers):
    start = time.perf_counter()
    result = subprocess.run([sys.executable, SCRIPT, folder, out, "--scheduler", "local", "--workers", str(workers)],
                            capture_output=True, text=True, check=True)
    whole = time.perf_counter() - start
    phase = float(re.search(r"in ([0-9.]+) s", result.stdout).group(1))
    return phase, whole


def main():
    side = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    rng = numpy.random.default_rng(3)
    with tempfile.TemporaryDirectory(dir=os.environ.get("LMV_BENCH_DIR")) as scratch:
        folder = os.path.join(scratch, "in")
        os.mkdir(folder)
        tile = rng.integers(0, 256, (side, side, 3), dtype=numpy.uint8)
        for i in range(IMAGES):
            Image.fromarray(numpy.roll(tile, i, axis=1)).save(os.path.join(folder, "img%03d.png" % i), compress_level=1)
        results = {}
        for workers in (1, 4, 1, 4):
            phase, whole = run(folder, os.path.join(scratch, "out%d_%d" % (workers, len(results))), workers)
            results.setdefault(workers, []).append((phase, whole))
    for workers, runs in sorted(results.items()):
        phase, whole = min(runs)
        print("%d worker(s): export phase %6.2f s, whole run %6.2f s" % (workers, phase, whole))
    one, four = min(results[1]), min(results[4])
    print("speed-up with 4 workers: export phase %.2fx, whole run %.2fx" % (one[0] / four[0], one[1] / four[1]))


if __name__ == "__main__":
    main()
