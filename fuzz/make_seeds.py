#!/usr/bin/python3
"""Writes the seed inputs of the fuzz corpora: small images of every decoded
kind for fuzz_decode, and hand-made inputs that reach the main paths of the
other targets. Run once; the fuzzer and the replay tests then take them from
corpus/<target>/."""
import io
import os
import struct
import sys

from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))


def out(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def chart(mode, w, h):
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (x * 255 // max(w - 1, 1), ((x ^ y) & 1) * 200, y * 255 // max(h - 1, 1))
    if mode == "P":
        return im.quantize(16)
    return im.convert(mode)


def save(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def decode_seeds():
    t = "fuzz_decode"
    out(t, "rgb.png", save(chart("RGB", 12, 8), "PNG"))
    out(t, "grey.png", save(chart("L", 8, 12), "PNG"))
    out(t, "palette.png", save(chart("P", 8, 8), "PNG"))
    out(t, "rgba.png", save(chart("RGBA", 8, 4), "PNG"))
    out(t, "grey16.png", save(chart("L", 8, 4).convert("I;16"), "PNG"))
    out(t, "rgb.jpg", save(chart("RGB", 16, 8), "JPEG", quality=80))
    out(t, "grey.jpg", save(chart("L", 8, 16), "JPEG", quality=80))
    out(t, "progressive.jpg", save(chart("RGB", 16, 16), "JPEG", quality=70, progressive=True))
    out(t, "rgb.tif", save(chart("RGB", 12, 8), "TIFF"))
    out(t, "grey.tif", save(chart("L", 8, 8), "TIFF"))
    out(t, "palette.tif", save(chart("P", 8, 8), "TIFF"))
    out(t, "strips.tif", save(chart("RGB", 16, 16), "TIFF", compression="tiff_lzw"))
    out(t, "cmyk.tif", save(chart("CMYK", 8, 8), "TIFF"))
    out(t, "rgb.ppm", save(chart("RGB", 6, 4), "PPM"))
    out(t, "grey.pgm", save(chart("L", 4, 6), "PPM"))
    out(t, "truncated.png", save(chart("RGB", 12, 8), "PNG")[:60])
    out(t, "truncated.jpg", save(chart("RGB", 16, 8), "JPEG")[:200])
    out(t, "truncated.tif", save(chart("RGB", 12, 8), "TIFF")[:100])
    out(t, "rgb.gif", save(chart("P", 12, 8), "GIF"))
    out(t, "interlaced.gif", save(chart("P", 8, 12), "GIF", interlace=True))
    frames = [chart("P", 10, 6)] + [chart("P", 10, 6).rotate(90 * k) for k in (1, 2)]
    out(t, "anim.gif", save(frames[0], "GIF", save_all=True, append_images=frames[1:], transparency=0,
                            disposal=[1, 2, 3], duration=50))
    out(t, "lossless.webp", save(chart("RGB", 12, 8), "WEBP", lossless=True))
    out(t, "lossy.webp", save(chart("RGB", 16, 8), "WEBP", quality=70))
    out(t, "alpha.webp", save(chart("RGBA", 8, 8), "WEBP", lossless=True))
    out(t, "rgb.bmp", save(chart("RGB", 6, 4), "BMP"))
    out(t, "palette.bmp", save(chart("P", 8, 8), "BMP"))
    out(t, "bilevel.bmp", save(chart("1", 12, 4), "BMP"))
    # RLE8 and RLE4 by hand: a run, an absolute stretch, a jump, row ends, the end
    pal = bytes(range(64))
    rle8 = bytes((4, 1, 0, 4, 2, 3, 4, 5, 0, 2, 1, 1, 2, 9, 0, 0, 8, 7, 0, 1))
    rle4 = bytes((4, 0x12, 0, 4, 0x34, 0x56, 0, 2, 1, 1, 3, 0x77, 0, 0, 8, 0x9A, 0, 1))
    for name, bits, comp, body in (("rle8.bmp", 8, 1, rle8), ("rle4.bmp", 4, 2, rle4)):
        info = struct.pack("<IiiHHIIiiII", 40, 8, 3, 1, bits, comp, len(body), 0, 0, 16, 0)
        off = 14 + 40 + len(pal)
        out(t, name, b"BM" + struct.pack("<IHHI", off + len(body), 0, 0, off) + info + pal + body)
    masks = struct.pack("<IIII", 0xF800, 0x07E0, 0x001F, 0)
    row = b"".join(struct.pack("<H", v * 2049) for v in range(4))
    info = struct.pack("<IiiHHIIiiII", 56, 4, -2, 1, 16, 3, 16, 0, 0, 0, 0) + masks
    out(t, "rgb565.bmp", b"BM" + struct.pack("<IHHI", 14 + 56 + 16, 0, 0, 70) + info + row + row)
    out(t, "huge.ppm", b"P6\n32767 32767\n255\n" + bytes(64))
    out(t, "empty", b"")


def record(vendor=b"ACME CAMERAS", spid=b"SCANNER", copyright_flag=0, name=b""):
    r = bytearray(360)
    struct.pack_into("<i", r, 8, 820454400)
    r[16] = 3
    r[17:37] = b"PHOTO ORDER 12345678"
    r[37:37 + len(vendor)] = vendor
    r[57:57 + len(spid)] = spid
    r[73:77] = b"0102"
    r[77:85] = b"19960101"
    r[85:105] = b"SN-000111222333444"[:20].ljust(20, b"\0")
    r[105] = 0x12
    r[106] = 0x34
    for i in range(106):
        r[220 + i] = i
    r[326] = copyright_flag
    r[327:327 + len(name)] = name
    return bytes(r)


def ytif_seeds():
    t = "fuzz_ytif"
    region = struct.pack("<iiii", 0, 0, 64, 48)
    for i, (sel, name_sel) in enumerate([(0x01, 0), (0x01, 1), (0x00, 255), (0x07, 7), (0x01, 9), (0x11, 255)]):
        head = bytes([sel, name_sel, 0, 0])
        body = region if not sel & 0x10 else struct.pack("<iiii", 0, 0, 1000, 1000)
        if not sel & 0x10:
            body = struct.pack("<HHHH", 0, 0, 64, 48)
        out(t, "seed%d" % i, head + body + struct.pack("<Ii", 0, 300) + record(copyright_flag=1, name=b"COPY.TXT"))


def eps_seeds():
    t = "fuzz_eps"
    for i, sel in enumerate([0x00, 0x01, 0x02, 0x04, 0x06, 0x08]):
        head = bytes([sel]) + bytes([0, 0]) + struct.pack("<HH", 16, 8)
        pal = struct.pack("<H", 16) + b"\x01" + bytes((j * 37) % 256 for j in range(1024))
        info = bytes(1064)
        rows = b"\x00" + b"".join(struct.pack("<H", 48) + bytes(range(48)) + b"\x00" for _ in range(4))
        out(t, "seed%d" % i, head + pal + info + rows)


def export_seeds():
    t = "fuzz_export"
    for i, (s0, s1, word) in enumerate([(0x00, 0x00, 0), (0x01, 0x00, 0), (0x02, 0x00, 0), (0x00, 0x04, 0),
                                        (0x00, 0x08, 0), (0x08, 0x08, 0), (0x00, 0x00, 1), (0x01, 0x00, 1),
                                        (0x00, 0x04, 1), (0x00, 0x00, 2), (0x46, 0x01, 0)]):
        data = bytes([s0, s1, 0x07, 16, 12]) + bytes((j * 7) % 256 for j in range(512))
        if s0 & 4:
            data += struct.pack("<H", 16) + bytes((j * 11) % 256 for j in range(68)) + b"\x01"
        if s0 & 8:
            data += record(copyright_flag=1, name=b"COPY.TXT") + b"\x01"
        data += b"\x00" + struct.pack("<H", 4096)
        if s1 & 3 == 1:
            data += bytes([0, 0, 2, 2])
        data += bytes([word]) + struct.pack("<i", 300)
        out(t, "seed%d" % i, data)


def profile_seeds():
    """Real profiles from Ghostscript and hostile variants of them."""
    t = "fuzz_profile"
    icc = "/usr/share/color/icc/ghostscript/"

    def read(name):
        with open(icc + name, "rb") as f:
            return f.read()

    def seed(name, choices, output, source=b""):
        out(t, name, bytes([choices]) + struct.pack("<I", len(output)) + output + source)

    def tags(p):
        n = struct.unpack(">I", p[128:132])[0]
        return [(132 + 12 * i,) + struct.unpack(">4sII", p[132 + 12 * i:144 + 12 * i]) for i in range(n)]

    def patch(p, at, fmt, *values):
        b = bytearray(p)
        struct.pack_into(fmt, b, at, *values)
        return bytes(b)

    cmyk, rgb, grey = read("ps_cmyk.icc"), read("a98.icc"), read("default_gray.icc")
    for intent in range(4):
        seed("adobe_rgb_intent%d" % intent, intent | 8, cmyk, rgb)
        seed("adobe_rgb_intent%d_bpc" % intent, intent | 4 | 8, cmyk, rgb)
    seed("srgb_default", 0, cmyk)
    seed("output_as_file", 16, cmyk)
    seed("grey_source", 8 | 1, cmyk, grey)
    seed("default_cmyk_output", 8 | 4, read("default_cmyk.icc"), read("srgb.icc"))
    seed("rgb_as_output", 0, rgb)
    seed("cmyk_as_source", 8, cmyk, cmyk)
    seed("empty", 0, b"")
    for cut in (64, 128, 132, 200, 420, len(cmyk) - 1):
        seed("output_cut_%d" % cut, 0, cmyk[:cut])
    for cut in (128, 140, 300, 460, len(rgb) - 2):
        seed("source_cut_%d" % cut, 8, cmyk, rgb[:cut])
    seed("tag_count_huge", 0, patch(cmyk, 128, ">I", 0xFFFFFFFF))
    seed("tag_count_1000", 0, patch(cmyk, 128, ">I", 1000))
    seed("header_size_huge", 0, patch(cmyk, 0, ">I", 0x7FFFFFFF))
    seed("header_size_small", 0, patch(cmyk, 0, ">I", 140))
    a2b0 = [e for e in tags(cmyk) if e[1] == b"A2B0"][0]
    b2a0 = [e for e in tags(cmyk) if e[1] == b"B2A0"][0]
    seed("tag_size_huge", 0, patch(cmyk, b2a0[0] + 8, ">I", 0xFFFFFFF0))
    seed("tag_offset_past_end", 0, patch(cmyk, b2a0[0] + 4, ">I", len(cmyk) + 4096))
    seed("tag_offset_into_header", 0, patch(cmyk, b2a0[0] + 4, ">II", 0, 600))
    # every tag the same bytes: linked tags of the wrong types
    same = cmyk
    for e in tags(cmyk):
        same = patch(same, e[0] + 4, ">II", b2a0[2], b2a0[3])
    seed("all_tags_linked", 0, same)
    # B2A0 inside A2B0 (overlapping tags)
    seed("tags_overlap", 0, patch(cmyk, b2a0[0] + 4, ">II", a2b0[2] + 8, b2a0[3]))
    # lut16 fields: grid points, table entries
    off = b2a0[2]
    seed("clut_points_255", 0, patch(cmyk, off + 10, ">B", 255))
    seed("clut_points_1", 0, patch(cmyk, off + 10, ">B", 1))
    seed("lut_entries_huge", 0, patch(cmyk, off + 48, ">HH", 0xFFFF, 0xFFFF))
    seed("lut_channels_15", 0, patch(cmyk, off + 8, ">BB", 15, 15))
    seed("lut_type_unknown", 0, patch(cmyk, off, ">4s", b"zzzz"))
    # the source's curves and colorants
    for e in tags(rgb):
        if e[1] == b"rTRC":
            seed("curve_count_huge", 8, cmyk, patch(rgb, e[2] + 8, ">I", 0x7FFFFFFF))
            seed("curve_count_4096", 8, cmyk, patch(rgb, e[2] + 8, ">I", 4096))
            seed("curve_parametric_bad", 8, cmyk, patch(rgb, e[2], ">4sIHH", b"para", 0, 9, 0))
        if e[1] == b"gXYZ":
            seed("colorant_linked_to_curve", 8, cmyk, patch(rgb, e[0] + 4, ">II", e[2] - 48, 14))
    seed("source_class_link", 8, cmyk, patch(rgb, 12, ">4s", b"link"))
    seed("source_space_lab", 8, cmyk, patch(rgb, 16, ">4s", b"Lab "))
    seed("output_class_abstract", 0, patch(cmyk, 12, ">4s", b"abst"))


# With arguments, only the seeds of those targets (decode ytif eps export profile).
for name in sys.argv[1:] or ["decode", "ytif", "eps", "export", "profile"]:
    globals()[name + "_seeds"]()
