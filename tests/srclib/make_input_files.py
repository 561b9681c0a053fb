"""Writes the GIF, WebP and BMP files, the files with alpha and the files of
several pages that the source-library tests open, with Pillow and
ImageMagick (and a few BMP forms written field by field), and beside each
NAME what Pillow sees, composited as Pillow's alpha_composite does:

  NAME.white.raw  RGB bytes, top row first, over white
  NAME.bg.raw     the same over the colour BACKGROUND below
  NAME.pK.raw     page or frame K, over white (files of several pages)

Usage: make_input_files.py FOLDER
"""
import os
import struct
import subprocess
import sys

from PIL import Image, ImageDraw

W, H = 37, 23  # odd sides: rows that are no multiple of 4 bytes
BACKGROUND = (40, 90, 200)


def chart_rgb():
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 7) % 256, (y * 11) % 256, (x * y * 3 + 50) % 256)
    for i in range(5):  # an asymmetric mark: flips and swaps show
        px[1 + i, 1] = (255, 0, 0)
        px[1, 1 + i] = (0, 0, 255)
    return im


def alpha_ramp():
    """Alpha across every level, 0 and 255 among them."""
    a = Image.new("L", (W, H))
    px = a.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = 0 if x == 0 else 255 if x == W - 1 else (x * 7 + y * 13) % 256
    return a


def over(im, colour):
    im = im.convert("RGBA")
    return Image.alpha_composite(Image.new("RGBA", im.size, colour + (255,)), im).convert("RGB")


def expect(folder, name, frames=False):
    im = Image.open(os.path.join(folder, name))
    im.load()
    open(os.path.join(folder, name + ".white.raw"), "wb").write(over(im, (255, 255, 255)).tobytes())
    open(os.path.join(folder, name + ".bg.raw"), "wb").write(over(im, BACKGROUND).tobytes())
    if frames:
        for k in range(getattr(im, "n_frames", 1)):
            im.seek(k)
            im.load()
            open(os.path.join(folder, "%s.p%d.raw" % (name, k)), "wb").write(over(im, (255, 255, 255)).tobytes())


def bmp(bits, rows, palette=b"", header=40, compression=0, masks=b"", top_down=False, width=W, height=H):
    """A BMP written field by field: rows are the stored rows, in file order."""
    data = b"".join(rows)
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bits, compression,
                           len(data), 2835, 2835, len(palette) // 4, 0)
        info += masks[:header - 40].ljust(header - 40, b"\0") if header > 40 else b""
    extra = masks if header == 40 else b""
    offset = 14 + len(info) + len(extra) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + extra + palette + data


def pad4(b):
    return b + b"\0" * ((-len(b)) % 4)


def main(folder):
    p = lambda n: os.path.join(folder, n)
    rgb = chart_rgb()
    rgba = rgb.copy()
    rgba.putalpha(alpha_ramp())
    pal16 = rgb.quantize(16)

    # ---- BMP -------------------------------------------------------------------------
    rgb.save(p("rgb24.bmp"))
    pal16.save(p("pal8.bmp"))
    rgb.convert("L").save(p("grey8.bmp"))
    rgb.convert("1").save(p("bw1.bmp"))
    subprocess.run(["convert", p("rgb24.bmp"), "-colors", "16", "-type", "Palette", "BMP3:" + p("pal4.bmp")],
                   check=True)
    subprocess.run(["convert", p("rgb24.bmp"), "-colors", "200", "-compress", "RLE", "BMP3:" + p("rle8.bmp")],
                   check=True)
    rgba.save(p("rgba.png"))
    # ImageMagick: a V5 header, bit fields with an alpha mask
    subprocess.run(["convert", p("rgba.png"), "BMP:" + p("alpha32.bmp")], check=True)
    # 16-bit 5-5-5 and 5-6-5, 32-bit with its free byte, top down, OS/2 1.x
    px = rgb.load()
    rows555, rows565, rows32, rowsTop, rowsCore = [], [], [], [], []
    for y in range(H - 1, -1, -1):
        r555 = r565 = r32 = b""
        for x in range(W):
            r, g, b = px[x, y]
            r555 += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
            r565 += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
            r32 += bytes((b, g, r, 0x5A))
        rows555.append(pad4(r555))
        rows565.append(pad4(r565))
        rows32.append(r32)
        rowsCore.append(pad4(bytes(v for x in range(W) for v in reversed(px[x, y]))))
    for y in range(H):
        rowsTop.append(pad4(bytes(v for x in range(W) for v in reversed(px[x, y]))))
    open(p("rgb555.bmp"), "wb").write(bmp(16, rows555))
    open(p("rgb565.bmp"), "wb").write(bmp(16, rows565, compression=3,
                                          masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)))
    open(p("rgbx32.bmp"), "wb").write(bmp(32, rows32))
    open(p("topdown.bmp"), "wb").write(bmp(24, rowsTop, top_down=True))
    open(p("core.bmp"), "wb").write(bmp(24, rowsCore, header=12))
    # RLE4 by hand: runs, an absolute stretch, end of each row, end of the raster
    palette = b"".join(bytes(((i * 97) % 256, (i * 53) % 256, (i * 31 + 7) % 256, 0)) for i in range(16))
    stream = b""
    for y in range(H):
        row = b""
        x = 0
        while x < W:
            n = min(2 * (1 + (x + y) % 5), W - x)
            if (x // 3 + y) % 3 == 0 and n >= 4:  # an absolute stretch of n (even) pixels
                n -= n % 2
                vals = [(x + i + y) % 16 for i in range(n)]
                body = bytes((vals[i] << 4) | vals[i + 1] for i in range(0, n, 2))
                row += bytes((0, n)) + body + (b"\0" if len(body) % 2 else b"")
            else:
                row += bytes((n, ((y % 16) << 4) | ((x + 1) % 16)))
            x += n
        stream += row + b"\0\0"
    stream += b"\0\1"
    open(p("rle4.bmp"), "wb").write(bmp(4, [stream], palette=palette, compression=2))

    for n in ("rgb24.bmp", "pal8.bmp", "grey8.bmp", "bw1.bmp", "pal4.bmp", "rle8.bmp", "alpha32.bmp", "rgb555.bmp",
              "rgb565.bmp", "rgbx32.bmp", "topdown.bmp", "core.bmp", "rle4.bmp"):
        expect(folder, n)

    # ---- WebP --------------------------------------------------------------------------
    rgb.save(p("lossless.webp"), lossless=True)
    rgb.save(p("lossy.webp"), quality=80)
    rgba.save(p("alpha_lossless.webp"), lossless=True)
    rgba.save(p("alpha_lossy.webp"), quality=80)
    for n in ("lossless.webp", "lossy.webp", "alpha_lossless.webp", "alpha_lossy.webp"):
        expect(folder, n)

    # ---- GIF ---------------------------------------------------------------------------
    pal16.save(p("still.gif"))
    pal16.save(p("interlaced.gif"), interlace=True)
    t = pal16.copy()
    t.info["transparency"] = 3
    t.save(p("transparent.gif"), transparency=3)
    # an animation: a full first frame, then frames that Pillow crops to what
    # changes, with transparent holes, left in place (1), cleared (2) or
    # restored (3) after them
    base = Image.new("P", (W, H))
    base.putpalette([v for i in range(256) for v in ((i * 37) % 256, (i * 91) % 256, (i * 13) % 256)])
    bp = base.load()
    for y in range(H):
        for x in range(W):
            bp[x, y] = (x + y) % 16
    frames = [base]
    for k in range(1, 5):
        f = base.copy()
        fp = f.load()
        for y in range(H):
            for x in range(W):
                inside = 3 * k <= x < 3 * k + 14 and k <= y < k + 9
                fp[x, y] = (20 + k * 7 + (x % 3)) if inside and (x + y + k) % 4 else 255
        frames.append(f)
    base.save(p("anim.gif"), save_all=True, append_images=frames[1:], transparency=255, disposal=[1, 1, 2, 3, 1],
              duration=80, loop=0, optimize=False)
    for n in ("still.gif", "interlaced.gif", "transparent.gif"):
        expect(folder, n)
    expect(folder, "anim.gif", frames=True)

    # ---- alpha in PNG and TIFF ---------------------------------------------------------
    la = rgb.convert("L")
    la.putalpha(alpha_ramp())
    la.save(p("greyalpha.png"))
    pt = pal16.copy()
    pt.save(p("paltrns.png"), transparency=bytes(((i * 41) % 256 for i in range(12))))
    rgb.save(p("rgbtrns.png"), transparency=rgb.getpixel((5, 5)))
    subprocess.run(["convert", p("rgba.png"), "-depth", "16", "PNG64:" + p("rgba16.png")], check=True)
    rgba.save(p("unassoc.tif"))
    la.save(p("greyalpha.tif"))
    subprocess.run(["convert", p("rgba.png"), "-define", "tiff:alpha=associated", "-compress", "none",
                    p("assoc.tif")], check=True)
    subprocess.run(["convert", p("rgba.png"), "-define", "tiff:alpha=associated", "-define",
                    "tiff:tile-geometry=16x16", p("assoc_tiled.tif")], check=True)
    subprocess.run(["convert", p("rgba.png"), "-define", "tiff:alpha=unassociated", "-define",
                    "tiff:tile-geometry=16x16", p("unassoc_tiled.tif")], check=True)
    for n in ("rgba.png", "greyalpha.png", "paltrns.png", "rgbtrns.png", "unassoc.tif", "greyalpha.tif",
              "assoc.tif", "assoc_tiled.tif", "unassoc_tiled.tif"):
        expect(folder, n)
    # 16-bit alpha: Pillow reads it cut to 8 bits, so it is expected from
    # the 8-bit file it was made from
    for suffix in ("white.raw", "bg.raw"):
        os.link(p("rgba.png." + suffix), p("rgba16.png." + suffix))

    # ---- pages -------------------------------------------------------------------------
    pages = []
    for k in range(3):
        im = Image.new("RGB", (W, H), (k * 80, 100, 200 - k * 60))
        ImageDraw.Draw(im).rectangle([k * 5, k * 3, k * 5 + 10, k * 3 + 8], fill=(255, 255 - k * 100, 0))
        pages.append(im)
    pages[0].save(p("pages.tif"), save_all=True, append_images=pages[1:])
    expect(folder, "pages.tif", frames=True)

    # ---- refused -----------------------------------------------------------------------
    Image.new("F", (W, H), 0.5).save(p("float32.tif"))


if __name__ == "__main__":
    main(sys.argv[1])
