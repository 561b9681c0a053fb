"""Every kind of source gives the command line's bytes for the same export."""

import io
import os

import numpy
import pytest
from PIL import Image

from conftest import CMYK_PROFILE, read, rgb_pixels, run_cli

# (command-line options, export() keywords, output suffix)
EXPORTS = [
    ([], {}, ".tif"),
    (["--grey"], {"grey": True}, ".tif"),
    (["--cmyk"], {"cmyk": True}, ".tif"),
    (["--ycc"], {"ycc": True}, ".tif"),
    ([], {}, ".eps"),
    (["--grey"], {"grey": True}, ".eps"),
    (["--cmyk"], {"cmyk": True}, ".eps"),
    (["-r", "8,4,28,20"], {"region": (8, 4, 28, 20)}, ".tif"),
    (["-r", "4,8,36,24"], {"region": [4, 8, 36, 24]}, ".eps"),
    (["--resolution", "600"], {"resolution": 600}, ".tif"),
    (["--transform", "0", "-f", "TIF"], {"transform": 0, "format": "TIF"}, ".out"),
    # a CMYK TIFF through a profile carries it, unless told not to
    (["--profile", CMYK_PROFILE], {"profile": CMYK_PROFILE}, ".tif"),
    (["--profile", CMYK_PROFILE, "--no-embed-profile"], {"profile": CMYK_PROFILE, "embed_profile": False}, ".tif"),
]


def export_id(case):
    options, _, suffix = case
    return ("_".join(o.strip("-") for o in options if o.startswith("-")) or "plain") + suffix.replace(".", "_")


def memmap_of(folder, pixels):
    m = numpy.memmap(folder / "pixels.raw", dtype=numpy.uint8, mode="w+", shape=pixels.shape)
    m[...] = pixels
    return m


def pixmap_array(pixels):
    import lmvexport

    a = lmvexport.new_array(pixels.shape[0], pixels.shape[1], 3 if pixels.ndim == 3 else 1)
    a[...] = pixels
    return a


# How each kind of source is made from the files of the images fixture:
# (name, input file of the command line, maker of the source)
SOURCES = [
    ("path", "rgb.ppm", lambda d: str(d / "rgb.ppm")),
    ("pathlike", "rgb.png", lambda d: d / "rgb.png"),
    ("bytes", "rgb.png", lambda d: read(d / "rgb.png")),
    ("file_object", "rgb.png", lambda d: io.BytesIO(read(d / "rgb.png"))),
    ("array_rgb", "rgb.ppm", lambda d: rgb_pixels()),
    ("array_rgb_strided", "rgb.ppm", lambda d: numpy.ascontiguousarray(rgb_pixels()[:, ::-1])[:, ::-1]),
    ("array_grey", "grey.pgm", lambda d: rgb_pixels()[:, :, 1].copy()),
    ("array_memmap", "rgb.ppm", lambda d: memmap_of(d, rgb_pixels())),
    ("new_array_rgb", "rgb.ppm", lambda d: pixmap_array(rgb_pixels())),
    ("new_array_grey", "grey.pgm", lambda d: pixmap_array(rgb_pixels()[:, :, 1])),
    ("pillow_rgb", "rgb.ppm", lambda d: Image.fromarray(rgb_pixels())),
    ("pillow_l", "grey.pgm", lambda d: Image.open(d / "grey.pgm")),
    ("pillow_p", "palette.png", lambda d: Image.open(d / "palette.png")),
    ("opened", "rgb.png", None),
]


@pytest.mark.parametrize("case", EXPORTS, ids=export_id)
@pytest.mark.parametrize("name,cli_input,make", SOURCES, ids=[s[0] for s in SOURCES])
def test_source_gives_the_command_lines_bytes(lmvexport_module, images, tmp_path, case, name, cli_input, make):
    options, keywords, suffix = case
    if "--profile" in options and not os.path.exists(CMYK_PROFILE):
        pytest.skip("no CMYK profile installed")
    expected = tmp_path / ("cli" + suffix)
    run_cli(*options, images / cli_input, expected)
    got = tmp_path / ("py" + suffix)
    if make is None:
        with lmvexport_module.open(images / cli_input) as image:
            lmvexport_module.export(image, got, **keywords)
            # an open image serves any number of exports, each as the first
            lmvexport_module.export(image, tmp_path / ("again" + suffix), **keywords)
        assert read(tmp_path / ("again" + suffix)) == read(expected)
    else:
        lmvexport_module.export(make(images), got, **keywords)
    assert read(got) == read(expected)
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".")], "a temporary file was left"


def test_pixels_read_back_by_pillow(lmvexport_module, tmp_path):
    """An outside reader sees the array's pixels, rows and channels in place."""
    a = rgb_pixels(40, 28, seed=5)
    lmvexport_module.export(a, tmp_path / "rgb.tif")
    assert numpy.array_equal(numpy.asarray(Image.open(tmp_path / "rgb.tif").convert("RGB")), a)
    lmvexport_module.export(a[:, :, 2].copy(), tmp_path / "grey.tif")
    assert numpy.array_equal(numpy.asarray(Image.open(tmp_path / "grey.tif").convert("L")), a[:, :, 2])


def test_in_memory_palette_image(lmvexport_module, tmp_path):
    """A P image made in memory keeps its own palette and indices."""
    picture = Image.fromarray(rgb_pixels()).quantize(colors=9)
    lmvexport_module.export(picture, tmp_path / "p.tif")
    back = Image.open(tmp_path / "p.tif")
    assert back.mode == "P"
    assert numpy.array_equal(numpy.asarray(back.convert("RGB")), numpy.asarray(picture.convert("RGB")))


def test_open_image_reports_itself(lmvexport_module, images):
    with lmvexport_module.open(images / "palette.png") as image:
        assert (image.width, image.height, image.format) == (36, 24, "palette")
        palette = image.palette
        assert palette[:23] == [tuple(Image.open(images / "palette.png").getpalette()[i:i + 3])
                                for i in range(0, 69, 3)]
        assert image.info is None
    assert image.closed
    with lmvexport_module.open(images / "rgb.ppm") as image:
        assert (image.width, image.height, image.format, image.palette) == (36, 24, "rgb", None)
    with pytest.raises(ValueError):
        image.width
    with pytest.raises(ValueError):
        lmvexport_module.export(image, images / "closed.tif")
    assert not (images / "closed.tif").exists()


def test_information_record_of_a_file_with_metadata(lmvexport_module, tmp_path):
    """A PNG with capture texts carries the 360-byte record, and the YCC
    export written from it is the command line's."""
    from PIL import PngImagePlugin

    meta = PngImagePlugin.PngInfo()
    meta.add_text("Make", "Acme Scanners")
    meta.add_text("Model", "FS-9")
    source = tmp_path / "meta.png"
    Image.fromarray(rgb_pixels()).save(source, pnginfo=meta)
    with lmvexport_module.open(source) as image:
        info = image.info
        assert isinstance(info, bytes) and len(info) == 360
        assert b"Acme Scanners" in info
        lmvexport_module.export(image, tmp_path / "py.tif", ycc=True)
    run_cli("--ycc", source, tmp_path / "cli.tif")
    assert read(tmp_path / "py.tif") == read(tmp_path / "cli.tif")


def test_replaces_an_existing_file_keeping_its_permissions(lmvexport_module, images, tmp_path):
    target = tmp_path / "old.tif"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    lmvexport_module.export(rgb_pixels(), target)
    run_cli(images / "rgb.ppm", tmp_path / "cli.tif")
    assert read(target) == read(tmp_path / "cli.tif")
    assert os.stat(target).st_mode & 0o777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cli.tif", "in", "old.tif"]


def test_version(lmvexport_module):
    assert lmvexport_module.__version__.count(".") == 2


@pytest.mark.parametrize("pixmaps", [True, False], ids=["pixmap_file", "created_image"])
def test_arrays_held_at_once_keep_their_own_pixels(lmvexport_module, images, tmp_path, pixmaps):
    """Images from arrays open side by side (the second cannot reuse the
    kept pixmap file of the first), through either way of making them."""
    lmvexport_module._lmvexport._use_pixmaps(pixmaps)
    try:
        a, b = rgb_pixels(), rgb_pixels(seed=9)
        first, second = lmvexport_module.Image(), lmvexport_module.Image()
        assert first._create(a, "rgb", 36, 24) == 0
        assert second._create(b, "rgb", 36, 24) == 0
        lmvexport_module.export(second, tmp_path / "b.tif")
        lmvexport_module.export(first, tmp_path / "a.tif")
        first.close()
        second.close()
        lmvexport_module.export(a[:, :, 1].copy(), tmp_path / "g.tif")
    finally:
        lmvexport_module._lmvexport._use_pixmaps(True)
    Image.fromarray(b).save(tmp_path / "b.ppm")
    run_cli(images / "rgb.ppm", tmp_path / "cli_a.tif")
    run_cli(tmp_path / "b.ppm", tmp_path / "cli_b.tif")
    run_cli(images / "grey.pgm", tmp_path / "cli_g.tif")
    for name in "abg":
        assert read(tmp_path / (name + ".tif")) == read(tmp_path / ("cli_%s.tif" % name)), name


def test_a_link_has_its_file_replaced_and_a_device_is_written_in_place(lmvexport_module, images, tmp_path):
    (tmp_path / "real.tif").write_bytes(b"old")
    os.symlink("real.tif", tmp_path / "link.tif")
    lmvexport_module.export(rgb_pixels(), tmp_path / "link.tif")
    assert os.path.islink(tmp_path / "link.tif")
    run_cli(images / "rgb.ppm", tmp_path / "cli.tif")
    assert read(tmp_path / "real.tif") == read(tmp_path / "cli.tif")
    lmvexport_module.export(rgb_pixels(), "/dev/null", format="TIF")
    assert os.path.exists("/dev/null") and not os.path.isfile("/dev/null")
    assert sorted(os.listdir(tmp_path)) == ["cli.tif", "in", "link.tif", "real.tif"]


def test_views_of_a_new_array(lmvexport_module, tmp_path):
    """Rows from the start of a new_array are read in place under their own
    shape; any other view is copied; both export their own pixels."""
    a = pixmap_array(rgb_pixels(40, 32, seed=8))
    assert lmvexport_module._pixmap_buffer(a) is not None
    assert lmvexport_module._pixmap_buffer(a[:16]) is not None
    assert lmvexport_module._pixmap_buffer(a[4:]) is None
    assert lmvexport_module._pixmap_buffer(a[:, :20]) is None
    for name, view in [("top", a[:16]), ("bottom", a[4:]), ("left", a[:, :20]), ("flat", a.reshape(20, 64, 3))]:
        lmvexport_module.export(view, tmp_path / (name + ".tif"))
        assert numpy.array_equal(numpy.asarray(Image.open(tmp_path / (name + ".tif"))), view), name
    # exported again after a change: the new pixels
    a[:] = 255 - a
    lmvexport_module.export(a, tmp_path / "changed.tif")
    assert numpy.array_equal(numpy.asarray(Image.open(tmp_path / "changed.tif")), a)


@pytest.mark.parametrize("args,error", [((0, 8), ValueError), ((8, 40000), ValueError), ((8, 8, 4), ValueError),
                                        ((8.0, 8), TypeError)])
def test_new_array_refuses(lmvexport_module, args, error):
    with pytest.raises(error):
        lmvexport_module.new_array(*args)
