// The in-memory core of liblmvlib32: image handles, pixel formats, bands,
// bitmap info, palette objects and the information record.
//
// Pixels are held once, packed, in the format the image was made or opened
// in; the rows of an 8-bit binary PNM file are read in place from a mapping
// of the file (a PPM's in red, green, blue order, turned into the order a
// read asks for). Another format is produced on demand inside SrcReadBlock,
// row by row, through integer tables built once, so a band read costs a few
// table look-ups per pixel and allocates nothing.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SRCLIB_X86 1
#endif

#include "lmvcopy.h"
#include "lmvplat.h"
#include "srcimage.h"

struct SrcImageRec {
    uint32_t magic = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t storedFormat = 0;   // format of pixels
    int32_t format = 0;         // format delivered by reads and bitmap info
    std::vector<uint8_t> pixels;
    const uint8_t *data = nullptr;  // the stored rows: pixels, or inside mapping
    std::shared_ptr<const srclib::MappedFile> mapping;  // the file mapping data points into
    bool redFirst = false;      // stored 24-bit rows are red, green, blue
    size_t rowBytes = 0;        // stored row length
    int32_t orientation = 0;
    bool wide = false;          // pixels 4 bytes apart (SrcSetPixelStride 1, 4)
    SrcProgressProc progress = nullptr;
    uintptr_t progressUser = 0;
    int32_t paletteCount = 0;
    int32_t paletteRgb = 1;
    uint8_t palette[256][4] = {};
    bool hasInfo = false;
    SrcImageInfo info = {};
    LMVHGLOBAL bitmapInfo = nullptr;  // one block per image, owned by it
};

namespace {

constexpr uint32_t kMagic = 0x4C4D5649u;  // live image
std::atomic<uint32_t> gBlockLimit{1u << 20};

bool valid(SrcImage image) { return image != nullptr && image->magic == kMagic; }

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

// The palette's entries as blue, green, red; entries past the count are black.
void paletteBgr(const SrcImageRec &im, uint8_t out[256][3]) {
    std::memset(out, 0, 256 * 3);
    const Tables &t = tables();
    for (int i = 0; i < im.paletteCount; ++i) {
        const uint8_t *e = im.palette[i];
        if (im.paletteRgb) {
            out[i][0] = e[0];
            out[i][1] = e[1];
            out[i][2] = e[2];
        } else {
            t.yccToBgr(e[2], e[1], e[0], out[i]);
        }
    }
}

int spacingOf(const SrcImageRec &im) { return im.wide ? 4 : srclib::bytesPerPixel(im.format); }

// A look-up table for a one-byte stored format: each index becomes up to
// three output bytes.
struct IndexTable {
    uint8_t v[256][3];
    int bytes;
};

void buildIndexTable(const SrcImageRec &im, IndexTable &tab) {
    const Tables &t = tables();
    tab.bytes = srclib::bytesPerPixel(im.format);
    if (im.storedFormat == SRC_FORMAT_GREY) {
        for (int i = 0; i < 256; ++i) {
            if (im.format == SRC_FORMAT_YCC) {
                std::memcpy(tab.v[i], t.yccOfGrey[i], 3);
            } else {
                tab.v[i][0] = tab.v[i][1] = tab.v[i][2] = static_cast<uint8_t>(i);
            }
        }
        return;
    }
    // palette
    uint8_t bgr[256][3];
    paletteBgr(im, bgr);
    for (int i = 0; i < 256; ++i) {
        switch (im.format) {
        case SRC_FORMAT_RGB:
            std::memcpy(tab.v[i], bgr[i], 3);
            break;
        case SRC_FORMAT_YCC:
            if (!im.paletteRgb && i < im.paletteCount) {
                // a YCC palette keeps its own codes: luma, Cb, Cr
                tab.v[i][0] = im.palette[i][2];
                tab.v[i][1] = im.palette[i][1];
                tab.v[i][2] = im.palette[i][0];
            } else {
                t.rgbToYcc(bgr[i][2], bgr[i][1], bgr[i][0], tab.v[i]);
            }
            break;
        case SRC_FORMAT_GREY:
            if (!im.paletteRgb && i < im.paletteCount) {
                tab.v[i][0] = t.greyFromLuma[im.palette[i][2]];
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
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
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

// Red and blue exchanged in count packed 3-byte pixels, from src into dst.
void swapRedBluePlain(const uint8_t *src, uint8_t *dst, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 3) {
        const uint8_t first = src[i];
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = first;
    }
}

#if defined(SRCLIB_X86)
// Five pixels a step, one byte shuffle of a 16-byte load; the 16th byte
// written is the first of the next step's pixels and is written again there.
__attribute__((target("ssse3"))) void swapRedBlueSsse3(const uint8_t *src, uint8_t *dst, size_t bytes) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 15)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), order));
    swapRedBluePlain(src + i, dst + i, bytes - i);
}
#endif

void swapRedBlue(const uint8_t *src, uint8_t *dst, int count) {
    const size_t bytes = static_cast<size_t>(count) * 3;
#if defined(SRCLIB_X86)
    static const bool ssse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    if (ssse3) {
        swapRedBlueSsse3(src, dst, bytes);
        return;
    }
#endif
    swapRedBluePlain(src, dst, bytes);
}

// Converts count stored pixels starting at src, step bytes apart (negative
// when the row is read right to left), into dst at spacing bytes apart.
void convertRow(const SrcImageRec &im, const IndexTable *tab, const uint8_t *src, long step,
                uint8_t *dst, int spacing, int count) {
    const Tables &t = tables();
    if (tab) {
        if (tab->bytes == 3) {
            eachPixel(src, step, dst, spacing, count, [tab](const uint8_t *s, uint8_t *d) {
                const uint8_t *v = tab->v[*s];
                d[0] = v[0];
                d[1] = v[1];
                d[2] = v[2];
            });
        } else if (im.storedFormat == im.format) {
            if (spacing == 1 && step == 1) {
                lmv::copyBytes(dst, src, static_cast<size_t>(count));
            } else {
                eachPixel(src, step, dst, spacing, count, [](const uint8_t *s, uint8_t *d) { *d = *s; });
            }
        } else {
            eachPixel(src, step, dst, spacing, count,
                      [tab](const uint8_t *s, uint8_t *d) { *d = tab->v[*s][0]; });
        }
        return;
    }
    // three-byte stored formats
    if (im.redFirst && im.format == SRC_FORMAT_RGB) {  // red first into blue first
        if (spacing == 3 && step == 3) {
            swapRedBlue(src, dst, count);
        } else {
            eachPixel(src, step, dst, spacing, count, [](const uint8_t *s, uint8_t *d) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            });
        }
        return;
    }
    if (im.storedFormat == im.format) {
        if (spacing == 3 && step == 3) {
            lmv::copyBytes(dst, src, static_cast<size_t>(count) * 3);
        } else {
            eachPixel(src, step, dst, spacing, count, [](const uint8_t *s, uint8_t *d) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            });
        }
        return;
    }
    if (im.storedFormat == SRC_FORMAT_RGB) {  // bytes blue, green, red
        if (im.format == SRC_FORMAT_YCC) {
            // the export's hot path: left to right at a fixed spacing
            const bool redFirst = im.redFirst;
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
            const int red = im.redFirst ? 0 : 2;
            eachPixel(src, step, dst, spacing, count,
                      [&t, red](const uint8_t *s, uint8_t *d) { *d = t.greyOf(s[red], s[1], s[2 - red]); });
        }
        return;
    }
    // stored YCC: luma, Cb, Cr
    if (im.format == SRC_FORMAT_RGB) {
        eachPixel(src, step, dst, spacing, count,
                  [&t](const uint8_t *s, uint8_t *d) { t.yccToBgr(s[0], s[1], s[2], d); });
    } else {  // grey
        eachPixel(src, step, dst, spacing, count,
                  [&t](const uint8_t *s, uint8_t *d) { *d = t.greyFromLuma[s[0]]; });
    }
}

template <typename F>
uint16_t guarded(F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return SRC_ERR_MEMORY;
    } catch (...) {
        return SRC_ERR_MEMORY;
    }
}

}  // namespace

namespace srclib {

uint16_t checkSize(int64_t width, int64_t height, int bpp) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return SRC_ERR_TOO_LARGE;
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                           static_cast<uint64_t>(bpp);
    if (bytes > static_cast<uint64_t>(PTRDIFF_MAX) / 2) return SRC_ERR_TOO_LARGE;
    return SRC_OK;
}

uint16_t openMeasured(const char *path, FILE **file, uint64_t *size) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return SRC_ERR_OPEN;
    const long end = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return SRC_ERR_OPEN;
    }
    *file = f;
    *size = static_cast<uint64_t>(end);
    return SRC_OK;
}

// Everything of a new image but its pixels; the bitmap-info block is taken
// here so an image never exists without it.
static uint16_t newImage(int32_t width, int32_t height, int32_t format, SrcImageRec **out) {
    LMVHGLOBAL bmi = lmv_GlobalAlloc(LMV_GMEM_MOVEABLE | LMV_GMEM_ZEROINIT, sizeof(BITMAPINFO));
    if (!bmi) return SRC_ERR_MEMORY;
    SrcImageRec *im = new (std::nothrow) SrcImageRec;
    if (!im) {
        lmv_GlobalFree(bmi);
        return SRC_ERR_MEMORY;
    }
    im->magic = kMagic;
    im->width = width;
    im->height = height;
    im->storedFormat = format;
    im->format = format;
    im->rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel(format));
    im->bitmapInfo = bmi;
    *out = im;
    return SRC_OK;
}

static void deleteImage(SrcImageRec *im) {
    if (im->bitmapInfo) lmv_GlobalFree(im->bitmapInfo);
    im->bitmapInfo = nullptr;
    im->magic = 0;
    delete im;
}

uint16_t makeImage(Decoded &&d, SrcImage *image) {
    const int bpp = bytesPerPixel(d.format);
    if (bpp == 0) return SRC_ERR_UNSUPPORTED;
    if (uint16_t st = checkSize(d.width, d.height, bpp)) return st;
    if (!d.mapped &&
        d.pixels.size() != static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * bpp)
        return SRC_ERR_CORRUPT;
    SrcImageRec *im = nullptr;
    if (uint16_t st = newImage(d.width, d.height, d.format, &im)) return st;
    im->pixels = std::move(d.pixels);
    im->mapping = std::move(d.mapping);
    im->data = d.mapped ? d.mapped : im->pixels.data();
    im->redFirst = d.redFirst && d.format == SRC_FORMAT_RGB;
    im->paletteCount = std::clamp(d.paletteCount, 0, 256);
    im->paletteRgb = 1;
    std::memcpy(im->palette, d.palette, sizeof(im->palette));
    im->hasInfo = d.hasInfo;
    im->info = d.info;
    *image = im;
    return SRC_OK;
}

void infoSetText(SrcImageInfo &info, int offset, int width, const char *text, size_t length) {
    std::memset(info.bytes + offset, 0, static_cast<size_t>(width));
    // trailing NULs and spaces of a file's text carry nothing
    while (length > 0 && (text[length - 1] == '\0' || text[length - 1] == ' ')) --length;
    std::memcpy(info.bytes + offset, text, std::min(length, static_cast<size_t>(width)));
}

void infoSetTime(SrcImageInfo &info, int64_t seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds > INT32_MAX) seconds = INT32_MAX;
    const uint32_t v = static_cast<uint32_t>(seconds);
    info.bytes[SRCINFO_IMAGE_TIME] = static_cast<uint8_t>(v);
    info.bytes[SRCINFO_IMAGE_TIME + 1] = static_cast<uint8_t>(v >> 8);
    info.bytes[SRCINFO_IMAGE_TIME + 2] = static_cast<uint8_t>(v >> 16);
    info.bytes[SRCINFO_IMAGE_TIME + 3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace srclib

using srclib::bytesPerPixel;

// ---- Making and closing ---------------------------------------------------------------

uint16_t SrcCreateImage(int32_t width, int32_t height, int32_t format, const void *pixels,
                        int32_t rowBytes, SrcImage *image) {
    if (!image) return SRC_ERR_ARGUMENT;
    *image = nullptr;
    const int bpp = bytesPerPixel(format);
    if (bpp == 0 || !pixels) return SRC_ERR_ARGUMENT;
    if (uint16_t st = srclib::checkSize(width, height, bpp)) return st;
    if (rowBytes < 0 || static_cast<int64_t>(rowBytes) < static_cast<int64_t>(width) * bpp)
        return SRC_ERR_ARGUMENT;
    return guarded([&]() -> uint16_t {
        SrcImageRec *im = nullptr;
        if (uint16_t st = srclib::newImage(width, height, format, &im)) return st;
        try {
            im->pixels.resize(im->rowBytes * static_cast<size_t>(height));
        } catch (...) {
            srclib::deleteImage(im);
            return SRC_ERR_MEMORY;
        }
        im->data = im->pixels.data();
        const uint8_t *src = static_cast<const uint8_t *>(pixels);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(im->pixels.data() + y * im->rowBytes, src + static_cast<size_t>(y) * rowBytes,
                        im->rowBytes);
        *image = im;
        return SRC_OK;
    });
}

uint16_t SrcCloseImage(SrcImage image) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    srclib::deleteImage(image);
    return SRC_OK;
}

uint16_t SrcSetPaletteEntries(SrcImage image, const void *entries, int32_t count, int32_t rgbFlag) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    if (count < 0 || count > 256 || (count > 0 && !entries)) return SRC_ERR_ARGUMENT;
    std::memset(image->palette, 0, sizeof(image->palette));
    if (count > 0) std::memcpy(image->palette, entries, static_cast<size_t>(count) * 4);
    image->paletteCount = count;
    image->paletteRgb = rgbFlag;
    return SRC_OK;
}

uint16_t SrcSetImageInfo(SrcImage image, const void *record) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    if (record) {
        std::memcpy(image->info.bytes, record, SRCINFO_SIZE);
        image->hasInfo = true;
    } else {
        image->hasInfo = false;
    }
    return SRC_OK;
}

void SrcSetBlockLimit(uint32_t bytes) { gBlockLimit.store(bytes); }

// ---- Operations ---------------------------------------------------------------------------

uint16_t SrcGetBounds(SrcImage image, int16_t *top, int16_t *left, int16_t *bottom, int16_t *right) {
    if (!valid(image) || !top || !left || !bottom || !right) return SRC_ERR_ARGUMENT;
    *top = 0;
    *left = 0;
    *bottom = static_cast<int16_t>(image->height);
    *right = static_cast<int16_t>(image->width);
    return SRC_OK;
}

uint16_t SrcGetFormat(SrcImage image, int32_t *format) {
    if (!valid(image) || !format) return SRC_ERR_ARGUMENT;
    *format = image->format;
    return SRC_OK;
}

uint16_t SrcSetFormat(SrcImage image, int32_t format) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    switch (format) {
    case SRC_FORMAT_GREY:
    case SRC_FORMAT_RGB:
    case SRC_FORMAT_YCC:
        break;
    case SRC_FORMAT_PALETTE:
        // indices exist only for an image stored as indices
        if (image->storedFormat != SRC_FORMAT_PALETTE) return SRC_ERR_FORMAT;
        break;
    default:
        return SRC_ERR_FORMAT;
    }
    image->format = format;
    return SRC_OK;
}

uint16_t SrcGetOrientation(SrcImage image, int32_t *code) {
    if (!valid(image) || !code) return SRC_ERR_ARGUMENT;
    *code = image->orientation;
    return SRC_OK;
}

uint16_t SrcSetOrientation(SrcImage image, int32_t code) {
    if (!valid(image) || code < 0 || code > 7) return SRC_ERR_ARGUMENT;
    image->orientation = code;
    return SRC_OK;
}

uint16_t SrcGetBitmapInfo(SrcImage image, const void *request, LMVHGLOBAL *info) {
    if (!info) return SRC_ERR_ARGUMENT;
    *info = nullptr;
    if (!valid(image) || !request) return SRC_ERR_ARGUMENT;
    auto *bmi = static_cast<BITMAPINFO *>(lmv_GlobalLock(image->bitmapInfo));
    if (!bmi) return SRC_ERR_MEMORY;
    std::memset(bmi, 0, sizeof(BITMAPINFO));
    const int bits = bytesPerPixel(image->format) * 8;
    BITMAPINFOHEADER &h = bmi->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = image->width;
    h.biHeight = image->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bits);
    h.biCompression = 0;
    // rows padded to 4 bytes, as a device-independent bitmap lays them out
    const uint64_t row = (static_cast<uint64_t>(image->width) * bits + 31) / 32 * 4;
    h.biSizeImage = static_cast<uint32_t>(row * static_cast<uint64_t>(image->height));
    if (bits == 8) {
        h.biClrUsed = 256;
        if (image->format == SRC_FORMAT_GREY) {
            for (int i = 0; i < 256; ++i) {
                bmi->bmiColors[i].rgbBlue = bmi->bmiColors[i].rgbGreen = bmi->bmiColors[i].rgbRed =
                    static_cast<uint8_t>(i);
            }
        } else {
            uint8_t bgr[256][3];
            paletteBgr(*image, bgr);
            for (int i = 0; i < 256; ++i) {
                bmi->bmiColors[i].rgbBlue = bgr[i][0];
                bmi->bmiColors[i].rgbGreen = bgr[i][1];
                bmi->bmiColors[i].rgbRed = bgr[i][2];
            }
        }
    }
    lmv_GlobalUnlock(image->bitmapInfo);
    *info = image->bitmapInfo;
    return SRC_OK;
}

uint16_t SrcSetPixelStride(SrcImage image, int32_t mode, int32_t bytes) {
    if (!valid(image) || mode != 1) return SRC_ERR_ARGUMENT;
    if (bytes == 4) {
        image->wide = true;
    } else if (bytes == 1) {
        image->wide = false;
    } else {
        return SRC_ERR_ARGUMENT;
    }
    return SRC_OK;
}

uint16_t SrcGetSampleLayout(SrcImage image, int32_t *mode, int16_t *spacing) {
    if (!valid(image) || !mode || !spacing) return SRC_ERR_ARGUMENT;
    *mode = 1;
    *spacing = static_cast<int16_t>(spacingOf(*image));
    return SRC_OK;
}

uint16_t SrcGetBlockLimit(uint32_t *bytes) {
    if (!bytes) return SRC_ERR_ARGUMENT;
    *bytes = gBlockLimit.load();
    return SRC_OK;
}

uint16_t SrcGetProgress(SrcImage image, SrcProgressProc *proc, uintptr_t *user) {
    if (!valid(image) || !proc || !user) return SRC_ERR_ARGUMENT;
    *proc = image->progress;
    *user = image->progressUser;
    return SRC_OK;
}

uint16_t SrcSetProgress(SrcImage image, SrcProgressProc proc, uintptr_t user) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    image->progress = proc;
    image->progressUser = user;
    return SRC_OK;
}

uint16_t SrcReadBlock(SrcImage image, int16_t top, int16_t left, int16_t bottom, int16_t right,
                      void *buffer, int32_t rowStride) {
    if (!valid(image) || !buffer) return SRC_ERR_ARGUMENT;
    const SrcImageRec &im = *image;
    if (top < 0 || left < 0 || bottom > im.height || right > im.width || top >= bottom ||
        left >= right)
        return SRC_ERR_RECT;
    // Rows read in place from a file: the file must still hold them.
    if (im.mapping && !im.mapping->intact()) return SRC_ERR_CORRUPT;
    const int spacing = spacingOf(im);
    const int cols = right - left;
    const int rows = bottom - top;
    if (rowStride < static_cast<int64_t>(cols) * spacing) return SRC_ERR_RECT;

    IndexTable tab;
    const bool indexed = bytesPerPixel(im.storedFormat) == 1;
    if (indexed) buildIndexTable(im, tab);

    const int sbpp = bytesPerPixel(im.storedFormat);
    const bool flipRows = (im.orientation & 1) != 0;
    const bool flipCols = (im.orientation & 2) != 0;
    const long step = flipCols ? -sbpp : sbpp;
    const int firstCol = flipCols ? im.width - 1 - left : left;

    uint8_t *out = static_cast<uint8_t *>(buffer);
    // progress after each quarter of the rows, the last report at rows of rows
    int nextReport = 1;
    for (int i = 0; i < rows; ++i) {
        const int y = top + i;
        const int srcRow = flipRows ? im.height - 1 - y : y;
        const uint8_t *src = im.data + static_cast<size_t>(srcRow) * im.rowBytes +
                             static_cast<size_t>(firstCol) * sbpp;
        // the band's top row goes last: rows are stored bottom row first
        uint8_t *dst = out + static_cast<size_t>(rows - 1 - i) * static_cast<size_t>(rowStride);
        convertRow(im, indexed ? &tab : nullptr, src, step, dst, spacing, cols);
        const int done = i + 1;
        if (im.progress && static_cast<int64_t>(done) * 4 >= static_cast<int64_t>(nextReport) * rows) {
            while (static_cast<int64_t>(done) * 4 >= static_cast<int64_t>(nextReport) * rows) ++nextReport;
            im.progress(static_cast<uint16_t>(done), static_cast<uint16_t>(rows), im.progressUser);
        }
    }
    return SRC_OK;
}

uint16_t SrcGetImageInfo(SrcImage image, void *record) {
    if (!valid(image) || !record) return SRC_ERR_ARGUMENT;
    if (!image->hasInfo) return SRC_ERR_NO_INFO;
    std::memcpy(record, image->info.bytes, SRCINFO_SIZE);
    return SRC_OK;
}

uint16_t SrcGetVersion(uint32_t *version) {
    if (!version) return SRC_ERR_ARGUMENT;
    *version = static_cast<uint32_t>(SRC_VERSION_MAJOR) | (static_cast<uint32_t>(SRC_VERSION_MINOR) << 8);
    return SRC_OK;
}

uint16_t SrcGetPalette(SrcImage image, LMVHGLOBAL *palette) {
    if (!palette) return SRC_ERR_ARGUMENT;
    *palette = nullptr;
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    LMVHGLOBAL h = lmv_GlobalAlloc(LMV_GMEM_MOVEABLE | LMV_GMEM_ZEROINIT, sizeof(SrcPalette));
    if (!h) return SRC_ERR_MEMORY;
    auto *p = static_cast<SrcPalette *>(lmv_GlobalLock(h));
    if (!p) {
        lmv_GlobalFree(h);
        return SRC_ERR_MEMORY;
    }
    std::memset(p, 0, sizeof(SrcPalette));
    p->count = image->paletteCount;
    std::memcpy(p->entries, image->palette, sizeof(p->entries));
    p->rgbFlag = image->paletteCount > 0 ? image->paletteRgb : 1;
    lmv_GlobalUnlock(h);
    *palette = h;
    return SRC_OK;
}

uint16_t SrcConvertPixels(const void *src, int32_t srcUnit, int32_t srcSpacing, void *dst,
                          int32_t dstUnit, int32_t dstSpacing, int32_t count) {
    if (!src || !dst || srcUnit != 1 || dstUnit != 1 || srcSpacing < 3 || dstSpacing < 4 || count < 0)
        return SRC_ERR_ARGUMENT;
    const Tables &t = tables();
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dst);
    for (int32_t i = 0; i < count; ++i, s += srcSpacing, d += dstSpacing) {
        // read the whole entry first: source and destination may be the same
        const uint8_t luma = s[2], cb = s[1], cr = s[0];
        uint8_t bgr[3];
        t.yccToBgr(luma, cb, cr, bgr);
        d[0] = bgr[0];
        d[1] = bgr[1];
        d[2] = bgr[2];
        d[3] = 0;
    }
    return SRC_OK;
}

uint16_t SrcFreePalette(LMVHGLOBAL palette) {
    if (!palette) return SRC_ERR_ARGUMENT;
    lmv_GlobalFree(palette);
    return SRC_OK;
}
