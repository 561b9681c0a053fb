// Seams of liblmvlib32 for its tests: each lowers a bound that the tests
// could not otherwise reach with small files. Exported by the library but
// not part of lmvlib32.h; nothing shipped calls them. Each takes effect for
// what happens after it (an open, an image's first read) in any thread.
#pragma once

#include <cstdint>

#include "lmvdefs.h"

// Images opened from now on keep a window of about `bytes` of decoded rows
// (at least 16 rows): as it is, whatever the reads, when grows is 0; or
// growing to the whole image when a read goes back before it, as a larger
// image's does, when grows is 1. 0 bytes: the library's own window.
LMV_EXTERN_C LMV_API void SrcTestSetWindow(uint64_t bytes, int32_t grows);

// Images of more than `bytes` are turned upright through a temporary file
// rather than in memory; 0: the library's own bound.
LMV_EXTERN_C LMV_API void SrcTestSetHoldBound(uint64_t bytes);

// 1: PNG images opened from now on are read row by row through libpng,
// never inflated whole (to compare the two paths); 0: as the library
// chooses.
LMV_EXTERN_C LMV_API void SrcTestSetPngRowsOnly(int32_t rowsOnly);

// Large single-scan JPEG images opened from now on are decoded with exactly
// `helpers` helper threads (0 or 1: the one decoder alone; at most 3), so
// that the tests reach the helpers' path whatever the machine's load; -1:
// as the machine's idle processors allow.
LMV_EXTERN_C LMV_API void SrcTestSetJpegHelpers(int32_t helpers);
