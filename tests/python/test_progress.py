"""The progress callback: what it is told, and what an exception it raises
does to the export."""

import os
import threading
import time

import numpy
import pytest

from conftest import listing, read, rgb_pixels, run_cli


class Boom(Exception):
    pass


@pytest.mark.parametrize("region,rows", [(None, 24), ((4, 8, 20, 20), 12)])
def test_reports_rise_to_the_rows_plus_ten(lmvexport_module, tmp_path, region, rows):
    calls = []
    lmvexport_module.export(rgb_pixels(), tmp_path / "o.tif", region=region,
                            progress=lambda done, total: calls.append((done, total)))
    assert calls, "no report"
    assert {total for _, total in calls} == {rows + 10}
    done = [d for d, _ in calls]
    assert done == sorted(set(done)), "reports must rise"
    assert done[-1] == rows + 10


def test_reports_of_a_taller_image_from_a_file(lmvexport_module, tmp_path):
    from PIL import Image

    Image.fromarray(rgb_pixels(64, 2048, seed=3)).save(tmp_path / "tall.png")
    calls = []
    with lmvexport_module.open(tmp_path / "tall.png") as image:
        lmvexport_module.export(image, tmp_path / "o.eps", progress=lambda d, t: calls.append((d, t)))
    assert len(calls) >= 4
    assert all(t == 2058 for _, t in calls)
    assert [d for d, _ in calls] == sorted({d for d, _ in calls}) and calls[-1] == (2058, 2058)


@pytest.mark.parametrize("raise_at", ["first", "middle", "last"])
def test_exception_in_callback_stops_the_export_and_is_raised(lmvexport_module, tmp_path, raise_at):
    a = rgb_pixels(64, 2048, seed=4)
    all_calls = []
    lmvexport_module.export(a, tmp_path / "count.tif", progress=lambda d, t: all_calls.append(d))
    os.unlink(tmp_path / "count.tif")
    stop_at = {"first": all_calls[0], "middle": all_calls[len(all_calls) // 2], "last": all_calls[-1]}[raise_at]
    calls = []

    def progress(done, total):
        calls.append(done)
        if done == stop_at:
            raise Boom("stop at %d" % done)

    (tmp_path / "kept.tif").write_bytes(b"earlier")
    for output in ("new.tif", "kept.tif"):
        calls.clear()
        with pytest.raises(Boom, match="stop at %d" % stop_at):
            lmvexport_module.export(a, tmp_path / output, progress=progress)
        assert calls[-1] == stop_at, "the callback is not called again after it raised"
    assert listing(tmp_path) == ["kept.tif"]
    assert read(tmp_path / "kept.tif") == b"earlier"
    # the next export is whole again
    lmvexport_module.export(a, tmp_path / "after.tif")
    from PIL import Image

    assert numpy.array_equal(numpy.asarray(Image.open(tmp_path / "after.tif")), a)


def test_callback_exception_from_an_open_image_leaves_it_usable(lmvexport_module, images, tmp_path):
    def progress(done, total):
        raise KeyboardInterrupt

    with lmvexport_module.open(images / "rgb.png") as image:
        with pytest.raises(KeyboardInterrupt):
            lmvexport_module.export(image, tmp_path / "o.tif", grey=True, progress=progress)
        assert image.format == "rgb"
        lmvexport_module.export(image, tmp_path / "o.tif")
    run_cli(images / "rgb.png", tmp_path / "cli.tif")
    assert read(tmp_path / "o.tif") == read(tmp_path / "cli.tif")


def test_export_from_the_callback_is_refused(lmvexport_module, tmp_path):
    def progress(done, total):
        lmvexport_module.export(rgb_pixels(), tmp_path / "inner.tif")

    with pytest.raises(RuntimeError, match="progress callback"):
        lmvexport_module.export(rgb_pixels(), tmp_path / "outer.tif", progress=progress)
    assert listing(tmp_path) == []


def test_closing_the_image_from_the_callback_is_refused(lmvexport_module, images, tmp_path):
    with lmvexport_module.open(images / "rgb.png") as image:
        with pytest.raises(RuntimeError, match="being exported"):
            lmvexport_module.export(image, tmp_path / "o.tif", progress=lambda d, t: image.close())
        assert not image.closed


def test_other_threads_run_while_an_export_runs(lmvexport_module, tmp_path):
    """The interpreter lock is let go for the export: a thread that wakes
    every millisecond keeps ticking through it. The export is a CMYK one,
    long enough (tens of milliseconds) for many ticks however fast the
    file is written."""
    a = rgb_pixels(2048, 4096, seed=6)
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    image = lmvexport_module.Image()
    image._create(a, "rgb", 2048, 4096)
    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.01)
        start = time.monotonic()
        lmvexport_module.export(image, tmp_path / "o.tif", cmyk=True)
        end = time.monotonic()
    finally:
        stop.set()
        thread.join()
        image.close()
    during = [t for t in ticks if start < t < end]
    assert len(during) >= 10, "%d ticks in %.3f s" % (len(during), end - start)
