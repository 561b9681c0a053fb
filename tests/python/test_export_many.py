"""export_many: many files in worker processes, as the command line's batch
mode exports them; failures listed, progress counted in files, and an
interrupt that stops the workers and leaves no temporary file."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy
import pytest
from PIL import Image

from conftest import read, rgb_pixels, run_cli


def make_inputs(folder, count, corrupt=(), side=None):
    names = []
    for i in range(count):
        name = folder / ("img%03d.png" % i)
        a = rgb_pixels(side or 36, side or 24, seed=i)
        Image.fromarray(a).save(name)
        if i in corrupt:
            name.write_bytes(name.read_bytes()[:120])  # cut short in the pixel data
        names.append(str(name))
    return names


@pytest.mark.parametrize("jobs", [1, 3])
def test_export_many_gives_the_command_lines_files_and_lists_the_failures(lmvexport_module, tmp_path, jobs):
    sources = make_inputs(tmp_path, 12, corrupt={4, 9})
    (tmp_path / "notes.png").write_text("not an image")
    sources.append(str(tmp_path / "notes.png"))
    out = tmp_path / "py"
    cli = tmp_path / "cli"
    out.mkdir()
    cli.mkdir()
    counts = []
    failures = lmvexport_module.export_many(sources, out, jobs=jobs, cmyk=True,
                                            progress=lambda done, total: counts.append((done, total)))
    assert counts == [(n, 13) for n in range(1, 14)]
    assert [(os.path.basename(s), status) for s, status, _ in failures] == [
        ("img004.png", 6004), ("img009.png", 6004), ("notes.png", 6003)]
    assert failures[2][2] == "not a kind of image file that is read (PNG, JPEG, TIFF, GIF, WebP, BMP or PNM)"
    result = run_cli("--cmyk", "-j", "2", "-o", cli, *sources, check=False)
    assert result.returncode == 1
    assert sorted(os.listdir(out)) == sorted(os.listdir(cli))
    for name in os.listdir(cli):
        assert read(out / name) == read(cli / name), name
    assert len(os.listdir(out)) == 10


@pytest.mark.parametrize("keywords", [{"compress": "lzw", "background": (0, 0, 0)},
                                      {"auto_orient": False, "compress": "packbits", "page": 0}])
def test_export_many_takes_the_input_and_compression_keywords(lmvexport_module, tmp_path, keywords):
    from lmvexport import _options

    sources = make_inputs(tmp_path, 3)
    (tmp_path / "py").mkdir()
    (tmp_path / "cli").mkdir()
    assert lmvexport_module.export_many(sources, tmp_path / "py", jobs=2, **keywords) == []
    run_cli(*_options.command_line(keywords), "-o", tmp_path / "cli", *sources)
    assert sorted(os.listdir(tmp_path / "py")) == sorted(os.listdir(tmp_path / "cli"))
    for name in os.listdir(tmp_path / "cli"):
        assert read(tmp_path / "py" / name) == read(tmp_path / "cli" / name), name


def test_export_many_refuses_before_writing(lmvexport_module, tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir()
    b.mkdir()
    Image.fromarray(rgb_pixels()).save(a / "x.png")
    Image.fromarray(rgb_pixels()).save(b / "x.png")
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError, match="would both be exported"):
        lmvexport_module.export_many([a / "x.png", b / "x.png"], out)
    with pytest.raises(ValueError, match="cannot tell the format"):
        lmvexport_module.export_many([a / "x.png"], out, ext="png")
    with pytest.raises(TypeError):
        lmvexport_module.export_many([a / "x.png"], out, colour=True)
    with pytest.raises(ValueError, match="not a folder"):
        lmvexport_module.export_many([a / "x.png"], tmp_path / "none")
    assert os.listdir(out) == []
    # ext and format as the command line's --ext and -f
    assert lmvexport_module.export_many([a / "x.png"], out, format="EPS", jobs=2) == []
    assert lmvexport_module.export_many([a / "x.png"], out, ext=".tiff") == []
    assert sorted(os.listdir(out)) == ["x.eps", "x.tiff"]


def processes_in_session(session):
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == session:  # the session id
                found.append(int(pid))
    return found


def test_an_interrupt_stops_the_workers_and_leaves_no_temporary_file(lmvexport_module, tmp_path):
    sources = make_inputs(tmp_path, 24, side=512)
    out = tmp_path / "out"
    out.mkdir()
    # As Ctrl-C on a terminal: SIGINT to the whole process group, here once
    # the first file is done, while the workers are in their next exports.
    program = textwrap.dedent("""
        import os, signal, sys, lmvexport
        def progress(done, total):
            if done == 1:
                os.killpg(os.getpgrp(), signal.SIGINT)
        try:
            lmvexport.export_many(sys.argv[2:], sys.argv[1], jobs=4, cmyk=True, progress=progress)
        except KeyboardInterrupt:
            print("interrupted")
            sys.exit(130)
        print("finished")
    """)
    child = subprocess.Popen([sys.executable, "-c", program, str(out), *sources], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    stdout, stderr = child.communicate(timeout=120)
    assert child.returncode == 130, stdout + stderr
    assert stdout.strip() == "interrupted"
    deadline = time.monotonic() + 10
    while processes_in_session(child.pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert processes_in_session(child.pid) == []
    names = os.listdir(out)
    assert not [n for n in names if n.startswith(".")], names
    assert 1 <= len(names) < 24
    for name in names:  # every file there is whole
        with Image.open(out / name) as back:
            assert back.size == (512, 512) and back.mode == "CMYK"
            back.load()


def test_a_worker_that_dies_fails_its_file_only(lmvexport_module, tmp_path):
    sources = make_inputs(tmp_path, 30, side=128)
    out = tmp_path / "out"
    out.mkdir()
    killed = []

    def progress(done, total):
        if done == 3 and not killed:  # SIGKILL to one of the workers: no clean-up at all
            children = open("/proc/self/task/%d/children" % os.getpid()).read().split()
            killed.append(int(children[0]))
            os.kill(killed[0], signal.SIGKILL)

    failures = lmvexport_module.export_many(sources, out, jobs=3, progress=progress)
    assert killed
    assert len(failures) <= 1
    for source, status, words in failures:
        assert status == 0 and words == "the worker exporting it ended before the export did (signal 9)"
    # A worker killed between its rename and its report leaves its file, whole,
    # and the failure too: every file not listed is there.
    exported = {n for n in os.listdir(out) if not n.startswith(".")}
    listed = {os.path.basename(source)[:-len(".png")] + ".tif" for source, _, _ in failures}
    assert {"img%03d.tif" % i for i in range(30)} - listed <= exported
    for name in exported:
        with Image.open(out / name) as back:
            back.load()


def test_export_many_while_another_thread_exports(lmvexport_module, tmp_path):
    """The workers are forked between two exports of the other thread,
    never in the middle of one."""
    import threading

    big = rgb_pixels(512, 512, seed=3)
    stop = threading.Event()
    counts = []

    def keep_exporting():
        n = 0
        while not stop.is_set():
            lmvexport_module.export(big, tmp_path / "thread.tif", cmyk=True, grey=False)
            n += 1
        counts.append(n)

    sources = make_inputs(tmp_path, 16)
    (tmp_path / "py").mkdir()
    (tmp_path / "cli").mkdir()
    worker = threading.Thread(target=keep_exporting)
    worker.start()
    try:
        failures = [lmvexport_module.export_many(sources, tmp_path / "py", jobs=4, cmyk=True) for _ in range(3)]
    finally:
        stop.set()
        worker.join()
    assert failures == [[], [], []]
    assert counts[0] >= 1
    run_cli("--cmyk", "-o", tmp_path / "cli", *sources)
    for name in os.listdir(tmp_path / "cli"):
        assert read(tmp_path / "py" / name) == read(tmp_path / "cli" / name), name
