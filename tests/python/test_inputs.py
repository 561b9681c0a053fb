"""GIF, WebP and BMP files, alpha and pages through the binding: export()
and open() take page= and background= as the command line takes --page and
--background, and give the same bytes; a refusal names what it refuses."""

import os
import subprocess
import sys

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
