// The examples: the C program run as a user would, and the third-party PPM
// module loaded by the driver from its format word, for RGB, grey and
// palette sources; the files are read back with Pillow.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lmv4exp.h"
#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::ImageGuard;
using lmvtest::Pixels;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;

namespace {

// The gradient the example program makes: red = x, green 200 on rows 48..79,
// blue = 2y.
Pixels exampleImage() {
    Pixels p;
    p.width = 256;
    p.height = 128;
    p.channels = 3;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            p.data.push_back(static_cast<uint8_t>(x));
            p.data.push_back(static_cast<uint8_t>(y >= 48 && y < 80 ? 200 : 0));
            p.data.push_back(static_cast<uint8_t>(y * 2));
        }
    }
    return p;
}

TEST(ExampleProgram, WritesItsImageAsTiffAndThroughThePpmModule) {
    ScratchDir dir;
    std::string program = std::string(LMV_BIN_DIR) + "/export_example";
    CommandResult r = lmvtest::runCommand(shellQuote(program) + " " + shellQuote(dir.file("ex.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("wrote"), std::string::npos);
    if (lmvtest::havePillow()) {
        EXPECT_EQ(lmvtool::maxDifference(lmvtool::pillowDecode(dir.file("ex.tif"), "RGB"), exampleImage()), 0);
    }

    r = lmvtest::runCommand(shellQuote(program) + " " + shellQuote(dir.file("ex.ppm")) + " PPM");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::readPnm(dir.file("ex.ppm")), exampleImage()), 0);

    r = lmvtest::runCommand(shellQuote(program) + " " + shellQuote(dir.file("ex.x")) + " NOPE");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("status 4002"), std::string::npos) << r.err;
}

enum class Source { kRgb, kGrey, kPalette };

struct PpmCase {
    const char *name;
    Source source;
    bool region;  // a region off the origin, else the whole image
};

void PrintTo(const PpmCase &c, std::ostream *os) { *os << c.name; }

class PpmModuleTest : public ::testing::TestWithParam<PpmCase> {};

// Sides that are not multiples of 4: the whole image may have any size.
constexpr int kWidth = 46, kHeight = 30;

TEST_P(PpmModuleTest, OutputReadBackEqualsTheSource) {
    const PpmCase &c = GetParam();
    Pixels expected;
    SrcImage image = nullptr;
    if (c.source == Source::kRgb) {
        expected = lmvtest::makeChart(kWidth, kHeight);
        image = lmvtest::createRgbImage(expected);
    } else if (c.source == Source::kGrey) {
        Pixels grey = lmvtest::makeGreyChart(kWidth, kHeight);
        image = lmvtest::createGreyImage(grey);
        expected = grey;
        expected.channels = 3;
        expected.data.clear();
        for (uint8_t v : grey.data) expected.data.insert(expected.data.end(), {v, v, v});
    } else {
        std::vector<RGBQUAD> palette;
        Pixels idx = lmvtest::makeIndexChart(kWidth, kHeight, &palette);
        image = lmvtest::createPaletteImage(idx, palette);
        expected = idx;
        expected.channels = 3;
        expected.data.clear();
        for (uint8_t i : idx.data)
            expected.data.insert(expected.data.end(), {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue});
    }
    ImageGuard guard(image);
    ASSERT_NE(image, nullptr);

    ImageRect rect{6, 2, 38, 26};
    if (c.region) expected = lmvtool::crop(expected, 6, 2, 32, 24);
    ScratchDir dir;
    std::string path = dir.file("out.ppm");
    ExportOptions options{};
    options.resolution = 300;
    ASSERT_EQ(LMVIexport(image, c.region ? &rect : nullptr, "PPM", path.c_str(), &options), LMV_OK);

    std::vector<uint8_t> bytes = lmvtest::readFile(path);
    std::string head = "P6\n" + std::to_string(expected.width) + " " + std::to_string(expected.height) + "\n255\n";
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(bytes.size(), head.size() + expected.data.size());  // no trailer
    if (!lmvtest::havePillow()) GTEST_SKIP() << "Pillow missing";
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::pillowDecode(path, "RGB"), expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, PpmModuleTest,
                         ::testing::Values(PpmCase{"Rgb", Source::kRgb, false}, PpmCase{"RgbRegion", Source::kRgb, true},
                                           PpmCase{"Grey", Source::kGrey, true},
                                           PpmCase{"Palette", Source::kPalette, false},
                                           PpmCase{"PaletteRegion", Source::kPalette, true}),
                         [](const ::testing::TestParamInfo<PpmCase> &p) { return std::string(p.param.name); });

TEST(PpmModule, RefusesWhatPpmCannotHold) {
    Pixels chart = lmvtest::makeChart(16, 8);
    ImageGuard guard(lmvtest::createRgbImage(chart));
    ASSERT_NE(guard.image, nullptr);
    ScratchDir dir;
    std::string path = dir.file("out.ppm");
    ExportOptions options{};
    // YCC pixels have no PPM form: the module refuses the layout.
    ASSERT_EQ(SrcSetFormat(guard.image, SRC_FORMAT_YCC), SRC_OK);
    EXPECT_EQ(LMVIexport(guard.image, nullptr, "PPM", path.c_str(), &options), LMV_ERR_ARGUMENT);
    ASSERT_EQ(SrcSetFormat(guard.image, SRC_FORMAT_RGB), SRC_OK);
    // No CMYK or YCC module of this word exists.
    options.variant = LMV_VARIANT_YCC;
    EXPECT_EQ(LMVIexport(guard.image, nullptr, "PPM", path.c_str(), &options), LMV_ERR_LOAD);
    // The word is exact: "ppm" finds the same file, and is served the same.
    options.variant = LMV_VARIANT_PLAIN;
    EXPECT_EQ(LMVIexport(guard.image, nullptr, "ppm", path.c_str(), &options), LMV_OK);
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::readPnm(path), chart), 0);
}

}  // namespace
