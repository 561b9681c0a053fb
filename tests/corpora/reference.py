"""Compares an exported TIFF with the reference decoding of its source file:
libpng's (through Pillow for files of 8 bits or fewer, through netpbm's
pngtopam, which is libpng, for 16-bit files and those Pillow does not take),
libtiff's tiff2rgba, or netpbm's for PNM files; 16-bit samples are rounded
to 8 bits (v / 257 to the nearest), as the source-image library rounds them.
A source with alpha (an alpha channel, a tRNS chunk, a TIFF's associated or
unassociated alpha) is composited over white, as the library composites it
by default; its samples may then differ by one level (the library composites
8-bit samples, the reference those it reads).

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


def read_pam(data):
    """A P7 file of netpbm's pngtopam -alphapam: (width, height, depth, maxval, samples)."""
    end = data.index(b"ENDHDR\n") + 7
    fields = {}
    for line in data[:end].decode("ascii").splitlines()[1:-1]:
        key, _, value = line.partition(" ")
        fields[key] = value
    w, h, depth, maxval = (int(fields[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    n = w * h * depth
    raw = data[end:]
    if maxval > 255:
        samples = [(raw[2 * i] << 8) | raw[2 * i + 1] for i in range(n)]
    else:
        samples = list(raw[:n])
    return w, h, depth, maxval, samples


def over_white(w, h, depth, maxval, samples):
    """Samples with alpha last, composited over white, as 8-bit RGB."""
    out = bytearray()
    colours = depth - 1
    for i in range(w * h):
        px = samples[i * depth:(i + 1) * depth]
        a = px[-1]
        for c in range(3):
            v = px[c if colours == 3 else 0]
            mixed = (v * a + maxval * (maxval - a)) / maxval  # still 0..maxval
            out.append(int(mixed * 255 / maxval + 0.5))
    return Image.frombytes("RGB", (w, h), bytes(out))


def over_white_pillow(im):
    """Pillow's image composited over white by Pillow's alpha_composite."""
    im = im.convert("RGBA")
    return Image.alpha_composite(Image.new("RGBA", im.size, (255, 255, 255, 255)), im).convert("RGB")


def tiff_has_alpha(source):
    try:
        im = Image.open(source)
        return 338 in im.tag_v2 and im.tag_v2[338] and im.tag_v2[338][0] in (1, 2)
    except Exception:
        r = subprocess.run(["tiffinfo", source], capture_output=True, text=True, timeout=60)
        return "assoc-alpha" in r.stdout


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
                im = Image.open(source)
                colour_type = head[25]
                if colour_type == 0 and depth < 8 and "transparency" in im.info:
                    # Pillow widens the samples to 8 bits but not the tRNS
                    # grey it compares them with: widened here
                    im.load()
                    grey = im.info["transparency"] * 255 // ((1 << depth) - 1)
                    alpha = im.convert("L").point(lambda v: 0 if v == grey else 255)
                    la = im.convert("L")
                    la.putalpha(alpha)
                    return over_white_pillow(la), 1
                if im.mode in ("RGBA", "LA", "PA") or "transparency" in im.info:
                    return over_white_pillow(im), 1
            except Exception:
                pass
        # 16 bits: libpng through netpbm, with its alpha (a tRNS chunk made alpha)
        path = os.path.join(scratch, "ref.pam")
        if depth > 8 and run(["pngtopam", "-alphapam", source], path):
            with open(path, "rb") as f:
                data = f.read()
            if data.startswith(b"P7"):
                w, h, depth, maxval, samples = read_pam(data)
                if depth in (2, 4):
                    return over_white(w, h, depth, maxval, samples), 1
        if depth <= 8:
            try:
                return Image.open(source).convert("RGB"), 0
            except Exception:
                pass  # a file Pillow does not take (empty ancillary chunks): libpng through netpbm
        path = os.path.join(scratch, "ref.pnm")
        if not run(["pngtopam", source], path):
            return None
        with open(path, "rb") as f:
            mode, w, h, samples = read_pnm(f.read())
        return Image.frombytes(mode, (w, h), samples).convert("RGB"), 0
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
                return Image.frombytes("L", im.size, samples).convert("RGB"), 0
        except Exception:
            pass
        path = os.path.join(scratch, "ref.tif")
        if tiff_has_alpha(source):
            # tiff2rgba's RGBA, associated alpha, which Pillow reads back
            # unassociated
            if not run(["tiff2rgba", source, path], os.devnull):
                return None
            return over_white_pillow(Image.open(path)), 1
        if not run(["tiff2rgba", "-n", source, path], os.devnull):
            return None
        return Image.open(path).convert("RGB"), 0
    if head[:1] == b"P" and head[1:2] in b"123456":
        path = os.path.join(scratch, "ref.pnm")
        if not run(["pamdepth", "255", source], path):
            return None
        with open(path, "rb") as f:
            mode, w, h, samples = read_pnm(f.read())
        return Image.frombytes(mode, (w, h), samples).convert("RGB"), 0
    return None


def main():
    source, exported, scratch = sys.argv[1:4]
    made = reference(source, scratch)
    if made is None:
        print("no reference decoding")
        return 2
    want, tolerance = made
    got = Image.open(exported).convert("RGB")
    if got.size != want.size:
        print("size %dx%d, reference %dx%d" % (got.size + want.size))
        return 1
    a, b = got.tobytes(), want.tobytes()
    diffs = [abs(x - y) for x, y in zip(a, b) if x != y]
    if diffs and max(diffs) > tolerance:
        print("%d of %d samples differ, by up to %d" % (len(diffs), len(a), max(diffs)))
        return 1
    print("equal" if not diffs else "within %d" % tolerance)
    return 0


if __name__ == "__main__":
    sys.exit(main())
