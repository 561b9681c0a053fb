// The tool's size checks before a file exists: the bytes each TIFF kind's
// file takes, with and without the ICC profile appended after the rows, at
// the sizes where 32-bit offsets run out; and the tool itself refusing such
// a file from a sparse 32767 x 32767 source before a byte is written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "size_checks.h"
#include "testutil.h"

namespace {

using lmvcli::OutputKind;

struct BytesCase {
    const char *name;
    OutputKind kind;
    int64_t width, height;
    size_t profile;
    uint64_t bytes;
};

class TiffFileBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(TiffFileBytes, BlockMapRowsAndProfile) {
    const BytesCase &c = GetParam();
    EXPECT_EQ(lmvcli::tiffFileBytes(c.kind, c.width, c.height, c.profile), c.bytes);
    const std::string words = lmvcli::tiffTooLarge(c.kind, c.width, c.height, c.profile);
    EXPECT_EQ(words.empty(), c.bytes <= lmvcli::kTiffLargestFile) << words;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TiffFileBytes,
    ::testing::Values(
        // The fixed blocks where the tables hold the strips.
        BytesCase{"Rgb640x480", OutputKind::kRgbTiff, 640, 480, 0, 1053 + 921600},
        BytesCase{"ColourMap640x480", OutputKind::kColourMapTiff, 640, 480, 0, 2589 + 307200},
        BytesCase{"Cmyk640x480", OutputKind::kCmykTiff, 640, 480, 0, 1239 + 1228800},
        // The camera photo: 8256 x 5504 RGB needs 118 strips of 47 rows.
        BytesCase{"RgbCamera", OutputKind::kRgbTiff, 8256, 5504, 0, 541 + 8 * 118 + 136323072},
        // The profile on a word boundary after the rows, then the directory
        // copy with its entry: 2 + 18 x 12 + 4 bytes.
        BytesCase{"Rgb640x480WithProfile", OutputKind::kRgbTiff, 640, 480, 3144, 922654 + 3144 + 222},
        BytesCase{"ColourMapOddWithProfile", OutputKind::kColourMapTiff, 3, 1, 501, 2592 + 502 + 234},
        // 32767 x 32767 CMYK: 4,294,705,156 bytes of inks behind a block of
        // 29,671; Ghostscript's 187,484-byte default_cmyk.icc still fits,
        // 400,000 bytes of profile do not.
        BytesCase{"CmykLargest", OutputKind::kCmykTiff, 32767, 32767, 0, 4294734827ull},
        BytesCase{"CmykLargestWithDefaultCmyk", OutputKind::kCmykTiff, 32767, 32767, 187484, 4294922534ull},
        // The largest profile that still fits, and one byte more.
        BytesCase{"CmykLargestWith232244", OutputKind::kCmykTiff, 32767, 32767, 232244, 4294967294ull},
        BytesCase{"CmykLargestWith232245", OutputKind::kCmykTiff, 32767, 32767, 232245, 4294967296ull},
        BytesCase{"CmykLargestWith400000", OutputKind::kCmykTiff, 32767, 32767, 400000, 4295135050ull},
        BytesCase{"RgbLargest", OutputKind::kRgbTiff, 32767, 32767, 0, 22389 + 3221028867ull},
        BytesCase{"YccLargest", OutputKind::kYccTiff, 32767, 32767, 0, 23718 + 3221028867ull},
        // Not a TIFF kind, or no block describes it.
        BytesCase{"Eps", OutputKind::kEps, 640, 480, 0, 0},
        BytesCase{"TooWide", OutputKind::kRgbTiff, 65536, 4, 0, 0}),
    [](const ::testing::TestParamInfo<BytesCase> &i) { return std::string(i.param.name); });

TEST(TiffTooLarge, SaysHowLargeAndByHowMuch) {
    EXPECT_EQ(lmvcli::tiffTooLarge(OutputKind::kCmykTiff, 32767, 32767, 400000),
              ": the 32767 x 32767 CMYK TIFF with its 400,000-byte ICC profile would be 4,295,135,050 bytes, "
              "167,755 more than the 4,294,967,295 that TIFF's 32-bit offsets reach; without the profile "
              "(--no-embed-profile) it fits");
    EXPECT_EQ(lmvcli::withCommas(0), "0");
    EXPECT_EQ(lmvcli::withCommas(999), "999");
    EXPECT_EQ(lmvcli::withCommas(1000), "1,000");
}

// A 32767 x 32767 PPM whose pixels are a hole in the file: the tool must
// refuse its CMYK TIFF with a 400,000-byte profile before making any file.
TEST(ToolRefusal, FilePastFourGiBIsRefusedBeforeAnyByte) {
    lmvtest::ScratchDir dir;
    const std::string ppm = dir.file("huge.ppm"), icc = dir.file("padded.icc"), out = dir.file("huge.tif");
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n32767 32767\n255\n";
    }
    ASSERT_EQ(truncate(ppm.c_str(), 19 + 32767LL * 32767 * 3), 0);
    // Ghostscript's default CMYK profile, padded to 400,000 bytes (its
    // header's size with it).
    std::vector<uint8_t> profile = lmvtest::readFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    if (profile.size() < 128) GTEST_SKIP() << "no default_cmyk.icc";
    profile.resize(400000, 0);
    for (int i = 0; i < 4; ++i) profile[i] = static_cast<uint8_t>(400000u >> (24 - 8 * i));
    lmvtest::writeFile(icc, std::string(profile.begin(), profile.end()));
    const lmvtest::CommandResult r = lmvtest::runCommand(std::string(LMV_BIN_DIR) + "/lmvexport --profile " +
                                                         lmvtest::shellQuote(icc) + " " + lmvtest::shellQuote(ppm) +
                                                         " " + lmvtest::shellQuote(out));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("167,755 more than the 4,294,967,295"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(status 3001)"), std::string::npos) << r.err;
    // Nothing made: neither OUTPUT nor a temporary file beside it.
    EXPECT_EQ(lmvtest::fileSize(out), -1);
    size_t files = 0;
    const lmvtest::CommandResult ls = lmvtest::runCommand("ls -A " + lmvtest::shellQuote(dir.path()));
    for (char ch : ls.out) files += ch == '\n';
    EXPECT_EQ(files, 2u) << ls.out;
}

}  // namespace
