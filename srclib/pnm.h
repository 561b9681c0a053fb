// Shared by the PNM decoders: the header's white space, comments and
// numbers (decode_pnm.cpp), and the raster of the plain-text forms P1, P2
// and P3 (decode_pnm_text.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "srcimage.h"

namespace srclib {
namespace pnm {

// Skips white space and # comments (to the end of their line); false at
// the end of the file.
bool skipSpace(FILE *f);
// A decimal number after white space and comments; false when there is
// none or it exceeds limit.
bool readNumber(FILE *f, int64_t limit, int64_t *value);

// Samples 0..maxval as 0..255: v * 255 / maxval to the nearest.
std::vector<uint8_t> scaleTable(int64_t maxval);

// The fewest bytes a plain raster of that many samples can take: one digit
// each for P1 (which needs no space between its digits), one digit and one
// white-space byte for P2 and P3.
uint64_t plainRasterBytes(char kind, uint64_t samples);

// Reads the raster of a plain PNM (kind '1', '2' or '3') that follows its
// header, into out->pixels as the library holds them: P1's 1 (black) as 0
// and 0 (white) as 255, P2 and P3 samples scaled from 0..maxval to 0..255
// with rounding, as the binary forms are. SRC_ERR_CORRUPT for a file that
// ends early or holds a sample above maxval (or anything but a number).
uint16_t readPlainRaster(FILE *f, char kind, int64_t width, int64_t height, int64_t maxval, Decoded *out);

}  // namespace pnm
}  // namespace srclib
