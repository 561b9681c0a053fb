// Internal shape of an open image of liblmvlib32, shared by the in-memory
// core (srcimage.cpp) and the file decoders (decode_*.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "lmvlib32.h"
#include "rowsource.h"

namespace srclib {

// Largest side of an image: the bounds the library hands out are 16-bit.
constexpr int32_t kMaxSide = 32767;

// Bytes per stored pixel of a format code (0 for a code that is not one).
inline int bytesPerPixel(int32_t format) {
    switch (format) {
    case SRC_FORMAT_GREY:
    case SRC_FORMAT_PALETTE:
        return 1;
    case SRC_FORMAT_RGB:
    case SRC_FORMAT_YCC:
        return 3;
    case SRC_FORMAT_CMYK:
        return 4;
    default:
        return 0;
    }
}

// The stored format of a file whose samples are ink: 4 bytes a pixel, cyan,
// magenta, yellow, black, 0 no ink and 255 full (an inverted Adobe JPEG's
// samples are turned the right way round as they are decoded). Reads
// deliver it as such (SRC_FORMAT_CMYK) or turned into RGB by the image's
// CmykTransform.
constexpr int32_t kStoredCmyk = SRC_FORMAT_CMYK;

// CMYK samples into the library's RGB (blue, green, red, sRGB), through the
// profile the samples are in: the file's own, or the default CMYK profile.
// Made by the codec module (which holds Little CMS); shared by the threads
// of a read, so toBgr keeps no state.
class CmykTransform {
public:
    virtual ~CmykTransform() = default;
    virtual void toBgr(const uint8_t *cmyk, uint8_t *bgr, size_t count) const = 0;
    // The profile's bytes, as long as the transform lives.
    virtual const uint8_t *profile() const = 0;
    virtual size_t profileSize() const = 0;
};

// What a decoder hands to the core: the sides, the format it opened as (10,
// 11 or 13), the palette for 13, the information record when the file
// carried metadata, and its rows: a row source that decodes them on demand,
// or (for kinds decoded whole) packed rows, top row first.
// What the caller asked the open for (SrcOpenImageWith), handed to the
// decoder with the record it fills.
struct OpenRequest {
    bool pageGiven = false;
    int32_t page = 0;
    uint8_t background[3] = {255, 255, 255};  // red, green, blue; white, the colour of paper
};

struct Decoded {
    OpenRequest request;  // in: set before the decoder runs
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    std::unique_ptr<RowSource> source;
    std::vector<uint8_t> pixels;
    // 24-bit rows in red, green, blue order (a PPM's, a PNG's) rather than the
    // library's blue first; reads deliver them in the order asked for.
    bool redFirst = false;
    int32_t paletteCount = 0;
    uint8_t palette[256][4] = {};  // RGBQUAD order
    bool hasInfo = false;
    SrcImageInfo info = {};
    // The embedded ICC profile as the file holds it (checked at the open,
    // icc.cpp); a profile present but incomplete (a JPEG segment missing)
    // or refused by the decoder library itself is flagged instead.
    std::vector<uint8_t> icc;
    bool profileBroken = false;
    bool profileUnreadable = false;
    // The pixel density the file states, in pixels per inch of the stored
    // image (0: none stated, or only an aspect ratio).
    double xDpi = 0;
    double yDpi = 0;
    // For stored CMYK (format kStoredCmyk): how its samples become RGB.
    std::unique_ptr<CmykTransform> cmyk;
    // How the stored rows are to be turned to stand upright, numbered as
    // Exif and TIFF number it (1: as stored).
    int32_t orientation = 1;
    // The pages (or frames) the file holds; a file of several names them
    // in the warning an open without a page gives.
    int32_t pages = 1;
    bool frames = false;  // they are an animation's frames (GIF)
    // On a refusal: what was refused, in words ("CMYK JPEG"); empty when the
    // status says it all. A fixed array, as it crosses from the codec module.
    char refusal[96] = {};
};

// Sets out->refusal to the words and returns status, for
// `return refuse(out, SRC_ERR_UNSUPPORTED, "CMYK JPEG");`.
uint16_t refuse(Decoded *out, uint16_t status, const char *words);

// Checks width and height against the library's bounds and the pixel count
// against what memory can address; SRC_OK or SRC_ERR_TOO_LARGE.
uint16_t checkSize(int64_t width, int64_t height, int bytesPerPixel);

// Runs the body of a decoder: an exception is a lack of memory, and a failed
// decode gives its pixel memory back at once.
template <class Body>
uint16_t runDecoder(Decoded *out, Body body) {
    uint16_t st;
    try {
        st = body();
    } catch (...) {
        st = SRC_ERR_MEMORY;
    }
    if (st != SRC_OK) {
        out->pixels.clear();
        out->pixels.shrink_to_fit();
    }
    return st;
}

// Each decoder reads the file's header: SRC_OK with *out filled, or a status
// and *out untouched in meaning. They never print, and release everything
// on every path.
uint16_t decodePng(const char *path, Decoded *out);
uint16_t decodeJpeg(const char *path, Decoded *out);
uint16_t decodeTiff(const char *path, Decoded *out);
uint16_t decodePnm(const char *path, Decoded *out);
uint16_t decodeGif(const char *path, Decoded *out);
uint16_t decodeWebp(const char *path, Decoded *out);
uint16_t decodeBmp(const char *path, Decoded *out);

// Makes an image handle from a decoded file (moves the rows).
uint16_t makeImage(Decoded &&decoded, SrcImage *image);

// The codec module's CMYK transform through the profile the file carries
// (a CMYK profile Little CMS reads), else the default CMYK profile; null
// when memory runs out.
std::unique_ptr<CmykTransform> makeCmykTransform(const std::vector<uint8_t> &embedded);

// Fills the fuller view of the information record from file metadata.
void infoSetText(SrcImageInfo &info, int offset, int width, const char *text, size_t length);
// Parses "YYYY:MM:DD HH:MM:SS", ISO 8601 ("YYYY-MM-DDTHH:MM:SS[Z]") and
// RFC 1123 dates as UTC; false when the text is none of them.
bool parseDate(const char *text, size_t length, int64_t *seconds);
void infoSetTime(SrcImageInfo &info, int64_t seconds);
// Fills the record from an Exif block ("Exif\0\0" and a TIFF structure),
// as a JPEG's APP1 marker carries it; a damaged block adds nothing.
void readExif(const uint8_t *block, size_t size, Decoded *out);
// The same from the TIFF structure alone (a PNG's eXIf chunk); with texts
// false only the orientation and the density are taken.
void readExifTiff(const uint8_t *tiff, size_t size, bool texts, Decoded *out);
// Sets the density from a resolution pair and its unit (a length unit per
// inch, 1 for inches, 2.54 for centimetres); a pair that is not positive
// and finite is no density.
void setDensity(double x, double y, double perInch, Decoded *out);

}  // namespace srclib
