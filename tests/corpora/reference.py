"""Compares an exported TIFF with the reference decoding of its source file:
libpng's (through Pillow for files of 8 bits or fewer, through netpbm's
pngtopam, which is libpng, for 16-bit files and those Pillow does not take),
libtiff's tiff2rgba, or netpbm's for PNM files; 16-bit samples are rounded
to 8 bits (v / 257 to the nearest), as the source-image library rounds them.

Usage: reference.py SOURCE EXPORTED SCRATCH
Prints one line; exit 0 when every sample is equal, 1 when they differ, 2
when no reference can be made.
"""
import os
import subprocess
import sys

from PIL import Image


def read_pnm(data):
    """A binary P5 or P6 file: (mode, width, height, 8-bit samples)."""
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            while data[at:at + 1] not in (b"\n", b""):
                at += 1
            continue
        start = at
        while data[at:at + 1].isdigit():
            at += 1
        fields.append(int(data[start:at]))
    at += 1
    width, height, maxval = fields
    channels = 3 if data[1:2] == b"6" else 1
    n = width * height * channels
    if maxval > 255:
        raw = data[at:at + 2 * n]
        samples = bytes((((raw[2 * i] << 8) | raw[2 * i + 1]) * 255 + 32767) // 65535 for i in range(n))
    else:
        samples = bytes((v * 255 + maxval // 2) // maxval for v in data[at:at + n])
    return ("RGB" if channels == 3 else "L"), width, height, samples


def run(args, out_path):
    with open(out_path, "wb") as out:
        r = subprocess.run(args, stdout=out, stderr=subprocess.DEVNULL, timeout=60)
    return r.returncode == 0


def reference(source, scratch):
    with open(source, "rb") as f:
        head = f.read(32)
    if head.startswith(b"\x89PNG"):
        depth = head[24]
        if depth <= 8:
            try:
                return Image.open(source).convert("RGB")
            except Exception:
                pass  # a file Pillow does not take (empty ancillary chunks): libpng through netpbm
        path = os.path.join(scratch, "ref.pnm")
        if not run(["pngtopam", source], path):
            return None
        with open(path, "rb") as f:
            mode, w, h, samples = read_pnm(f.read())
        return Image.frombytes(mode, (w, h), samples).convert("RGB")
    if head[:4] in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        # tiff2rgba cuts 16-bit grey to its high byte (its RGB it rounds);
        # the library rounds both, so 16-bit grey is rounded from the
        # samples libtiff hands Pillow
        try:
            im = Image.open(source)
            if im.mode in ("I;16", "I;16B", "I;16L"):
                raw = im.tobytes()
                hi, lo = (0, 1) if im.mode == "I;16B" else (1, 0)
                samples = bytes(((raw[2 * i + hi] << 8 | raw[2 * i + lo]) * 255 + 32767) // 65535
                                for i in range(len(raw) // 2))
                return Image.frombytes("L", im.size, samples).convert("RGB")
        except Exception:
            pass
        path = os.path.join(scratch, "ref.tif")
        if not run(["tiff2rgba", "-n", source, path], os.devnull):
            return None
        return Image.open(path).convert("RGB")
    if head[:1] == b"P" and head[1:2] in b"123456":
        path = os.path.join(scratch, "ref.pnm")
        if not run(["pamdepth", "255", source], path):
            return None
        with open(path, "rb") as f:
            mode, w, h, samples = read_pnm(f.read())
        return Image.frombytes(mode, (w, h), samples).convert("RGB")
    return None


def main():
    source, exported, scratch = sys.argv[1:4]
    want = reference(source, scratch)
    if want is None:
        print("no reference decoding")
        return 2
    got = Image.open(exported).convert("RGB")
    if got.size != want.size:
        print("size %dx%d, reference %dx%d" % (got.size + want.size))
        return 1
    a, b = got.tobytes(), want.tobytes()
    diffs = [abs(x - y) for x, y in zip(a, b) if x != y]
    if diffs:
        print("%d of %d samples differ, by up to %d" % (len(diffs), len(a), max(diffs)))
        return 1
    print("equal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
