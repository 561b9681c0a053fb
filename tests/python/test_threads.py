"""Exports from many Python threads at once are served one at a time, each
whole and correct."""

import threading

from PIL import Image

from conftest import read, rgb_pixels, run_cli

THREADS = 8
ROUNDS = 3


def test_eight_threads_at_once(lmvexport_module, tmp_path):
    arrays = [rgb_pixels(36 + 4 * i, 24 + 8 * i, seed=10 + i) for i in range(THREADS)]
    expected = []
    for i, a in enumerate(arrays):
        Image.fromarray(a).save(tmp_path / ("in%d.ppm" % i))
        run_cli("--cmyk" if i % 2 else "--grey", tmp_path / ("in%d.ppm" % i), tmp_path / ("cli%d.tif" % i))
        expected.append(read(tmp_path / ("cli%d.tif" % i)))
    order = []  # (thread, round) of every progress report, in the order made
    errors = []
    barrier = threading.Barrier(THREADS)

    def work(i):
        try:
            barrier.wait()
            for r in range(ROUNDS):
                kind = {"cmyk": True} if i % 2 else {"grey": True}
                source = arrays[i] if r != 1 else tmp_path / ("in%d.ppm" % i)
                lmvexport_module.export(source, tmp_path / ("py%d_%d.tif" % (i, r)),
                                        progress=lambda d, t: order.append((i, r)), **kind)
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    for i in range(THREADS):
        for r in range(ROUNDS):
            assert read(tmp_path / ("py%d_%d.tif" % (i, r))) == expected[i], (i, r)
    # one export at a time: the reports of each export come in one run
    runs = [order[0]] + [b for a, b in zip(order, order[1:]) if a != b]
    assert len(runs) == len(set(runs)) == THREADS * ROUNDS


def test_fork_while_another_thread_exports(lmvexport_module, tmp_path):
    """The child of a fork made while another thread's export holds the
    library exports on its own (it is not left waiting for that export)."""
    import os
    import time

    started = threading.Event()

    def slow(done, total):
        started.set()
        time.sleep(0.05)

    worker = threading.Thread(target=lambda: lmvexport_module.export(rgb_pixels(64, 400), tmp_path / "slow.tif",
                                                                     progress=slow))
    worker.start()
    assert started.wait(10)
    pid = os.fork()
    if pid == 0:
        try:
            lmvexport_module.export(rgb_pixels(), tmp_path / "child.tif")
            os._exit(0)
        except BaseException:
            os._exit(1)
    deadline = time.monotonic() + 20
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    if not done:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    worker.join()
    assert done and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "the child did not export"
    Image.fromarray(rgb_pixels()).save(tmp_path / "in.ppm")
    run_cli(tmp_path / "in.ppm", tmp_path / "cli.tif")
    assert read(tmp_path / "child.tif") == read(tmp_path / "cli.tif")
