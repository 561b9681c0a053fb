// lmv4ytif: the YCC TIFF module. Builds the front of an uncompressed
// little-endian YCbCr TIFF file in a 2382-byte block (a region of more than
// 64 strips gets tables of its strip count and a longer block, at most
// 23,718 bytes, tiffkinds.h): fixed
// colorimetry, the capture texts of the image information record, a
// copyright text or a copyright file that the driver appends right behind
// the block, and the private tag 34766 with 106 bytes of the record. The
// library's YCC rows are written unchanged.
#include <cstring>

#include "blockentries.h"
#include "devicetexts.h"
#include "lmv4module.h"
#include "tiffblock.h"
#include "tiffkinds.h"
#include "ytiflayout.h"
#include "ytifmeta.h"

namespace {

using namespace lmvtiff;
using namespace ytif;

static_assert(describesBlock(kYccTables, kStripTables, kBlockLength), "tiffkinds.h names this block");

// Storage for the largest block; g_length is the current export's.
constexpr uint32_t kStorage = maxBlockLength(kYccTables);
uint8_t g_block[kStorage];
uint32_t g_length = kBlockLength;
SrcImageInfo g_info;  // the record of the current export

struct Rational {
    uint32_t numerator, denominator;
};

template <size_t N>
void putRationals(uint32_t at, const Rational (&values)[N]) {
    for (size_t i = 0; i < N; ++i) {
        put32(g_block, at + 8 * static_cast<uint32_t>(i), values[i].numerator);
        put32(g_block, at + 8 * static_cast<uint32_t>(i) + 4, values[i].denominator);
    }
}

// Fixed colorimetry of the library's YCC pixels.
constexpr Rational kWhitePointValues[2] = {{3127, 10000}, {3290, 10000}};
constexpr Rational kPrimariesValues[6] = {{640, 1000}, {330, 1000}, {300, 1000}, {600, 1000}, {150, 1000}, {60, 1000}};
constexpr Rational kCoefficientsValues[3] = {{299, 1000}, {587, 1000}, {114, 1000}};
constexpr Rational kReferenceBlackWhiteValues[6] = {{0, 1}, {181883, 1000}, {156, 1}, {255, 1}, {137, 1}, {255, 1}};

constexpr uint16_t kSamples = 3;

}  // namespace

// The colour-map count is not read.
LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region, uint32_t,
                                      StartExportParams *params) {
    if (!image || !region || !params || !params->appendFile) return LMV_ERR_ARGUMENT;
    const int64_t width = static_cast<int64_t>(region->right) - region->left;
    const int64_t height = static_cast<int64_t>(region->bottom) - region->top;
    BlockPlan plan;
    // A region the block cannot describe (too wide, too high, negative, more
    // strips than the storage holds, or past 32-bit offsets) is refused
    // before anything is opened or written.
    if (planStrips(width, height, kSamples, kYccTables, 0, &plan) != kStripsPlanned) return LMV_ERR_ARGUMENT;

    // Each export starts from a zero block, also when the module stays mapped.
    std::memset(g_block, 0, sizeof g_block);
    std::memset(&g_info, 0, sizeof g_info);
    g_length = plan.length;
    CopyrightResult copyright;
    if (SrcGetImageInfo(image, g_info.bytes) == 0) {
        uint32_t version = 0;
        SrcGetVersion(&version);
        writeCaptureTexts(g_block, g_info.bytes, version);
        *params->appendFile = -1;
        // The appended file and the strips behind it must stay within 32-bit offsets.
        copyright = gatherCopyright(g_block, g_info.bytes, params->copyrightDir,
                                    static_cast<uint32_t>(UINT32_MAX - plan.fileBytes));
    } else {
        writeCaptureTexts(g_block, nullptr, 0);
    }
    // From here the driver owns the file, whatever this call returns.
    *params->appendFile = copyright.file;
    // The copyright file lands right behind the block, the rows behind it.
    const uint32_t dataStart = g_length + copyright.length;

    putRationals(kWhitePointAt, kWhitePointValues);
    putRationals(kPrimariesAt, kPrimariesValues);
    putRationals(kCoefficientsAt, kCoefficientsValues);
    putRationals(kReferenceBlackWhiteAt, kReferenceBlackWhiteValues);

    int32_t format = 0;
    if (!imageLayoutAccepted(image, &format)) return LMV_ERR_ARGUMENT;

    BaselineEntries e = plannedBaseline(kAreas, plan, kPhotometricYCbCr, params->resolution);
    e.dataStart = dataStart;
    e.description = TextArea{kDescriptionAt, kDescriptionLength};
    e.orientation = 1;
    e.softwareOnlyWithText = true;
    DirectoryWriter dir(g_block, g_length);
    dir.appendBaseline(e);
    if (g_block[kDateTimeAt] != 0) dir.appendText(kDateTime, kDateTimeAt, kDateTimeLength);
    dir.appendAt(kWhitePoint, kRational, 2, kWhitePointAt);
    dir.appendAt(kPrimaryChromaticities, kRational, 6, kPrimariesAt);
    dir.appendAt(kYCbCrCoefficients, kRational, 3, kCoefficientsAt);
    const uint8_t noSubsampling[4] = {1, 0, 1, 0};  // two SHORTs 1, 1
    dir.append(kYCbCrSubSampling, kShort, 2, noSubsampling, 0);
    dir.appendShort(kYCbCrPositioning, 2);  // co-sited
    dir.appendAt(kReferenceBlackWhite, kRational, 6, kReferenceBlackWhiteAt);
    if (copyright.length != 0)
        // The file's bytes are the value: right behind the block, or in the
        // entry when they are 4 or fewer.
        dir.append(kCopyright, kAscii, copyright.length, copyright.inlineValue, g_length);
    else
        dir.appendText(kCopyright, kCopyrightAt, kCopyrightLength);
    dir.appendAt(kCapturePrivate, kUndefined, kPrivateLength, kPrivateAt);
    dir.fillStripTables(e.strips, e.tables, e.dataStart);
    dir.terminate();
    return 0;
}

// getHeaderSize and getHeader serve the block; there is no footer.
LMV_TIFF_BLOCK_ENTRIES(g_block, g_length)

// Rows of any length: the driver writes the library's YCC rows as they are.
LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return 1; }
