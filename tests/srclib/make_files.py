"""Writes the image files the source-library tests open, with Pillow and
ImageMagick, and beside each NAME the pixels an independent decoder sees:

  NAME.raw  Pillow's decode: "L" or "RGB" bytes, top row first (alpha
            composited over white)
  NAME.pal  for palette files: the palette as R, G, B triplets

Usage: make_files.py FOLDER
"""
import os
import subprocess
import sys

from PIL import Image, PngImagePlugin

W, H = 37, 23  # odd sides: rows that are no multiple of 4 bytes


def chart_rgb():
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 7) % 256, (y * 11) % 256, (x * y * 3 + 50) % 256)
    # an asymmetric mark near the top left: flips and swaps show
    for i in range(5):
        px[1 + i, 1] = (255, 0, 0)
        px[1, 1 + i] = (0, 0, 255)
    return im


def chart_grey():
    im = Image.new("L", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = (x * 6 + y * 5) % 256
    px[1, 1] = 255
    return im


def chart_index(colours):
    im = Image.new("P", (W, H))
    pal = []
    for i in range(colours):
        pal += [(i * 53) % 256, (i * 97 + 20) % 256, (255 - i * 31) % 256]
    im.putpalette(pal)
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = (x + 3 * y) % colours
    return im


def save_expected(folder, name, path=None):
    """Decodes the written file with Pillow and stores what it sees."""
    path = path or os.path.join(folder, name)
    im = Image.open(path)
    im.load()
    if im.mode == "P":
        pal = im.getpalette()
        open(os.path.join(folder, name + ".pal"), "wb").write(bytes(pal))
        raw = im.tobytes()
    elif im.mode in ("RGBA", "LA"):
        # alpha is composited over white, as the library does by default
        rgba = im.convert("RGBA")
        white = Image.new("RGBA", im.size, (255, 255, 255, 255))
        raw = Image.alpha_composite(white, rgba).convert("L" if im.mode == "LA" else "RGB").tobytes()
    elif im.mode in ("L", "1"):
        raw = im.convert("L").tobytes()
    elif im.mode in ("I;16", "I;16B", "I"):
        raw = bytes(((v * 255 + 32767) // 65535) for v in im.getdata())
    else:
        raw = im.convert("RGB").tobytes()
    open(os.path.join(folder, name + ".raw"), "wb").write(raw)


def white_is_zero_tiff(grey):
    """An uncompressed little-endian TIFF with PhotometricInterpretation 0."""
    import struct
    data = bytes(255 - v for v in grey.tobytes())
    entries = [(256, 3, W), (257, 3, H), (258, 3, 8), (259, 3, 1), (262, 3, 0),
               (273, 4, 0), (277, 3, 1), (278, 3, H), (279, 4, len(data))]
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, typ, val in entries:
        if tag == 273:
            val = data_at
        if typ == 3:
            out += struct.pack("<HHIHH", tag, typ, 1, val, 0)
        else:
            out += struct.pack("<HHII", tag, typ, 1, val)
    return out + struct.pack("<I", 0) + data


def magick(*args):
    subprocess.run(["convert", *args], check=True)


def main(folder):
    rgb, grey = chart_rgb(), chart_grey()
    p = lambda n: os.path.join(folder, n)

    rgb.save(p("rgb.png")); save_expected(folder, "rgb.png")
    grey.save(p("grey.png")); save_expected(folder, "grey.png")
    rgba = rgb.copy(); rgba.putalpha(Image.linear_gradient("L").resize((W, H)))
    rgba.save(p("rgba.png")); save_expected(folder, "rgba.png")
    la = grey.convert("LA"); la.save(p("greyalpha.png")); save_expected(folder, "greyalpha.png")
    chart_index(16).save(p("pal.png")); save_expected(folder, "pal.png")
    chart_index(16).save(p("pal4.png"), bits=4); save_expected(folder, "pal4.png")
    chart_index(200).save(p("pal200.png")); save_expected(folder, "pal200.png")
    # 16-bit: ImageMagick widens each 8-bit sample v to v * 257
    magick(p("rgb.png"), "-depth", "16", "PNG48:" + p("rgb16.png"))
    os.link(p("rgb.png.raw"), p("rgb16.png.raw"))
    magick(p("grey.png"), "-depth", "16", "-define", "png:bit-depth=16", "-define", "png:color-type=0",
           "PNG:" + p("grey16.png"))
    os.link(p("grey.png.raw"), p("grey16.png.raw"))
    magick(p("rgb.png"), "-interlace", "PNG", "PNG24:" + p("interlaced.png"))
    os.link(p("rgb.png.raw"), p("interlaced.png.raw"))

    rgb.save(p("rgb.jpg"), quality=90); save_expected(folder, "rgb.jpg")
    grey.save(p("grey.jpg"), quality=90); save_expected(folder, "grey.jpg")
    rgb.save(p("progressive.jpg"), quality=85, progressive=True); save_expected(folder, "progressive.jpg")

    rgb.save(p("rgb.tif")); save_expected(folder, "rgb.tif")
    rgb.save(p("lzw.tif"), compression="tiff_lzw"); save_expected(folder, "lzw.tif")
    grey.save(p("grey.tif")); save_expected(folder, "grey.tif")
    chart_index(16).save(p("pal.tif")); save_expected(folder, "pal.tif")
    rgba.save(p("rgba.tif")); os.link(p("rgba.png.raw"), p("rgba.tif.raw"))
    magick(p("rgb.png"), "-define", "tiff:tile-geometry=16x16", "-compress", "none", p("tiled.tif"))
    os.link(p("rgb.png.raw"), p("tiled.tif.raw"))
    magick(p("rgb.png"), "-depth", "16", "-compress", "none", p("rgb16.tif"))
    os.link(p("rgb.png.raw"), p("rgb16.tif.raw"))

    rgb.save(p("jpeg.tif"), compression="jpeg", quality=90); save_expected(folder, "jpeg.tif")
    grey.point(lambda v: 255 if v > 127 else 0).convert("1").save(p("bilevel.tif"), compression="group4")
    save_expected(folder, "bilevel.tif")
    # white-is-zero grey, written field by field
    open(p("miniswhite.tif"), "wb").write(white_is_zero_tiff(grey))
    os.link(p("grey.png.raw"), p("miniswhite.tif.raw"))
    rgb.save(p("rgb.ppm")); save_expected(folder, "rgb.ppm")
    grey.save(p("grey.pgm")); save_expected(folder, "grey.pgm")
    # 16-bit PNM by hand, with samples that are no multiple of 257 (rounding)
    vals = [(i * 4099 + 17) % 65536 for i in range(W * H * 3)]
    body = b"".join(v.to_bytes(2, "big") for v in vals)
    open(p("rgb16.ppm"), "wb").write(b"P6\n# sixteen bits\n%d %d\n65535\n" % (W, H) + body)
    open(p("rgb16.ppm.raw"), "wb").write(bytes((v * 255 + 32767) // 65535 for v in vals))
    g = vals[: W * H]
    open(p("grey16.pgm"), "wb").write(b"P5 %d %d 65535\n" % (W, H) + b"".join(v.to_bytes(2, "big") for v in g))
    open(p("grey16.pgm.raw"), "wb").write(bytes((v * 255 + 32767) // 65535 for v in g))

    # metadata
    info = PngImagePlugin.PngInfo()
    info.add_text("Make", "Acme Optics")
    info.add_itxt("Model", "Field Camera 9")
    info.add_text("Creation Time", "2021:03:04 05:06:07")
    info.add_text("Copyright", "(c) nobody", zip=True)
    info.add_text("Author", "A. Person")
    rgb.save(p("meta.png"), pnginfo=info)
    # dates in the other forms a PNG text may use
    for n, date in (("iso", "2021-03-04T07:06:07+02:00"), ("isoz", "2021-03-04T05:06:07.25Z"),
                    ("rfc", "Thu, 04 Mar 2021 05:06:07 +0000"), ("rfczone", "Wed, 03 Mar 2021 23:36:07 -0530"),
                    ("dayonly", "2021-03-04"), ("nodate", "sometime in March")):
        info = PngImagePlugin.PngInfo()
        info.add_text("Creation Time", date)
        info.add_text("Make", "Acme")
        rgb.save(p("date_%s.png" % n), pnginfo=info)
    exif = Image.Exif()
    exif[271] = "Acme Optics"
    exif[272] = "Pocket 3"
    exif[306] = "2020:01:01 00:00:00"  # DateTime, passed over for the original date
    exif[33432] = "(c) nobody"
    exif[0x8769] = {36867: "2021:03:04 05:06:07"}
    rgb.save(p("meta.jpg"), exif=exif, quality=90)
    rgb.save(p("meta.tif"), tiffinfo={271: "Acme Optics", 272: "A Model Name Longer Than 16",
                                      306: "2021:03:04 05:06:07", 33432: "(c) nobody"})


if __name__ == "__main__":
    main(sys.argv[1])
