// Files whose rows the library reads in place from a mapping of the file
// (binary PNM of 8 bits, uncompressed 8-bit palette TIFF with its strips one
// after another) and the palette TIFF layouts that must not be read that
// way (strips out of order, bits filled from the low end, compressed): each
// gives back the indices and palette that were written, and a file cut
// short after it was opened gives a status on the next read instead of a
// fault.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

constexpr int kW = 29, kH = 19;  // odd sides: rows are not a power of two long

uint8_t indexAt(int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13) % 251); }
uint16_t mapRed(int i) { return static_cast<uint16_t>(i * 257); }
uint16_t mapGreen(int i) { return static_cast<uint16_t>((255 - i) * 257); }
uint16_t mapBlue(int i) { return static_cast<uint16_t>(((i * 37) % 256) * 257); }

enum class StripOrder { InOrder, Reversed };

struct PaletteLayout {
    const char *name;
    uint32_t rowsPerStrip;
    StripOrder order;
    uint16_t fillOrder;
    uint16_t compression;
};

std::ostream &operator<<(std::ostream &os, const PaletteLayout &l) { return os << l.name; }

uint8_t reverseBits(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((v >> i) & 1) << (7 - i));
    return r;
}

// An 8-bit palette TIFF written with libtiff in the given layout.
void writePaletteTiff(const std::string &path, const PaletteLayout &l) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    TIFFSetField(t, TIFFTAG_FILLORDER, l.fillOrder);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    std::vector<uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
        r[i] = mapRed(i);
        g[i] = mapGreen(i);
        b[i] = mapBlue(i);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    const uint32_t strips = (kH + l.rowsPerStrip - 1) / l.rowsPerStrip;
    for (uint32_t k = 0; k < strips; ++k) {
        const uint32_t s = l.order == StripOrder::Reversed ? strips - 1 - k : k;
        const uint32_t first = s * l.rowsPerStrip;
        const uint32_t rows = std::min<uint32_t>(l.rowsPerStrip, kH - first);
        std::vector<uint8_t> data(static_cast<size_t>(rows) * kW);
        for (uint32_t y = 0; y < rows; ++y)
            for (int x = 0; x < kW; ++x) data[y * kW + x] = indexAt(x, static_cast<int>(first + y));
        if (l.compression == COMPRESSION_NONE) {
            // raw bytes are stored as they stand, so the fill order is the
            // writer's to apply
            if (l.fillOrder == FILLORDER_LSB2MSB)
                for (uint8_t &v : data) v = reverseBits(v);
            ASSERT_EQ(TIFFWriteRawStrip(t, s, data.data(), static_cast<tmsize_t>(data.size())),
                      static_cast<tmsize_t>(data.size()));
        } else {
            ASSERT_GT(TIFFWriteEncodedStrip(t, s, data.data(), static_cast<tmsize_t>(data.size())), 0);
        }
    }
    TIFFClose(t);
}

std::vector<uint8_t> readAll(SrcImage im, int bpp) {
    std::vector<uint8_t> band(static_cast<size_t>(kW) * kH * bpp);
    EXPECT_EQ(SrcReadBlock(im, 0, 0, kH, kW, band.data(), kW * bpp), SRC_OK);
    return band;
}

class PaletteTiffLayouts : public ::testing::TestWithParam<PaletteLayout> {};

TEST_P(PaletteTiffLayouts, GiveTheIndicesAndColourMapWritten) {
    ScratchDir dir;
    const std::string path = dir.file("pal.tif");
    ASSERT_NO_FATAL_FAILURE(writePaletteTiff(path, GetParam()));
    const int fds = countOpenFds();
    {
        ImageGuard g;
        ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
        int32_t format = 0;
        ASSERT_EQ(SrcGetFormat(g.image, &format), SRC_OK);
        ASSERT_EQ(format, SRC_FORMAT_PALETTE);
        const std::vector<uint8_t> band = readAll(g.image, 1);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)  // bands come bottom row first
            for (int x = 0; x < kW; ++x) wrong += band[static_cast<size_t>(kH - 1 - y) * kW + x] != indexAt(x, y);
        EXPECT_EQ(wrong, 0);

        LMVHGLOBAL h = nullptr;
        ASSERT_EQ(SrcGetPalette(g.image, &h), SRC_OK);
        auto *pal = static_cast<SrcPalette *>(lmv_GlobalLock(h));
        ASSERT_NE(pal, nullptr);
        EXPECT_EQ(pal->count, 256);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(pal->entries[i][2], mapRed(i) >> 8) << i;
            ASSERT_EQ(pal->entries[i][1], mapGreen(i) >> 8) << i;
            ASSERT_EQ(pal->entries[i][0], mapBlue(i) >> 8) << i;
        }
        lmv_GlobalUnlock(h);
        SrcFreePalette(h);

        // the same rows as RGB, through the palette
        ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_RGB), SRC_OK);
        const std::vector<uint8_t> bgr = readAll(g.image, 3);
        const uint8_t v = indexAt(0, kH - 1);  // first pixel of the band
        EXPECT_EQ(bgr[0], mapBlue(v) >> 8);
        EXPECT_EQ(bgr[1], mapGreen(v) >> 8);
        EXPECT_EQ(bgr[2], mapRed(v) >> 8);
    }
    EXPECT_EQ(countOpenFds(), fds) << "the file is let go with the image";
}

INSTANTIATE_TEST_SUITE_P(
    Strips, PaletteTiffLayouts,
    ::testing::Values(PaletteLayout{"OneStrip", kH, StripOrder::InOrder, FILLORDER_MSB2LSB, COMPRESSION_NONE},
                      PaletteLayout{"StripsInOrder", 4, StripOrder::InOrder, FILLORDER_MSB2LSB, COMPRESSION_NONE},
                      PaletteLayout{"StripsReversed", 4, StripOrder::Reversed, FILLORDER_MSB2LSB,
                                    COMPRESSION_NONE},
                      PaletteLayout{"LowBitFirst", 5, StripOrder::InOrder, FILLORDER_LSB2MSB, COMPRESSION_NONE},
                      PaletteLayout{"PackBits", 6, StripOrder::InOrder, FILLORDER_MSB2LSB, COMPRESSION_PACKBITS}),
    [](const ::testing::TestParamInfo<PaletteLayout> &p) { return std::string(p.param.name); });

// A file cut short after opening: the next read of its rows gives a status
// and touches none of the bytes that are gone.
struct CutCase {
    const char *name;
    int bpp;
    void (*write)(const std::string &path);
};

std::ostream &operator<<(std::ostream &os, const CutCase &c) { return os << c.name; }

void writePpm(const std::string &path) {
    std::string body = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    for (int i = 0; i < kW * kH * 3; ++i) body += static_cast<char>(i % 256);
    writeFile(path, body);
}
void writeUncompressedPalette(const std::string &path) {
    writePaletteTiff(path, PaletteLayout{"", 4, StripOrder::InOrder, FILLORDER_MSB2LSB, COMPRESSION_NONE});
}

class CutAfterOpening : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutAfterOpening, NextReadGivesAStatus) {
    ScratchDir dir;
    const std::string path = dir.file("in");
    GetParam().write(path);
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
    std::vector<uint8_t> band(static_cast<size_t>(kW) * kH * GetParam().bpp);
    ASSERT_EQ(SrcReadBlock(g.image, 0, 0, kH, kW, band.data(), kW * GetParam().bpp), SRC_OK);
    ASSERT_EQ(truncate(path.c_str(), 64), 0);
    EXPECT_EQ(SrcReadBlock(g.image, 0, 0, kH, kW, band.data(), kW * GetParam().bpp), SRC_ERR_CORRUPT);
}

INSTANTIATE_TEST_SUITE_P(Files, CutAfterOpening,
                         ::testing::Values(CutCase{"Ppm", 3, writePpm},
                                           CutCase{"PaletteTiff", 1, writeUncompressedPalette}),
                         [](const ::testing::TestParamInfo<CutCase> &p) { return std::string(p.param.name); });

}  // namespace
