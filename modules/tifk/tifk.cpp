// lmv4tifk: the CMYK TIFF module. Builds the front of an uncompressed
// little-endian TIFF file with four 8-bit samples per pixel (separated, ink
// order cyan, magenta, yellow, black) in a 1239-byte block; a region of more
// than 87 strips gets tables of its strip count and a longer block (at most
// 29,671 bytes, tiffkinds.h). The rows
// come from the driver's colour transform and are written as they are, so
// the module has no row conversion.
#include <cstring>

#include "devicetexts.h"
#include "lmv4module.h"
#include "tiffblock.h"
#include "tiffkinds.h"

namespace {

using namespace lmvtiff;

// The block, as the file front lays it out.
constexpr uint32_t kBlockLength = 1239;
constexpr uint32_t kMakeAt = 394, kMakeLength = 22;
constexpr uint32_t kModelAt = 416, kModelLength = 32;
constexpr uint32_t kSoftwareAt = 448, kSoftwareLength = 71;
constexpr uint32_t kBitsPerSampleAt = 519;  // four SHORTs
constexpr uint32_t kResolutionAt = 527;     // XResolution, YResolution at 535
constexpr StripTables kStripTables{543, 891, 87};
static_assert(kStripTables.offsetsAt + 4 * kStripTables.slots == kBlockLength, "tables end the block");
static_assert(kStripTables.countsAt + 4 * kStripTables.slots == kStripTables.offsetsAt, "tables adjoin");
static_assert(kModelLength >= 16 + 9 + 4 + 1, "Model fits its area");

constexpr uint16_t kSamples = 4;

constexpr DeviceTextAreas kTextAreas{kMakeAt, kMakeLength, kModelAt, kModelLength, kSoftwareAt,
                                     kSoftwareLength};
constexpr BaselineAreas kAreas{kTextAreas, kBitsPerSampleAt, kResolutionAt};

static_assert(kCmykTables.fixed.countsAt == kStripTables.countsAt && kCmykTables.fixed.offsetsAt == kStripTables.offsetsAt &&
                  kCmykTables.fixed.slots == kStripTables.slots && kCmykTables.fixedLength == kBlockLength,
              "the shared table of the kinds names this block");

// Storage for the largest block; g_length is the current export's.
constexpr uint32_t kStorage = maxBlockLength(kCmykTables);
uint8_t g_block[kStorage];
uint32_t g_length = kBlockLength;
constexpr GrowingDeviceBlock kFront{g_block, kStorage, kTextAreas, kCmykTables};

}  // namespace

// The colour-map count is not read: CMYK output has no ColorMap.
LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region, uint32_t,
                                      StartExportParams *params) {
    if (!image || !region || !params) return LMV_ERR_ARGUMENT;
    BlockPlan plan;
    // Nothing comes between block and rows.
    const uint16_t status = beginGrowingDeviceBlock(image, *region, kSamples, 0, kFront, &plan);
    if (status != 0) return status;
    g_length = plan.length;

    DirectoryWriter dir(g_block, g_length);
    dir.appendBaseline(plannedBaseline(kAreas, plan, kPhotometricSeparated, params->resolution));
    dir.fillStripTables(plan.strips, plan.tables, plan.dataStart);
    dir.terminate();
    return 0;
}

LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *) { return static_cast<uint16_t>(g_length); }

LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *, void *block) {
    if (!block) return 0;
    std::memcpy(block, g_block, g_length);
    return static_cast<uint16_t>(g_length);
}

// Rows of any length: the driver writes them as the transform left them.
LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return 1; }

LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *) { return 0; }

LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *, void *) { return 0; }
