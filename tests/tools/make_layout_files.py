"""Writes the inputs of the orientation and density tests with Pillow, and
beside each what Pillow makes of it:

  oN.jpg, oN.png   Exif Orientation N (1..8): a JPEG's APP1, a PNG's eXIf
  tN.tif           TIFF Orientation N (3 and 6)
  NAME.upright.png the input turned upright by ImageOps.exif_transpose
  NAME.stored.png  the input's rows as stored
  dpi.txt          one line per density input: NAME and the dots per inch
                   across and down as Pillow reads them ("none" for none)

Usage: make_layout_files.py FOLDER
"""
import os
import sys

from PIL import Image, ImageOps, TiffImagePlugin

W, H = 37, 23  # odd sides, wider than tall: a quarter turn shows


def chart():
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 7) % 256, (y * 11) % 256, (x * y * 3 + 50) % 256)
    for i in range(5):  # an asymmetric mark near the top left
        px[1 + i, 1] = (255, 0, 0)
        px[1, 1 + i] = (0, 0, 255)
    return im


def exif_bytes(tags):
    ex = Image.Exif()
    for k, v in tags.items():
        ex[k] = v
    return ex.tobytes()


def main(folder):
    im = chart()
    at = lambda name: os.path.join(folder, name)
    for n in range(1, 9):
        for ext, extra in (("jpg", {"quality": 95}), ("png", {})):
            name = "o%d.%s" % (n, ext)
            im.save(at(name), exif=exif_bytes({274: n}), **extra)
            stored = Image.open(at(name))
            stored.load()
            stored.convert("RGB").save(at(name + ".stored.png"))
            ImageOps.exif_transpose(Image.open(at(name))).convert("RGB").save(at(name + ".upright.png"))
    for n in (3, 6):
        name = "t%d.tif" % n
        info = TiffImagePlugin.ImageFileDirectory_v2()
        info[274] = n
        im.save(at(name), tiffinfo=info)
        im.save(at(name + ".stored.png"))
        # what Exif orientation n shows for the same stored pixels
        png = at("t%d.ref.png" % n)
        im.save(png, exif=exif_bytes({274: n}))
        ImageOps.exif_transpose(Image.open(png)).convert("RGB").save(at(name + ".upright.png"))

    # pixel densities
    im.save(at("phys600.png"), dpi=(600, 600))
    im.save(at("phys-aspect.png"))  # no pHYs
    im.save(at("jfif150.jpg"), dpi=(150, 150))
    im.save(at("jfif-xy.jpg"), dpi=(150, 120))
    im.save(at("jfif-aspect.jpg"))  # JFIF unit 0: an aspect ratio only
    # JFIF unit 0 and an Exif density of 400 per inch
    im.save(at("exif400.jpg"), exif=exif_bytes({282: 400.0, 283: 400.0, 296: 2}))
    # an Exif density per centimetre (236.22 / cm = 600 dpi)
    im.save(at("exifcm.jpg"), exif=exif_bytes({282: TiffImagePlugin.IFDRational(23622, 100),
                                              283: TiffImagePlugin.IFDRational(23622, 100), 296: 3}))
    im.save(at("tiff72.tif"), dpi=(72, 72))
    im.save(at("tiffcm.tif"), resolution_unit=3, x_resolution=47.25, y_resolution=47.25)  # 120 dpi
    im.save(at("tiffnone.tif"))
    with open(at("dpi.txt"), "w") as out:
        for name in ("phys600.png", "phys-aspect.png", "jfif150.jpg", "jfif-xy.jpg", "jfif-aspect.jpg",
                     "exif400.jpg", "exifcm.jpg", "tiff72.tif", "tiffcm.tif", "tiffnone.tif"):
            got = Image.open(at(name))
            dpi = got.info.get("dpi")
            if name.endswith(".tif") and 282 not in got.tag_v2:
                dpi = None  # Pillow reports 1 dpi for a TIFF without the tags
            if dpi is None and got.info.get("resolution") and got.info.get("resolution_unit") == 3:
                dpi = tuple(v * 2.54 for v in got.info["resolution"])
            if name.endswith(".tif") and dpi is None:
                res = getattr(got, "tag_v2", {})
                if 282 in res and res.get(296, 2) == 3:
                    dpi = (float(res[282]) * 2.54, float(res[283]) * 2.54)
            if dpi is None:
                out.write("%s none\n" % name)
            else:
                out.write("%s %d %d\n" % (name, round(float(dpi[0])), round(float(dpi[1]))))


if __name__ == "__main__":
    main(sys.argv[1])
