/*
 * Fills the Make, Model and Software areas of a TIFF block from a source image and runs the
 * opening steps of an export. beginDeviceBlock plans the strips first, then clears the block, has
 * the texts written and tests the pixel layout last. The clearing must precede the texts, since an
 * image without a record leaves the Software area untouched.
 */
#include "devicetexts.h"

#include <cstdio>
#include <cstring>

#include "lmvlib32.h"
#include "tiffblock.h"

namespace lmvtiff {

void writeDeviceTexts(uint8_t *block, const DeviceTextAreas &areas, const uint8_t *record,
                      uint32_t version) {
    char *make = reinterpret_cast<char *>(block + areas.makeAt);
    char *model = reinterpret_cast<char *>(block + areas.modelAt);
    char *software = reinterpret_cast<char *>(block + areas.softwareAt);
    if (!record) {
        make[0] = '\0';
        model[0] = '\0';
        return;  // the Software area stays zero: an empty text
    }
    const auto *text = reinterpret_cast<const char *>(record);
    copyBounded(make, areas.makeLength, text + SRCINFO_TIF_MAKE, SRCINFO_TIF_MAKE_LEN);

    // productText keeps its trailing spaces in front of " version ".
    static const char kVersionWord[] = " version ";
    // n is the write position in the Model area: "AB " with revision "1.02" gives "AB  version
    // 1.02", two spaces included.
    size_t n = copyBounded(model, areas.modelLength, text + SRCINFO_TIF_PRODUCT, SRCINFO_TIF_PRODUCT_LEN);
    std::memcpy(model + n, kVersionWord, sizeof kVersionWord - 1);
    n += sizeof kVersionWord - 1;
    const size_t rev = boundedLength(text + SRCINFO_TIF_REVISION, SRCINFO_TIF_REVISION_LEN);
    std::memcpy(model + n, text + SRCINFO_TIF_REVISION, rev);
    model[n + rev] = '\0';

    // The low byte is the major number, so 0x0205 prints as 5.2.
    const unsigned major = version & 0xFFu, minor = (version >> 8) & 0xFFu;
    std::snprintf(software, areas.softwareLength, "VELOR Lumavue Access Developer Toolkit, version %u.%u",
                  major, minor);
    trimTrailingSpaces(make);
}

void writeImageDeviceTexts(SrcImage image, uint8_t *block, const DeviceTextAreas &areas) {
    SrcImageInfo info;
    if (SrcGetImageInfo(image, info.bytes) == 0) {
        uint32_t version = 0;
        SrcGetVersion(&version);
        writeDeviceTexts(block, areas, info.bytes, version);
    } else {
        writeDeviceTexts(block, areas, nullptr, 0);
    }
}

bool imageLayoutAccepted(SrcImage image, int32_t *format) {
    // If the layout query leaves both zeros in place, the image is refused: layoutAccepted wants
    // spacing 1 or 3, or mode 1.
    int32_t mode = 0;
    int16_t spacing = 0;
    *format = 0;
    SrcGetFormat(image, format);
    SrcGetSampleLayout(image, &mode, &spacing);
    return layoutAccepted(*format, mode, spacing);
}

uint16_t beginDeviceBlock(SrcImage image, const ImageRect &region, int32_t samples, uint32_t before,
                          const DeviceBlock &front, BlockPlan *plan) {
    const int64_t width = static_cast<int64_t>(region.right) - region.left;
    const int64_t height = static_cast<int64_t>(region.bottom) - region.top;
    if (planStrips(width, height, samples, front.tables, before, plan) != kStripsPlanned) return LMV_ERR_ARGUMENT;

    // Clears beyond the planned length too, so no bytes of an earlier, longer block stay behind.
    std::memset(front.block, 0, front.storage);
    writeImageDeviceTexts(image, front.block, front.texts);
    int32_t format = 0;
    return imageLayoutAccepted(image, &format) ? 0 : LMV_ERR_ARGUMENT;
}

}  // namespace lmvtiff
