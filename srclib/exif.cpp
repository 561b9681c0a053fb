// Reads the capture tags of an Exif block (the TIFF structure a JPEG carries
// in its APP1 marker, a PNG in its eXIf chunk): Make, Model, Artist,
// Copyright and the date, the original capture date preferred, and from the
// first directory the orientation and the pixel density. Every offset is
// checked against the block, so a damaged block yields nothing rather than
// a read outside it.
#include <cstring>

#include "srcimage.h"

namespace srclib {

namespace {

struct ExifReader {
    const uint8_t *p;
    size_t n;
    bool little;

    bool u16(size_t off, uint32_t *v) const {
        if (off > n || n - off < 2) return false;
        *v = little ? p[off] | (p[off + 1] << 8) : (p[off] << 8) | p[off + 1];
        return true;
    }
    bool u32(size_t off, uint32_t *v) const {
        if (off > n || n - off < 4) return false;
        *v = little ? uint32_t{p[off]} | (uint32_t{p[off + 1]} << 8) | (uint32_t{p[off + 2]} << 16) |
                          (uint32_t{p[off + 3]} << 24)
                    : (uint32_t{p[off]} << 24) | (uint32_t{p[off + 1]} << 16) | (uint32_t{p[off + 2]} << 8) |
                          uint32_t{p[off + 3]};
        return true;
    }
    // An ASCII entry's text (at most its count, to its first NUL).
    // A SHORT entry's first value.
    bool shortValue(size_t entry, uint32_t *v) const {
        uint32_t type = 0, count = 0;
        if (!u16(entry + 2, &type) || !u32(entry + 4, &count) || type != 3 || count == 0) return false;
        return u16(entry + 8, v);
    }
    // A RATIONAL entry's first value; false for a zero denominator.
    bool rational(size_t entry, double *v) const {
        uint32_t type = 0, count = 0, off = 0, num = 0, den = 0;
        if (!u16(entry + 2, &type) || !u32(entry + 4, &count) || type != 5 || count == 0) return false;
        if (!u32(entry + 8, &off) || !u32(off, &num) || !u32(static_cast<size_t>(off) + 4, &den) || den == 0)
            return false;
        *v = static_cast<double>(num) / den;
        return true;
    }
    bool text(size_t entry, const char **s, size_t *len) const {
        uint32_t type = 0, count = 0;
        if (!u16(entry + 2, &type) || !u32(entry + 4, &count) || type != 2 || count == 0) return false;
        size_t at = entry + 8;
        if (count > 4) {
            uint32_t off = 0;
            if (!u32(entry + 8, &off)) return false;
            at = off;
        }
        if (at > n || n - at < count) return false;
        *s = reinterpret_cast<const char *>(p + at);
        const void *nul = std::memchr(*s, 0, count);
        *len = nul ? static_cast<size_t>(static_cast<const char *>(nul) - *s) : count;
        return true;
    }
};

struct Found {
    bool any = false;
    bool haveOriginal = false;
    double xRes = 0, yRes = 0;
    uint32_t unit = 2;  // ResolutionUnit: 2 inch (the default), 3 centimetre, 1 none
};

void readIfd(const ExifReader &r, uint32_t ifd, int depth, bool texts, Decoded *out, Found &f) {
    uint32_t count = 0;
    if (depth > 1 || !r.u16(ifd, &count)) return;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t e = ifd + 2 + 12u * k;
        uint32_t tag = 0;
        if (!r.u16(e, &tag)) return;
        const char *s = nullptr;
        size_t len = 0;
        if (tag == 0x8769) {  // the Exif sub-directory, with the capture date
            uint32_t sub = 0;
            if (r.u32(e + 8, &sub) && sub != ifd) readIfd(r, sub, depth + 1, texts, out, f);
            continue;
        }
        // the image's own directory says how it is stored
        if (depth == 0) {
            uint32_t v = 0;
            double d = 0;
            if (tag == 274 && r.shortValue(e, &v) && v >= 1 && v <= 8) out->orientation = static_cast<int32_t>(v);
            if (tag == 282 && r.rational(e, &d)) f.xRes = d;
            if (tag == 283 && r.rational(e, &d)) f.yRes = d;
            if (tag == 296 && r.shortValue(e, &v)) f.unit = v;
        }
        if (!texts) continue;
        if (!r.text(e, &s, &len)) continue;
        switch (tag) {
        case 271:
            infoSetText(out->info, SRCINFO_VENDOR, SRCINFO_VENDOR_LEN, s, len);
            f.any = true;
            break;
        case 272:
            infoSetText(out->info, SRCINFO_SPID, SRCINFO_SPID_LEN, s, len);
            f.any = true;
            break;
        case 315:
            infoSetText(out->info, SRCINFO_PTOR, SRCINFO_PTOR_LEN, s, len);
            f.any = true;
            break;
        case 33432:
            if (len > 0) {
                out->info.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
                f.any = true;
            }
            break;
        case 306:      // DateTime: taken unless the original date is there
        case 36867: {  // DateTimeOriginal
            int64_t seconds = 0;
            if ((tag == 36867 || !f.haveOriginal) && parseDate(s, len, &seconds)) {
                infoSetTime(out->info, seconds);
                f.any = true;
                if (tag == 36867) f.haveOriginal = true;
            }
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace

void readExifTiff(const uint8_t *tiff, size_t size, bool texts, Decoded *out) {
    if (size < 8) return;
    ExifReader r{tiff, size, tiff[0] == 'I'};
    if (!((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) return;
    uint32_t magic = 0, ifd = 0;
    if (!r.u16(2, &magic) || magic != 42 || !r.u32(4, &ifd)) return;
    Found f;
    readIfd(r, ifd, 0, texts, out, f);
    if (f.any) out->hasInfo = true;
    // a density is taken when the file has not given one already (a JPEG's
    // JFIF segment comes first) and its unit is a length
    if (out->xDpi <= 0 && (f.unit == 2 || f.unit == 3)) setDensity(f.xRes, f.yRes, f.unit == 3 ? 2.54 : 1.0, out);
}

void readExif(const uint8_t *block, size_t size, Decoded *out) {
    // "Exif\0\0" then a TIFF header
    if (size < 14 || std::memcmp(block, "Exif\0\0", 6) != 0) return;
    readExifTiff(block + 6, size - 6, true, out);
}

}  // namespace srclib
