// The size check of the TIFF decoder believes no header that claims more
// decoded bytes than the file could hold. Palette files that the RGBA
// renderer reads (tiled, here) decode to 3 bytes a pixel, and are counted so:
// one 8000 x 8000 tile of ten bytes claims 192 MB, far past what a file of
// a few hundred bytes can give, and is refused before any of it is decoded;
// the same file at 4000 x 4000 still opens (its tile is damaged, so its
// pixels are whatever libtiff makes of ten bytes).
#include <gtest/gtest.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

void writeTiledPalette(const std::string &path, uint32_t side) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
    std::vector<uint16_t> map(256);
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(i * 257);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    unsigned char junk[10] = {0x78, 0x9c, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(TIFFWriteRawTile(tif, 0, junk, sizeof junk), static_cast<tmsize_t>(sizeof junk));
    TIFFClose(tif);
}

struct SizeCase {
    uint32_t side;
    uint16_t status;
};
std::ostream &operator<<(std::ostream &os, const SizeCase &c) { return os << c.side; }
class SrcPaletteSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SrcPaletteSize, RgbaPathCountsThreeBytesAPixel) {
    ScratchDir dir;
    const std::string path = dir.file("tiled_palette.tif");
    writeTiledPalette(path, GetParam().side);
    ASSERT_LT(fileSize(path), 2000);
    ImageGuard g;
    EXPECT_EQ(SrcOpenImage(path.c_str(), &g.image), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Sides, SrcPaletteSize,
                         ::testing::Values(SizeCase{4000, SRC_OK}, SizeCase{8000, SRC_ERR_CORRUPT}),
                         [](const ::testing::TestParamInfo<SizeCase> &p) {
                             return "side" + std::to_string(p.param.side);
                         });

}  // namespace
