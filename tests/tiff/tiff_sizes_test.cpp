// Region sizes around the strip tables' fixed slots and rows longer than a
// 16-bit count, for each TIFF kind, exported through LMVIexport: where the
// fixed tables hold the strips the block keeps its fixed length; one strip
// more and the tables grow to the strip count. Every file is read back by
// libtiff (the tags, every stored row), tiffinfo -D and Pillow (its own
// reader, the bytes as stored), and the strips are checked to follow one
// another from the first pixel byte to the end of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lmv4exp.h"
#include "tiffcheck.h"
#include "tiffread.h"

namespace {

using namespace tifftest;
using lmvtest::Pixels;

enum class Kind { Rgb, Grey, Cmyk, Ycc };

struct SizeCase {
    const char *name;
    Kind kind;
    int width, height;
    uint32_t strips;
    uint32_t blockLength;  // what the block must be: fixed, or grown by 8 bytes a strip
};

// Pillow's own reader (not libtiff): the mode and the bytes in that mode.
std::vector<uint8_t> pillowRaw(const std::string &path, std::string *mode) {
    lmvtest::ScratchDir dir;
    const std::string out = dir.file("raw"), script = dir.file("raw.py");
    lmvtest::writeFile(script, "import sys\n"
                               "from PIL import Image, TiffImagePlugin\n"
                               "TiffImagePlugin.READ_LIBTIFF = False\n"
                               "im = Image.open(sys.argv[1])\n"
                               "print(im.mode)\n"
                               "open(sys.argv[2], 'wb').write(im.tobytes())\n");
    lmvtest::CommandResult r = lmvtest::runCommand(std::string(LMV_PYTHON) + " " + lmvtest::shellQuote(script) + " " +
                                                   lmvtest::shellQuote(path) + " " + lmvtest::shellQuote(out));
    *mode = r.out;
    while (!mode->empty() && (mode->back() == '\n' || mode->back() == '\r')) mode->pop_back();
    if (r.exitCode != 0) {
        *mode = "error: " + r.err;
        return {};
    }
    return lmvtest::readFile(out);
}

std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Where the last strip ends, checking that each strip starts where the one
// before it ended, the first at dataStart.
uint64_t stripsEnd(const std::vector<uint8_t> &file, uint32_t dataStart) {
    const auto dir = directory(file);
    const Entry *offsets = findTag(dir, 273), *counts = findTag(dir, 279);
    if (!offsets || !counts || offsets->count != counts->count) return 0;
    uint64_t next = dataStart;
    for (uint32_t i = 0; i < offsets->count; ++i) {
        const uint32_t at = offsets->count == 1 ? offsets->value : le32(file, offsets->value + 4 * i);
        const uint32_t n = counts->count == 1 ? counts->value : le32(file, counts->value + 4 * i);
        EXPECT_EQ(at, next) << "strip " << i;
        EXPECT_LE(n, 1179648u) << "strip " << i;
        next = uint64_t{at} + n;
    }
    return next;
}

class TiffSizes : public ::testing::TestWithParam<SizeCase> {
protected:
    lmvtest::ScratchDir dir;
};

TEST_P(TiffSizes, EveryStripDescribedAndReadBack) {
    const SizeCase &c = GetParam();
    Pixels source = c.kind == Kind::Grey ? lmvtest::makeGreyChart(c.width, c.height)
                                         : lmvtest::makeChart(c.width, c.height);
    lmvtest::ImageGuard img(c.kind == Kind::Grey ? lmvtest::createGreyImage(source)
                                                 : lmvtest::createRgbImage(source));
    ASSERT_TRUE(img.image);
    const std::string path = dir.file("sizes.tif");
    ExportOptions opts{};
    opts.variant = c.kind == Kind::Cmyk ? LMV_VARIANT_CMYK : c.kind == Kind::Ycc ? LMV_VARIANT_YCC : LMV_VARIANT_PLAIN;
    opts.resolution = 300;
    ImageRect region{0, 0, c.width, c.height};
    ASSERT_EQ(LMVIexport(img.image, &region, "TIF", path.c_str(), &opts), 0);

    const uint32_t samples = c.kind == Kind::Grey ? 1 : c.kind == Kind::Cmyk ? 4 : 3;
    const uint32_t before = c.kind == Kind::Grey ? 1536 : 0;  // the colour map
    const uint64_t pixels = uint64_t{samples} * static_cast<uint32_t>(c.width) * static_cast<uint32_t>(c.height);
    const uint32_t dataStart = c.blockLength + before;
    EXPECT_EQ(static_cast<uint64_t>(lmvtest::fileSize(path)), dataStart + pixels)
        << "block, colour map and rows, nothing else";

    const std::vector<uint8_t> file = lmvtest::readFile(path);
    ASSERT_GE(file.size(), dataStart);
    const std::vector<uint8_t> block(file.begin(), file.begin() + dataStart);
    const auto entries = directory(block);
    const Entry *offsets = findTag(entries, 273), *counts = findTag(entries, 279);
    ASSERT_TRUE(offsets && counts);
    EXPECT_EQ(offsets->count, c.strips);
    if (c.strips > 1) {
        // The tables end the block, StripOffsets last: the fixed slots, or
        // exactly the strips once there are more.
        const uint32_t fixedSlots = c.kind == Kind::Cmyk ? 87 : 64;
        const uint32_t slots = c.strips > fixedSlots ? c.strips : fixedSlots;
        EXPECT_EQ(offsets->value + 4 * slots, c.blockLength);
        EXPECT_EQ(counts->value + 4 * slots, offsets->value);
    }
    EXPECT_EQ(stripsEnd(file, dataStart), file.size());
    const std::vector<uint8_t> stored(file.begin() + dataStart, file.end());

    TiffContent t = readTiff(path);
    ASSERT_TRUE(t.ok) << t.messages;
    EXPECT_EQ(t.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(t.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(t.samples, samples);
    EXPECT_EQ(t.strips, c.strips);
    // libtiff's rows are the bytes behind the block, in order ...
    EXPECT_TRUE(t.rows == stored) << "libtiff reads other rows than the file holds";
    // ... and for RGB and grey the source's own pixels.
    if (c.kind == Kind::Rgb || c.kind == Kind::Grey) {
        EXPECT_TRUE(t.rows == source.data) << "pixels differ";
    }
    const uint16_t photometric = c.kind == Kind::Rgb    ? PHOTOMETRIC_RGB
                                 : c.kind == Kind::Grey ? PHOTOMETRIC_PALETTE
                                 : c.kind == Kind::Cmyk ? PHOTOMETRIC_SEPARATED
                                                        : PHOTOMETRIC_YCBCR;
    EXPECT_EQ(t.photometric, photometric);

    lmvtest::CommandResult info = tiffinfo(path);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The YCbCr file's private capture tag is unknown to libtiff.
    for (const std::string &line : lines(info.err))
        EXPECT_NE(line.find("34766"), std::string::npos) << "tiffinfo -D: " << line;

    if (c.kind == Kind::Ycc) return;  // Pillow's own reader does not take uncompressed YCbCr
    std::string mode;
    const std::vector<uint8_t> shown = pillowRaw(path, &mode);
    EXPECT_EQ(mode, c.kind == Kind::Rgb ? "RGB" : c.kind == Kind::Grey ? "P" : "CMYK");
    EXPECT_TRUE(shown == stored) << "Pillow reads other bytes";
}

// Block lengths: lmv4tif 1053, lmv4tifk 1239, lmv4ytif 2382 while the fixed
// 64, 87 and 64 slots hold the strips; else the StripByteCounts table's
// start (541, 543, 1870) plus 8 bytes a strip.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, TiffSizes,
    ::testing::Values(
        // 96 rows a strip: 6144 rows fill 64 strips exactly, 4 rows more need a 65th.
        SizeCase{"RgbSixtyFourStrips", Kind::Rgb, 4096, 6144, 64, 1053},
        SizeCase{"RgbSixtyFiveStrips", Kind::Rgb, 4096, 6148, 65, 541 + 8 * 65},
        // 288 rows a strip.
        SizeCase{"GreySixtyFiveStrips", Kind::Grey, 4096, 18436, 65, 541 + 8 * 65},
        // 72 rows a strip: 6264 rows fill 87 strips.
        SizeCase{"CmykEightySevenStrips", Kind::Cmyk, 4096, 6264, 87, 1239},
        SizeCase{"CmykEightyEightStrips", Kind::Cmyk, 4096, 6268, 88, 543 + 8 * 88},
        // 64 rows a strip.
        SizeCase{"YccSixtyFourStrips", Kind::Ycc, 6144, 4096, 64, 2382},
        SizeCase{"YccSixtyFiveStrips", Kind::Ycc, 6144, 4100, 65, 1870 + 8 * 65},
        // Rows longer than 65,535 bytes, handed to the file whole or, for
        // the RGB module's exchange of blue and red, in pieces.
        SizeCase{"RgbRowsOf98292Bytes", Kind::Rgb, 32764, 16, 2, 1053},
        SizeCase{"GreyRowsOf32764Bytes", Kind::Grey, 32764, 40, 2, 1053},
        SizeCase{"CmykRowsOf131056Bytes", Kind::Cmyk, 32764, 12, 2, 1239},
        SizeCase{"YccRowsOf98292Bytes", Kind::Ycc, 32764, 16, 2, 2382}),
    [](const ::testing::TestParamInfo<SizeCase> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The tool appends the ICC profile after the rows of a CMYK TIFF whose block
// grew past 87 strips, and a copy of the directory after the profile: the
// strips still run from the grown block's end to the profile.
TEST(TiffSizesTool, ProfileLandsBehindTheRowsOfAGrownBlock) {
    const char *profilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    const std::vector<uint8_t> profile = lmvtest::readFile(profilePath);
    if (profile.empty()) GTEST_SKIP() << "no " << profilePath;
    lmvtest::ScratchDir dir;
    const int width = 4096, height = 6268;  // 88 strips
    const std::string ppm = dir.file("in.ppm"), out = dir.file("out.tif");
    {
        const Pixels chart = lmvtest::makeChart(width, height);
        std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        text.append(chart.data.begin(), chart.data.end());
        lmvtest::writeFile(ppm, text);
    }
    const lmvtest::CommandResult r = lmvtest::runCommand(std::string(LMV_BIN_DIR) + "/lmvexport -q --profile " +
                                                         lmvtest::shellQuote(profilePath) + " " +
                                                         lmvtest::shellQuote(ppm) + " " + lmvtest::shellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> file = lmvtest::readFile(out);
    const uint32_t block = 543 + 8 * 88;
    const uint64_t rowsEnd = block + uint64_t{4} * width * height;
    ASSERT_GT(file.size(), rowsEnd);
    // The directory the header points at now: the copy behind the profile.
    const uint32_t dirAt = le32(file, 4);
    EXPECT_GT(dirAt, rowsEnd);
    const uint16_t n = le16(file, dirAt);
    uint32_t iccAt = 0, iccCount = 0, offsetsAt = 0, strips = 0;
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = dirAt + 2 + 12u * i;
        if (le16(file, e) == 34675) iccCount = le32(file, e + 4), iccAt = le32(file, e + 8);
        if (le16(file, e) == 273) strips = le32(file, e + 4), offsetsAt = le32(file, e + 8);
    }
    EXPECT_EQ(strips, 88u);
    EXPECT_EQ(offsetsAt, block - 4 * 88) << "the strip tables stay in the grown block";
    EXPECT_EQ(iccAt, rowsEnd + (rowsEnd & 1)) << "the profile right behind the rows, on a word boundary";
    ASSERT_EQ(iccCount, profile.size());
    EXPECT_TRUE(std::equal(profile.begin(), profile.end(), file.begin() + iccAt));
    EXPECT_EQ(le32(file, offsetsAt), block);
    EXPECT_EQ(le32(file, offsetsAt + 4 * 87) + le32(file, offsetsAt - 4 * 88 + 4 * 87), rowsEnd);
    lmvtest::CommandResult info = tiffinfo(out);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    TiffContent t = readTiff(out);
    ASSERT_TRUE(t.ok) << t.messages;
    EXPECT_EQ(t.strips, 88u);
    EXPECT_TRUE(std::equal(t.rows.begin(), t.rows.end(), file.begin() + block)) << "libtiff's rows are the file's";
}

}  // namespace
