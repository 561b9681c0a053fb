"""A fork made while another thread exports an open image: the child's copy
of the image is as it was before that export (not left in its grey or YCC
form, with the export's progress relay), is not marked as being exported,
and exports and closes as it would have in the parent."""

import os
import threading
import time

import pytest
from PIL import Image

from conftest import read, rgb_pixels


def wait_for_child(pid):
    deadline = time.monotonic() + 20
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    if not done:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    return done, status


@pytest.mark.parametrize("options", [{"grey": True}, {"cmyk": True}], ids=["grey", "cmyk"])
def test_fork_during_an_export_of_an_open_image(lmvexport_module, tmp_path, options):
    source = tmp_path / "in.ppm"
    Image.fromarray(rgb_pixels(64, 400)).save(source)
    with lmvexport_module.open(str(source)) as image:
        lmvexport_module.export(image, str(tmp_path / "reference.tif"))
    reference = read(tmp_path / "reference.tif")

    image = lmvexport_module.open(str(source))
    started = threading.Event()
    parent = os.getpid()
    release = threading.Event()

    def slow(done, total):
        if os.getpid() == parent:
            started.set()
            release.wait(10)

    worker = threading.Thread(
        target=lambda: lmvexport_module.export(image, str(tmp_path / "slow.tif"), progress=slow, **options))
    worker.start()
    assert started.wait(10)
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            lmvexport_module.export(image, str(tmp_path / "child.tif"))
            code = 2
            image.close()
            code = 0 if read(tmp_path / "child.tif") == reference else 3
        finally:
            os._exit(code)
    release.set()
    worker.join()
    done, status = wait_for_child(pid)
    image.close()
    assert done and os.WIFEXITED(status), "the child did not finish"
    assert os.WEXITSTATUS(status) == 0, ("1: its export failed, 2: close() refused, "
                                         "3: its file differs from the export before the fork")
