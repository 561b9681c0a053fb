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
    size_t n = copyBounded(model, areas.modelLength, text + SRCINFO_TIF_PRODUCT, SRCINFO_TIF_PRODUCT_LEN);
    std::memcpy(model + n, kVersionWord, sizeof kVersionWord - 1);
    n += sizeof kVersionWord - 1;
    const size_t rev = boundedLength(text + SRCINFO_TIF_REVISION, SRCINFO_TIF_REVISION_LEN);
    std::memcpy(model + n, text + SRCINFO_TIF_REVISION, rev);
    model[n + rev] = '\0';

    const unsigned major = version & 0xFFu, minor = (version >> 8) & 0xFFu;
    std::snprintf(software, areas.softwareLength, "VELOR Lumavue Access Developer Toolkit, version %u.%u",
                  major, minor);
    trimTrailingSpaces(make);
}

uint16_t beginDeviceBlock(SrcImage image, const ImageRect &region, int32_t samples, uint32_t dataStart,
                          const DeviceBlock &front, StripLayout *strips) {
    const int64_t width = static_cast<int64_t>(region.right) - region.left;
    const int64_t height = static_cast<int64_t>(region.bottom) - region.top;
    if (width < INT32_MIN || width > INT32_MAX || height < INT32_MIN || height > INT32_MAX ||
        !computeStrips(static_cast<int32_t>(width), static_cast<int32_t>(height), samples, front.tables,
                       dataStart, strips))
        return LMV_ERR_ARGUMENT;

    // Each export starts from a zero block, also when the module stays mapped.
    std::memset(front.block, 0, front.length);
    SrcImageInfo info;
    if (SrcGetImageInfo(image, info.bytes) == 0) {
        uint32_t version = 0;
        SrcGetVersion(&version);
        writeDeviceTexts(front.block, front.texts, info.bytes, version);
    } else {
        writeDeviceTexts(front.block, front.texts, nullptr, 0);
    }

    int32_t format = 0, mode = 0;
    int16_t spacing = 0;
    SrcGetFormat(image, &format);
    SrcGetSampleLayout(image, &mode, &spacing);
    return layoutAccepted(format, mode, spacing) ? 0 : LMV_ERR_ARGUMENT;
}

uint16_t beginGrowingDeviceBlock(SrcImage image, const ImageRect &region, int32_t samples, uint32_t before,
                                 const GrowingDeviceBlock &front, BlockPlan *plan) {
    const int64_t width = static_cast<int64_t>(region.right) - region.left;
    const int64_t height = static_cast<int64_t>(region.bottom) - region.top;
    if (planStrips(width, height, samples, front.tables, before, plan) != kStripsPlanned) return LMV_ERR_ARGUMENT;

    std::memset(front.block, 0, front.storage);
    SrcImageInfo info;
    if (SrcGetImageInfo(image, info.bytes) == 0) {
        uint32_t version = 0;
        SrcGetVersion(&version);
        writeDeviceTexts(front.block, front.texts, info.bytes, version);
    } else {
        writeDeviceTexts(front.block, front.texts, nullptr, 0);
    }

    int32_t format = 0, mode = 0;
    int16_t spacing = 0;
    SrcGetFormat(image, &format);
    SrcGetSampleLayout(image, &mode, &spacing);
    return layoutAccepted(format, mode, spacing) ? 0 : LMV_ERR_ARGUMENT;
}

}  // namespace lmvtiff
