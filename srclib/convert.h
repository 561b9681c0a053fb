// Pixel-format conversions of liblmvlib32: stored rows (grey, RGB, YCC or
// palette indices) into the format a read asks for, through integer tables
// built once, so a band costs a few table look-ups per pixel.
#pragma once

#include <cstdint>

namespace srclib {

// An image's palette: count entries of 4 bytes, RGBQUADs when rgb is not 0,
// otherwise YCC (byte 2 luma, byte 1 blue difference, byte 0 red difference).
struct PaletteRef {
    int32_t count;
    int32_t rgb;
    const uint8_t (*entries)[4];
};

// The palette's entries as blue, green, red; entries past the count are black.
void paletteBgr(const PaletteRef &palette, uint8_t out[256][3]);

// A look-up table for a one-byte stored format: each index becomes up to
// three output bytes.
struct IndexTable {
    uint8_t v[256][3];
    int bytes;
};
void buildIndexTable(int32_t stored, int32_t format, const PaletteRef &palette, IndexTable &tab);

// How stored rows become the rows a read delivers: the stored format (24-bit
// rows red first when redFirst), the delivered one, and for a one-byte
// stored format its index table.
class CmykTransform;
struct RowConversion {
    int32_t stored;
    int32_t format;
    bool redFirst;
    const IndexTable *tab;
    // for stored CMYK: its samples into RGB
    const CmykTransform *cmyk;
};

// Converts count stored pixels starting at src, step bytes apart (negative
// when the row is read right to left), into dst at spacing bytes apart.
void convertRow(const RowConversion &c, const uint8_t *src, long step, uint8_t *dst, int spacing, int count);

// One YCC pixel (luma, blue difference, red difference) as blue, green, red.
void yccToBgr(uint8_t luma, uint8_t cb, uint8_t cr, uint8_t out[3]);

}  // namespace srclib
