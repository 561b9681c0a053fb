// The raster of plain-text PNM files: P1 (bilevel, a digit a pixel, with or
// without white space between), P2 (grey) and P3 (colour), decimal samples
// of maxval 1 to 65535. Comments may stand wherever white space may, as
// netpbm's own reader takes them.
#include <vector>

#include "pnm.h"

namespace srclib {
namespace pnm {

uint64_t plainRasterBytes(char kind, uint64_t samples) {
    if (samples == 0) return 0;
    return kind == '1' ? samples : samples * 2 - 1;
}

uint16_t readPlainRaster(FILE *f, char kind, int64_t width, int64_t height, int64_t maxval, Decoded *out) {
    const int channels = kind == '3' ? 3 : 1;
    const size_t rowSamples = static_cast<size_t>(width) * channels;
    out->pixels.resize(rowSamples * static_cast<size_t>(height));
    std::vector<uint8_t> scale;
    if (kind != '1') scale = scaleTable(maxval);
    for (int64_t y = 0; y < height; ++y) {
        uint8_t *row = out->pixels.data() + static_cast<size_t>(y) * rowSamples;
        for (size_t i = 0; i < rowSamples; ++i) {
            uint8_t v;
            if (kind == '1') {
                if (!skipSpace(f)) return SRC_ERR_CORRUPT;
                const int c = std::fgetc(f);
                if (c != '0' && c != '1') return SRC_ERR_CORRUPT;
                v = c == '1' ? 0 : 255;  // 1 is black
            } else {
                int64_t sample = 0;
                if (!readNumber(f, maxval, &sample)) return SRC_ERR_CORRUPT;
                v = scale[static_cast<size_t>(sample)];
            }
            // the library's RGB is blue, green, red
            row[channels == 3 ? i / 3 * 3 + (2 - i % 3) : i] = v;
        }
    }
    return SRC_OK;
}

}  // namespace pnm
}  // namespace srclib
