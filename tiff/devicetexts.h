// What the TIFF modules read from the source image: the Make, Model and
// Software texts of the RGB, palette and CMYK TIFF files, taken from the
// image information record as those modules read it, and whether the
// image's pixel layout is one the modules take.
#pragma once

#include <cstdint>

#include "lmv4exp.h"
#include "tiffblock.h"

namespace lmvtiff {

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

// writeDeviceTexts from the image's record, or the empty texts when the
// image has none.
void writeImageDeviceTexts(SrcImage image, uint8_t *block, const DeviceTextAreas &areas);

// layoutAccepted (tiffblock.h) for the image's format and sample layout;
// the format in *format.
bool imageLayoutAccepted(SrcImage image, int32_t *format);

// Where the RGB/palette and the CMYK module keep their front: a block whose
// strip tables grow (tiffblock.h), its storage holding the largest block,
// storage bytes in all, with its text areas and tables.
struct DeviceBlock {
    uint8_t *block;
    uint32_t storage;
    DeviceTextAreas texts;
    GrowingTables tables;
};

// The part of startExport the RGB/palette and CMYK modules share, in their
// order: the region planned (before: the bytes the driver writes between
// the block and the first row), the whole storage cleared, the three texts
// written from the image's record, and the pixel layout accepted. Returns 0
// with the plan in *plan, or LMV_ERR_ARGUMENT: before anything is written
// for a region the block cannot describe, after the texts (with no
// directory) for a refused layout.
uint16_t beginDeviceBlock(SrcImage image, const ImageRect &region, int32_t samples, uint32_t before,
                          const DeviceBlock &front, BlockPlan *plan);

}  // namespace lmvtiff
