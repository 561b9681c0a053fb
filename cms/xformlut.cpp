// The YCC decode tables, the built-in separation and the tetrahedral
// lookup of qxapi32.
#include "xformlut.h"
#include "lmvcpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QXM_X86 1
#endif

namespace qxm {

namespace {

// The source library's YCC: with L = 0.299 R + 0.587 G + 0.114 B,
// luma = 181.883 L, Cb = 156 + (B - L) * kCbScale, Cr = 137 + (R - L) * kCrScale.
constexpr double kLumaScale = 181.883;
constexpr double kCbScale = (255.0 / 1.772) * (99.0 / 127.0);
constexpr double kCrScale = (255.0 / 1.402) * (118.0 / 127.0);
constexpr double kCbNeutral = 156.0;
constexpr double kCrNeutral = 137.0;
constexpr double kRedWeight = 0.299, kGreenWeight = 0.587, kBlueWeight = 0.114;

// Per-code contributions to R, G and B in 1/65536 of an 8-bit level (fine
// enough that the rounding to a level agrees with exact arithmetic but for
// values within about 1/20000 of a half). Every
// term is linear in its code, so the sums are the decode; the neutral chroma
// codes contribute exactly 0, which keeps greys grey.
constexpr int32_t kDecodeUnits = 65536;
struct DecodeTables {
    int32_t luma[256];    // L, to each of R, G, B
    int32_t crToRed[256]; // R - L
    int32_t crToGreen[256];
    int32_t cbToGreen[256];
    int32_t cbToBlue[256]; // B - L
    DecodeTables() {
        constexpr double scale = 255.0 * kDecodeUnits;
        for (int code = 0; code < 256; ++code) {
            const double l = code / kLumaScale;
            const double bl = (code - kCbNeutral) / kCbScale;
            const double rl = (code - kCrNeutral) / kCrScale;
            luma[code] = static_cast<int32_t>(std::lround(l * scale));
            crToRed[code] = static_cast<int32_t>(std::lround(rl * scale));
            crToGreen[code] = static_cast<int32_t>(std::lround(-kRedWeight / kGreenWeight * rl * scale));
            cbToGreen[code] = static_cast<int32_t>(std::lround(-kBlueWeight / kGreenWeight * bl * scale));
            cbToBlue[code] = static_cast<int32_t>(std::lround(bl * scale));
        }
    }
};
const DecodeTables g_decode;

// Black generation of the built-in separation: no black below 50 %
// darkness, then a curve that rises smoothly (zero slope at the start) to
// full black; under-colour removal takes this share of the black out of
// cyan, magenta and yellow, so black keeps a rich black under it.
constexpr double kBlackStart = 0.5;
constexpr double kUnderColourShare = 0.6;

// Where each 8-bit level of an axis falls in the table: the node offset of
// its cell (one table per axis, for the axis' stride) and its position in
// the cell, 0..256 (the top level lies at 256 in the last cell).
constexpr size_t kStrideB = 1, kStrideG = kGridPoints,
                 kStrideR = static_cast<size_t>(kGridPoints) * kGridPoints;
struct AxisTables {
    uint32_t offsetR[256], offsetG[256], offsetB[256];
    int32_t fraction[256];
    AxisTables() {
        for (int level = 0; level < 256; ++level) {
            const int32_t units = (level * kFullScale + 127) / 255;
            const int32_t cell = std::min(units / kCellUnits, kGridPoints - 2);
            fraction[level] = units - cell * kCellUnits;
            offsetR[level] = static_cast<uint32_t>(cell * kStrideR);
            offsetG[level] = static_cast<uint32_t>(cell * kStrideG);
            offsetB[level] = static_cast<uint32_t>(cell * kStrideB);
        }
    }
};
const AxisTables g_axes;

// The six tetrahedra of a cell, indexed by the three comparisons
// (r >= g) << 2 | (g >= b) << 1 | (r >= b): the node offsets of the first
// and second steps from the cell's origin and the axes (0 red, 1 green,
// 2 blue) in falling order of their fractions. Indices 1 and 6 name
// impossible orders and are never chosen.
struct Tetrahedron {
    uint32_t first, second;
    uint8_t axis[3];
};
constexpr Tetrahedron kTetrahedra[8] = {
    {kStrideB, kStrideG + kStrideB, {2, 1, 0}}, // 000: b > g > r
    {kStrideB, kStrideG + kStrideB, {2, 1, 0}}, // 001: impossible
    {kStrideG, kStrideG + kStrideB, {1, 2, 0}}, // 010: g >= b > r
    {kStrideG, kStrideR + kStrideG, {1, 0, 2}}, // 011: g > r >= b
    {kStrideB, kStrideR + kStrideB, {2, 0, 1}}, // 100: b > r >= g
    {kStrideR, kStrideR + kStrideB, {0, 2, 1}}, // 101: r >= b > g
    {kStrideR, kStrideR + kStrideG, {0, 1, 2}}, // 110: impossible
    {kStrideR, kStrideR + kStrideG, {0, 1, 2}}, // 111: r >= g >= b
};

// A decoded component in 1/256 level to its 8-bit level, rounded and
// clamped: RGB pixels carry 8 bits, so the table serves exactly the
// colours an 8-bit RGB pixel can name.
inline int32_t toLevel(int32_t units) {
    return std::min(std::max((units + kDecodeUnits / 2) >> 16, 0), 255);
}

int16_t toNodeUnits(double amount) {
    const double v = std::min(std::max(amount, 0.0), 1.0) * (255.0 * kNodeUnits);
    return static_cast<int16_t>(std::lround(v));
}

#if defined(QXM_X86)
// The decode in vector lanes without the tables: each code times its
// table's per-code step in 1/32 of the table's units, rounded once. A sum
// is then off the tables' sum by at most 11 of their units (each product by
// 255 x 1/64, each table term by 1/2), 333 of the finer units, and stays
// inside a signed 32-bit lane. Where no sum lies within kDecodeDoubt (in
// the finer units) of a rounding boundary, its level is the tables'; a step
// with one that does takes its levels from the tables.
constexpr int kDecodeFineShift = 5;
constexpr int32_t kDecodeDoubt = 1024;
struct DecodeSteps {
    int32_t luma, crToRed, crToGreen, cbToGreen, cbToBlue;
    int32_t redBase, greenBase, blueBase;  // the neutral offsets and the half level
    DecodeSteps() {
        constexpr double scale = 255.0 * kDecodeUnits * (1 << kDecodeFineShift);
        const double rl = 1.0 / kCrScale, bl = 1.0 / kCbScale;
        luma = static_cast<int32_t>(std::lround(scale / kLumaScale));
        crToRed = static_cast<int32_t>(std::lround(rl * scale));
        crToGreen = static_cast<int32_t>(std::lround(-kRedWeight / kGreenWeight * rl * scale));
        cbToGreen = static_cast<int32_t>(std::lround(-kBlueWeight / kGreenWeight * bl * scale));
        cbToBlue = static_cast<int32_t>(std::lround(bl * scale));
        const int32_t half = (kDecodeUnits / 2) << kDecodeFineShift;
        const auto cr0 = static_cast<int32_t>(kCrNeutral), cb0 = static_cast<int32_t>(kCbNeutral);
        redBase = half - cr0 * crToRed;
        greenBase = half - cr0 * crToGreen - cb0 * cbToGreen;
        blueBase = half - cb0 * cbToBlue;
    }
};
const DecodeSteps g_steps;

// toLevel in eight lanes.
__attribute__((target("avx2"))) inline __m256i toLevels(__m256i halfLevel, __m256i zero, __m256i top, __m256i units) {
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(units, halfLevel), 16), zero), top);
}

// The levels of eight pixels from the tables, exactly as the one-pixel path.
__attribute__((target("avx2"))) inline void levelsByTable(__m256i y, __m256i cb, __m256i cr, __m256i &r, __m256i &g,
                                                           __m256i &b) {
    const DecodeTables &t = g_decode;
    const __m256i halfLevel = _mm256_set1_epi32(kDecodeUnits / 2);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    const __m256i l = _mm256_i32gather_epi32(t.luma, y, 4);
    r = toLevels(halfLevel, zero, top, _mm256_add_epi32(l, _mm256_i32gather_epi32(t.crToRed, cr, 4)));
    g = toLevels(halfLevel, zero, top, _mm256_add_epi32(
        l, _mm256_add_epi32(_mm256_i32gather_epi32(t.crToGreen, cr, 4), _mm256_i32gather_epi32(t.cbToGreen, cb, 4))));
    b = toLevels(halfLevel, zero, top, _mm256_add_epi32(l, _mm256_i32gather_epi32(t.cbToBlue, cb, 4)));
}

// AxisTables in eight lanes: a level's place on the axis in units,
// (level * kFullScale + 127) / 255, which equals (level * 8224 + 128) >> 8
// at every level (checked below), split into the cell (at most the last)
// and the fraction in it.
constexpr int32_t kPlaceStep = 8224, kPlaceRound = 128;
constexpr bool placeByProductIsExact() {
    for (int32_t level = 0; level < 256; ++level)
        if ((level * kPlaceStep + kPlaceRound) >> 8 != (level * kFullScale + 127) / 255) return false;
    return true;
}
static_assert(placeByProductIsExact(), "the axis place by product must match the division");
__attribute__((target("avx2"))) inline void axisPlace(__m256i level, __m256i &fraction, __m256i &cellIndex) {
    const __m256i units = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(level, _mm256_set1_epi32(kPlaceStep)), _mm256_set1_epi32(kPlaceRound)), 8);
    cellIndex = _mm256_min_epi32(_mm256_srli_epi32(units, 8), _mm256_set1_epi32(kGridPoints - 2));
    fraction = _mm256_sub_epi32(units, _mm256_slli_epi32(cellIndex, 8));
}

__attribute__((target("avx2"))) inline __m256i load4(const long long *nodeWords, const int32_t *i) {
    const __m128i lo = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(nodeWords + i[0])),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nodeWords + i[1])));
    const __m128i hi = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(nodeWords + i[2])),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nodeWords + i[3])));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Eight pixels a step, the same arithmetic as the one-pixel path in 32-bit
// lanes: the levels are decoded (above), each level's place on its axis is
// computed, the tetrahedron is found from the order of the fractions (where
// fractions are equal, either of the orders they allow gives the same sum,
// since the step between the two has weight 0), the nodes are gathered, and
// each output sample is the sum of four nodes times their weights, rounded
// alike. Returns the pixels done.
__attribute__((target("avx2"))) uint32_t applyRowAvx2(const Node *nodes, uint8_t *p, uint32_t columns) {
    const DecodeSteps &d = g_steps;
    const long long *nodeWords = reinterpret_cast<const long long *>(nodes);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    const __m256i stepLuma = _mm256_set1_epi32(d.luma), stepCrR = _mm256_set1_epi32(d.crToRed),
                  stepCrG = _mm256_set1_epi32(d.crToGreen), stepCbG = _mm256_set1_epi32(d.cbToGreen),
                  stepCbB = _mm256_set1_epi32(d.cbToBlue);
    const __m256i baseR = _mm256_set1_epi32(d.redBase), baseG = _mm256_set1_epi32(d.greenBase),
                  baseB = _mm256_set1_epi32(d.blueBase);
    constexpr int kLevelShift = 16 + kDecodeFineShift;
    const __m256i doubt = _mm256_set1_epi32(kDecodeDoubt), doubtBand = _mm256_set1_epi32(2 * kDecodeDoubt - 1);
    const __m256i levelFraction = _mm256_set1_epi32((1 << kLevelShift) - 1);
    const __m256i cell = _mm256_set1_epi32(kCellUnits);
    const __m256i strideR = _mm256_set1_epi32(static_cast<int>(kStrideR)),
                  strideG = _mm256_set1_epi32(static_cast<int>(kStrideG)),
                  strideB = _mm256_set1_epi32(static_cast<int>(kStrideB));
    const __m256i farCorner = _mm256_set1_epi32(static_cast<int>(kStrideR + kStrideG + kStrideB));
    const __m256i roundHalf = _mm256_set1_epi32(1 << 14);
    const __m256i ones = _mm256_set1_epi32(-1);
    // each pixel's weight pair in all four lanes of its half of a register
    const __m256i evenPixels = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2),
                  oddPixels = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3),
                  upperEven = _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6),
                  upperOdd = _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);

    uint32_t x = 0;
    for (; x + 8 <= columns; x += 8, p += 32) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i y = _mm256_and_si256(px, byteMask);
        const __m256i cb = _mm256_and_si256(_mm256_srli_epi32(px, 8), byteMask);
        const __m256i cr = _mm256_and_si256(_mm256_srli_epi32(px, 16), byteMask);
        const __m256i l = _mm256_mullo_epi32(y, stepLuma);
        const __m256i sr = _mm256_add_epi32(_mm256_add_epi32(l, baseR), _mm256_mullo_epi32(cr, stepCrR));
        const __m256i sg = _mm256_add_epi32(_mm256_add_epi32(l, baseG), _mm256_add_epi32(
            _mm256_mullo_epi32(cr, stepCrG), _mm256_mullo_epi32(cb, stepCbG)));
        const __m256i sb = _mm256_add_epi32(_mm256_add_epi32(l, baseB), _mm256_mullo_epi32(cb, stepCbB));
        // a sum within kDecodeDoubt of a boundary: (sum + doubt) mod 2^21 < 2 doubt
        const __m256i nearR = _mm256_and_si256(_mm256_add_epi32(sr, doubt), levelFraction);
        const __m256i nearG = _mm256_and_si256(_mm256_add_epi32(sg, doubt), levelFraction);
        const __m256i nearB = _mm256_and_si256(_mm256_add_epi32(sb, doubt), levelFraction);
        const __m256i doubtful =
            _mm256_cmpgt_epi32(doubtBand, _mm256_min_epi32(_mm256_min_epi32(nearR, nearG), nearB));
        __m256i r, g, b;
        if (_mm256_testz_si256(doubtful, doubtful)) {
            r = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sr, kLevelShift), zero), top);
            g = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sg, kLevelShift), zero), top);
            b = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sb, kLevelShift), zero), top);
        } else {
            levelsByTable(y, cb, cr, r, g, b);
        }
        __m256i fr, fg, fb, cellR, cellG, cellB;
        axisPlace(r, fr, cellR);
        axisPlace(g, fg, cellG);
        axisPlace(b, fb, cellB);
        const __m256i c0 = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(cellR, strideR), _mm256_mullo_epi32(cellG, strideG)), cellB);
        // the axes of the largest and the smallest fraction
        const __m256i gOverR = _mm256_cmpgt_epi32(fg, fr), bOverR = _mm256_cmpgt_epi32(fb, fr),
                      bOverG = _mm256_cmpgt_epi32(fb, fg);
        const __m256i redMost = _mm256_andnot_si256(_mm256_or_si256(gOverR, bOverR), ones);
        const __m256i greenMost = _mm256_andnot_si256(_mm256_or_si256(redMost, bOverG), ones);
        const __m256i blueLeast = _mm256_andnot_si256(_mm256_or_si256(bOverR, bOverG), ones);
        const __m256i greenLeast = _mm256_andnot_si256(_mm256_or_si256(blueLeast, gOverR), ones);
        const __m256i most = _mm256_blendv_epi8(_mm256_blendv_epi8(strideB, strideG, greenMost), strideR, redMost);
        const __m256i least = _mm256_blendv_epi8(_mm256_blendv_epi8(strideR, strideG, greenLeast), strideB, blueLeast);
        const __m256i w1 = _mm256_max_epi32(_mm256_max_epi32(fr, fg), fb);
        const __m256i w3 = _mm256_min_epi32(_mm256_min_epi32(fr, fg), fb);
        const __m256i w2 = _mm256_sub_epi32(_mm256_add_epi32(fr, _mm256_add_epi32(fg, fb)), _mm256_add_epi32(w1, w3));
        const __m256i c1 = _mm256_add_epi32(c0, most);
        const __m256i c2 = _mm256_add_epi32(c0, _mm256_sub_epi32(farCorner, least));
        const __m256i c3 = _mm256_add_epi32(c0, farCorner);
        // weight pairs (a0, a1) and (a2, a3) of each pixel, a0 in the low half
        const __m256i a0 = _mm256_sub_epi32(cell, w1), a1 = _mm256_sub_epi32(w1, w2), a2 = _mm256_sub_epi32(w2, w3);
        const __m256i w01 = _mm256_or_si256(a0, _mm256_slli_epi32(a1, 16));
        const __m256i w23 = _mm256_or_si256(a2, _mm256_slli_epi32(w3, 16));

        alignas(32) int32_t idx[4][8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(idx[0]), c0);
        _mm256_store_si256(reinterpret_cast<__m256i *>(idx[1]), c1);
        _mm256_store_si256(reinterpret_cast<__m256i *>(idx[2]), c2);
        _mm256_store_si256(reinterpret_cast<__m256i *>(idx[3]), c3);
        __m256i ink[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i n0 = load4(nodeWords, idx[0] + 4 * half);
            const __m256i n1 = load4(nodeWords, idx[1] + 4 * half);
            const __m256i n2 = load4(nodeWords, idx[2] + 4 * half);
            const __m256i n3 = load4(nodeWords, idx[3] + 4 * half);
            const __m256i evenSel = half ? upperEven : evenPixels, oddSel = half ? upperOdd : oddPixels;
            // even: pixels 0 and 2 of the four; odd: 1 and 3
            const __m256i even = _mm256_add_epi32(
                _mm256_madd_epi16(_mm256_unpacklo_epi16(n0, n1), _mm256_permutevar8x32_epi32(w01, evenSel)),
                _mm256_madd_epi16(_mm256_unpacklo_epi16(n2, n3), _mm256_permutevar8x32_epi32(w23, evenSel)));
            const __m256i odd = _mm256_add_epi32(
                _mm256_madd_epi16(_mm256_unpackhi_epi16(n0, n1), _mm256_permutevar8x32_epi32(w01, oddSel)),
                _mm256_madd_epi16(_mm256_unpackhi_epi16(n2, n3), _mm256_permutevar8x32_epi32(w23, oddSel)));
            const __m256i e = _mm256_srli_epi32(_mm256_add_epi32(even, roundHalf), 15);
            const __m256i o = _mm256_srli_epi32(_mm256_add_epi32(odd, roundHalf), 15);
            // 16-bit samples of pixels 0, 1 (low lane) and 2, 3 (high lane), then bytes
            const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(e, o), zero);
            ink[half] = _mm256_permute4x64_epi64(bytes, 0x08);  // 64-bit words 0 and 2 to the bottom
        }
        const __m256i out = _mm256_inserti128_si256(ink[0], _mm256_castsi256_si128(ink[1]), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), out);
    }
    return x;
}

// Sixteen pixels a step in 512-bit registers, for processors with AVX-512
// (foundation and byte/word instructions): the arithmetic of applyRowAvx2
// lane for lane, the tetrahedron chosen with mask registers, and each of
// the four nodes of eight pixels fetched by one gather. Returns the pixels
// done.
#define QXM_AVX512 __attribute__((target("avx512f,avx512bw")))
// The compiler's own 512-bit intrinsics leave an undefined register as the
// passthrough of their unmasked forms, which its flow analysis takes for an
// uninitialized read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
QXM_AVX512 inline __m512i toLevels16(__m512i units) {
    return _mm512_min_epi32(
        _mm512_max_epi32(_mm512_srai_epi32(_mm512_add_epi32(units, _mm512_set1_epi32(kDecodeUnits / 2)), 16),
                         _mm512_setzero_si512()),
        _mm512_set1_epi32(255));
}

// level * kPlaceStep as two shifts (a product of 32-bit lanes is slow).
static_assert(kPlaceStep == (1 << 13) + (1 << 5), "the place step as two shifts");
QXM_AVX512 inline void axisPlace16(__m512i level, __m512i &fraction, __m512i &cellIndex) {
    const __m512i product = _mm512_add_epi32(_mm512_slli_epi32(level, 13), _mm512_slli_epi32(level, 5));
    const __m512i units = _mm512_srli_epi32(_mm512_add_epi32(product, _mm512_set1_epi32(kPlaceRound)), 8);
    cellIndex = _mm512_min_epi32(_mm512_srli_epi32(units, 8), _mm512_set1_epi32(kGridPoints - 2));
    fraction = _mm512_sub_epi32(units, _mm512_slli_epi32(cellIndex, 8));
}

// The nodes at eight indices, loaded one by one: on the processors
// measured a gather took more time than the eight loads and inserts.
QXM_AVX512 inline __m512i nodesAt(const long long *nodeWords, const int32_t *i) {
    const auto pair = [nodeWords](int32_t a, int32_t b) {
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(nodeWords + a))),
                                             reinterpret_cast<const double *>(nodeWords + b)));
    };
    const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(i[0], i[1])), pair(i[2], i[3]), 1);
    const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(i[4], i[5])), pair(i[6], i[7]), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

QXM_AVX512 uint32_t applyRowAvx512(const Node *nodes, uint8_t *p, uint32_t columns) {
    const DecodeSteps &d = g_steps;
    const DecodeTables &t = g_decode;
    const long long *nodeWords = reinterpret_cast<const long long *>(nodes);
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi32(255);
    const __m512i stepLuma = _mm512_set1_epi32(d.luma), stepCrR = _mm512_set1_epi32(d.crToRed),
                  stepCrG = _mm512_set1_epi32(d.crToGreen), stepCbG = _mm512_set1_epi32(d.cbToGreen),
                  stepCbB = _mm512_set1_epi32(d.cbToBlue);
    const __m512i baseR = _mm512_set1_epi32(d.redBase), baseG = _mm512_set1_epi32(d.greenBase),
                  baseB = _mm512_set1_epi32(d.blueBase);
    constexpr int kLevelShift = 16 + kDecodeFineShift;
    const __m512i doubt = _mm512_set1_epi32(kDecodeDoubt), doubtBand = _mm512_set1_epi32(2 * kDecodeDoubt);
    const __m512i levelFraction = _mm512_set1_epi32((1 << kLevelShift) - 1);
    const __m512i cell = _mm512_set1_epi32(kCellUnits);
    const __m512i strideR = _mm512_set1_epi32(static_cast<int>(kStrideR)),
                  strideG = _mm512_set1_epi32(static_cast<int>(kStrideG)),
                  strideB = _mm512_set1_epi32(static_cast<int>(kStrideB));
    const __m512i farCorner = _mm512_set1_epi32(static_cast<int>(kStrideR + kStrideG + kStrideB));
    const __m512i roundHalf = _mm512_set1_epi32(1 << 14);
    // each pixel's weight pair in the four lanes of its 128-bit quarter:
    // pixels 0, 2, 4, 6 (even) and 1, 3, 5, 7 (odd) of the eight of a half
    const __m512i evenPixels = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
    const __m512i oddPixels = _mm512_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7);
    const __m512i upperHalf = _mm512_set1_epi32(8);

    uint32_t x = 0;
    for (; x + 16 <= columns; x += 16, p += 64) {
        const __m512i px = _mm512_loadu_si512(p);
        const __m512i y = _mm512_and_si512(px, byteMask);
        const __m512i cb = _mm512_and_si512(_mm512_srli_epi32(px, 8), byteMask);
        const __m512i cr = _mm512_and_si512(_mm512_srli_epi32(px, 16), byteMask);
        const __m512i l = _mm512_mullo_epi32(y, stepLuma);
        const __m512i sr = _mm512_add_epi32(_mm512_add_epi32(l, baseR), _mm512_mullo_epi32(cr, stepCrR));
        const __m512i sg = _mm512_add_epi32(_mm512_add_epi32(l, baseG), _mm512_add_epi32(
            _mm512_mullo_epi32(cr, stepCrG), _mm512_mullo_epi32(cb, stepCbG)));
        const __m512i sb = _mm512_add_epi32(_mm512_add_epi32(l, baseB), _mm512_mullo_epi32(cb, stepCbB));
        const __m512i nearR = _mm512_and_si512(_mm512_add_epi32(sr, doubt), levelFraction);
        const __m512i nearG = _mm512_and_si512(_mm512_add_epi32(sg, doubt), levelFraction);
        const __m512i nearB = _mm512_and_si512(_mm512_add_epi32(sb, doubt), levelFraction);
        const __mmask16 doubtful =
            _mm512_cmplt_epi32_mask(_mm512_min_epi32(_mm512_min_epi32(nearR, nearG), nearB), doubtBand);
        __m512i r, g, b;
        if (doubtful == 0) {
            r = _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(sr, kLevelShift), zero), top);
            g = _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(sg, kLevelShift), zero), top);
            b = _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(sb, kLevelShift), zero), top);
        } else {
            const __m512i lt = _mm512_i32gather_epi32(y, t.luma, 4);
            r = toLevels16(_mm512_add_epi32(lt, _mm512_i32gather_epi32(cr, t.crToRed, 4)));
            g = toLevels16(_mm512_add_epi32(lt, _mm512_add_epi32(_mm512_i32gather_epi32(cr, t.crToGreen, 4),
                                                                 _mm512_i32gather_epi32(cb, t.cbToGreen, 4))));
            b = toLevels16(_mm512_add_epi32(lt, _mm512_i32gather_epi32(cb, t.cbToBlue, 4)));
        }
        __m512i fr, fg, fb, cellR, cellG, cellB;
        axisPlace16(r, fr, cellR);
        axisPlace16(g, fg, cellG);
        axisPlace16(b, fb, cellB);
        const __m512i c0 = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_mullo_epi32(cellR, strideR), _mm512_mullo_epi32(cellG, strideG)), cellB);
        const __mmask16 gOverR = _mm512_cmpgt_epi32_mask(fg, fr), bOverR = _mm512_cmpgt_epi32_mask(fb, fr),
                        bOverG = _mm512_cmpgt_epi32_mask(fb, fg);
        const __mmask16 redMost = static_cast<__mmask16>(~(gOverR | bOverR));
        const __mmask16 greenMost = static_cast<__mmask16>(~(redMost | bOverG));
        const __mmask16 blueLeast = static_cast<__mmask16>(~(bOverR | bOverG));
        const __mmask16 greenLeast = static_cast<__mmask16>(~(blueLeast | gOverR));
        const __m512i most =
            _mm512_mask_blend_epi32(redMost, _mm512_mask_blend_epi32(greenMost, strideB, strideG), strideR);
        const __m512i least =
            _mm512_mask_blend_epi32(blueLeast, _mm512_mask_blend_epi32(greenLeast, strideR, strideG), strideB);
        const __m512i w1 = _mm512_max_epi32(_mm512_max_epi32(fr, fg), fb);
        const __m512i w3 = _mm512_min_epi32(_mm512_min_epi32(fr, fg), fb);
        const __m512i w2 = _mm512_sub_epi32(_mm512_add_epi32(fr, _mm512_add_epi32(fg, fb)), _mm512_add_epi32(w1, w3));
        const __m512i c1 = _mm512_add_epi32(c0, most);
        const __m512i c2 = _mm512_add_epi32(c0, _mm512_sub_epi32(farCorner, least));
        const __m512i c3 = _mm512_add_epi32(c0, farCorner);
        const __m512i a0 = _mm512_sub_epi32(cell, w1), a1 = _mm512_sub_epi32(w1, w2), a2 = _mm512_sub_epi32(w2, w3);
        const __m512i w01 = _mm512_or_si512(a0, _mm512_slli_epi32(a1, 16));
        const __m512i w23 = _mm512_or_si512(a2, _mm512_slli_epi32(w3, 16));
        alignas(64) int32_t idx[4][16];
        _mm512_store_si512(idx[0], c0);
        _mm512_store_si512(idx[1], c1);
        _mm512_store_si512(idx[2], c2);
        _mm512_store_si512(idx[3], c3);
        for (int half = 0; half < 2; ++half) {
            const __m512i n0 = nodesAt(nodeWords, idx[0] + 8 * half), n1 = nodesAt(nodeWords, idx[1] + 8 * half),
                          n2 = nodesAt(nodeWords, idx[2] + 8 * half), n3 = nodesAt(nodeWords, idx[3] + 8 * half);
            const __m512i evenSel = half ? _mm512_add_epi32(evenPixels, upperHalf) : evenPixels;
            const __m512i oddSel = half ? _mm512_add_epi32(oddPixels, upperHalf) : oddPixels;
            const __m512i even = _mm512_add_epi32(
                _mm512_madd_epi16(_mm512_unpacklo_epi16(n0, n1), _mm512_permutexvar_epi32(evenSel, w01)),
                _mm512_madd_epi16(_mm512_unpacklo_epi16(n2, n3), _mm512_permutexvar_epi32(evenSel, w23)));
            const __m512i odd = _mm512_add_epi32(
                _mm512_madd_epi16(_mm512_unpackhi_epi16(n0, n1), _mm512_permutexvar_epi32(oddSel, w01)),
                _mm512_madd_epi16(_mm512_unpackhi_epi16(n2, n3), _mm512_permutexvar_epi32(oddSel, w23)));
            const __m512i e = _mm512_srli_epi32(_mm512_add_epi32(even, roundHalf), 15);
            const __m512i o = _mm512_srli_epi32(_mm512_add_epi32(odd, roundHalf), 15);
            // each quarter: the samples of its even pixel, then of its odd one
            const __m256i ink = _mm512_cvtepi16_epi8(_mm512_packs_epi32(e, o));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32 * half), ink);
        }
    }
    return x;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Four pixels a step in 128-bit lanes, for processors with SSE4.1 but not
// AVX2: the decode, the places and the tetrahedra as in applyRowAvx2, the
// nodes loaded one by one (no gathers). Returns the pixels done.
__attribute__((target("sse4.1"))) inline void axisPlace4(__m128i level, __m128i &fraction, __m128i &cellIndex) {
    const __m128i units = _mm_srli_epi32(
        _mm_add_epi32(_mm_mullo_epi32(level, _mm_set1_epi32(kPlaceStep)), _mm_set1_epi32(kPlaceRound)), 8);
    cellIndex = _mm_min_epi32(_mm_srli_epi32(units, 8), _mm_set1_epi32(kGridPoints - 2));
    fraction = _mm_sub_epi32(units, _mm_slli_epi32(cellIndex, 8));
}

// The four samples of two pixels: nodes k of pixels a and b side by side,
// their weight pairs in wa01, wa23 and wb01, wb23; 32-bit sums rounded to
// levels and packed to 16 bits, pixel a first.
__attribute__((target("sse4.1"))) inline __m128i inkOfTwo(const long long *nodeWords, const int32_t *ia,
                                                          const int32_t *ib, __m128i wa01, __m128i wa23,
                                                          __m128i wb01, __m128i wb23) {
    const auto pair = [nodeWords](int32_t a, int32_t b) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(nodeWords + a)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(nodeWords + b)));
    };
    const __m128i n0 = pair(ia[0], ib[0]), n1 = pair(ia[1], ib[1]), n2 = pair(ia[2], ib[2]), n3 = pair(ia[3], ib[3]);
    const __m128i roundHalf = _mm_set1_epi32(1 << 14);
    const __m128i a = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(n0, n1), wa01),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(n2, n3), wa23));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(n0, n1), wb01),
                                    _mm_madd_epi16(_mm_unpackhi_epi16(n2, n3), wb23));
    return _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(a, roundHalf), 15),
                           _mm_srli_epi32(_mm_add_epi32(b, roundHalf), 15));
}

__attribute__((target("sse4.1"))) uint32_t applyRowSse41(const Node *nodes, uint8_t *p, uint32_t columns) {
    const DecodeSteps &d = g_steps;
    const DecodeTables &t = g_decode;
    const long long *nodeWords = reinterpret_cast<const long long *>(nodes);
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(255);
    const __m128i stepLuma = _mm_set1_epi32(d.luma), stepCrR = _mm_set1_epi32(d.crToRed),
                  stepCrG = _mm_set1_epi32(d.crToGreen), stepCbG = _mm_set1_epi32(d.cbToGreen),
                  stepCbB = _mm_set1_epi32(d.cbToBlue);
    const __m128i baseR = _mm_set1_epi32(d.redBase), baseG = _mm_set1_epi32(d.greenBase),
                  baseB = _mm_set1_epi32(d.blueBase);
    constexpr int kLevelShift = 16 + kDecodeFineShift;
    const __m128i doubt = _mm_set1_epi32(kDecodeDoubt), doubtBand = _mm_set1_epi32(2 * kDecodeDoubt - 1);
    const __m128i levelFraction = _mm_set1_epi32((1 << kLevelShift) - 1);
    const __m128i cell = _mm_set1_epi32(kCellUnits);
    const __m128i strideR = _mm_set1_epi32(static_cast<int>(kStrideR)),
                  strideG = _mm_set1_epi32(static_cast<int>(kStrideG)),
                  strideB = _mm_set1_epi32(static_cast<int>(kStrideB));
    const __m128i farCorner = _mm_set1_epi32(static_cast<int>(kStrideR + kStrideG + kStrideB));
    const __m128i ones = _mm_set1_epi32(-1);

    uint32_t x = 0;
    for (; x + 4 <= columns; x += 4, p += 16) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i y = _mm_and_si128(px, byteMask);
        const __m128i cb = _mm_and_si128(_mm_srli_epi32(px, 8), byteMask);
        const __m128i cr = _mm_and_si128(_mm_srli_epi32(px, 16), byteMask);
        const __m128i l = _mm_mullo_epi32(y, stepLuma);
        const __m128i sr = _mm_add_epi32(_mm_add_epi32(l, baseR), _mm_mullo_epi32(cr, stepCrR));
        const __m128i sg = _mm_add_epi32(_mm_add_epi32(l, baseG),
                                         _mm_add_epi32(_mm_mullo_epi32(cr, stepCrG), _mm_mullo_epi32(cb, stepCbG)));
        const __m128i sb = _mm_add_epi32(_mm_add_epi32(l, baseB), _mm_mullo_epi32(cb, stepCbB));
        const __m128i nearR = _mm_and_si128(_mm_add_epi32(sr, doubt), levelFraction);
        const __m128i nearG = _mm_and_si128(_mm_add_epi32(sg, doubt), levelFraction);
        const __m128i nearB = _mm_and_si128(_mm_add_epi32(sb, doubt), levelFraction);
        const __m128i doubtful = _mm_cmpgt_epi32(doubtBand, _mm_min_epi32(_mm_min_epi32(nearR, nearG), nearB));
        __m128i r, g, b;
        if (_mm_testz_si128(doubtful, doubtful)) {
            r = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(sr, kLevelShift), zero), top);
            g = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(sg, kLevelShift), zero), top);
            b = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(sb, kLevelShift), zero), top);
        } else {
            alignas(16) int32_t lr[4], lg[4], lb[4];
            for (int k = 0; k < 4; ++k) {
                const int32_t lum = t.luma[p[4 * k]];
                const uint8_t kb = p[4 * k + 1], kr = p[4 * k + 2];
                lr[k] = toLevel(lum + t.crToRed[kr]);
                lg[k] = toLevel(lum + t.crToGreen[kr] + t.cbToGreen[kb]);
                lb[k] = toLevel(lum + t.cbToBlue[kb]);
            }
            r = _mm_load_si128(reinterpret_cast<const __m128i *>(lr));
            g = _mm_load_si128(reinterpret_cast<const __m128i *>(lg));
            b = _mm_load_si128(reinterpret_cast<const __m128i *>(lb));
        }
        __m128i fr, fg, fb, cellR, cellG, cellB;
        axisPlace4(r, fr, cellR);
        axisPlace4(g, fg, cellG);
        axisPlace4(b, fb, cellB);
        const __m128i c0 =
            _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(cellR, strideR), _mm_mullo_epi32(cellG, strideG)), cellB);
        const __m128i gOverR = _mm_cmpgt_epi32(fg, fr), bOverR = _mm_cmpgt_epi32(fb, fr),
                      bOverG = _mm_cmpgt_epi32(fb, fg);
        const __m128i redMost = _mm_andnot_si128(_mm_or_si128(gOverR, bOverR), ones);
        const __m128i greenMost = _mm_andnot_si128(_mm_or_si128(redMost, bOverG), ones);
        const __m128i blueLeast = _mm_andnot_si128(_mm_or_si128(bOverR, bOverG), ones);
        const __m128i greenLeast = _mm_andnot_si128(_mm_or_si128(blueLeast, gOverR), ones);
        const __m128i most = _mm_blendv_epi8(_mm_blendv_epi8(strideB, strideG, greenMost), strideR, redMost);
        const __m128i least = _mm_blendv_epi8(_mm_blendv_epi8(strideR, strideG, greenLeast), strideB, blueLeast);
        const __m128i w1 = _mm_max_epi32(_mm_max_epi32(fr, fg), fb);
        const __m128i w3 = _mm_min_epi32(_mm_min_epi32(fr, fg), fb);
        const __m128i w2 = _mm_sub_epi32(_mm_add_epi32(fr, _mm_add_epi32(fg, fb)), _mm_add_epi32(w1, w3));
        const __m128i a0 = _mm_sub_epi32(cell, w1), a1 = _mm_sub_epi32(w1, w2), a2 = _mm_sub_epi32(w2, w3);
        const __m128i w01 = _mm_or_si128(a0, _mm_slli_epi32(a1, 16));
        const __m128i w23 = _mm_or_si128(a2, _mm_slli_epi32(w3, 16));
        // the four nodes of each pixel, pixel by pixel
        alignas(16) int32_t idx[4][4];
        const __m128i c1 = _mm_add_epi32(c0, most);
        const __m128i c2 = _mm_add_epi32(c0, _mm_sub_epi32(farCorner, least));
        const __m128i c3 = _mm_add_epi32(c0, farCorner);
        _mm_store_si128(reinterpret_cast<__m128i *>(idx[0]), _mm_unpacklo_epi32(c0, c1));
        _mm_store_si128(reinterpret_cast<__m128i *>(idx[1]), _mm_unpacklo_epi32(c2, c3));
        _mm_store_si128(reinterpret_cast<__m128i *>(idx[2]), _mm_unpackhi_epi32(c0, c1));
        _mm_store_si128(reinterpret_cast<__m128i *>(idx[3]), _mm_unpackhi_epi32(c2, c3));
        // idx[0] = c0 c1 of pixels 0, 1; idx[1] = c2 c3 of 0, 1; 2 and 3 alike
        const int32_t nodes0[4] = {idx[0][0], idx[0][1], idx[1][0], idx[1][1]};
        const int32_t nodes1[4] = {idx[0][2], idx[0][3], idx[1][2], idx[1][3]};
        const int32_t nodes2[4] = {idx[2][0], idx[2][1], idx[3][0], idx[3][1]};
        const int32_t nodes3[4] = {idx[2][2], idx[2][3], idx[3][2], idx[3][3]};
        const __m128i first = inkOfTwo(nodeWords, nodes0, nodes1, _mm_shuffle_epi32(w01, 0x00),
                                       _mm_shuffle_epi32(w23, 0x00), _mm_shuffle_epi32(w01, 0x55),
                                       _mm_shuffle_epi32(w23, 0x55));
        const __m128i second = inkOfTwo(nodeWords, nodes2, nodes3, _mm_shuffle_epi32(w01, 0xAA),
                                        _mm_shuffle_epi32(w23, 0xAA), _mm_shuffle_epi32(w01, 0xFF),
                                        _mm_shuffle_epi32(w23, 0xFF));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(first, second));
    }
    return x;
}

// The row path, chosen once by what the processor offers.
using RowPath = uint32_t (*)(const Node *nodes, uint8_t *p, uint32_t columns);
RowPath vectorRowPath() {
    static const RowPath path = lmv::cpu().avx512  ? applyRowAvx512
                                : lmv::cpu().avx2    ? applyRowAvx2
                                : lmv::cpu().sse41 ? applyRowSse41
                                                   : nullptr;
    return path;
}
#endif

}  // namespace

void BuiltInSeparation::separate(double r, double g, double b, double cmyk[4]) {
    r = std::min(std::max(r, 0.0), 1.0);
    g = std::min(std::max(g, 0.0), 1.0);
    b = std::min(std::max(b, 0.0), 1.0);
    const double darkness = 1.0 - std::max(r, std::max(g, b));
    double black = 0.0;
    if (darkness > kBlackStart) {
        const double t = (darkness - kBlackStart) / (1.0 - kBlackStart);
        black = t * t;
    }
    // black <= darkness on the whole curve, so no ink goes negative.
    const double removal = kUnderColourShare * black;
    cmyk[0] = (1.0 - r) - removal;
    cmyk[1] = (1.0 - g) - removal;
    cmyk[2] = (1.0 - b) - removal;
    cmyk[3] = black;
}

bool BuiltInSeparation::fill(std::vector<Node> &out) {
    size_t n = 0;
    for (int ri = 0; ri < kGridPoints; ++ri)
        for (int gi = 0; gi < kGridPoints; ++gi)
            for (int bi = 0; bi < kGridPoints; ++bi) {
                double cmyk[4];
                separate(gridValue(ri), gridValue(gi), gridValue(bi), cmyk);
                for (int c = 0; c < 4; ++c) out[n].c[c] = toNodeUnits(cmyk[c]);
                ++n;
            }
    return true;
}

bool XformLut::build(NodeSource &source) {
    std::vector<Node> nodes;
    try {
        nodes.resize(static_cast<size_t>(kGridPoints) * kGridPoints * kGridPoints);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (!source.fill(nodes)) return false;
    nodes_.swap(nodes);
    return true;
}

void XformLut::apply(uint8_t *base, size_t rowStride, uint32_t firstRow, uint32_t endRow,
                     uint32_t columns) const {
    const Node *nodes = nodes_.data();
    const DecodeTables &t = g_decode;
    const AxisTables &ax = g_axes;

    for (uint32_t row = firstRow; row < endRow; ++row) {
        uint8_t *p = base + static_cast<size_t>(row) * rowStride;
        uint32_t x = 0;
#if defined(QXM_X86)
        if (const RowPath path = vectorRowPath()) {
            x = path(nodes, p, columns);
            p += static_cast<size_t>(x) * 4;
        }
#endif
        for (; x < columns; ++x, p += 4) {
            const int32_t l = t.luma[p[0]];
            const uint8_t cb = p[1], cr = p[2];
            const int32_t r = toLevel(l + t.crToRed[cr]);
            const int32_t g = toLevel(l + t.crToGreen[cr] + t.cbToGreen[cb]);
            const int32_t b = toLevel(l + t.cbToBlue[cb]);
            const int32_t rf = ax.fraction[r], gf = ax.fraction[g], bf = ax.fraction[b];
            const Node *c0 = nodes + ax.offsetR[r] + ax.offsetG[g] + ax.offsetB[b];

            // The tetrahedron of the cell that holds the point: walk from
            // the cell's origin along the axes in falling order of the
            // fractions. Chosen by table, since the order of the fractions
            // of neighbouring pixels is not predictable.
            const int32_t f[3] = {rf, gf, bf};
            const Tetrahedron &tet = kTetrahedra[(rf >= gf) << 2 | (gf >= bf) << 1 | (rf >= bf)];
            const size_t first = tet.first, second = tet.second;
            const int32_t w1 = f[tet.axis[0]], w2 = f[tet.axis[1]], w3 = f[tet.axis[2]];
            const Node *c1 = c0 + first, *c2 = c0 + second, *c3 = c0 + (kStrideR + kStrideG + kStrideB);
            const int32_t a0 = kCellUnits - w1, a1 = w1 - w2, a2 = w2 - w3, a3 = w3;
            // Nodes are in 1/128 level and weights sum to 256: the sum is in
            // 1/32768 level, at most 255 * 32768.
#if defined(__SSE2__)
            // The four samples at once: node pairs interleaved, multiplied by
            // their weight pairs and added in 32 bits.
            const __m128i n01 = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c0)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c1)));
            const __m128i n23 = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c2)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c3)));
            const __m128i w01 = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(a1) << 16 | uint32_t(a0)));
            const __m128i w23 = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(a3) << 16 | uint32_t(a2)));
            __m128i v = _mm_add_epi32(_mm_madd_epi16(n01, w01), _mm_madd_epi16(n23, w23));
            v = _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << 14)), 15);
            v = _mm_packs_epi32(v, v);
            v = _mm_packus_epi16(v, v);
            const int32_t ink = _mm_cvtsi128_si32(v);
            std::memcpy(p, &ink, 4);
#else
            for (int c = 0; c < 4; ++c) {
                const int32_t v = c0->c[c] * a0 + c1->c[c] * a1 + c2->c[c] * a2 + c3->c[c] * a3;
                p[c] = static_cast<uint8_t>((v + (1 << 14)) >> 15);
            }
#endif
        }
    }
}

}  // namespace qxm
