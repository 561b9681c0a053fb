// CMYK files as input: CMYK JPEG (Adobe's inverted form, as Pillow writes
// it) and CMYK TIFF, with their own profile and without one. Their RGB is
// Little CMS's (through Pillow's ImageCms), their ink passes through a CMYK
// export that would put it into the profile it is in, and is separated
// afresh, from that RGB, into any other.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::Pixels;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;

namespace {

const std::string kIcc = "/usr/share/color/icc/ghostscript/";

const lmvtest::ScriptFiles &files() {
    static const lmvtest::ScriptFiles f("tests/tools/make_cmyk_files.py", {kIcc + "ps_cmyk.icc"});
    return f;
}
#define NEED_FILES() \
    if (!files().ok()) GTEST_SKIP() << files().error()

CommandResult tool(const std::string &args) {
    return lmvtest::runCommand("timeout -s KILL 60 " + shellQuote(lmvtool::toolPath()) + " " + args);
}

double meanDifference(const Pixels &a, const Pixels &b) {
    if (a.data.size() != b.data.size() || a.data.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i) sum += std::abs(static_cast<int>(a.data[i]) - b.data[i]);
    return sum / static_cast<double>(a.data.size());
}

// The ICC profile's size tiffinfo shows, or 0 for none.
long embeddedProfileBytes(const std::string &tif) {
    const CommandResult r = lmvtest::runCommand("tiffinfo " + shellQuote(tif) + " 2>/dev/null");
    const size_t at = r.out.find("ICC Profile: <present>, ");
    return at == std::string::npos ? 0 : std::atol(r.out.c_str() + at + 24);
}

long fileBytes(const std::string &path) { return lmvtest::fileSize(path); }

class CmykInput : public ::testing::TestWithParam<const char *> {};

// RGB within a mean of 3 levels of Little CMS (the same library and
// profile give 0 here; the bound allows for its versions).
TEST_P(CmykInput, RgbIsLittleCmssReading) {
    NEED_FILES();
    ScratchDir dir;
    const std::string in = files().file(GetParam());
    const CommandResult r = tool(shellQuote(in) + " " + shellQuote(dir.file("rgb.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // the CMYK profile is no RGB profile left aside
    const Pixels want = lmvtool::pillowDecode(in + ".rgb.png", "RGB");
    const Pixels got = lmvtool::pillowDecode(dir.file("rgb.tif"), "RGB");
    const double mean = meanDifference(got, want);
    EXPECT_LE(mean, 3.0);
    RecordProperty("mean_difference", std::to_string(mean));
    EXPECT_LE(lmvtool::maxDifference(got, want), 8);
    EXPECT_EQ(embeddedProfileBytes(dir.file("rgb.tif")), 0);  // sRGB: none
}

// --cmyk and a --profile that is the image's own (or the default for one
// without) keep the samples, and the file carries the profile they are in;
// to an EPS as well.
TEST_P(CmykInput, InkPassesThroughItsOwnProfile) {
    NEED_FILES();
    ScratchDir dir;
    const std::string name = GetParam();
    const std::string in = files().file(name);
    const bool own = name.rfind("own", 0) == 0;
    const Pixels ink = lmvtool::pillowDecode(in, "CMYK");
    const std::string same = kIcc + (own ? "ps_cmyk.icc" : "default_cmyk.icc");
    for (const std::string &options : {std::string("--cmyk"), "--profile " + shellQuote(same)}) {
        SCOPED_TRACE(options);
        const std::string out = dir.file("ink.tif");
        const CommandResult r = tool(options + " " + shellQuote(in) + " " + shellQuote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_LE(lmvtool::maxDifference(lmvtool::pillowDecode(out, "CMYK"), ink), 1);
        const bool carries = own || options != "--cmyk";
        EXPECT_EQ(embeddedProfileBytes(out), carries ? fileBytes(same) : 0);
    }
    // the EPS holds the same ink as the TIFF, as hexadecimal text
    ASSERT_EQ(tool("--cmyk " + shellQuote(in) + " " + shellQuote(dir.file("ink.eps"))).exitCode, 0);
    ASSERT_EQ(tool("--cmyk --no-embed-profile " + shellQuote(in) + " " + shellQuote(dir.file("raw.tif"))).exitCode, 0);
    const std::vector<uint8_t> eps = lmvtest::readFile(dir.file("ink.eps"));
    const std::vector<uint8_t> tif = lmvtest::readFile(dir.file("raw.tif"));
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    const size_t samples = static_cast<size_t>(ink.width) * ink.height * 4;
    ASSERT_GE(tif.size(), samples);
    for (size_t i = tif.size() - samples; i < tif.size(); ++i) {
        hex += digits[tif[i] >> 4];
        hex += digits[tif[i] & 15];
    }
    std::string text;
    for (uint8_t c : eps)
        if (std::isxdigit(c)) text += static_cast<char>(std::tolower(c));
    EXPECT_NE(text.find(hex), std::string::npos);
}

// Into another profile the ink is separated afresh from the image's RGB:
// the samples of the same export from the RGB TIFF of the image.
TEST_P(CmykInput, AnotherProfileSeparatesTheRgb) {
    NEED_FILES();
    ScratchDir dir;
    const std::string name = GetParam();
    const std::string in = files().file(name);
    const std::string other = kIcc + (name.rfind("own", 0) == 0 ? "default_cmyk.icc" : "ps_cmyk.icc");
    ASSERT_EQ(tool(shellQuote(in) + " " + shellQuote(dir.file("rgb.tif"))).exitCode, 0);
    ASSERT_EQ(tool("--profile " + shellQuote(other) + " " + shellQuote(in) + " " + shellQuote(dir.file("a.tif"))).exitCode,
              0);
    ASSERT_EQ(tool("--profile " + shellQuote(other) + " " + shellQuote(dir.file("rgb.tif")) + " " +
                   shellQuote(dir.file("b.tif")))
                  .exitCode,
              0);
    const Pixels a = lmvtool::pillowDecode(dir.file("a.tif"), "CMYK");
    ASSERT_GT(a.width, 0);
    EXPECT_EQ(lmvtool::maxDifference(a, lmvtool::pillowDecode(dir.file("b.tif"), "CMYK")), 0);
}

// 16-bit CMYK TIFF samples are rounded to 8 bits: the ink and the RGB of
// the 8-bit file they were widened from.
TEST(CmykDeep, SixteenBitTiffReadsAsItsEightBits) {
    NEED_FILES();
    const std::string deep = files().file("deep.tif");
    if (!lmvtest::fileExists(deep)) GTEST_SKIP() << "ImageMagick missing";
    ScratchDir dir;
    for (const char *options : {"--cmyk", ""}) {
        SCOPED_TRACE(options);
        const std::string mode = *options ? "CMYK" : "RGB";
        ASSERT_EQ(tool(std::string(options) + " " + shellQuote(deep) + " " + shellQuote(dir.file("a.tif"))).exitCode, 0);
        ASSERT_EQ(tool(std::string(options) + " " + shellQuote(files().file("none.tif")) + " " +
                       shellQuote(dir.file("b.tif")))
                      .exitCode,
                  0);
        const Pixels a = lmvtool::pillowDecode(dir.file("a.tif"), mode);
        ASSERT_GT(a.width, 0);
        EXPECT_EQ(lmvtool::maxDifference(a, lmvtool::pillowDecode(dir.file("b.tif"), mode)), 0);
    }
}

// A CMYK file whose profile describes no ink (an RGB one) is read through
// the default CMYK profile, as one without a profile, with a warning; its
// ink passes through a CMYK export and the TIFF carries no profile.
TEST(CmykWrongProfile, IsReadThroughTheDefaultWithAWarning) {
    NEED_FILES();
    ScratchDir dir;
    const std::string in = files().file("rgbprofile.jpg");
    CommandResult r = tool(shellQuote(in) + " " + shellQuote(dir.file("rgb.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the embedded colour profile does not describe CMYK"), std::string::npos) << r.err;
    ASSERT_EQ(tool(shellQuote(files().file("none.jpg")) + " " + shellQuote(dir.file("none.tif"))).exitCode, 0);
    const Pixels got = lmvtool::pillowDecode(dir.file("rgb.tif"), "RGB");
    ASSERT_GT(got.width, 0);
    EXPECT_EQ(lmvtool::maxDifference(got, lmvtool::pillowDecode(dir.file("none.tif"), "RGB")), 0);
    r = tool("--cmyk -q " + shellQuote(in) + " " + shellQuote(dir.file("ink.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LE(lmvtool::maxDifference(lmvtool::pillowDecode(dir.file("ink.tif"), "CMYK"), lmvtool::pillowDecode(in, "CMYK")),
              1);
    EXPECT_EQ(embeddedProfileBytes(dir.file("ink.tif")), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, CmykInput, ::testing::Values("own.jpg", "none.jpg", "own.tif", "none.tif"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             std::string n = p.param;
                             n[n.find('.')] = '_';
                             return n;
                         });

}  // namespace
