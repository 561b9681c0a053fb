"""Every refusal raises the right exception and leaves nothing behind; an
ExportError carries the command line's status and words."""

import os

import numpy
import pytest
from PIL import Image

from conftest import CMYK_PROFILE, RGB_PROFILE, listing, rgb_pixels, run_cli

A = rgb_pixels()

# (case, source, output name, keywords, exception class)
BAD_ARGUMENTS = [
    ("source_int", 42, "o.tif", {}, TypeError),
    ("source_list", [[1, 2], [3, 4]], "o.tif", {}, TypeError),
    ("array_float", A.astype(numpy.float32), "o.tif", {}, TypeError),
    ("array_int32", A.astype(numpy.int32), "o.tif", {}, TypeError),
    ("array_five_channels", numpy.zeros((24, 36, 5), numpy.uint8), "o.tif", {}, ValueError),
    ("array_one_dimension", numpy.zeros(36, numpy.uint8), "o.tif", {}, ValueError),
    ("array_empty", numpy.zeros((0, 36, 3), numpy.uint8), "o.tif", {}, ValueError),
    ("pillow_float", Image.new("F", (8, 8)), "o.tif", {}, ValueError),
    ("output_int", A, 3, {}, TypeError),
    ("output_empty", A, "", {}, ValueError),
    ("no_format_from_extension", A, "o.png", {}, ValueError),
    ("format_bytes", A, "o.tif", {"format": b"TIF"}, TypeError),
    ("format_empty", A, "o.tif", {"format": ""}, ValueError),
    ("flag_not_bool", A, "o.tif", {"cmyk": "yes"}, TypeError),
    ("cmyk_and_ycc", A, "o.tif", {"cmyk": True, "ycc": True}, ValueError),
    ("transform_and_ycc", A, "o.tif", {"transform": 0, "ycc": True}, ValueError),
    ("profile_and_transform", A, "o.tif", {"profile": "p.icc", "transform": 1}, ValueError),
    ("region_text", A, "o.tif", {"region": "0,0,4,4"}, ValueError),
    ("region_number", A, "o.tif", {"region": 4}, TypeError),
    ("region_three", A, "o.tif", {"region": (0, 0, 4)}, ValueError),
    ("region_float", A, "o.tif", {"region": (0, 0, 4.0, 4)}, TypeError),
    ("region_beyond_32_bits", A, "o.tif", {"region": (0, 0, 2**31, 4)}, ValueError),
    ("resolution_zero", A, "o.tif", {"resolution": 0}, ValueError),
    ("resolution_float", A, "o.tif", {"resolution": 300.0}, TypeError),
    ("resolution_bool", A, "o.tif", {"resolution": True}, TypeError),
    ("transform_negative", A, "o.tif", {"transform": -1}, ValueError),
    ("transform_text", A, "o.tif", {"transform": "1"}, TypeError),
    ("profile_empty", A, "o.tif", {"profile": ""}, ValueError),
    ("copyright_dir_int", A, "o.tif", {"copyright_dir": 7}, TypeError),
    ("progress_not_callable", A, "o.tif", {"progress": 5}, TypeError),
    ("unknown_keyword", A, "o.tif", {"colour": True}, TypeError),
]


@pytest.mark.parametrize("case,source,output,keywords,error", BAD_ARGUMENTS, ids=[c[0] for c in BAD_ARGUMENTS])
def test_bad_argument_is_refused_before_anything_is_written(lmvexport_module, tmp_path, monkeypatch, case,
                                                            source, output, keywords, error):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error):
        lmvexport_module.export(source, output, **keywords)
    assert listing(tmp_path) == []


def test_output_that_is_the_input_is_refused(lmvexport_module, images):
    before = (images / "rgb.ppm").read_bytes()
    with pytest.raises(ValueError):
        lmvexport_module.export(images / "rgb.ppm", str(images / "rgb.ppm"), format="TIF")
    assert (images / "rgb.ppm").read_bytes() == before


# Refusals the export library words: (case, command-line options, keywords,
# input file in the images folder or None for a missing one, output name,
# status, also an instance of)
LIBRARY_REFUSALS = [
    ("region_not_multiple_of_4", ["-r", "0,0,6,8"], {"region": (0, 0, 6, 8)}, "rgb.ppm", "o.tif", 3001,
     ValueError),
    ("region_empty", ["-r", "8,8,8,8"], {"region": (8, 8, 8, 8)}, "rgb.ppm", "o.tif", 3001, ValueError),
    ("region_outside", ["-r", "0,0,40,24"], {"region": (0, 0, 40, 24)}, "rgb.ppm", "o.tif", 6007, ValueError),
    ("region_negative", ["-r", "-4,0,32,24"], {"region": (-4, 0, 32, 24)}, "rgb.ppm", "o.tif", 6007,
     ValueError),
    ("format_word_with_dot", ["-f", "T.F"], {"format": "T.F"}, "rgb.ppm", "o.tif", 3001, ValueError),
    ("format_word_unknown", ["-f", "XYZ"], {"format": "XYZ"}, "rgb.ppm", "o.tif", 4002, Exception),
    ("format_word_unknown_cmyk", ["-f", "XYZ", "--cmyk"], {"format": "XYZ", "cmyk": True}, "rgb.ppm", "o.tif",
     4002, Exception),
    ("missing_input", [], {}, None, "o.tif", 6002, FileNotFoundError),
    ("corrupt_input", [], {}, "corrupt.png", "o.tif", 6004, Exception),
    ("not_an_image", [], {}, "text.png", "o.tif", 6003, Exception),
    ("unreadable_profile", ["--profile", "missing.icc"], {"profile": "missing.icc"}, "rgb.ppm", "o.tif", 5003,
     FileNotFoundError),
    ("missing_input_profile", ["--input-profile", "missing.icc"], {"input_profile": "missing.icc"}, "rgb.ppm",
     "o.tif", 5011, FileNotFoundError),
    ("output_profile_is_rgb", ["--profile", RGB_PROFILE], {"profile": RGB_PROFILE}, "rgb.ppm", "o.tif", 5004,
     Exception),
    ("input_profile_is_cmyk", ["--profile", CMYK_PROFILE, "--input-profile", CMYK_PROFILE],
     {"profile": CMYK_PROFILE, "input_profile": CMYK_PROFILE}, "rgb.ppm", "o.tif", 5012, Exception),
    ("output_folder_missing", [], {}, "rgb.ppm", "no/such/o.tif", 4001, OSError),
    ("output_is_a_folder", [], {}, "rgb.ppm", "sub.tif", 4001, OSError),
]


@pytest.mark.parametrize("case,options,keywords,source,output,status,also", LIBRARY_REFUSALS,
                         ids=[c[0] for c in LIBRARY_REFUSALS])
def test_library_refusal_raises_the_command_lines_words(lmvexport_module, images, tmp_path, monkeypatch, case,
                                                        options, keywords, source, output, status, also):
    (images / "corrupt.png").write_bytes((images / "rgb.png").read_bytes()[:90])
    (images / "text.png").write_text("not an image\n")
    monkeypatch.chdir(tmp_path)
    os.mkdir("sub.tif")
    source_path = os.path.relpath(images / source) if source else "missing.ppm"
    before = listing(tmp_path)
    cli = run_cli(*options, source_path, output, check=False)
    assert cli.returncode == 1
    assert listing(tmp_path) == before
    with pytest.raises(lmvexport_module.ExportError) as caught:
        lmvexport_module.export(source_path, output, **keywords)
    e = caught.value
    assert isinstance(e, also)
    assert e.status == status
    assert "lmvexport: " + str(e) == cli.stderr.strip()
    assert listing(tmp_path) == before
    assert listing(tmp_path / "sub.tif") == []


def test_failed_export_leaves_an_existing_file_as_it_was(lmvexport_module, tmp_path):
    target = tmp_path / "keep.tif"
    target.write_bytes(b"earlier export")
    with pytest.raises(lmvexport_module.ExportError):
        lmvexport_module.export(A, target, format="XYZ")
    assert target.read_bytes() == b"earlier export"
    assert listing(tmp_path) == ["keep.tif"]


def test_array_too_large_for_the_library(lmvexport_module, tmp_path):
    wide = numpy.broadcast_to(numpy.zeros(1, numpy.uint8), (4, 32768))
    with pytest.raises(lmvexport_module.ExportError) as caught:
        lmvexport_module.export(wide, tmp_path / "o.tif")
    assert caught.value.status == 6005
    assert listing(tmp_path) == []
