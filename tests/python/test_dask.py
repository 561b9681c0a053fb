"""examples/dask_batch.py on a local cluster of 4 worker processes: 200
images exported as the command line exports them, and a summary that names
the 3 corrupt inputs."""

import os
import re
import subprocess
import sys

import numpy
from PIL import Image

from conftest import CLI, SOURCE_DIR, read, run_cli

SCRIPT = os.path.join(SOURCE_DIR, "examples", "dask_batch.py")
GOOD = 200
CORRUPT = ["broken.png", "empty.tif", "words.jpg"]


def make_folder(folder):
    folder.mkdir()
    rng = numpy.random.default_rng(7)
    for i in range(GOOD - 2):
        a = rng.integers(0, 256, (12 + 4 * (i % 3), 16 + 4 * (i % 5), 3), dtype=numpy.uint8)
        kind = ("png", "ppm", "tif")[i % 3]
        Image.fromarray(a if i % 7 else a[:, :, 0]).save(folder / ("img%03d.%s" % (i, kind)))
    # two sources of one name stem keep their suffixes in the outputs' names
    Image.fromarray(rng.integers(0, 256, (8, 8, 3), dtype=numpy.uint8)).save(folder / "twin.png")
    Image.fromarray(rng.integers(0, 256, (8, 8, 3), dtype=numpy.uint8)).save(folder / "twin.ppm")
    (folder / "broken.png").write_bytes(read(folder / "img000.png")[:60])
    (folder / "empty.tif").write_bytes(b"")
    (folder / "words.jpg").write_text("not a JPEG\n")
    (folder / "notes.txt").write_text("not an image: not exported\n")


def test_local_cluster_exports_like_the_command_line(tmp_path):
    source, out = tmp_path / "in", tmp_path / "out"
    make_folder(source)
    env = dict(os.environ, PYTHONPATH=os.environ.get("PYTHONPATH", ""))
    result = subprocess.run([sys.executable, SCRIPT, str(source), str(out), "--scheduler", "local", "--workers", "4",
                             "--grey"], capture_output=True, text=True, env=env, timeout=240)
    assert result.returncode == 1, result.stderr
    lines = result.stdout.splitlines()
    assert re.fullmatch(r"dask_batch: exported %d of %d images into %s in [0-9.]+ s" % (GOOD, GOOD + 3, re.escape(str(out))),
                        lines[0]), lines
    assert "dask_batch: 3 failed:" in lines
    # each failed file named with the command line's words for it
    failed = [line for line in lines if line.startswith("  ")]
    expected = []
    for name in CORRUPT:
        cli = run_cli("--grey", source / name, tmp_path / "refused.tif", check=False)
        assert cli.returncode == 1 and not (tmp_path / "refused.tif").exists()
        expected.append("  " + cli.stderr.strip()[len("lmvexport: "):])
    assert failed == expected, result.stdout
    outputs = sorted(os.listdir(out))
    assert len(outputs) == GOOD
    assert "twin.png.tif" in outputs and "twin.ppm.tif" in outputs
    check = tmp_path / "cli.tif"
    for name in sorted(os.listdir(source)):
        stem, suffix = os.path.splitext(name)
        if name in CORRUPT or suffix == ".txt":
            continue
        target = out / ((name if stem == "twin" else stem) + ".tif")
        run_cli("--grey", source / name, check)
        assert read(target) == read(check), name


def test_all_good_exits_0(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    Image.new("RGB", (8, 4), (200, 10, 30)).save(source / "a.png")
    result = subprocess.run([sys.executable, SCRIPT, str(source), str(tmp_path / "out"), "--scheduler", "local",
                             "--workers", "1", "-f", "EPS"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("dask_batch: exported 1 of 1 images into %s in " % (tmp_path / "out"))
    run_cli(source / "a.png", tmp_path / "cli.eps")
    assert read(tmp_path / "out" / "a.eps") == read(tmp_path / "cli.eps")
