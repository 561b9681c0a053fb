"""What export() does to the files around it: the errors of files that
cannot be read or written as Python's own OSErrors, an open image never
exported onto its own file, a read-only file replaced as the command line
replaces it."""

import errno
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

from conftest import read, rgb_pixels, run_cli

NOBODY = 65534


@pytest.fixture
def shared_folder():
    """A folder that another user can enter (pytest's own are root's
    alone), removed afterwards."""
    folder = tempfile.mkdtemp(prefix="lmvexport-py-")
    os.chmod(folder, 0o777)
    yield folder
    shutil.rmtree(folder)


def run_as_someone_else(code, cwd):
    """Runs the Python code as an ordinary user (as root: as nobody); the
    CompletedProcess, or a skip when no such run can import the module."""
    def drop():
        os.setgid(NOBODY)
        os.setuid(NOBODY)

    preexec = drop if os.geteuid() == 0 else None
    probe = subprocess.run([sys.executable, "-c", "import lmvexport"], capture_output=True, text=True,
                           preexec_fn=preexec, cwd=cwd)
    if probe.returncode != 0:
        pytest.skip("the module cannot be imported as user %d: %s" % (NOBODY, probe.stderr.strip()[-200:]))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, preexec_fn=preexec,
                          cwd=cwd)


def test_a_missing_input_is_file_not_found(lmvexport_module, tmp_path):
    for call in (lambda: lmvexport_module.export(str(tmp_path / "no.png"), tmp_path / "o.tif"),
                 lambda: lmvexport_module.open(tmp_path / "no.png")):
        with pytest.raises(FileNotFoundError) as caught:
            call()
        e = caught.value
        assert isinstance(e, lmvexport_module.ExportError)
        assert (e.errno, e.status, e.filename) == (errno.ENOENT, 6002, str(tmp_path / "no.png"))
    with pytest.raises(FileNotFoundError) as caught:
        lmvexport_module.export(rgb_pixels(), tmp_path / "o.tif", profile=str(tmp_path / "no.icc"))
    assert (caught.value.errno, caught.value.status) == (errno.ENOENT, 5003)
    assert os.listdir(tmp_path) == []


def test_a_full_device_is_enospc(lmvexport_module):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    with pytest.raises(OSError) as caught:
        lmvexport_module.export(rgb_pixels(), "/dev/full", format="TIF")
    e = caught.value
    assert isinstance(e, lmvexport_module.ExportError)
    assert (e.errno, e.status, e.filename) == (errno.ENOSPC, 4004, "/dev/full")


def test_unreadable_input_and_unwritable_folder_are_permission_errors(lmvexport_module, shared_folder):
    from PIL import Image

    Image.fromarray(rgb_pixels()).save(os.path.join(shared_folder, "secret.png"))
    os.chmod(os.path.join(shared_folder, "secret.png"), 0)
    locked = os.path.join(shared_folder, "locked")
    os.mkdir(locked, 0o555)
    code = (
        "import errno, lmvexport, numpy\n"
        "for source, output in (('secret.png', 'o.tif'), (numpy.zeros((4, 4), numpy.uint8), 'locked/o.tif')):\n"
        "    try:\n"
        "        lmvexport.export(source, output)\n"
        "    except PermissionError as e:\n"
        "        assert isinstance(e, lmvexport.ExportError) and e.errno == errno.EACCES, e\n"
        "        print(e.status, e.filename)\n")
    result = run_as_someone_else(code, shared_folder)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["6002 secret.png", "4001 locked/o.tif"]
    assert os.listdir(locked) == []


def test_an_open_image_is_not_exported_onto_its_own_file(lmvexport_module, images, tmp_path):
    source = images / "rgb.png"
    before = read(source)
    os.symlink(source, tmp_path / "link.png")
    os.link(source, tmp_path / "hard.png")
    with lmvexport_module.open(source) as image:
        for output in (source, tmp_path / "link.png", tmp_path / "hard.png"):
            with pytest.raises(ValueError, match="is the input file"):
                lmvexport_module.export(image, output, format="TIF")
        assert read(source) == before
        assert sorted(os.listdir(images)) == ["grey.pgm", "palette.png", "rgb.png", "rgb.ppm"]
        lmvexport_module.export(image, tmp_path / "other.tif")  # it is still open and sound
    run_cli(source, tmp_path / "cli.tif")
    assert read(tmp_path / "other.tif") == read(tmp_path / "cli.tif")


def test_an_open_image_in_a_folder_written_in_place_is_refused(lmvexport_module, shared_folder):
    from PIL import Image

    Image.fromarray(rgb_pixels()).save(os.path.join(shared_folder, "in.tif"))
    os.chmod(os.path.join(shared_folder, "in.tif"), 0o666)
    os.chmod(shared_folder, 0o555)  # no sibling can be made: the output would be written in place
    before = read(os.path.join(shared_folder, "in.tif"))
    code = ("import lmvexport\n"
            "with lmvexport.open('in.tif') as image:\n"
            "    try:\n"
            "        lmvexport.export(image, 'in.tif')\n"
            "    except ValueError as e:\n"
            "        print('refused:', e)\n")
    try:
        result = run_as_someone_else(code, shared_folder)
    finally:
        os.chmod(shared_folder, 0o777)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("refused: output is the input file")
    assert read(os.path.join(shared_folder, "in.tif")) == before


def test_a_read_only_file_is_replaced_and_stays_read_only(lmvexport_module, shared_folder):
    from PIL import Image

    Image.fromarray(rgb_pixels()).save(os.path.join(shared_folder, "in.png"))
    for name in ("py.tif", "cli.tif"):
        with open(os.path.join(shared_folder, name), "wb") as f:
            f.write(b"an earlier file")
        os.chmod(os.path.join(shared_folder, name), 0o444)
    code = "import lmvexport\nlmvexport.export('in.png', 'py.tif', sync=True)\n"
    result = run_as_someone_else(code, shared_folder)
    assert result.returncode == 0, result.stderr
    run_cli(os.path.join(shared_folder, "in.png"), os.path.join(shared_folder, "cli.tif"))
    assert read(os.path.join(shared_folder, "py.tif")) == read(os.path.join(shared_folder, "cli.tif"))
    assert stat.S_IMODE(os.stat(os.path.join(shared_folder, "py.tif")).st_mode) == 0o444
    assert sorted(os.listdir(shared_folder)) == ["cli.tif", "in.png", "py.tif"]
