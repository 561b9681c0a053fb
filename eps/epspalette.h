// The colour decision of the EPS modules, hexadecimal and compressed alike:
// colour output for 24-bit sources and for palettes holding any entry that
// is not neutral, grey otherwise; and the palette of a palette source as RGB
// entries.
#pragma once

#include <cstdint>

#include "lmvlib32.h"

namespace lmveps {

// RGB and YCC sources: 24-bit pixels, colour output.
bool isTwentyFourBit(int32_t format);

// The entries of the palette object that are read: the library promises at
// most 256, and is trusted only that far.
int32_t paletteEntryCount(const SrcPalette *palette);

// Whether any entry of the palette is not neutral. An entry is neutral when
// its RGB components are equal, or, in the library's YCC encoding, when both
// chroma values are the neutral ones (156 and 137) whatever the luma.
bool hasColourEntry(const SrcPalette *palette);

// The image's palette object resolved into RGB entries in table (entries
// past its count left as they are), and, when colour is not null, whether
// any entry is not neutral. LMV_ERR_MEMORY when the object cannot be had or
// locked.
uint16_t readPalette(SrcImage image, RGBQUAD *table, bool *colour);

}  // namespace lmveps
