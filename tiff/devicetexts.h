// Make, Model and Software texts of the RGB, palette and CMYK TIFF files,
// taken from the image information record as those modules read it.
#pragma once

#include <cstdint>

#include "lmv4exp.h"
#include "tiffblock.h"

namespace lmvtiff {

// Where a module keeps the three texts in its block.
struct DeviceTextAreas {
    uint32_t makeAt, makeLength;
    uint32_t modelAt, modelLength;
    uint32_t softwareAt, softwareLength;
};

// record: the 360-byte information record, or null when the library has
// none; version: the library's version word (major in bits 0..7, minor in
// bits 8..15), read only with a record.
//
// Make: makeText (at most 20 characters), trailing spaces removed. Model:
// productText (at most 16 characters, kept as it stands), " version ",
// revisionText (at most 4). Software: the toolkit text with the version.
// Without a record the three texts are empty.
void writeDeviceTexts(uint8_t *block, const DeviceTextAreas &areas, const uint8_t *record,
                      uint32_t version);

// Where the RGB/palette and the CMYK module keep their front: the block, its
// text areas and strip tables.
struct DeviceBlock {
    uint8_t *block;
    uint32_t length;
    DeviceTextAreas texts;
    StripTables tables;
};

// The part of startExport the RGB/palette and CMYK modules share, in their
// order: the region checked against the strip tables (a region the block
// cannot describe is refused before anything is written), the block
// cleared, the three texts written from the image's record, and the pixel
// layout accepted. Returns 0 with the strips in *strips, or LMV_ERR_ARGUMENT
// (after a refused layout the texts stay in the block, with no directory).
uint16_t beginDeviceBlock(SrcImage image, const ImageRect &region, int32_t samples, uint32_t dataStart,
                          const DeviceBlock &front, StripLayout *strips);

// The same front for a block whose strip tables grow (tiffblock.h): the
// block's storage holds the largest block, storage bytes in all.
struct GrowingDeviceBlock {
    uint8_t *block;
    uint32_t storage;
    DeviceTextAreas texts;
    GrowingTables tables;
};

// beginDeviceBlock for such a block: the region planned (before: the bytes
// the driver writes between the block and the first row), the whole storage
// cleared, the texts written and the layout accepted. Returns 0 with the
// plan in *plan, or LMV_ERR_ARGUMENT: before anything is written for a
// region the block cannot describe, after the texts for a refused layout.
uint16_t beginGrowingDeviceBlock(SrcImage image, const ImageRect &region, int32_t samples, uint32_t before,
                                 const GrowingDeviceBlock &front, BlockPlan *plan);

}  // namespace lmvtiff
