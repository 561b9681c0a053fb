"""Shared fixtures of the binding's tests: the command line to compare with,
and small test images that show swaps and flips (unequal sides that are
multiples of 4, red and blue distinct, no row like another)."""

import os
import subprocess
import sys

import numpy
import pytest

BUILD_DIR = os.environ.get("LMV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
CLI = os.environ.get("LMV_CLI", os.path.join(BUILD_DIR, "bin", "lmvexport"))
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CMYK_PROFILE = "/usr/share/color/icc/ghostscript/ps_cmyk.icc"
RGB_PROFILE = "/usr/share/color/icc/ghostscript/a98.icc"  # Adobe RGB (1998)


def rgb_pixels(width=36, height=24, seed=1):
    """H x W x 3 uint8: noise over a red ramp to the right and a blue ramp
    downwards, with a bright bar in the top left quarter only."""
    rng = numpy.random.default_rng(seed)
    a = rng.integers(0, 64, (height, width, 3), dtype=numpy.uint8)
    a[:, :, 0] += numpy.linspace(0, 190, width, dtype=numpy.uint8)[None, :]
    a[:, :, 2] += numpy.linspace(0, 190, height, dtype=numpy.uint8)[:, None]
    a[2:5, 1:width // 2, 1] = 250
    return a


def run_cli(*args, check=True):
    """Runs the command line quietly; its CompletedProcess."""
    result = subprocess.run([CLI, "-q", *map(str, args)], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("lmvexport %s failed: %s" % (" ".join(map(str, args)), result.stderr))
    return result


def read(path):
    with open(path, "rb") as f:
        return f.read()


def listing(folder):
    return sorted(os.listdir(folder))


@pytest.fixture
def images(tmp_path):
    """Files of the test image: rgb.ppm, grey.pgm, rgb.png, palette.png."""
    from PIL import Image

    a = rgb_pixels()
    folder = tmp_path / "in"
    folder.mkdir()
    Image.fromarray(a).save(folder / "rgb.ppm")
    Image.fromarray(a).save(folder / "rgb.png")
    Image.fromarray(a[:, :, 1]).save(folder / "grey.pgm")
    Image.fromarray(a).quantize(colors=23).save(folder / "palette.png")
    return folder


@pytest.fixture(scope="session")
def lmvexport_module():
    import lmvexport

    return lmvexport


def pytest_report_header(config):
    return "lmvexport command line: %s (python %s)" % (CLI, sys.version.split()[0])
