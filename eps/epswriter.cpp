// The EPS prolog builder, hexadecimal row writer and trailer.
#include "epswriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LMVEPS_X86 1
#endif

#include "lmv4exp.h"
#include "lmvbgr.h"
#include "lmvcpu.h"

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


// ---- Byte-shuffle fast path ---------------------------------------------------------
// On processors with SSSE3 every row kind first gathers its samples in output
// order (a chunk at a time, on the stack) and then writes them whole lines at
// a time: 30 samples become 60 digits through two 16-byte digit look-ups.
#if defined(LMVEPS_X86)

bool haveSsse3() {
    static const bool have = lmv::cpu().ssse3;
    return have;
}

// 16 samples -> 32 digits.
__attribute__((target("ssse3"))) inline void hex16(const uint8_t *s, char *out) {
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
                                         'c', 'd', 'e', 'f');
    const __m128i low = _mm_set1_epi8(0x0f);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), low));
    const __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(v, low));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(hi, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(hi, lo));
}

bool haveAvx2() {
    static const bool have = lmv::cpu().avx2;
    return have;
}

// Whole lines of 30 samples, each a line feed and 60 digits: 61 characters.
__attribute__((target("ssse3"))) char *hexLinesSsse3(const uint8_t *s, size_t lines, char *p) {
    for (; lines > 0; --lines, s += kSamplesPerLine, p += kHexLineLength + 1) {
        *p = '\n';
        hex16(s, p + 1);
        hex16(s + 14, p + 29);
    }
    return p;
}

// One line's 30 samples in one register, samples 0..15 in the low half and
// 14..29 in the high half, become the line's 60 digits: the digits of 0..15
// go to the line's first 32 characters and those of 14..29 to its last 32,
// the overlap written twice alike. Two lines a round.
__attribute__((target("avx2"))) inline void hexLineAvx2(const uint8_t *s, char *out) {
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
                                            'c', 'd', 'e', 'f', '0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 14)), 1);
    const __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
    const __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, low));
    // Per half: a = digits of samples 0..7 | 14..21, b = 8..15 | 22..29.
    const __m256i a = _mm256_unpacklo_epi8(hi, lo);
    const __m256i b = _mm256_unpackhi_epi8(hi, lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 28), _mm256_permute2x128_si256(a, b, 0x31));
}

__attribute__((target("avx2"))) char *hexLinesAvx2(const uint8_t *s, size_t lines, char *p) {
    constexpr size_t kLine = kHexLineLength + 1;
    for (; lines >= 2; lines -= 2, s += 2 * kSamplesPerLine, p += 2 * kLine) {
        p[0] = '\n';
        hexLineAvx2(s, p + 1);
        p[kLine] = '\n';
        hexLineAvx2(s + kSamplesPerLine, p + kLine + 1);
    }
    if (lines > 0) {
        p[0] = '\n';
        hexLineAvx2(s, p + 1);
        p += kLine;
    }
    return p;
}

// The samples with a line feed in front of each character that would be the
// 61st: the current line is filled first, then whole lines of 30 samples
// (AVX2 where the processor has it), then the rest.
__attribute__((target("ssse3"))) size_t hexSamplesSsse3(const uint8_t *s, size_t count, char *out,
                                                        int16_t *column) {
    if (*column < 0) *column = 0;
    if (count == 0) return 0;
    char *p = out;
    size_t col = static_cast<size_t>(*column);
    if (col < static_cast<size_t>(kHexLineLength)) {
        size_t n = (kHexLineLength - col) / 2;
        if (n > count) n = count;
        for (size_t i = 0; i < n; ++i, p += 2) putPair(p, s[i]);
        s += n;
        count -= n;
        col += 2 * n;
    }
    const size_t lines = count / kSamplesPerLine;
    if (lines > 0) {
        p = haveAvx2() ? hexLinesAvx2(s, lines, p) : hexLinesSsse3(s, lines, p);
        s += lines * kSamplesPerLine;
        count -= lines * kSamplesPerLine;
        col = kHexLineLength;
    }
    if (count > 0) {
        *p++ = '\n';
        for (size_t i = 0; i < count; ++i, p += 2) putPair(p, s[i]);
        col = 2 * count;
    }
    *column = static_cast<int16_t>(col);
    return static_cast<size_t>(p - out);
}

// Red, green, blue of n 24-bit pixels (blue, green, red in memory): the
// platform's exchange, five pixels a shuffle, the rest one by one.
__attribute__((target("ssse3"))) void gatherRgbSsse3(const uint8_t *row, size_t n, uint8_t *out) {
    const size_t bytes = 3 * n;
    const size_t done = lmv::bgr::exchangeSsse3(row, out, bytes);
    lmv::bgr::exchangePlain(row + done, out + done, bytes - done);
}

// Gathers a chunk of whole pixels at a time with gather(first, n, chunk) and
// writes the chunk's samples; K samples a pixel.
template <int K, class Gather>
size_t gatheredRow(size_t pixels, char *out, int16_t *column, Gather gather) {
    uint8_t chunk[kChunkSamples];
    constexpr size_t kPixels = kChunkSamples / K;
    char *p = out;
    for (size_t first = 0; first < pixels; first += kPixels) {
        const size_t n = pixels - first < kPixels ? pixels - first : kPixels;
        gather(first, n, chunk);
        p += hexSamplesSsse3(chunk, K * n, p, column);
    }
    return static_cast<size_t>(p - out);
}

#endif  // LMVEPS_X86

}  // namespace

size_t writeHexSamples(const uint8_t *samples, size_t count, char *out, int16_t *column) {
#if defined(LMVEPS_X86)
    if (haveSsse3()) return hexSamplesSsse3(samples, count, out, column);
#endif
    if (*column < 0) *column = 0;
    return writePixels<1>(count, out, column, [samples](char *p, size_t i) { putPair(p, samples[i]); });
}

size_t writeColourRow24(const uint8_t *row, size_t pixels, char *out, int16_t *column) {
    if (pixels == 0) return 0;
#if defined(LMVEPS_X86)
    if (haveSsse3())
        return gatheredRow<3>(pixels, out, column, [row](size_t first, size_t n, uint8_t *chunk) {
            gatherRgbSsse3(row + 3 * first, n, chunk);
        });
#endif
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
#if defined(LMVEPS_X86)
    if (haveSsse3())
        return gatheredRow<3>(pixels, out, column, [row, table](size_t first, size_t n, uint8_t *chunk) {
            for (size_t i = 0; i < n; ++i) {
                const RGBQUAD &e = table[row[first + i]];
                chunk[3 * i] = e.rgbRed;
                chunk[3 * i + 1] = e.rgbGreen;
                chunk[3 * i + 2] = e.rgbBlue;
            }
        });
#endif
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
#if defined(LMVEPS_X86)
    if (haveSsse3())
        return gatheredRow<1>(pixels, out, column, [row](size_t first, size_t n, uint8_t *chunk) {
            const uint8_t *px = row + 3 * first;
            for (size_t i = 0; i < n; ++i, px += 3) chunk[i] = greyOf(px[0], px[1], px[2]);
        });
#endif
    if (*column < 0) *column = 0;
    return writePixels<1>(pixels, out, column, [row](char *p, size_t i) {
        const uint8_t *px = row + 3 * i;
        putPair(p, greyOf(px[0], px[1], px[2]));
    });
}

size_t writeGreyRow8(const uint8_t *row, size_t pixels, const uint8_t grey[256], char *out,
                     int16_t *column) {
#if defined(LMVEPS_X86)
    if (haveSsse3())
        return gatheredRow<1>(pixels, out, column, [row, grey](size_t first, size_t n, uint8_t *chunk) {
            for (size_t i = 0; i < n; ++i) chunk[i] = grey[row[first + i]];
        });
#endif
    if (*column < 0) *column = 0;
    return writePixels<1>(pixels, out, column, [row, grey](char *p, size_t i) { putPair(p, grey[row[i]]); });
}

size_t writeCmykRow(const uint8_t *row, size_t pixels, char *out, int16_t *column) {
    // The four samples stand in memory in the order they are written.
    return writeHexSamples(row, 4 * pixels, out, column);
}

}  // namespace lmveps
