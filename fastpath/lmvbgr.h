// Blue and red exchanged in packed 3-byte pixels: the source library's
// blue-first rows from a PPM's red-first ones, and the TIFF module's
// red-first file rows from the library's. Shared by both hot paths.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LMV_BGR_X86 1
#endif

#include "lmvcpu.h"

namespace lmv {

namespace bgr {

// One pixel at a time; it reads a pixel's bytes before it writes them, so
// src and dst may be the same buffer.
inline void exchangePlain(const uint8_t *src, uint8_t *dst, size_t bytes) {
    for (size_t i = 0; i + 3 <= bytes; i += 3) {
        const uint8_t first = src[i];
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = first;
    }
}

#if defined(LMV_BGR_X86)
// Separate buffers: five pixels a step, one byte shuffle of a 16-byte load;
// the 16th byte written is the first of the next step's pixels and is
// written again there. Returns the bytes done.
__attribute__((target("ssse3"))) inline size_t exchangeSsse3(const uint8_t *src, uint8_t *dst, size_t bytes) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 15)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), order));
    return i;
}

// In place: sixteen pixels a step from three 16-byte loads and back to the
// same 48 bytes. A load never overlaps a store of the step before (the
// overlapping steps above, run in place, stall on store forwarding).
// Pixels 5 and 10 straddle the loads; their bytes are brought across by the
// second shuffle of each pair. Returns the bytes done.
__attribute__((target("ssse3"))) inline size_t exchangeInPlaceSsse3(uint8_t *p, size_t bytes) {
    constexpr char z = -1;  // a byte the shuffle clears
    const __m128i aToA = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, z);
    const __m128i bToA = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, z, z, z, 1);
    const __m128i aToB = _mm_setr_epi8(z, 15, z, z, z, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i bToB = _mm_setr_epi8(0, z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, z, 15);
    const __m128i cToB = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, z, z, 0, z);
    const __m128i bToC = _mm_setr_epi8(14, z, z, z, z, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i cToC = _mm_setr_epi8(z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    size_t i = 0;
    for (; i + 48 <= bytes; i += 48) {
        __m128i *at = reinterpret_cast<__m128i *>(p + i);
        const __m128i a = _mm_loadu_si128(at), b = _mm_loadu_si128(at + 1), c = _mm_loadu_si128(at + 2);
        _mm_storeu_si128(at, _mm_or_si128(_mm_shuffle_epi8(a, aToA), _mm_shuffle_epi8(b, bToA)));
        _mm_storeu_si128(at + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, aToB), _mm_shuffle_epi8(b, bToB)),
                                              _mm_shuffle_epi8(c, cToB)));
        _mm_storeu_si128(at + 2, _mm_or_si128(_mm_shuffle_epi8(b, bToC), _mm_shuffle_epi8(c, cToC)));
    }
    return i;
}
#endif

}  // namespace bgr

// bytes / 3 whole pixels from src into the separate dst.
inline void exchangeBlueRed(const uint8_t *src, uint8_t *dst, size_t bytes) {
    size_t done = 0;
#if defined(LMV_BGR_X86)
    if (cpu().ssse3) done = bgr::exchangeSsse3(src, dst, bytes);
#endif
    bgr::exchangePlain(src + done, dst + done, bytes - done);
}

// bytes / 3 whole pixels where they lie.
inline void exchangeBlueRedInPlace(uint8_t *pixels, size_t bytes) {
    size_t done = 0;
#if defined(LMV_BGR_X86)
    if (cpu().ssse3) done = bgr::exchangeInPlaceSsse3(pixels, bytes);
#endif
    bgr::exchangePlain(pixels + done, pixels + done, bytes - done);
}

}  // namespace lmv
