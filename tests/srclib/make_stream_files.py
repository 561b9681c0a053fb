"""Writes the files the read-sequence tests open: one image of each kind the
source library decodes row by row, tall enough that its rows pass through a
small window many times over.

Usage: make_stream_files.py FOLDER
"""
import os
import subprocess
import sys

from PIL import Image

W, H = 45, 157  # odd sides; many 4-row bands


def chart():
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 7 + y) % 256, (y * 11) % 256, (x * y * 3 + 50) % 256)
    return im


def main(folder):
    p = lambda name: os.path.join(folder, name)
    rgb = chart()
    grey = rgb.convert("L")
    pal = rgb.quantize(colors=200)
    rgb.save(p("plain.png"))
    subprocess.run(["convert", p("plain.png"), "-interlace", "PNG", "PNG24:" + p("interlaced.png")], check=True)
    pal.save(p("palette.png"))
    rgb.save(p("photo.jpg"), quality=90)
    rgb.save(p("progressive.jpg"), quality=90, progressive=True)
    rgb.save(p("strips.tif"), compression="tiff_lzw", tiffinfo={278: 7})
    pal.save(p("palette.tif"), tiffinfo={278: 5})
    rgb.save(p("ycbcr.tif"), compression="jpeg", tiffinfo={278: 16})
    subprocess.run(["convert", p("plain.png"), "-define", "tiff:tile-geometry=16x16", "-compress", "lzw",
                    p("tiled.tif")], check=True)
    rgb.save(p("rgb.ppm"))
    grey.save(p("grey.pgm"))
    with open(p("grey16.pgm"), "wb") as f:  # 16-bit samples, reduced on reading
        f.write(b"P5\n%d %d\n65535\n" % (W, H))
        for y in range(H):
            f.write(bytes(v for x in range(W) for v in ((x * 5 + y) % 256, (x * y) % 256)))


if __name__ == "__main__":
    main(sys.argv[1])
