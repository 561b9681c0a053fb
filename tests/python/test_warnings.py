"""The source library's warnings reach Python as lmvexport.SourceWarning,
with the command line's words, and the export goes on."""

import os
import struct
import subprocess
import warnings

import pytest
from PIL import Image

from conftest import CLI, SOURCE_DIR, listing, read

FAX = os.path.join(SOURCE_DIR, "..", "shared", "corpora", "libtiff-images", "testfax3_bug_513.tiff")


def damaged_png(path):
    """A PNG with three text chunks whose checksums are wrong."""
    Image.new("RGB", (16, 8), (200, 30, 60)).save(path)
    data = read(path)
    bad = b"".join(struct.pack(">I", 14) + b"tEXt" + b"Comment\0note %d" % i + b"XXXX" for i in range(3))
    path.write_bytes(data[:33] + bad + data[33:])


def cli_warnings(source, output):
    """The command line's warnings (it prints them without -q), as 'INPUT: text'."""
    result = subprocess.run([CLI, str(source), str(output)], capture_output=True, text=True, check=True)
    return [line[len("lmvexport: "):].replace("warning: ", "", 1) for line in result.stderr.splitlines()
            if ": warning: " in line]


@pytest.mark.parametrize("kind", ["png_chunks", "fax_rows"])
def test_warnings_have_the_command_lines_words(lmvexport_module, tmp_path, kind):
    if kind == "png_chunks":
        source = tmp_path / "damaged.png"
        damaged_png(source)
    else:
        if not os.path.exists(FAX):
            pytest.skip("no libtiff test images")
        source = FAX
    expected = cli_warnings(source, tmp_path / "cli.tif")
    assert expected, "the command line gave no warning"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        lmvexport_module.export(str(source), tmp_path / "py.tif")
    assert [str(w.message) for w in caught if w.category is lmvexport_module.SourceWarning] == expected
    assert read(tmp_path / "py.tif") == read(tmp_path / "cli.tif")


def test_warning_made_an_error_stops_the_export(lmvexport_module, tmp_path):
    source = tmp_path / "damaged.png"
    damaged_png(source)
    with warnings.catch_warnings():
        warnings.simplefilter("error", lmvexport_module.SourceWarning)
        with pytest.raises(lmvexport_module.SourceWarning):
            lmvexport_module.export(str(source), tmp_path / "out.tif")
        with pytest.raises(lmvexport_module.SourceWarning):
            lmvexport_module.open(source)
    assert listing(tmp_path) == ["damaged.png"]
    assert issubclass(lmvexport_module.SourceWarning, UserWarning)
