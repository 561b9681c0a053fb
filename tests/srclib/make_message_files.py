"""Writes the files the warning and colour-profile tests open: PNG, TIFF and
JPEG files that are whole, damaged in their pixels, or carry chunks, tags or
profiles the decoder reads past or must check.

Usage: make_message_files.py FOLDER PROFILE
  PROFILE  an RGB ICC profile to embed (its bytes must come back unchanged)
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image, TiffImagePlugin

W, H = 24, 16


def chart(mode="RGB"):
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 11) % 256, (y * 15) % 256, (x * y * 5 + 40) % 256)
    return im.convert(mode)


def chunk(kind, data, good_crc=True):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    if not good_crc:
        crc ^= 0x5A5A5A5A
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def png(chunks_before_idat=(), chunks_after_idat=(), rows=H):
    """An 8-bit RGB PNG by hand: the IDAT holds rows scanlines (more than the
    header's H gives image data the header does not account for)."""
    raw = b""
    for y in range(rows):
        raw += b"\0" + bytes(((x * 11) % 256, (y * 15) % 256, 77)[c] for x in range(W) for c in range(3))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    out += b"".join(chunks_before_idat)
    out += chunk(b"IDAT", zlib.compress(raw))
    out += b"".join(chunks_after_idat)
    return out + chunk(b"IEND", b"")


def jpeg_with_app2(parts):
    """A JPEG of the chart with APP2 ICC_PROFILE segments inserted after SOI:
    parts is a list of (sequence number, count, bytes)."""
    buf = io.BytesIO()
    chart().save(buf, "JPEG", quality=95)
    data = buf.getvalue()
    segs = b""
    for seq, count, body in parts:
        payload = b"ICC_PROFILE\0" + bytes((seq, count)) + body
        segs += b"\xff\xe2" + struct.pack(">H", len(payload) + 2) + payload
    return data[:2] + segs + data[2:]


def split(profile, n):
    step = (len(profile) + n - 1) // n
    return [profile[i:i + step] for i in range(0, len(profile), step)]


def main():
    folder, profile_path = sys.argv[1], sys.argv[2]
    with open(profile_path, "rb") as f:
        profile = f.read()

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    # ---- warnings
    write("png_whole.png", png())
    write("png_crc_text.png", png([chunk(b"tEXt", b"Comment\0damaged", good_crc=False)]))
    write("png_extra_rows.png", png(rows=H + 6))
    # a private chunk, and chunks out of place: nothing the decoder uses
    write("png_odd_chunks.png", png([chunk(b"prVt", b"private")], [chunk(b"gAMA", struct.pack(">I", 45455))]))
    tags = TiffImagePlugin.ImageFileDirectory_v2()
    tags[65000] = "private text"
    tags.tagtype[65000] = 2
    tags[65001] = 7
    tags.tagtype[65001] = 3
    chart().save(os.path.join(folder, "tif_private_tag.tif"), tiffinfo=tags)
    bilevel = chart("L").point(lambda v: 255 if v > 100 else 0).convert("1")
    bilevel = bilevel.resize((W * 8, H * 8))
    path = os.path.join(folder, "tif_fax_whole.tif")
    bilevel.save(path, compression="group4")
    with open(path, "rb") as f:
        fax = bytearray(f.read())
    # scramble the middle of the coded strip (the file's data lies between
    # the 8-byte header and the directory Pillow writes after it)
    ifd = struct.unpack("<I", bytes(fax[4:8]))[0]
    start = 8 + (ifd - 8) // 3
    for i in range(start, start + 24):
        fax[i] = 0xFF if i % 2 else 0x00
    write("tif_fax_damaged.tif", bytes(fax))

    # ---- profiles
    chart().save(os.path.join(folder, "png_icc.png"), icc_profile=profile)
    chart().save(os.path.join(folder, "tif_icc.tif"), icc_profile=profile)
    chart("L").save(os.path.join(folder, "tif_junk_icc.tif"), icc_profile=b"not a colour profile" * 10)
    parts = split(profile, 3)
    # in the file out of order: the sequence numbers put them right
    write("jpg_icc.jpg", jpeg_with_app2([(2, 3, parts[1]), (1, 3, parts[0]), (3, 3, parts[2])]))
    write("jpg_icc_missing_part.jpg", jpeg_with_app2([(1, 3, parts[0]), (3, 3, parts[2])]))
    write("jpg_icc_duplicate_part.jpg",
          jpeg_with_app2([(1, 3, parts[0]), (2, 3, parts[1]), (2, 3, parts[1]), (3, 3, parts[2])]))
    write("jpg_icc_bad_count.jpg", jpeg_with_app2([(1, 2, parts[0]), (2, 3, parts[1]), (3, 3, parts[2])]))
    write("jpg_icc_truncated.jpg", jpeg_with_app2([(1, 1, profile[: len(profile) // 2])]))
    # a header that claims a vast tag table
    hostile = bytearray(profile[:128]) + struct.pack(">I", 0xFFFFFFF0) + bytes(64)
    hostile[0:4] = struct.pack(">I", len(hostile))
    write("jpg_icc_huge_tag_count.jpg", jpeg_with_app2([(1, 1, bytes(hostile))]))
    # one A2B0 table whose grid (255 points, 3 inputs, 15 outputs) would take
    # half a gigabyte, in a profile of 200 bytes
    mft2 = b"mft2" + bytes(4) + bytes((3, 15, 255, 0)) + bytes(36) + struct.pack(">HH", 2, 2) + bytes(16)
    table = struct.pack(">I", 1) + b"A2B0" + struct.pack(">II", 144, len(mft2))
    lut = bytearray(profile[:128]) + table + mft2
    lut[0:4] = struct.pack(">I", len(lut))
    write("jpg_icc_huge_grid.jpg", jpeg_with_app2([(1, 1, bytes(lut))]))
    # an iCCP chunk libpng refuses: its inflated bytes are no profile
    junk = b"not a colour profile" * 10
    write("png_junk_icc.png", png([chunk(b"iCCP", b"junk\0\0" + zlib.compress(junk))]))


if __name__ == "__main__":
    main()
