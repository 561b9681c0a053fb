// The strip tables and block lengths of the three TIFF modules, in one place
// so that the modules and the tool's size checks agree on them.
//
// Largest blocks (sides of 32,767 pixels, the most the source library
// holds):
//   lmv4tif   1053 bytes with 64 slots; at most 2,731 strips (RGB rows of
//             98,301 bytes, 12 rows a strip): 541 + 8 x 2,731 = 22,389 bytes
//   lmv4tifk  1239 bytes with 87 slots; at most 3,641 strips (CMYK rows of
//             131,068 bytes, 9 rows a strip): 543 + 8 x 3,641 = 29,671 bytes
//   lmv4ytif  2382 bytes with 64 slots; at most 2,731 strips:
//             1870 + 8 x 2,731 = 23,718 bytes
// All three stay within the 16-bit header size of the module contract.
#pragma once

#include "tiffblock.h"

namespace lmvtiff {

// RGB and colour-mapped (lmv4tif): the strip count of RGB rows bounds both.
constexpr GrowingTables kRgbPaletteTables{{541, 797, 64}, 1053, maxStripsFor(3, kLibrarySide)};
// CMYK (lmv4tifk).
constexpr GrowingTables kCmykTables{{543, 891, 87}, 1239, maxStripsFor(4, kLibrarySide)};
// YCbCr (lmv4ytif).
constexpr GrowingTables kYccTables{{1870, 2126, 64}, 2382, maxStripsFor(3, kLibrarySide)};

static_assert(maxStripsFor(3, kLibrarySide) == 2731, "RGB strips of a 32767 x 32767 region");
static_assert(maxStripsFor(4, kLibrarySide) == 3641, "CMYK strips of a 32767 x 32767 region");
static_assert(maxStripsFor(1, kLibrarySide) <= maxStripsFor(3, kLibrarySide), "palette rows need fewer");
static_assert(maxBlockLength(kRgbPaletteTables) == 22389, "largest lmv4tif block");
static_assert(maxBlockLength(kCmykTables) == 29671, "largest lmv4tifk block");
static_assert(maxBlockLength(kYccTables) == 23718, "largest lmv4ytif block");
static_assert(maxBlockLength(kCmykTables) <= 0xFFFF, "a header size is a 16-bit count");
// Where the tables fit, the blocks are the fixed ones.
static_assert(blockLengthFor(kRgbPaletteTables, 64) == 1053 && blockLengthFor(kRgbPaletteTables, 65) == 541 + 520,
              "lmv4tif grows past 64 strips");
static_assert(tablesEndBlock(kRgbPaletteTables.fixed, kRgbPaletteTables.fixedLength), "tables end the block");
static_assert(tablesEndBlock(kCmykTables.fixed, kCmykTables.fixedLength), "tables end the block");
static_assert(tablesEndBlock(kYccTables.fixed, kYccTables.fixedLength), "tables end the block");

}  // namespace lmvtiff
