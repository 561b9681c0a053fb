"""Memory over many exports in one interpreter: a long-running program that
exports thousands of small images must not grow with each (every export
loads and unloads its format module, and for CMYK the colour-management
library). Not run under the sanitizers, whose allocator keeps freed memory
in quarantine."""

import os

import pytest

from conftest import rgb_pixels

WARM_UP = 200
EXPORTS = 3000
ALLOWED = 4 << 20

pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="the sanitizer's allocator holds freed memory back")


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize("cmyk", [False, True], ids=["rgb", "cmyk"])
def test_resident_memory_stays_flat_over_many_tiff_exports(lmvexport_module, tmp_path, cmyk):
    pixels = rgb_pixels(16, 8)
    out = str(tmp_path / "out.tif")

    def export_once():
        # each export makes its file anew: renamed over the last one's, it
        # would have ext4 write its bytes out first (a rename over a file
        # flushes the file renamed), a disk wait per export that has
        # nothing to do with memory
        lmvexport_module.export(pixels, out, cmyk=cmyk)
        os.unlink(out)

    for _ in range(WARM_UP):
        export_once()
    before = resident_bytes()
    for _ in range(EXPORTS):
        export_once()
    growth = resident_bytes() - before
    print("%d exports: %+d KiB resident" % (EXPORTS, growth // 1024))
    assert growth <= ALLOWED, "%d exports grew the process by %d KiB" % (EXPORTS, growth // 1024)
