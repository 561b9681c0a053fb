/*
 * Judges whether a palette calls for colour and copies it out as RGB entries. The test and the
 * copy share one clamped count, and readPalette gives the library's handle back before it returns.
 */
#include "epspalette.h"

#include <cstring>

#include "lmv4exp.h"
#include "lmvplat.h"

namespace lmveps {

bool isTwentyFourBit(int32_t format) { return format == SRC_FORMAT_RGB || format == SRC_FORMAT_YCC; }

int32_t paletteEntryCount(const SrcPalette *palette) {
    const int32_t count = palette->count;
    // A count of -1 gives 0, since cast to size_t it would become a huge copy length; 300 gives
    // 256.
    return count < 0 ? 0 : (count > 256 ? 256 : count);
}

bool hasColourEntry(const SrcPalette *palette) {
    const int32_t count = paletteEntryCount(palette);
    const bool rgb = palette->rgbFlag != 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *e = palette->entries[i];
        const bool neutral = rgb ? e[2] == e[1] && e[2] == e[0] : e[1] == 156 && e[0] == 137;
        if (!neutral) return true;
    }
    return false;
}

uint16_t readPalette(SrcImage image, RGBQUAD *table, bool *colour) {
    LMVHGLOBAL handle = nullptr;
    SrcGetPalette(image, &handle);
    if (!handle) return LMV_ERR_MEMORY;
    const auto *palette = static_cast<const SrcPalette *>(lmv_GlobalLock(handle));
    if (!palette) {
        SrcFreePalette(handle);
        return LMV_ERR_MEMORY;
    }
    // Tested on the palette's own encoding, before conversion, while the lock still holds.
    if (colour) *colour = hasColourEntry(palette);
    // At most 256 entries of 4 bytes, so table needs room for 1024 bytes.
    const int32_t count = paletteEntryCount(palette);
    if (palette->rgbFlag != 0)
        std::memcpy(table, palette->entries, static_cast<size_t>(count) * 4);
    else if (count > 0)
        SrcConvertPixels(palette->entries, 1, 4, table, 1, 4, count);
    lmv_GlobalUnlock(handle);
    SrcFreePalette(handle);
    return LMV_OK;
}

}  // namespace lmveps
