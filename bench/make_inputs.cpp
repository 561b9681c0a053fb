// Makes the benchmark's input images, deterministically: a photo-like RGB
// picture as a binary PPM, its grey version as a binary PGM, and an 8-bit
// palette version as an uncompressed colour-mapped TIFF. The same arguments
// always give the same bytes, so runs on different days compare.
//
//   lmvbench_inputs WIDTH HEIGHT OUT_PREFIX
//
// writes OUT_PREFIX.ppm, OUT_PREFIX.pgm and OUT_PREFIX-pal.tif.
#include "picture.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lmvbench;

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT_PREFIX\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "%s: bad size\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[3];
    FILE *ppm = std::fopen((prefix + ".ppm").c_str(), "wb");
    FILE *pgm = std::fopen((prefix + ".pgm").c_str(), "wb");
    TIFF *pal = TIFFOpen((prefix + "-pal.tif").c_str(), "w");
    if (!ppm || !pgm || !pal) {
        std::fprintf(stderr, "%s: cannot create the outputs\n", argv[0]);
        return 1;
    }
    std::fprintf(ppm, "P6\n%d %d\n255\n", width, height);
    std::fprintf(pgm, "P5\n%d %d\n255\n", width, height);

    std::vector<uint16_t> map(3 * 256, 0);
    for (int i = 0; i < kPaletteColours; ++i) {
        uint8_t c[3];
        paletteColour(i, c);
        for (int k = 0; k < 3; ++k) map[256 * k + i] = static_cast<uint16_t>(c[k] * 257);
    }
    TIFFSetField(pal, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(pal, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(pal, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(pal, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(pal, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(pal, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(pal, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(pal, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(pal, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);

    Grain grain;
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(width)), grey(width), index(width);
    for (int y = 0; y < height; ++y) {
        makeRow(width, height, y, grain, rgb.data());
        for (int x = 0; x < width; ++x) {
            grey[x] = greyOf(&rgb[3 * x]);
            index[x] = paletteIndex(&rgb[3 * x]);
        }
        if (std::fwrite(rgb.data(), 1, rgb.size(), ppm) != rgb.size() ||
            std::fwrite(grey.data(), 1, grey.size(), pgm) != grey.size() ||
            TIFFWriteScanline(pal, index.data(), static_cast<uint32_t>(y), 0) < 0) {
            std::fprintf(stderr, "%s: write failed\n", argv[0]);
            return 1;
        }
    }
    TIFFClose(pal);
    const bool ok = std::fclose(ppm) == 0 && std::fclose(pgm) == 0;
    return ok ? 0 : 1;
}
