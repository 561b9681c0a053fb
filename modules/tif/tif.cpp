// lmv4tif: the RGB and colour-mapped TIFF module. Builds the whole front of
// an uncompressed little-endian TIFF file (file header, one directory, value
// areas, strip tables) in a 1053-byte block, and turns each 24-bit row from
// the library's blue, green, red order into red, green, blue. For 8-bit
// pixels the driver writes the 1536-byte ColorMap right behind the block.
// A region of more than 64 strips gets tables of its strip count and a
// longer block (at most 22,389 bytes, tiffkinds.h).
#include <cstring>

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
constexpr uint32_t kXResolutionAt = 525;
constexpr uint32_t kYResolutionAt = 533;
constexpr StripTables kStripTables{541, 797, 64};
static_assert(kStripTables.offsetsAt + 4 * kStripTables.slots == kBlockLength, "tables end the block");
static_assert(kStripTables.countsAt + 4 * kStripTables.slots == kStripTables.offsetsAt, "tables adjoin");
// Model: 16 characters, " version ", 4 characters and the NUL.
static_assert(kModelLength >= 16 + 9 + 4 + 1, "Model fits its area");

constexpr DeviceTextAreas kTextAreas{kMakeAt, kMakeLength, kModelAt, kModelLength, kSoftwareAt,
                                     kSoftwareLength};

static_assert(kRgbPaletteTables.fixed.countsAt == kStripTables.countsAt &&
                  kRgbPaletteTables.fixed.offsetsAt == kStripTables.offsetsAt &&
                  kRgbPaletteTables.fixed.slots == kStripTables.slots && kRgbPaletteTables.fixedLength == kBlockLength,
              "the shared table of the kinds names this block");

// Storage for the largest block; g_length is the current export's.
constexpr uint32_t kStorage = maxBlockLength(kRgbPaletteTables);
uint8_t g_block[kStorage];
uint32_t g_length = kBlockLength;
constexpr GrowingDeviceBlock kFront{g_block, kStorage, kTextAreas, kRgbPaletteTables};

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
    const uint16_t status = beginGrowingDeviceBlock(image, *region, samples, 2u * mapCount, kFront, &plan);
    if (status != 0) return status;
    const StripLayout &strips = plan.strips;
    const StripTables &tables = plan.tables;
    const uint32_t dataStart = plan.dataStart;
    g_length = plan.length;
    const int32_t width = region->right - region->left;
    const int32_t height = region->bottom - region->top;
    const int32_t resolution = params->resolution;

    DirectoryWriter dir(g_block, g_length);
    dir.begin();
    dir.appendLong(kNewSubfileType, 0);
    dir.appendShort(kImageWidth, static_cast<uint16_t>(width));
    dir.appendShort(kImageLength, static_cast<uint16_t>(height));
    if (palette) {
        dir.appendShort(kBitsPerSample, 8);
    } else {
        for (uint32_t i = 0; i < 3; ++i) put16(g_block, kBitsPerSampleAt + 2 * i, 8);
        dir.appendAt(kBitsPerSample, kShort, 3, kBitsPerSampleAt);
    }
    dir.appendShort(kCompression, kCompressionNone);
    dir.appendShort(kPhotometricInterpretation, palette ? kPhotometricPalette : kPhotometricRgb);
    dir.appendText(kMake, kMakeAt, kMakeLength);
    dir.appendText(kModel, kModelAt, kModelLength);
    dir.appendStripOffsets(strips, tables, dataStart);
    dir.appendShort(kSamplesPerPixel, static_cast<uint16_t>(samples));
    dir.appendRowsPerStrip(strips);
    dir.appendStripByteCounts(strips, tables);
    dir.appendResolution(kXResolution, kXResolutionAt, static_cast<uint32_t>(resolution));
    dir.appendResolution(kYResolution, kYResolutionAt, static_cast<uint32_t>(resolution));
    dir.appendShort(kPlanarConfiguration, kPlanarChunky);
    dir.appendShort(kResolutionUnit, kResolutionInch);
    dir.appendText(kSoftware, kSoftwareAt, kSoftwareLength);
    if (palette) dir.appendAt(kColorMap, kShort, mapCount, g_length);  // the driver's map follows the block
    dir.fillStripTables(strips, tables, dataStart);
    dir.terminate();
    return 0;
}

LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *) { return static_cast<uint16_t>(g_length); }

LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *, void *block) {
    if (!block) return 0;
    std::memcpy(block, g_block, g_length);
    return static_cast<uint16_t>(g_length);
}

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

LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *) { return 0; }

LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *, void *) { return 0; }
