// Large files, one a TIFF kind, opt-in (LMV_LARGE_TESTS=1): they write
// gigabytes and take minutes. The sources are PNM files the source library
// reads row by row (never whole), written here from a pattern or left as a
// hole (sparse); every exported file's strip tables must describe the file
// to its last byte, and the rows libtiff reads back must be the source's.
//   RGB   20000 x 20000 (1.2 GB)
//   grey  32767 x 32767 (1.07 GB), colour-mapped
//   YCbCr 20000 x 20000 from the same RGB file, rows as libtiff stores them
//   CMYK  32767 x 32767 (4,294,734,827 bytes, within TIFF's 32-bit offsets by
//         232,468 bytes) from a sparse RGB file: every pixel the same inks
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lmv4exp.h"
#include "lmvlib32.h"
#include "tiffcheck.h"

namespace {

using namespace tifftest;

bool largeTests() {
    const char *v = std::getenv("LMV_LARGE_TESTS");
    return v && std::string(v) == "1";
}

// The pattern of the written sources: every byte a function of its place,
// different from row to row and column to column.
uint8_t patternByte(uint32_t y, uint32_t i) { return static_cast<uint8_t>(y * 7 + i * 13 + (i >> 8) + (y >> 5)); }

std::string writePnm(const std::string &path, int width, int height, int channels, bool sparse) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return "cannot create " + path;
    std::fprintf(f, "P%d\n%d %d\n255\n", channels == 3 ? 6 : 5, width, height);
    const long header = std::ftell(f);
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    if (sparse) {
        std::fclose(f);
        return truncate(path.c_str(), header + static_cast<off_t>(rowBytes) * height) == 0 ? "" : "truncate failed";
    }
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) row[i] = patternByte(static_cast<uint32_t>(y), static_cast<uint32_t>(i));
        if (std::fwrite(row.data(), 1, rowBytes, f) != rowBytes) {
            std::fclose(f);
            return "short write";
        }
    }
    return std::fclose(f) == 0 ? "" : "close failed";
}

// Reads the directory (the block is at most 29,671 bytes, the colour map
// behind it) and follows the strips from dataStart: true when they chain to
// the file's end.
void expectStripsDescribeTheFile(const std::string &path, uint32_t dataStart) {
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> head(40000);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fseek(f, 0, SEEK_END);
    const uint64_t size = static_cast<uint64_t>(ftello(f));
    std::fclose(f);
    const auto dir = directory(head);
    const Entry *offsets = findTag(dir, 273), *counts = findTag(dir, 279);
    ASSERT_TRUE(offsets && counts);
    ASSERT_EQ(offsets->count, counts->count);
    uint64_t next = dataStart;
    for (uint32_t i = 0; i < offsets->count; ++i) {
        const uint32_t at = le32(head, offsets->value + 4 * i), n = le32(head, counts->value + 4 * i);
        ASSERT_EQ(at, next) << "strip " << i;
        next = uint64_t{at} + n;
    }
    EXPECT_EQ(next, size);
}

struct LargeCase {
    const char *name;
    int width, height, channels;  // of the source
    int16_t variant;
    bool sparse;
    uint32_t dataStart;  // block (and colour map)
    uint32_t strips;
};

class LargeTiff : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeTiff, StripsDescribeTheFileAndRowsReadBack) {
    if (!largeTests()) GTEST_SKIP() << "set LMV_LARGE_TESTS=1 for the multi-gigabyte files";
    const LargeCase &c = GetParam();
    lmvtest::ScratchDir dir;
    const std::string pnm = dir.file(c.channels == 3 ? "in.ppm" : "in.pgm"), out = dir.file("out.tif");
    ASSERT_EQ(writePnm(pnm, c.width, c.height, c.channels, c.sparse), "");
    SrcImage image = nullptr;
    ASSERT_EQ(SrcOpenImage(pnm.c_str(), &image), 0);
    lmvtest::ImageGuard guard(image);
    ExportOptions opts{};
    opts.variant = c.variant;
    opts.resolution = 300;
    ASSERT_EQ(LMVIexport(image, nullptr, "TIF", out.c_str(), &opts), 0);
    unlink(pnm.c_str());  // the disk holds one of the two at a time, when the source was written

    expectStripsDescribeTheFile(out, c.dataStart);
    TIFF *tif = TIFFOpen(out.c_str(), "rc");
    ASSERT_NE(tif, nullptr);
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    EXPECT_EQ(w, static_cast<uint32_t>(c.width));
    EXPECT_EQ(h, static_cast<uint32_t>(c.height));
    EXPECT_EQ(TIFFNumberOfStrips(tif), c.strips);
    const tmsize_t line = TIFFScanlineSize(tif);
    std::vector<uint8_t> row(static_cast<size_t>(line)), first;
    long bad = 0;
    for (uint32_t y = 0; y < h; ++y) {
        ASSERT_GE(TIFFReadScanline(tif, row.data(), y, 0), 0) << "row " << y;
        if (c.sparse) {
            // A hole of zeros: every pixel the same inks as the first.
            if (y == 0) first.assign(row.begin(), row.begin() + 4);
            for (size_t i = 0; i < row.size(); ++i) bad += row[i] != first[i % 4];
        } else if (c.variant == LMV_VARIANT_PLAIN) {
            // RGB and grey rows are the source's bytes.
            for (size_t i = 0; i < row.size(); ++i) bad += row[i] != patternByte(y, static_cast<uint32_t>(i));
        }
        if (bad != 0) break;
    }
    TIFFClose(tif);
    EXPECT_EQ(bad, 0);
    const lmvtest::CommandResult info =
        lmvtest::runCommand(std::string(LMV_TIFFINFO) + " " + lmvtest::shellQuote(out) + " >/dev/null");
    EXPECT_EQ(info.exitCode, 0) << info.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LargeTiff,
    ::testing::Values(
        // 20000 x 20000 RGB: 19 rows a strip, 1053 strips: 541 + 8 x 1053.
        LargeCase{"Rgb20000", 20000, 20000, 3, LMV_VARIANT_PLAIN, false, 541 + 8 * 1053, 1053},
        // 32767 x 32767 grey: 36 rows a strip, 911 strips, the map behind the block.
        LargeCase{"Grey32767", 32767, 32767, 1, LMV_VARIANT_PLAIN, false, 541 + 8 * 911 + 1536, 911},
        LargeCase{"Ycc20000", 20000, 20000, 3, LMV_VARIANT_YCC, false, 1870 + 8 * 1053, 1053},
        // 9 rows a strip, 3641 strips: the largest block, 29,671 bytes.
        LargeCase{"Cmyk32767", 32767, 32767, 3, LMV_VARIANT_CMYK, true, 29671, 3641}),
    [](const ::testing::TestParamInfo<LargeCase> &i) { return std::string(i.param.name); });

}  // namespace
