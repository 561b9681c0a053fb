#!/usr/bin/env python3
"""The lmvexport Python module in a few lines each: a file, an array, a
Pillow image, a file object, print colour, an image held open, errors and
many files in worker processes.

    python3 examples/python_export.py IMAGE OUT_FOLDER [MORE_IMAGES...]
"""

import io
import os
import sys
from typing import List, Tuple

import numpy
from PIL import Image

import lmvexport

CMYK_PROFILE = "/usr/share/color/icc/ghostscript/ps_cmyk.icc"


def main(argv: List[str]) -> int:
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source, out = argv[0], argv[1]
    os.makedirs(out, exist_ok=True)

    lmvexport.export(source, os.path.join(out, "rgb.tif"))                    # RGB TIFF
    lmvexport.export(source, os.path.join(out, "grey.eps"), grey=True)        # grey EPS
    if os.path.exists(CMYK_PROFILE):                                          # print colour, as --profile ...
        lmvexport.export(source, os.path.join(out, "press.tif"), profile=CMYK_PROFILE,
                         intent="relative", bpc=True)

    pixels = numpy.zeros((64, 96, 4), numpy.uint8)                           # RGBA: composited over white
    pixels[:, :, 0] = numpy.linspace(0, 255, 96).astype(numpy.uint8)
    pixels[:, :, 3] = 255
    lmvexport.export(pixels, os.path.join(out, "array.tif"))
    rows = lmvexport.new_array(64, 96)                                        # read in place, never copied
    rows[...] = pixels[:, :, :3]
    lmvexport.export(rows, os.path.join(out, "in_place.tif"))
    with Image.open(source) as picture:                                       # its icc_profile and dpi go too
        lmvexport.export(picture, os.path.join(out, "pillow.eps"))

    buffer = io.BytesIO()                                                     # any object with write()
    with open(source, "rb") as f:                                             # any object with read()
        lmvexport.export(f, buffer, format="TIF")
    print("in memory: %d bytes" % len(buffer.getvalue()))

    with lmvexport.open(source) as image:                                     # held open for several exports
        print("%s: %d x %d %s" % (source, image.width, image.height, image.format))
        lmvexport.export(image, os.path.join(out, "cmyk.eps"), cmyk=True,
                         progress=lambda done, total: None)

    try:
        lmvexport.export(os.path.join(out, "missing.png"), os.path.join(out, "never.tif"))
    except FileNotFoundError as e:                                            # an ExportError too
        assert isinstance(e, lmvexport.ExportError)
        print("as expected: %s (errno %d)" % (e, e.errno))

    failures: List[Tuple[str, int, str]] = lmvexport.export_many(
        [source, *argv[2:]], out, ext="tiff", jobs=2,
        progress=lambda done, total: print("%d of %d files" % (done, total)))
    for name, status, words in failures:
        print("%s failed: %s (status %d)" % (name, words, status))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
