"""Writes the CMYK inputs of the CMYK-input tests with Pillow, and beside
each what Little CMS makes of it (through Pillow's ImageCms):

  own.jpg, own.tif    CMYK carrying ps_cmyk.icc (the JPEG in Adobe's inverted form)
  none.jpg, none.tif  CMYK carrying no profile
  rgbprofile.jpg      CMYK carrying an RGB profile (srgb.icc), which describes no ink
  NAME.rgb.png        its sRGB through its profile, or default_cmyk.icc when it
                      carries none, perceptual intent
  deep.tif            none.tif with 16-bit samples (v * 257), by ImageMagick
                      when it is installed

Usage: make_cmyk_files.py FOLDER PS_CMYK_ICC (default_cmyk.icc beside it)
"""
import io
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image, ImageCms


def main(folder, icc):
    W, H = 64, 48
    y, x = np.mgrid[0:H, 0:W]
    ink = np.stack([(x * 4) % 256, (y * 5) % 256, (x * y) % 256, ((x + y) * 3) % 256], -1).astype(np.uint8)
    im = Image.fromarray(ink, "CMYK")
    profile = open(os.path.join(icc, "ps_cmyk.icc"), "rb").read()
    at = lambda name: os.path.join(folder, name)
    im.save(at("own.jpg"), quality=100, icc_profile=profile)
    im.save(at("none.jpg"), quality=100)
    im.save(at("own.tif"), icc_profile=profile)
    im.save(at("none.tif"))
    im.save(at("rgbprofile.jpg"), quality=100, icc_profile=open(os.path.join(icc, "srgb.icc"), "rb").read())
    srgb = ImageCms.createProfile("sRGB")
    default = ImageCms.getOpenProfile(os.path.join(icc, "default_cmyk.icc"))
    for name in ("own.jpg", "none.jpg", "own.tif", "none.tif"):
        src = Image.open(at(name))
        src.load()
        carried = src.info.get("icc_profile")
        p = ImageCms.getOpenProfile(io.BytesIO(carried)) if carried else default
        ImageCms.profileToProfile(src, p, srgb, outputMode="RGB").save(at(name + ".rgb.png"))
    if shutil.which("convert"):
        subprocess.run(["convert", at("none.tif"), "-depth", "16", at("deep.tif")], check=False)


if __name__ == "__main__":
    main(sys.argv[1], os.path.dirname(sys.argv[2]))
