// lmv4tif: the RGB and colour-mapped TIFF module. Builds the whole front of
// an uncompressed little-endian TIFF file (file header, one directory, value
// areas, strip tables) in a 1053-byte block, and turns each 24-bit row from
// the library's blue, green, red order into red, green, blue. For 8-bit
// pixels the driver writes the 1536-byte ColorMap right behind the block.
// A region of more than 64 strips gets tables of its strip count and a
// longer block (at most 22,389 bytes, tiffkinds.h).
#include <cstring>

#include "blockentries.h"
#include "devicetexts.h"
#include "lmv4module.h"
#include "lmvcopy.h"
#include "tiffblock.h"
#include "tiffkinds.h"
#include "lmvbgr.h"

namespace {

using namespace lmvtiff;

// The block, as the file front lays it out.
constexpr uint32_t kBlockLength = 1053;
constexpr uint32_t kMakeAt = 394, kMakeLength = 22;
constexpr uint32_t kModelAt = 416, kModelLength = 32;
constexpr uint32_t kSoftwareAt = 448, kSoftwareLength = 71;
constexpr uint32_t kBitsPerSampleAt = 519;  // three SHORTs, RGB only
constexpr uint32_t kResolutionAt = 525;     // XResolution, YResolution at 533
constexpr StripTables kStripTables{541, 797, 64};
// The tables adjoin and end the block, as the shared table of the kinds says.
static_assert(describesBlock(kRgbPaletteTables, kStripTables, kBlockLength), "tiffkinds.h names this block");
// Model: 16 characters, " version ", 4 characters and the NUL.
static_assert(kModelLength >= 16 + 9 + 4 + 1, "Model fits its area");

constexpr DeviceTextAreas kTextAreas{kMakeAt, kMakeLength, kModelAt, kModelLength, kSoftwareAt,
                                     kSoftwareLength};
constexpr BaselineAreas kAreas{kTextAreas, kBitsPerSampleAt, kResolutionAt};

// Storage for the largest block; g_length is the current export's.
constexpr uint32_t kStorage = maxBlockLength(kRgbPaletteTables);
uint8_t g_block[kStorage];
uint32_t g_length = kBlockLength;
constexpr DeviceBlock kFront{g_block, kStorage, kTextAreas, kRgbPaletteTables};

}  // namespace

LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region, uint32_t colorMapCount,
                                      StartExportParams *params) {
    if (!image || !region || !params) return LMV_ERR_ARGUMENT;
    // The output kind follows from the colour-map count alone: the driver
    // announces a map exactly when it reads 8-bit pixels.
    const uint16_t mapCount = static_cast<uint16_t>(colorMapCount);
    const bool palette = mapCount != 0;
    const int32_t samples = palette ? 1 : 3;
    BlockPlan plan;
    const uint16_t status = beginDeviceBlock(image, *region, samples, 2u * mapCount, kFront, &plan);
    if (status != 0) return status;
    g_length = plan.length;

    DirectoryWriter dir(g_block, g_length);
    const uint16_t photometric = palette ? kPhotometricPalette : kPhotometricRgb;
    dir.appendBaseline(plannedBaseline(kAreas, plan, photometric, params->resolution));
    if (palette) dir.appendAt(kColorMap, kShort, mapCount, g_length);  // the driver's map follows the block
    dir.fillStripTables(plan.strips, plan.tables, plan.dataStart);
    dir.terminate();
    return 0;
}

// getHeaderSize and getHeader serve the block; there is no footer.
LMV_TIFF_BLOCK_ENTRIES(g_block, g_length)

// Rows of any length: the pixel exchange works on any run of whole pixels,
// so a row handed over in pieces gives the bytes of the whole row.
LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return 1; }

// What convertImageBytes does (see there): 8-bit rows and 24-bit rows whose
// order is kept are copied, other 24-bit rows have blue and red exchanged.
// The driver then writes the rows from its band, read in the file's order.
LMV_MODULE_ENTRY uint16_t rowConversion(const BITMAPINFO *info, uint32_t keepOrder) {
    if (!info) return LMV_ROWS_CONVERTED;
    if (info->bmiHeader.biBitCount != 24 || static_cast<uint16_t>(keepOrder) != 0) return LMV_ROWS_COPIED;
    return LMV_ROWS_RED_FIRST;
}

// Per row: 24-bit pixels come as blue, green, red and leave as red, green,
// blue, unless keepOrder asks for them unchanged; 8-bit rows pass as they
// are.
LMV_MODULE_ENTRY uint16_t convertImageBytes(const BITMAPINFO *info, const void *row, void *output,
                                            uint32_t rowBytes, uint32_t keepOrder) {
    const uint16_t count = static_cast<uint16_t>(rowBytes);
    if (!info || !row || !output || count == 0) return 0;
    const uint8_t *__restrict src = static_cast<const uint8_t *>(row);
    uint8_t *__restrict dst = static_cast<uint8_t *>(output);
    if (info->bmiHeader.biBitCount != 24 || static_cast<uint16_t>(keepOrder) != 0) {
        lmv::copyBytes(dst, src, count);
        return count;
    }
    // Source and output are separate buffers: whole pixels by byte shuffles.
    const uint32_t pixels = count / 3u;
    lmv::exchangeBlueRed(src, dst, 3 * pixels);
    const uint32_t whole = 3 * pixels;
    std::memcpy(dst + whole, src + whole, count - whole);
    return count;
}
