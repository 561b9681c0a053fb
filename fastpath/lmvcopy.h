// Row copies of the export's hot paths.
//
// The C library's memcpy moves blocks of a few kilobytes with the string
// move instruction, which on some processors runs about five times slower
// when the destination lies 1 to 31 bytes past the source modulo 64 (pixel
// rows of a mapped file and of the driver's bands meet that way as often as
// not). Rows therefore go through a loop of fixed 64-byte moves, which the
// compiler turns into vector loads and stores at a steady speed.
#pragma once

#include <cstddef>
#include <cstring>

namespace lmv {

inline void copyBytes(void *dst, const void *src, size_t n) {
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) __builtin_memcpy(d + i, s + i, 64);
    if (i < n) std::memcpy(d + i, s + i, n - i);
}

}  // namespace lmv
