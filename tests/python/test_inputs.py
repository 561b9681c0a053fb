"""GIF, WebP and BMP files, alpha and pages through the binding: export()
and open() take page= and background= as the command line takes --page and
--background, and give the same bytes; a refusal names what it refuses."""

import os
import re
import subprocess
import sys
import warnings

import pytest
from PIL import Image

import lmvexport
from conftest import SOURCE_DIR, read, run_cli


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tests", "srclib", "make_input_files.py"), str(folder)],
                   check=True)
    return folder


def pixels(path):
    return Image.open(path).convert("RGB").tobytes()


@pytest.mark.parametrize("name, options, cli", [
    ("rle4.bmp", {}, []),
    ("lossless.webp", {}, []),
    ("alpha_lossy.webp", {"background": (40, 90, 200)}, ["--background", "40,90,200"]),
    ("anim.gif", {"page": 2}, ["--page", "2"]),
    ("pages.tif", {"page": 1}, ["--page", "1"]),
    ("greyalpha.png", {"background": (40, 90, 200)}, ["--background", "40,90,200"]),
])
def test_export_gives_the_command_lines_bytes(files, tmp_path, name, options, cli):
    ours, theirs = tmp_path / "py.tif", tmp_path / "cli.tif"
    lmvexport.export(files / name, ours, **options)
    run_cli(*cli, files / name, theirs)
    assert read(ours) == read(theirs)


def test_open_takes_the_page_and_background_and_counts_the_pages(files, tmp_path):
    with lmvexport.open(files / "anim.gif", page=4, background=(0, 0, 0)) as image:
        assert image.pages == 5
        lmvexport.export(image, tmp_path / "f4.tif")
    run_cli("--page", "4", "--background", "0,0,0", files / "anim.gif", tmp_path / "cli.tif")
    assert pixels(tmp_path / "f4.tif") == pixels(tmp_path / "cli.tif")
    with lmvexport.open(files / "rgb24.bmp") as image:
        assert image.pages == 1


def test_without_a_page_the_first_is_read_with_a_warning(files, tmp_path):
    with pytest.warns(Warning, match="the file holds 3 pages; the first is read"):
        lmvexport.export(files / "pages.tif", tmp_path / "p0.tif")


@pytest.mark.parametrize("name, page, said", [
    ("pages.tif", 3, "page 3; the file holds 3, 0 to 2"),
    ("anim.gif", 9, "frame 9; the file holds 5, 0 to 4"),
])
def test_a_page_past_the_end_is_refused_by_its_number(files, tmp_path, name, page, said):
    with pytest.raises(lmvexport.ExportError) as caught:
        lmvexport.export(files / name, tmp_path / "o.tif", page=page)
    assert caught.value.status == 6011
    assert said in str(caught.value)
    assert not (tmp_path / "o.tif").exists()


def test_a_refusal_names_what_it_refuses(files, tmp_path):
    with pytest.raises(lmvexport.ExportError) as caught:
        lmvexport.open(files / "float32.tif")
    assert caught.value.status == 6010
    assert "32-bit float samples" in str(caught.value)


@pytest.mark.parametrize("options, error", [
    ({"page": -1}, ValueError), ({"page": "1"}, TypeError), ({"background": (1, 2)}, ValueError),
    ({"background": (0, 256, 0)}, ValueError), ({"background": 7}, TypeError),
])
def test_bad_page_and_background_are_refused_before_anything_is_written(files, tmp_path, options, error):
    with pytest.raises(error):
        lmvexport.export(files / "rgb24.bmp", tmp_path / "o.tif", **options)
    assert not (tmp_path / "o.tif").exists()


def test_page_and_background_belong_to_the_open(files, tmp_path):
    with lmvexport.open(files / "rgb24.bmp") as image:
        with pytest.raises(ValueError):
            lmvexport.export(image, tmp_path / "o.tif", page=0)


# ---- alpha in memory, over the background the command line takes ------------------------

@pytest.mark.parametrize("name", ["rgba.png", "greyalpha.png"])
@pytest.mark.parametrize("background", [None, (40, 90, 200), (70, 70, 70)])
@pytest.mark.parametrize("kind", ["pillow", "array"])
def test_alpha_in_memory_gives_the_command_lines_bytes_for_its_file(files, tmp_path, name, background, kind):
    import numpy

    picture = Image.open(files / name)
    source = picture if kind == "pillow" else numpy.asarray(picture)
    options = {} if background is None else {"background": background}
    lmvexport.export(source, tmp_path / "py.tif", **options)
    run_cli(*([] if background is None else ["--background", ",".join(map(str, background))]), files / name,
            tmp_path / "cli.tif")
    assert read(tmp_path / "py.tif") == read(tmp_path / "cli.tif")


@pytest.mark.parametrize("name", ["paltrns.png", "rgbtrns.png"])
@pytest.mark.parametrize("background", [None, (40, 90, 200)])
def test_a_pillow_images_transparent_entry_or_colour_gives_the_command_lines_bytes(files, tmp_path, name,
                                                                                   background):
    options = {} if background is None else {"background": background}
    lmvexport.export(Image.open(files / name), tmp_path / "py.tif", **options)
    run_cli(*([] if background is None else ["--background", ",".join(map(str, background))]), files / name,
            tmp_path / "cli.tif")
    assert read(tmp_path / "py.tif") == read(tmp_path / "cli.tif")


def test_pixels_in_memory_have_no_pages(files, tmp_path):
    with pytest.raises(ValueError, match="page applies to an image file"):
        lmvexport.export(Image.open(files / "rgba.png"), tmp_path / "o.tif", page=0)
    assert not (tmp_path / "o.tif").exists()


def test_bytes_and_file_objects_take_the_page_and_background(files, tmp_path):
    data = read(files / "anim.gif")
    run_cli("--page", "3", "--background", "0,0,0", files / "anim.gif", tmp_path / "cli.tif")
    lmvexport.export(data, tmp_path / "bytes.tif", page=3, background=(0, 0, 0))
    with open(files / "anim.gif", "rb") as f:
        lmvexport.export(f, tmp_path / "object.tif", page=3, background=(0, 0, 0))
    assert read(tmp_path / "bytes.tif") == read(tmp_path / "object.tif") == read(tmp_path / "cli.tif")


# ---- orientation and density ----------------------------------------------------------

@pytest.fixture(scope="module")
def turned(tmp_path_factory):
    """A 40 x 24 TIFF stored for a quarter turn clockwise (orientation 6) at
    150 x 100 dpi, and a JPEG whose Exif says a quarter turn the other way
    (orientation 8)."""
    import numpy

    folder = tmp_path_factory.mktemp("turned")
    ramp = numpy.zeros((24, 40, 3), numpy.uint8)
    ramp[..., 0] = numpy.arange(40)[None, :] * 6
    ramp[..., 2] = numpy.arange(24)[:, None] * 10
    ramp[2:5, 2:12] = (255, 255, 0)  # a mark in one corner: turns and flips show
    picture = Image.fromarray(ramp)
    picture.save(folder / "six.tif", tiffinfo={274: 6}, dpi=(150, 100))
    exif = Image.Exif()
    exif[274] = 8
    picture.save(folder / "eight.jpg", exif=exif, quality=95)
    return folder


@pytest.mark.parametrize("name", ["six.tif", "eight.jpg"])
@pytest.mark.parametrize("options, cli, suffix", [
    ({}, [], ".tif"),
    ({"auto_orient": False}, ["--no-auto-orient"], ".tif"),
    ({"auto_orient": False, "compress": "lzw"}, ["--no-auto-orient", "--compress", "lzw"], ".tif"),
    ({"region": (4, 8, 20, 36)}, ["--region", "4,8,20,36"], ".tif"),
    ({"auto_orient": False, "region": (8, 4, 36, 20)}, ["--no-auto-orient", "--region", "8,4,36,20"], ".eps"),
    ({"grey": True, "resolution": 72}, ["--grey", "--resolution", "72"], ".tif"),
])
def test_orientation_gives_the_command_lines_bytes(turned, tmp_path, name, options, cli, suffix):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", lmvexport.SourceWarning)  # the density's, looked at below
        lmvexport.export(turned / name, tmp_path / ("py" + suffix), **options)
    run_cli(*cli, turned / name, tmp_path / ("cli" + suffix))
    assert read(tmp_path / ("py" + suffix)) == read(tmp_path / ("cli" + suffix))


@pytest.mark.parametrize("options, size, orientation", [
    ({}, (24, 40), 1),
    ({"auto_orient": False}, (40, 24), 6),
    ({"auto_orient": False, "compress": "deflate"}, (40, 24), 6),
])
def test_a_tiff_of_rows_as_stored_says_how_to_turn_them(turned, tmp_path, options, size, orientation):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", lmvexport.SourceWarning)
        lmvexport.export(turned / "six.tif", tmp_path / "o.tif", **options)
    written = Image.open(tmp_path / "o.tif")
    assert written.size == size
    assert written.getexif().get(274, 1) == orientation


def test_an_open_image_is_as_tall_as_it_stands_and_exports_either_way(turned, tmp_path):
    with lmvexport.open(turned / "eight.jpg") as image:
        assert (image.width, image.height) == (24, 40)
        lmvexport.export(image, tmp_path / "stored.tif", auto_orient=False)
        lmvexport.export(image, tmp_path / "upright.tif")
        with pytest.raises(ValueError, match="is not within the image's 40 x 24"):
            lmvexport.export(image, tmp_path / "o.tif", auto_orient=False, region=(0, 0, 24, 40))
    run_cli(turned / "eight.jpg", tmp_path / "cli.tif")
    assert read(tmp_path / "upright.tif") == read(tmp_path / "cli.tif")
    assert Image.open(tmp_path / "stored.tif").size == (40, 24)


@pytest.mark.parametrize("upright, said", [(True, "across (100 dpi) and down (150 dpi)"),
                                           (False, "across (150 dpi) and down (100 dpi)")])
def test_a_density_that_differs_across_and_down_is_warned_of(turned, tmp_path, upright, said):
    with pytest.warns(lmvexport.SourceWarning, match=re.escape(said)):
        lmvexport.export(turned / "six.tif", tmp_path / "o.tif", auto_orient=upright)
    across = 100 if upright else 150
    assert Image.open(tmp_path / "o.tif").info["dpi"] == pytest.approx((across, across))
    with pytest.warns(lmvexport.SourceWarning, match=re.escape("across (150 dpi) and down (100 dpi)")):
        lmvexport.export(Image.open(turned / "six.tif"), tmp_path / "pillow.tif")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        lmvexport.export(turned / "six.tif", tmp_path / "given.tif", resolution=96)


# ---- compressed output where the file cannot be sought in -------------------------------

@pytest.mark.parametrize("scheme, suffix", [("deflate", ".tif"), ("packbits", ".tif"), ("rle", ".eps")])
def test_compressed_output_into_a_file_object_and_a_fifo(files, tmp_path, scheme, suffix):
    import io
    import threading

    run_cli("--compress", scheme, files / "rgb24.bmp", tmp_path / ("cli" + suffix))
    expected = read(tmp_path / ("cli" + suffix))
    sink = io.BytesIO()
    lmvexport.export(files / "rgb24.bmp", sink, format=suffix[1:].upper(), compress=scheme)
    assert sink.getvalue() == expected
    fifo = tmp_path / ("fifo" + suffix)
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(read(fifo)), daemon=True)
    reader.start()
    try:
        lmvexport.export(files / "rgb24.bmp", fifo, compress=scheme)
    except BaseException:
        # an export that failed before it opened the FIFO leaves the reader
        # waiting in its open: a write end opened and closed lets it end.
        # Without blocking: a reader that already read to the end and closed
        # is no longer there, and an open that waited for one would wait for
        # ever.
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        raise
    finally:
        reader.join(60)  # bounds a hang; the export has returned, the reader needs only to read
    assert not reader.is_alive(), "the reader never saw the FIFO's end: a write end was left open"
    assert got == [expected]
