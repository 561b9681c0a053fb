// The EPS prolog builder, hexadecimal row writer and trailer.
#include "epswriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lmv4exp.h"

namespace lmveps {

namespace {

// Two lowercase digits for each byte value, high digit first: 256 pairs.
struct HexPairs {
    char pairs[512];
    constexpr HexPairs() : pairs() {
        const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            pairs[2 * i] = digits[i >> 4];
            pairs[2 * i + 1] = digits[i & 15];
        }
    }
};
alignas(64) constexpr HexPairs kHex;

// The grey weights as product tables: 77 i, 150 i and 29 i. The weights add
// up to 256, so the sum stays within 16 bits (at most 65280) and an entry
// with equal components gives that component back.
struct GreyProducts {
    uint16_t red[256];
    uint16_t green[256];
    uint16_t blue[256];
    constexpr GreyProducts() : red(), green(), blue() {
        for (int i = 0; i < 256; ++i) {
            red[i] = static_cast<uint16_t>(77 * i);
            green[i] = static_cast<uint16_t>(150 * i);
            blue[i] = static_cast<uint16_t>(29 * i);
        }
    }
};
constexpr GreyProducts kGrey;

// When a colour row starts off a pixel boundary, its samples are gathered a
// chunk (a whole number of pixels) at a time on the stack and then written
// sample by sample.
constexpr size_t kChunkSamples = 3840;

inline void putPair(char *out, uint8_t value) { std::memcpy(out, &kHex.pairs[2 * value], 2); }

}  // namespace

const char kDrawColour[] = "false 3\ncolorimage\n";
const char kDrawGrey[] = "image\n";
const char kDrawCmyk[] = "false 4\rcolorimage\n";

// ---- Prolog -------------------------------------------------------------------------

TextBuilder::TextBuilder(char *text, size_t capacity) : text_(text), capacity_(capacity) {
    if (capacity_ > 0) text_[0] = '\0';
    else failed_ = true;
}

bool TextBuilder::append(const char *format, ...) {
    if (failed_) return false;
    size_t room = capacity_ - length_;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text_ + length_, room, format, args);
    va_end(args);
    // The line must fit together with the terminating zero.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        text_[length_] = '\0';
        failed_ = true;
        return false;
    }
    length_ += static_cast<size_t>(n);
    return true;
}

uint16_t buildProlog(char *text, size_t capacity, const PrologFields &f, uint16_t *size) {
    *size = 0;
    TextBuilder b(text, capacity);
    b.append("%%!PS-Adobe-3.0 EPSF-3.0\n");
    b.append("%%%%Creator: %s\n", f.creator);
    b.append("%%%%Pages: 1\n");
    b.append("%%%%BoundingBox: 0 0 %d %d\n", f.width, f.height);
    if (f.languageLevel2) b.append("%%%%LanguageLevel: 2\n");
    b.append("%%%%EndComments\n");
    b.append("%%%%EndProlog\n");
    b.append("%%%%Page: 1 1\n");
    b.append("/picstr %d string def\n", static_cast<int>(f.picstrBytes));
    b.append("gsave\n");
    b.append("/cols %d def\n", f.width);
    b.append("/rows %d def\n", f.height);
    // 72 x 65536 / 4915200 = 0.96 point per pixel: 75 pixels to the inch.
    b.append("72 65536 mul 4915200 div dup\n");
    b.append("cols mul exch rows mul scale\n");
    b.append("cols rows %d\n", 8);
    b.append("[cols 0 0 rows neg 0 rows]\n");
    b.append("{ currentfile picstr readhexstring pop }\n");
    b.append("%s", f.drawLines);
    if (b.failed() || b.length() > 0xFFFF) return LMV_ERR_PROLOG;
    *size = static_cast<uint16_t>(b.length());
    return LMV_OK;
}

// ---- Trailer ------------------------------------------------------------------------

uint16_t buildFooter(char *text, size_t capacity) {
    TextBuilder b(text, capacity);
    b.append("\ngrestore\nshowpage\n");
    return static_cast<uint16_t>(b.length());
}

// ---- Hexadecimal rows ---------------------------------------------------------------

uint8_t greyOf(uint8_t blue, uint8_t green, uint8_t red) {
    return static_cast<uint8_t>((kGrey.red[red] + kGrey.green[green] + kGrey.blue[blue]) >> 8);
}

void greyTable(const RGBQUAD *entries, uint8_t grey[256]) {
    for (int i = 0; i < 256; ++i)
        grey[i] = greyOf(entries[i].rgbBlue, entries[i].rgbGreen, entries[i].rgbRed);
}

size_t hexTextLength(size_t count, int column) {
    if (count == 0) return 0;
    if (column < 0) column = 0;
    size_t digits = 2 * count;
    // A line feed goes in front of each character that would be the 61st.
    return digits + (static_cast<size_t>(column) + digits - 1) / kHexLineLength;
}

namespace {

// Writes pixels of K samples each straight from the source: put(p, i) writes
// the 2K digits of pixel i at p. Needs the column to stand at a multiple of
// 2K, so that line breaks fall between pixels (60 is a multiple of 2 and 6).
template <int K, class Put>
size_t writePixels(size_t pixels, char *out, int16_t *column, Put put) {
    constexpr size_t kWidth = 2 * K;
    constexpr size_t kPerLine = kHexLineLength / kWidth;
    if (pixels == 0) return 0;
    char *p = out;
    size_t col = static_cast<size_t>(*column);
    if (col > kHexLineLength - kWidth) {
        *p++ = '\n';
        col = 0;
    }
    size_t run = (kHexLineLength - col) / kWidth;
    if (run > pixels) run = pixels;
    size_t i = 0;
    for (; i < run; ++i, p += kWidth) put(p, i);
    col += kWidth * run;
    for (; pixels - i >= kPerLine; col = kHexLineLength) {
        *p++ = '\n';
        for (size_t j = 0; j < kPerLine; ++j, ++i, p += kWidth) put(p, i);
    }
    if (i < pixels) {
        *p++ = '\n';
        col = kWidth * (pixels - i);
        for (; i < pixels; ++i, p += kWidth) put(p, i);
    }
    *column = static_cast<int16_t>(col);
    return static_cast<size_t>(p - out);
}

bool pixelAligned(const int16_t *column, int width) { return *column >= 0 && *column % width == 0; }

}  // namespace

size_t writeHexSamples(const uint8_t *samples, size_t count, char *out, int16_t *column) {
    if (*column < 0) *column = 0;
    return writePixels<1>(count, out, column, [samples](char *p, size_t i) { putPair(p, samples[i]); });
}

size_t writeColourRow24(const uint8_t *row, size_t pixels, char *out, int16_t *column) {
    if (pixels == 0) return 0;
    if (pixelAligned(column, 6)) {
        return writePixels<3>(pixels, out, column, [row](char *p, size_t i) {
            const uint8_t *px = row + 3 * i;
            putPair(p, px[2]);
            putPair(p + 2, px[1]);
            putPair(p + 4, px[0]);
        });
    }
    // A column that a row of another kind left off a pixel boundary: gather
    // red, green, blue first and break the text sample by sample.
    uint8_t chunk[kChunkSamples];
    char *p = out;
    while (pixels > 0) {
        size_t n = pixels < kChunkSamples / 3 ? pixels : kChunkSamples / 3;
        for (size_t i = 0; i < n; ++i) {
            chunk[3 * i] = row[3 * i + 2];
            chunk[3 * i + 1] = row[3 * i + 1];
            chunk[3 * i + 2] = row[3 * i];
        }
        p += writeHexSamples(chunk, 3 * n, p, column);
        row += 3 * n;
        pixels -= n;
    }
    return static_cast<size_t>(p - out);
}

size_t writeColourRow8(const uint8_t *row, size_t pixels, const RGBQUAD *table, char *out,
                       int16_t *column) {
    if (pixels == 0) return 0;
    if (pixelAligned(column, 6)) {
        return writePixels<3>(pixels, out, column, [row, table](char *p, size_t i) {
            const RGBQUAD &e = table[row[i]];
            putPair(p, e.rgbRed);
            putPair(p + 2, e.rgbGreen);
            putPair(p + 4, e.rgbBlue);
        });
    }
    uint8_t chunk[kChunkSamples];
    char *p = out;
    while (pixels > 0) {
        size_t n = pixels < kChunkSamples / 3 ? pixels : kChunkSamples / 3;
        for (size_t i = 0; i < n; ++i) {
            const RGBQUAD &e = table[row[i]];
            chunk[3 * i] = e.rgbRed;
            chunk[3 * i + 1] = e.rgbGreen;
            chunk[3 * i + 2] = e.rgbBlue;
        }
        p += writeHexSamples(chunk, 3 * n, p, column);
        row += n;
        pixels -= n;
    }
    return static_cast<size_t>(p - out);
}

// One sample per pixel: the column is always even, so always on a pixel.
size_t writeGreyRow24(const uint8_t *row, size_t pixels, char *out, int16_t *column) {
    if (*column < 0) *column = 0;
    return writePixels<1>(pixels, out, column, [row](char *p, size_t i) {
        const uint8_t *px = row + 3 * i;
        putPair(p, greyOf(px[0], px[1], px[2]));
    });
}

size_t writeGreyRow8(const uint8_t *row, size_t pixels, const uint8_t grey[256], char *out,
                     int16_t *column) {
    if (*column < 0) *column = 0;
    return writePixels<1>(pixels, out, column, [row, grey](char *p, size_t i) { putPair(p, grey[row[i]]); });
}

size_t writeCmykRow(const uint8_t *row, size_t pixels, char *out, int16_t *column) {
    // The four samples stand in memory in the order they are written.
    return writeHexSamples(row, 4 * pixels, out, column);
}

}  // namespace lmveps
