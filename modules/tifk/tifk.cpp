// lmv4tifk: the CMYK TIFF module. Builds the front of an uncompressed
// little-endian TIFF file with four 8-bit samples per pixel (separated, ink
// order cyan, magenta, yellow, black) in a 1239-byte block; a region of more
// than 87 strips gets tables of its strip count and a longer block (at most
// 29,671 bytes, tiffkinds.h). The rows
// come from the driver's colour transform and are written as they are, so
// the module has no row conversion.
#include "blockentries.h"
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
// The tables adjoin and end the block, as the shared table of the kinds says.
static_assert(describesBlock(kCmykTables, kStripTables, kBlockLength), "tiffkinds.h names this block");
static_assert(kModelLength >= 16 + 9 + 4 + 1, "Model fits its area");

constexpr uint16_t kSamples = 4;

constexpr DeviceTextAreas kTextAreas{kMakeAt, kMakeLength, kModelAt, kModelLength, kSoftwareAt,
                                     kSoftwareLength};
constexpr BaselineAreas kAreas{kTextAreas, kBitsPerSampleAt, kResolutionAt};

// Storage for the largest block; g_length is the current export's.
constexpr uint32_t kStorage = maxBlockLength(kCmykTables);
uint8_t g_block[kStorage];
uint32_t g_length = kBlockLength;
constexpr DeviceBlock kFront{g_block, kStorage, kTextAreas, kCmykTables};

}  // namespace

// The colour-map count is not read: CMYK output has no ColorMap.
LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region, uint32_t,
                                      StartExportParams *params) {
    if (!image || !region || !params) return LMV_ERR_ARGUMENT;
    BlockPlan plan;
    // Nothing comes between block and rows.
    const uint16_t status = beginDeviceBlock(image, *region, kSamples, 0, kFront, &plan);
    if (status != 0) return status;
    g_length = plan.length;

    DirectoryWriter dir(g_block, g_length);
    dir.appendBaseline(plannedBaseline(kAreas, plan, kPhotometricSeparated, params->resolution));
    dir.fillStripTables(plan.strips, plan.tables, plan.dataStart);
    dir.terminate();
    return 0;
}

// getHeaderSize and getHeader serve the block; there is no footer.
LMV_TIFF_BLOCK_ENTRIES(g_block, g_length)

// Rows of any length: the driver writes them as the transform left them.
LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return 1; }
