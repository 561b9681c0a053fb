"""Sources of every kind that the command line has no file for, or reads
another way: arrays of 1 to 4 channels in uint8, uint16 and bool; Pillow
images of every common mode; encoded bytes and file objects; file-object
outputs. Alpha is composited over white."""

import io
import os

import numpy
import pytest
from PIL import Image

from conftest import read, rgb_pixels, run_cli


def pixels_of(path, mode):
    return numpy.asarray(Image.open(path).convert(mode)).astype(int)


def alpha_ramp(height=24, width=36):
    """Alpha from transparent (left) to opaque (right), and a row of half."""
    alpha = numpy.tile(numpy.linspace(0, 255, width).round().astype(numpy.uint8), (height, 1))
    alpha[3, 1:-1] = 128
    return alpha


def over_white_by_pillow(rgba):
    white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
    return numpy.asarray(Image.alpha_composite(white, rgba.convert("RGBA")).convert("RGB")).astype(int)


def test_rgba_and_la_are_composited_over_white(lmvexport_module, tmp_path):
    rgba = numpy.dstack([rgb_pixels(), alpha_ramp()])
    for source in (rgba, Image.fromarray(rgba, "RGBA")):
        lmvexport_module.export(source, tmp_path / "rgba.tif")
        got = pixels_of(tmp_path / "rgba.tif", "RGB")
        assert numpy.abs(got - over_white_by_pillow(Image.fromarray(rgba, "RGBA"))).max() <= 1
        assert (got[:, 0] == 255).all()  # transparent is white
        assert (got[:, -1] == rgb_pixels()[:, -1]).all()  # opaque is as it was
    la = numpy.dstack([rgb_pixels()[:, :, 1], alpha_ramp()])
    expected = over_white_by_pillow(Image.fromarray(la, "LA"))[:, :, 0]
    for source in (la, Image.fromarray(la, "LA")):
        lmvexport_module.export(source, tmp_path / "la.tif")
        assert numpy.abs(pixels_of(tmp_path / "la.tif", "L") - expected).max() <= 1


def test_palette_with_transparency_is_composited(lmvexport_module, tmp_path):
    picture = Image.fromarray(rgb_pixels()).quantize(colors=8)
    picture.info["transparency"] = 0
    lmvexport_module.export(picture, tmp_path / "p.tif")
    expected = over_white_by_pillow(picture.convert("RGBA"))
    assert numpy.abs(pixels_of(tmp_path / "p.tif", "RGB") - expected).max() <= 1


# (name, the source, the file the command line reads for the same pixels)
def sixteen_bit_grey():
    ramp = numpy.linspace(0, 65535, 36 * 24).round().astype(numpy.uint16).reshape(24, 36)
    ramp[0, :8] = [0, 128, 129, 257 * 3 + 128, 257 * 3 + 129, 65407, 65408, 65535]  # the rounding's edges
    return ramp


def test_sixteen_bit_samples_are_rounded_as_the_tool_rounds_a_png(lmvexport_module, tmp_path):
    grey = sixteen_bit_grey()
    Image.fromarray(grey, "I;16").save(tmp_path / "grey16.png")
    run_cli(tmp_path / "grey16.png", tmp_path / "cli.tif")
    for name, source in [("array", grey), ("pillow_i16", Image.fromarray(grey, "I;16")),
                         ("pillow_opened", Image.open(tmp_path / "grey16.png"))]:
        lmvexport_module.export(source, tmp_path / (name + ".tif"))
        assert read(tmp_path / (name + ".tif")) == read(tmp_path / "cli.tif"), name
    # RGB: each sample to the nearest of 256 levels.
    rgb16 = numpy.dstack([grey, grey[::-1], 65535 - grey])
    lmvexport_module.export(rgb16, tmp_path / "rgb16.tif")
    assert (pixels_of(tmp_path / "rgb16.tif", "RGB") == numpy.round(rgb16 / 257.0)).all()


@pytest.mark.parametrize("name,make,reference", [
    ("bool_grey", lambda a: a[:, :, 0] > 100, lambda a: numpy.where(a[:, :, 0] > 100, 255, 0).astype(numpy.uint8)),
    ("bool_rgb", lambda a: a > 100, lambda a: numpy.where(a > 100, 255, 0).astype(numpy.uint8)),
    ("one_channel", lambda a: a[:, :, 1:2], lambda a: a[:, :, 1]),
    ("pillow_1", lambda a: Image.fromarray(a[:, :, 0] > 100), lambda a: numpy.where(a[:, :, 0] > 100, 255, 0)
     .astype(numpy.uint8)),
    ("pillow_cmyk", lambda a: Image.fromarray(a).convert("CMYK"),
     lambda a: numpy.asarray(Image.fromarray(a).convert("CMYK").convert("RGB"))),
    ("pillow_ycbcr", lambda a: Image.fromarray(a).convert("YCbCr"),
     lambda a: numpy.asarray(Image.fromarray(a).convert("YCbCr").convert("RGB"))),
])
def test_source_gives_the_tools_bytes_for_its_pixels(lmvexport_module, tmp_path, name, make, reference):
    a = rgb_pixels()
    Image.fromarray(reference(a)).save(tmp_path / "same.pnm")
    run_cli(tmp_path / "same.pnm", tmp_path / "cli.tif")
    lmvexport_module.export(make(a), tmp_path / "py.tif")
    assert read(tmp_path / "py.tif") == read(tmp_path / "cli.tif")


@pytest.mark.parametrize("suffix,keywords", [(".tif", {}), (".eps", {"cmyk": True}), (".tif", {"ycc": True})])
def test_file_objects_in_and_out_give_the_files_bytes(lmvexport_module, images, tmp_path, suffix, keywords):
    run_cli(*(["--cmyk"] if keywords.get("cmyk") else ["--ycc"] if keywords.get("ycc") else []),
            images / "rgb.png", tmp_path / ("cli" + suffix))
    word = "EPS" if suffix == ".eps" else "TIF"
    out = io.BytesIO()
    lmvexport_module.export(io.BytesIO(read(images / "rgb.png")), out, format=word, **keywords)
    assert out.getvalue() == read(tmp_path / ("cli" + suffix))
    with open(images / "rgb.png", "rb") as f, open(tmp_path / ("named" + suffix), "wb") as g:
        lmvexport_module.export(f, g, **keywords)  # the format from the file object's name
    assert read(tmp_path / ("named" + suffix)) == read(tmp_path / ("cli" + suffix))
    lmvexport_module.export(read(images / "rgb.png"), tmp_path / ("bytes" + suffix), **keywords)
    assert read(tmp_path / ("bytes" + suffix)) == read(tmp_path / ("cli" + suffix))
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".")]


def test_a_failed_export_writes_nothing_to_a_file_object(lmvexport_module, images):
    out = io.BytesIO()
    with pytest.raises(lmvexport_module.ExportError) as caught:
        lmvexport_module.export(io.BytesIO(read(images / "rgb.png")[:90]), out, format="TIF")
    assert caught.value.status == 6004
    assert out.getvalue() == b""
    with pytest.raises(ValueError, match="cannot tell the format"):
        lmvexport_module.export(images / "rgb.png", io.BytesIO())
    with pytest.raises(TypeError, match="binary mode"):
        with open(images / "rgb.png", encoding="latin-1") as text:
            lmvexport_module.export(text, io.BytesIO(), format="TIF")
