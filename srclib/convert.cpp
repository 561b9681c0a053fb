// Pixel-format conversions of liblmvlib32 (see convert.h): the library's
// YCC encoding and its integer tables, the vector paths, and the index
// tables of one-byte formats.
#include "convert.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SRCLIB_X86 1
#endif

#include "lmvcopy.h"
#include "lmvlib32.h"
#include "srcimage.h"
#include "lmvbgr.h"
#include "lmvcpu.h"

namespace srclib {

namespace {

// Fixed-point scale of the conversion tables: 32 fraction bits keep the sum
// of three rounded terms far closer to the exact value than any rounding
// boundary the 8-bit codes can come near.
constexpr int kShift = 32;
constexpr int64_t kHalf = int64_t{1} << (kShift - 1);
using Fixed = int64_t;

inline uint8_t clampShift(Fixed v) {
    if (v <= 0) return 0;
    v = (v + kHalf) >> kShift;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}
inline uint8_t clampRound(double v) {
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(std::floor(v + 0.5));
}

// The library's YCC: luma 181.883 x L, blue difference neutral at 156 and
// scaled so its full swing spans 99 codes, red difference neutral at 137
// spanning 118 codes (the encoding a YCbCr TIFF with ReferenceBlackWhite
// 0/181.883, 156/255, 137/255 declares).
constexpr double kKr = 0.299, kKg = 0.587, kKb = 0.114;
constexpr double kLumaTop = 181.883;
constexpr double kCbScale = (1.0 / 1.772) * (99.0 / 127.0);  // per code of (B - L)
constexpr double kCrScale = (1.0 / 1.402) * (118.0 / 127.0);
constexpr int kCbNeutral = 156, kCrNeutral = 137;

// RGB codes -> YCC codes, per code of red, green and blue. Cb and Cr carry
// their neutral offsets besides.
constexpr double kLumaPerCode = kLumaTop / 255.0;
constexpr double kLumaFrom[3] = {kLumaPerCode * kKr, kLumaPerCode * kKg, kLumaPerCode * kKb};
// Cb = 156 + (b - l) * kCbScale, with b - l = -.299 r - .587 g + .886 b
constexpr double kCbFrom[3] = {kCbScale * -kKr, kCbScale * -kKg, kCbScale * (1.0 - kKb)};
constexpr double kCrFrom[3] = {kCrScale * (1.0 - kKr), kCrScale * -kKg, kCrScale * -kKb};

// Scale of the vector conversion: 22 fraction bits keep the largest sum
// (Cb, 255.5 codes) inside a signed 32-bit lane.
constexpr int kVecShift = 22;

struct Tables {
    // RGB codes -> YCC and grey, one term per channel, scaled by 2^32; the
    // neutral offsets ride in the blue (Cb) and red (Cr) terms.
    Fixed yR[256], yG[256], yB[256];
    Fixed cbR[256], cbG[256], cbB[256];
    Fixed crR[256], crG[256], crB[256];
    Fixed gR[256], gG[256], gB[256];
    // YCC codes -> RGB: l from luma, then the chroma terms.
    Fixed lum[256];
    Fixed bCb[256], gCb[256], gCr[256], rCr[256];
    uint8_t greyFromLuma[256];
    uint8_t yccOfGrey[256][3];  // luma, Cb, Cr of a grey level
    // The same RGB -> YCC coefficients scaled by 2^kVecShift, for the
    // vector conversion: luma, Cb and Cr, each from red, green and blue.
    int32_t vecY[3], vecCb[3], vecCr[3];

    Tables() {
        const double s = static_cast<double>(int64_t{1} << kShift);
        // one term per code: the per-code factor scaled by 2^32 (exactly, s
        // being a power of two), times the code, rounded
        const auto term = [s](double perCode, int v) { return static_cast<Fixed>(std::llround(s * perCode * v)); };
        for (int v = 0; v < 256; ++v) {
            yR[v] = term(kLumaFrom[0], v);
            yG[v] = term(kLumaFrom[1], v);
            yB[v] = term(kLumaFrom[2], v);
            cbR[v] = term(kCbFrom[0], v);
            cbG[v] = term(kCbFrom[1], v);
            cbB[v] = term(kCbFrom[2], v) + (Fixed{kCbNeutral} << kShift);
            crR[v] = term(kCrFrom[0], v) + (Fixed{kCrNeutral} << kShift);
            crG[v] = term(kCrFrom[1], v);
            crB[v] = term(kCrFrom[2], v);
            gR[v] = static_cast<Fixed>(std::llround(s * kKr * v));
            gG[v] = static_cast<Fixed>(std::llround(s * kKg * v));
            gB[v] = static_cast<Fixed>(std::llround(s * kKb * v));

            lum[v] = static_cast<Fixed>(std::llround(s * v * 255.0 / kLumaTop));
            const double db = (v - kCbNeutral) / kCbScale;  // b - l in codes
            const double dr = (v - kCrNeutral) / kCrScale;  // r - l in codes
            bCb[v] = static_cast<Fixed>(std::llround(s * db));
            rCr[v] = static_cast<Fixed>(std::llround(s * dr));
            gCb[v] = static_cast<Fixed>(std::llround(s * -(kKb / kKg) * db));
            gCr[v] = static_cast<Fixed>(std::llround(s * -(kKr / kKg) * dr));
            greyFromLuma[v] = clampRound(v * 255.0 / kLumaTop);
        }
        for (int v = 0; v < 256; ++v) rgbToYcc(v, v, v, yccOfGrey[v]);
        const double vs = static_cast<double>(1 << kVecShift);
        for (int c = 0; c < 3; ++c) {
            vecY[c] = static_cast<int32_t>(std::lround(vs * kLumaFrom[c]));
            vecCb[c] = static_cast<int32_t>(std::lround(vs * kCbFrom[c]));
            vecCr[c] = static_cast<int32_t>(std::lround(vs * kCrFrom[c]));
        }
    }

    // Needs no clamping: luma spans 0..181.9, the blue difference 56.6..255.4
    // and the red difference 18.5..255.5 before rounding, all inside a byte.
    void rgbToYcc(int r, int g, int b, uint8_t out[3]) const {
        out[0] = static_cast<uint8_t>((yR[r] + yG[g] + yB[b] + kHalf) >> kShift);
        out[1] = static_cast<uint8_t>((cbR[r] + cbG[g] + cbB[b] + kHalf) >> kShift);
        out[2] = static_cast<uint8_t>((crR[r] + crG[g] + crB[b] + kHalf) >> kShift);
    }
    // out: blue, green, red
    void yccToBgr(int y, int cb, int cr, uint8_t out[3]) const {
        const Fixed l = lum[y];
        out[0] = clampShift(l + bCb[cb]);
        out[1] = clampShift(l + gCb[cb] + gCr[cr]);
        out[2] = clampShift(l + rCr[cr]);
    }
    uint8_t greyOf(int r, int g, int b) const {
        return static_cast<uint8_t>((gR[r] + gG[g] + gB[b] + kHalf) >> kShift);  // 0..255 by construction
    }
};

const Tables &tables() {
    static const Tables t;
    return t;
}

// The tables, and what the processor offers, are made when the library is
// loaded rather than at a first conversion: a fork by another thread while
// one thread was making them handed the child their initialisation in
// progress, and the child's own first conversion waited for it for ever.
__attribute__((constructor)) void makeTablesAtLoad() {
    tables();
    lmv::cpu();
}

}  // namespace

void paletteBgr(const PaletteRef &p, uint8_t out[256][3]) {
    std::memset(out, 0, 256 * 3);
    const Tables &t = tables();
    for (int i = 0; i < p.count; ++i) {
        const uint8_t *e = p.entries[i];
        if (p.rgb) {
            out[i][0] = e[0];
            out[i][1] = e[1];
            out[i][2] = e[2];
        } else {
            t.yccToBgr(e[2], e[1], e[0], out[i]);
        }
    }
}

void buildIndexTable(int32_t stored, int32_t format, const PaletteRef &p, IndexTable &tab) {
    const Tables &t = tables();
    tab.bytes = bytesPerPixel(format);
    if (stored == SRC_FORMAT_GREY) {
        for (int i = 0; i < 256; ++i) {
            if (format == SRC_FORMAT_YCC) {
                std::memcpy(tab.v[i], t.yccOfGrey[i], 3);
            } else {
                tab.v[i][0] = tab.v[i][1] = tab.v[i][2] = static_cast<uint8_t>(i);
            }
        }
        return;
    }
    // palette
    uint8_t bgr[256][3];
    paletteBgr(p, bgr);
    for (int i = 0; i < 256; ++i) {
        switch (format) {
        case SRC_FORMAT_RGB:
            std::memcpy(tab.v[i], bgr[i], 3);
            break;
        case SRC_FORMAT_YCC:
            if (!p.rgb && i < p.count) {
                // a YCC palette keeps its own codes: luma, Cb, Cr
                tab.v[i][0] = p.entries[i][2];
                tab.v[i][1] = p.entries[i][1];
                tab.v[i][2] = p.entries[i][0];
            } else {
                t.rgbToYcc(bgr[i][2], bgr[i][1], bgr[i][0], tab.v[i]);
            }
            break;
        case SRC_FORMAT_GREY:
            if (!p.rgb && i < p.count) {
                tab.v[i][0] = t.greyFromLuma[p.entries[i][2]];
            } else {
                tab.v[i][0] = t.greyOf(bgr[i][2], bgr[i][1], bgr[i][0]);
            }
            break;
        default:  // 13 from 13
            tab.v[i][0] = static_cast<uint8_t>(i);
            break;
        }
    }
}

namespace {

#if defined(SRCLIB_X86)
// Eight pixels a step in 32-bit lanes: each code times its coefficient
// scaled by 2^22, which is off the exact product by at most 127.5 units, so
// a sum is off by at most 383. Where no sum lies within kNearHalf units of
// a rounding boundary the step rounds exactly as the tables do; a step with
// one that does is done again by the tables, so the result is the same
// byte for byte. (About one pixel in a thousand comes that near.)
// Returns the pixels done; the caller does the rest. Reads and writes stay
// within count pixels: the last 16-byte load of a step ends 4 bytes past
// its 8 pixels, and a 3-byte store 4 bytes past them, hence the 10.
template <int Spacing, int Red>
__attribute__((target("avx2"))) int rgbToYccAvx2(const Tables &t, const uint8_t *src, uint8_t *dst, int count) {
    constexpr int32_t kNearHalf = 1024;
    constexpr int32_t kFraction = (1 << kVecShift) - 1;
    const __m256i pickR = _mm256_setr_epi8(Red, -1, -1, -1, Red + 3, -1, -1, -1, Red + 6, -1, -1, -1, Red + 9, -1, -1,
                                           -1, Red, -1, -1, -1, Red + 3, -1, -1, -1, Red + 6, -1, -1, -1, Red + 9, -1,
                                           -1, -1);
    const __m256i pickG = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 1, -1, -1,
                                           -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    constexpr int Blue = 2 - Red;
    const __m256i pickB = _mm256_setr_epi8(Blue, -1, -1, -1, Blue + 3, -1, -1, -1, Blue + 6, -1, -1, -1, Blue + 9,
                                           -1, -1, -1, Blue, -1, -1, -1, Blue + 3, -1, -1, -1, Blue + 6, -1, -1, -1,
                                           Blue + 9, -1, -1, -1);
    const __m256i yR = _mm256_set1_epi32(t.vecY[0]), yG = _mm256_set1_epi32(t.vecY[1]),
                  yB = _mm256_set1_epi32(t.vecY[2]);
    const __m256i cbR = _mm256_set1_epi32(t.vecCb[0]), cbG = _mm256_set1_epi32(t.vecCb[1]),
                  cbB = _mm256_set1_epi32(t.vecCb[2]);
    const __m256i crR = _mm256_set1_epi32(t.vecCr[0]), crG = _mm256_set1_epi32(t.vecCr[1]),
                  crB = _mm256_set1_epi32(t.vecCr[2]);
    const __m256i half = _mm256_set1_epi32(1 << (kVecShift - 1));
    const __m256i cbBase = _mm256_set1_epi32((kCbNeutral << kVecShift) + (1 << (kVecShift - 1)));
    const __m256i crBase = _mm256_set1_epi32((kCrNeutral << kVecShift) + (1 << (kVecShift - 1)));
    const __m256i near = _mm256_set1_epi32(kNearHalf), nearBand = _mm256_set1_epi32(2 * kNearHalf);
    const __m256i fraction = _mm256_set1_epi32(kFraction);
    const __m256i keepFourth = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    const __m256i pack3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                           8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    for (; i + 10 <= count; i += 8) {
        const uint8_t *s = src + static_cast<size_t>(i) * 3;
        uint8_t *d = dst + static_cast<size_t>(i) * Spacing;
        const __m256i px = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 12)), 1);
        const __m256i r = _mm256_shuffle_epi8(px, pickR), g = _mm256_shuffle_epi8(px, pickG),
                      b = _mm256_shuffle_epi8(px, pickB);
        const __m256i y = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(r, yR), _mm256_mullo_epi32(g, yG)),
            _mm256_add_epi32(_mm256_mullo_epi32(b, yB), half));
        const __m256i cb = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(r, cbR), _mm256_mullo_epi32(g, cbG)),
            _mm256_add_epi32(_mm256_mullo_epi32(b, cbB), cbBase));
        const __m256i cr = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(r, crR), _mm256_mullo_epi32(g, crG)),
            _mm256_add_epi32(_mm256_mullo_epi32(b, crB), crBase));
        // a sum within kNearHalf of a boundary: (sum + kNearHalf) mod 2^22 < 2 kNearHalf
        const __m256i nearY = _mm256_and_si256(_mm256_add_epi32(y, near), fraction);
        const __m256i nearCb = _mm256_and_si256(_mm256_add_epi32(cb, near), fraction);
        const __m256i nearCr = _mm256_and_si256(_mm256_add_epi32(cr, near), fraction);
        const __m256i doubtful = _mm256_cmpgt_epi32(nearBand, _mm256_min_epi32(_mm256_min_epi32(nearY, nearCb), nearCr));
        __m256i out = _mm256_or_si256(
            _mm256_or_si256(_mm256_srli_epi32(y, kVecShift), _mm256_slli_epi32(_mm256_srli_epi32(cb, kVecShift), 8)),
            _mm256_slli_epi32(_mm256_srli_epi32(cr, kVecShift), 16));
        if (Spacing == 4) {
            const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d));
            out = _mm256_or_si256(out, _mm256_and_si256(old, keepFourth));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), out);
        } else {
            out = _mm256_shuffle_epi8(out, pack3);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_castsi256_si128(out));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 12), _mm256_extracti128_si256(out, 1));
        }
        if (!_mm256_testz_si256(doubtful, doubtful))
            for (int k = 0; k < 8; ++k) t.rgbToYcc(s[3 * k + Red], s[3 * k + 1], s[3 * k + Blue], d + k * Spacing);
    }
    return i;
}
#endif

template <int Spacing, int Red = 2>
void rgbToYccRow(const Tables &t, const uint8_t *src, uint8_t *dst, int count) {
#if defined(SRCLIB_X86)
    const bool avx2 = lmv::cpu().avx2;  // known since the load (makeTablesAtLoad)
    if (avx2) {
        const int done = rgbToYccAvx2<Spacing, Red>(t, src, dst, count);
        src += static_cast<size_t>(done) * 3;
        dst += static_cast<size_t>(done) * Spacing;
        count -= done;
    }
#endif
    for (int i = 0; i < count; ++i, src += 3, dst += Spacing) {
        const unsigned b = src[2 - Red], g = src[1], r = src[Red];
        const Fixed y = t.yR[r] + t.yG[g] + t.yB[b] + kHalf;
        const Fixed cb = t.cbR[r] + t.cbG[g] + t.cbB[b] + kHalf;
        const Fixed cr = t.crR[r] + t.crG[g] + t.crB[b] + kHalf;
        dst[0] = static_cast<uint8_t>(y >> kShift);
        dst[1] = static_cast<uint8_t>(cb >> kShift);
        dst[2] = static_cast<uint8_t>(cr >> kShift);
    }
}


// Calls f(source pixel, destination pixel) for count pixels, the source
// step bytes apart (negative when a row is read right to left). Addresses
// are formed from the index, so none is ever formed outside the row.
template <typename F>
inline void eachPixel(const uint8_t *src, long step, uint8_t *dst, int spacing, int count, F &&f) {
    for (int i = 0; i < count; ++i) f(src + i * step, dst + static_cast<long>(i) * spacing);
}

}  // namespace

// Stored ink: copied as it is, or turned into RGB in pieces (gathered
// first when the row is read right to left) and from there into the format.
static void convertCmykRow(const RowConversion &c, const uint8_t *src, long step, uint8_t *dst, int spacing, int count) {
    if (c.format == SRC_FORMAT_CMYK) {
        if (spacing == 4 && step == 4) {
            lmv::copyBytes(dst, src, static_cast<size_t>(count) * 4);
        } else {
            for (int i = 0; i < count; ++i) std::memcpy(dst + static_cast<long>(i) * spacing, src + i * step, 4);
        }
        return;
    }
    constexpr int kPiece = 256;
    uint8_t ink[kPiece * 4], bgr[kPiece * 3];
    const RowConversion rgb{SRC_FORMAT_RGB, c.format, false, nullptr, nullptr};
    for (int i = 0; i < count; i += kPiece) {
        const int n = count - i < kPiece ? count - i : kPiece;
        const uint8_t *from = src + static_cast<long>(i) * step;
        if (step != 4) {
            for (int k = 0; k < n; ++k) std::memcpy(ink + 4 * k, from + k * step, 4);
            from = ink;
        }
        c.cmyk->toBgr(from, bgr, static_cast<size_t>(n));
        convertRow(rgb, bgr, 3, dst + static_cast<long>(i) * spacing, spacing, n);
    }
}

// A one-byte stored format (grey or palette indices) through its index
// table: three bytes of the table per pixel, one, or the index as it is.
static void convertIndexedRow(const RowConversion &c, const uint8_t *src, long step, uint8_t *dst, int spacing,
                              int count) {
    const IndexTable *tab = c.tab;
    if (tab->bytes == 3) {
        eachPixel(src, step, dst, spacing, count, [tab](const uint8_t *s, uint8_t *d) {
            const uint8_t *v = tab->v[*s];
            d[0] = v[0];
            d[1] = v[1];
            d[2] = v[2];
        });
    } else if (c.stored == c.format) {
        if (spacing == 1 && step == 1) {
            lmv::copyBytes(dst, src, static_cast<size_t>(count));
        } else {
            eachPixel(src, step, dst, spacing, count, [](const uint8_t *s, uint8_t *d) { *d = *s; });
        }
    } else {
        eachPixel(src, step, dst, spacing, count, [tab](const uint8_t *s, uint8_t *d) { *d = tab->v[*s][0]; });
    }
}

// Three-byte pixels red first into blue first.
static void exchangeBlueRedRow(const uint8_t *src, long step, uint8_t *dst, int spacing, int count) {
    if (spacing == 3 && step == 3) {
        lmv::exchangeBlueRed(src, dst, static_cast<size_t>(count) * 3);
    } else {
        eachPixel(src, step, dst, spacing, count, [](const uint8_t *s, uint8_t *d) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        });
    }
}

// Three-byte pixels as they are stored.
static void copyThreeByteRow(const uint8_t *src, long step, uint8_t *dst, int spacing, int count) {
    if (spacing == 3 && step == 3) {
        lmv::copyBytes(dst, src, static_cast<size_t>(count) * 3);
    } else {
        eachPixel(src, step, dst, spacing, count, [](const uint8_t *s, uint8_t *d) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        });
    }
}

// Stored RGB (blue, green, red, or red first) into YCC or grey.
static void convertRgbRow(const RowConversion &c, const uint8_t *src, long step, uint8_t *dst, int spacing,
                          int count) {
    const Tables &t = tables();
    if (c.format == SRC_FORMAT_YCC) {
        // the export's hot path: left to right at a fixed spacing
        const bool redFirst = c.redFirst;
        if (step == 3 && spacing == 3) {
            if (redFirst) rgbToYccRow<3, 0>(t, src, dst, count);
            else rgbToYccRow<3>(t, src, dst, count);
        } else if (step == 3 && spacing == 4) {
            if (redFirst) rgbToYccRow<4, 0>(t, src, dst, count);
            else rgbToYccRow<4>(t, src, dst, count);
        } else {
            const int red = redFirst ? 0 : 2;
            eachPixel(src, step, dst, spacing, count, [&t, red](const uint8_t *s, uint8_t *d) {
                t.rgbToYcc(s[red], s[1], s[2 - red], d);
            });
        }
    } else {  // grey
        const int red = c.redFirst ? 0 : 2;
        eachPixel(src, step, dst, spacing, count,
                  [&t, red](const uint8_t *s, uint8_t *d) { *d = t.greyOf(s[red], s[1], s[2 - red]); });
    }
}

// Stored YCC (luma, Cb, Cr) into RGB or grey.
static void convertYccRow(const RowConversion &c, const uint8_t *src, long step, uint8_t *dst, int spacing,
                          int count) {
    const Tables &t = tables();
    if (c.format == SRC_FORMAT_RGB) {
        eachPixel(src, step, dst, spacing, count,
                  [&t](const uint8_t *s, uint8_t *d) { t.yccToBgr(s[0], s[1], s[2], d); });
    } else {  // grey
        eachPixel(src, step, dst, spacing, count,
                  [&t](const uint8_t *s, uint8_t *d) { *d = t.greyFromLuma[s[0]]; });
    }
}

void convertRow(const RowConversion &c, const uint8_t *src, long step, uint8_t *dst, int spacing, int count) {
    if (c.stored == SRC_FORMAT_CMYK) {
        convertCmykRow(c, src, step, dst, spacing, count);
    } else if (c.tab) {
        convertIndexedRow(c, src, step, dst, spacing, count);
    } else if (c.redFirst && c.format == SRC_FORMAT_RGB) {
        exchangeBlueRedRow(src, step, dst, spacing, count);
    } else if (c.stored == c.format) {
        copyThreeByteRow(src, step, dst, spacing, count);
    } else if (c.stored == SRC_FORMAT_RGB) {
        convertRgbRow(c, src, step, dst, spacing, count);
    } else {
        convertYccRow(c, src, step, dst, spacing, count);
    }
}

void yccToBgr(uint8_t luma, uint8_t cb, uint8_t cr, uint8_t out[3]) { tables().yccToBgr(luma, cb, cr, out); }

}  // namespace srclib
