// The encoders behind the compressed TIFF and EPS modules: TIFF's
// horizontal predictor, LZW as libtiff reads it, PackBits (which is also
// PostScript's RunLengthDecode data), Deflate in the zlib format through
// libdeflate, and ASCII85 text. Each works on one buffer into another of a
// size its bound gives, holds no state between calls and is safe to run on
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmvc {

// TIFF Predictor 2 for 8-bit samples, in place: each sample of a row less
// the same sample of the pixel before it (samples bytes to the left),
// modulo 256; the first pixel of each row stays.
void predictHorizontal(uint8_t *rows, size_t rowCount, size_t rowBytes, size_t samples);

// TIFF LZW (compression 5) of in[0..n): a Clear code first, 9- to 12-bit
// codes most significant bit first, the width growing one code early as
// libtiff's decoder expects, a Clear whenever the table fills, and EOI.
// Returns the bytes written; out must hold lzwBound(n).
size_t lzwEncode(const uint8_t *in, size_t n, uint8_t *out);
size_t lzwBound(size_t n);

// PackBits of rowCount rows of rowBytes bytes, each row packed on its own
// as TIFF asks (compression 32773); with endOfData a final 128 ends the
// data as PostScript's RunLengthDecode expects. Returns the bytes written;
// out must hold packBitsBound.
size_t packBitsEncode(const uint8_t *in, size_t rowCount, size_t rowBytes, uint8_t *out, bool endOfData);
size_t packBitsBound(size_t rowCount, size_t rowBytes);

// Deflate in the zlib format (TIFF compression 8, PostScript FlateDecode)
// at libdeflate's level. Returns the bytes written, or 0 when no compressor
// could be had or out is too small; out should hold deflateBound(n).
size_t deflateEncode(const uint8_t *in, size_t n, uint8_t *out, size_t room, int level);
size_t deflateBound(size_t n);

// ASCII85 text of in[0..n), ending in "~>" and a line feed, in lines of at
// most 64 characters; a line that would start with '%' starts with a space
// instead, so no line of the text reads as a document comment. Returns the
// bytes written; out must hold ascii85Bound(n).
size_t ascii85Encode(const uint8_t *in, size_t n, char *out);
size_t ascii85Bound(size_t n);

}  // namespace lmvc
