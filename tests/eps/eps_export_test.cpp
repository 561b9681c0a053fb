// EPS files written through LMVIexport from real in-memory images, then
// rendered by Ghostscript: at 75 dpi one picture pixel is one device pixel,
// so the lower-left width x height corner of the page must hold the source
// region's pixels exactly. Also the structure a print workflow checks: the
// first line, the bounding box as Ghostscript reads it, line lengths, the
// trailer, and epstool's verdict where it is installed.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epstest.h"
#include "lmv4exp.h"
#include "testutil.h"

namespace {

using epstest::Raster;

constexpr int kImageWidth = 64, kImageHeight = 48;
// Off the origin on both axes, sides multiples of 4 and unequal.
const ImageRect kRegion{8, 4, 48, 40};
constexpr int kWidth = 40, kHeight = 36;

// The expected colour or grey of each region pixel, top row first.
struct Expected {
    int channels = 3;
    std::vector<uint8_t> data;  // kWidth x kHeight x channels
};

struct ExportCase {
    const char *name;
    // Builds the image and what the rendered region must show.
    SrcImage (*make)(Expected *expected);
    bool colour;
};

Expected fromPixels(const lmvtest::Pixels &p) {
    Expected e;
    e.channels = p.channels;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < p.channels; ++c) e.data.push_back(p.at(kRegion.left + x, kRegion.top + y, c));
    return e;
}

SrcImage makeRgb(Expected *e) {
    lmvtest::Pixels p = lmvtest::makeChart(kImageWidth, kImageHeight);
    *e = fromPixels(p);
    return lmvtest::createRgbImage(p);
}

SrcImage makeGrey(Expected *e) {
    lmvtest::Pixels p = lmvtest::makeGreyChart(kImageWidth, kImageHeight);
    *e = fromPixels(p);
    return lmvtest::createGreyImage(p);
}

// The index chart with its palette given as colours of the chart: the
// region shows each index's entry.
SrcImage makeColourPalette(Expected *e) {
    std::vector<RGBQUAD> palette;
    lmvtest::Pixels idx = lmvtest::makeIndexChart(kImageWidth, kImageHeight, &palette);
    lmvtest::Pixels rgb = idx;
    rgb.channels = 3;
    rgb.data.clear();
    for (uint8_t i : idx.data) rgb.data.insert(rgb.data.end(), {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue});
    *e = fromPixels(rgb);
    return lmvtest::createPaletteImage(idx, palette);
}

// The same indices over a palette of neutral greys: grey output.
SrcImage makeGreyPalette(Expected *e) {
    std::vector<RGBQUAD> palette;
    lmvtest::Pixels idx = lmvtest::makeIndexChart(kImageWidth, kImageHeight, &palette);
    for (size_t i = 0; i < palette.size(); ++i) {
        uint8_t v = static_cast<uint8_t>(255 - 13 * i);
        palette[i] = RGBQUAD{v, v, v, 0};
    }
    lmvtest::Pixels grey = idx;
    for (uint8_t &i : grey.data) i = palette[i].rgbRed;
    *e = fromPixels(grey);
    return lmvtest::createPaletteImage(idx, palette);
}

// Palette entries in the library's YCC encoding: the module resolves them
// with the library's own conversion, which the expected colours use too.
SrcImage makeYccPalette(Expected *e) {
    std::vector<RGBQUAD> unused;
    lmvtest::Pixels idx = lmvtest::makeIndexChart(kImageWidth, kImageHeight, &unused);
    std::vector<uint8_t> ycc(256 * 4, 0);
    for (int i = 0; i < 256; ++i) {
        ycc[4 * i + 2] = static_cast<uint8_t>(20 + 9 * (i % 24));   // luma
        ycc[4 * i + 1] = static_cast<uint8_t>(156 + (i % 5) * 9 - 18);
        ycc[4 * i + 0] = static_cast<uint8_t>(137 + (i % 7) * 6 - 18);
    }
    RGBQUAD rgb[256];
    SrcConvertPixels(ycc.data(), 1, 4, rgb, 1, 4, 256);
    lmvtest::Pixels colour = idx;
    colour.channels = 3;
    colour.data.clear();
    for (uint8_t i : idx.data) colour.data.insert(colour.data.end(), {rgb[i].rgbRed, rgb[i].rgbGreen, rgb[i].rgbBlue});
    *e = fromPixels(colour);
    SrcImage image = lmvtest::createPaletteImage(idx, unused);
    if (image) SrcSetPaletteEntries(image, ycc.data(), 256, 0);
    return image;
}

// Neutral YCC entries, luma anything: grey output of the converted entries.
SrcImage makeNeutralYccPalette(Expected *e) {
    std::vector<RGBQUAD> unused;
    lmvtest::Pixels idx = lmvtest::makeIndexChart(kImageWidth, kImageHeight, &unused);
    std::vector<uint8_t> ycc(256 * 4, 0);
    for (int i = 0; i < 256; ++i) {
        ycc[4 * i + 2] = static_cast<uint8_t>(255 - 11 * (i % 23));
        ycc[4 * i + 1] = 156;
        ycc[4 * i + 0] = 137;
    }
    RGBQUAD rgb[256];
    SrcConvertPixels(ycc.data(), 1, 4, rgb, 1, 4, 256);
    lmvtest::Pixels grey = idx;
    for (uint8_t &i : grey.data)
        i = static_cast<uint8_t>((77 * rgb[i].rgbRed + 150 * rgb[i].rgbGreen + 29 * rgb[i].rgbBlue) >> 8);
    *e = fromPixels(grey);
    SrcImage image = lmvtest::createPaletteImage(idx, unused);
    if (image) SrcSetPaletteEntries(image, ycc.data(), 256, 0);
    return image;
}

class EpsExportTest : public ::testing::TestWithParam<ExportCase> {
protected:
    lmvtest::ScratchDir dir_;
};

TEST_P(EpsExportTest, GhostscriptRendersTheRegionExactly) {
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript is not installed";
    const ExportCase &c = GetParam();
    Expected expected;
    lmvtest::ImageGuard image(c.make(&expected));
    ASSERT_NE(image.image, nullptr);
    std::string path = dir_.file("out.eps");
    ImageRect region = kRegion;
    ExportOptions options{};
    ASSERT_EQ(LMVIexport(image.image, &region, "EPS", path.c_str(), &options), LMV_OK);

    std::vector<uint8_t> bytes = lmvtest::readFile(path);
    std::string text(bytes.begin(), bytes.end());
    bool colour = text.find("\n%%LanguageLevel: 2\n") != std::string::npos;
    EXPECT_EQ(colour, c.colour);
    EXPECT_EQ(colour, text.find("false 3\ncolorimage\n") != std::string::npos);
    EXPECT_EQ(!colour, text.find("\nimage\n") != std::string::npos);

    // Rendered to RGB in every case: Ghostscript's grey device gives back
    // odd grey levels one lower, while its RGB device keeps every level.
    Raster r;
    std::string err;
    ASSERT_TRUE(epstest::renderEps(path, "ppmraw", 75, &r, &err)) << err;
    EXPECT_EQ(err.find("Error"), std::string::npos) << err;
    ASSERT_EQ(r.channels, 3);
    ASSERT_GE(r.width, kWidth);
    ASSERT_GE(r.height, kHeight);
    int bad = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t *got = r.at(x, r.height - kHeight + y);
            const uint8_t *want = &expected.data[(static_cast<size_t>(y) * kWidth + x) * expected.channels];
            bool same = true;
            for (int ch = 0; ch < 3; ++ch) same = same && got[ch] == want[expected.channels == 3 ? ch : 0];
            if (!same && bad++ < 5) {
                ADD_FAILURE() << "region pixel " << x << "," << y << ": got " << int(got[0]) << " " << int(got[1])
                              << " " << int(got[2]) << " want " << int(want[0]);
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST_P(EpsExportTest, FileIsWellFormedEps) {
    const ExportCase &c = GetParam();
    Expected expected;
    lmvtest::ImageGuard image(c.make(&expected));
    ASSERT_NE(image.image, nullptr);
    std::string path = dir_.file("out.eps");
    ImageRect region = kRegion;
    ExportOptions options{};
    ASSERT_EQ(LMVIexport(image.image, &region, "EPS", path.c_str(), &options), LMV_OK);
    std::vector<uint8_t> bytes = lmvtest::readFile(path);
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines = epstest::splitLines(text);
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines[0], "%!PS-Adobe-3.0 EPSF-3.0");
    EXPECT_EQ(lines[3], "%%BoundingBox: 0 0 40 36");
    for (const std::string &l : lines) ASSERT_LE(l.size(), 255u);

    // Between the prolog and the trailer: exactly the region's samples as
    // full lines of 60 digits and one shorter last line.
    const std::string draw = c.colour ? "colorimage\n" : "\nimage\n";
    const std::string trailer = "\ngrestore\nshowpage\n";
    size_t start = text.find(draw);
    ASSERT_NE(start, std::string::npos);
    start += draw.size();
    ASSERT_GE(text.size(), start + trailer.size());
    EXPECT_EQ(text.substr(text.size() - trailer.size()), trailer);
    std::string data = text.substr(start, text.size() - trailer.size() - start);
    size_t digits = static_cast<size_t>(kWidth) * kHeight * (c.colour ? 6 : 2);
    ASSERT_EQ(data.size(), digits + (digits - 1) / 60);
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 61 == 60) ASSERT_EQ(data[i], '\n') << i;
        else ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(data[i])) && !std::isupper(data[i])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EpsExportTest,
                         ::testing::Values(ExportCase{"Rgb", makeRgb, true}, ExportCase{"Grey", makeGrey, false},
                                           ExportCase{"ColourPalette", makeColourPalette, true},
                                           ExportCase{"GreyPalette", makeGreyPalette, false},
                                           ExportCase{"YccPalette", makeYccPalette, true},
                                           ExportCase{"NeutralYccPalette", makeNeutralYccPalette, false}),
                         [](const ::testing::TestParamInfo<ExportCase> &i) { return std::string(i.param.name); });

// Ghostscript takes the page from the bounding box (width x height points:
// exactly width x height device pixels at 72 dpi), and the marks fill its
// lower-left 96 % in each direction; epstool finds the file well behaved.
TEST(EpsDsc, BoundingBoxAsGhostscriptAndEpstoolReadIt) {
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript is not installed";
    lmvtest::ScratchDir dir;
    lmvtest::Pixels p = lmvtest::makeChart(kImageWidth, kImageHeight);
    lmvtest::ImageGuard image(lmvtest::createRgbImage(p));
    ASSERT_NE(image.image, nullptr);
    std::string path = dir.file("dsc.eps");
    ImageRect region = kRegion;
    ExportOptions options{};
    ASSERT_EQ(LMVIexport(image.image, &region, "EPS", path.c_str(), &options), LMV_OK);

    Raster r;
    std::string err;
    ASSERT_TRUE(epstest::renderEps(path, "ppmraw", 72, &r, &err)) << err;
    EXPECT_EQ(r.width, kWidth);
    EXPECT_EQ(r.height, kHeight);

    lmvtest::CommandResult bbox = lmvtest::runCommand(lmvtest::shellQuote(LMV_GS) +
                                                      " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " +
                                                      lmvtest::shellQuote(path));
    ASSERT_EQ(bbox.exitCode, 0) << bbox.err;
    double x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    size_t at = bbox.err.find("%%HiResBoundingBox:");
    ASSERT_NE(at, std::string::npos) << bbox.err;
    ASSERT_EQ(std::sscanf(bbox.err.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4);
    EXPECT_NEAR(x0, 0.0, 0.01);
    EXPECT_NEAR(y0, 0.0, 0.01);
    EXPECT_NEAR(x1, 0.96 * kWidth, 0.01);
    EXPECT_NEAR(y1, 0.96 * kHeight, 0.01);

    lmvtest::CommandResult which = lmvtest::runCommand("command -v epstool");
    if (which.exitCode != 0) GTEST_SKIP() << "epstool is not installed";
    lmvtest::CommandResult test = lmvtest::runCommand("epstool --test-eps " + lmvtest::shellQuote(path));
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    EXPECT_NE((test.out + test.err).find("PASS"), std::string::npos) << test.out << test.err;
}

}  // namespace

namespace {

// Renders path at 75 dpi and compares the lower-left corner with the RGB
// pixels of the whole of p.
void expectRendersWhole(const std::string &path, const lmvtest::Pixels &p) {
    Raster r;
    std::string err;
    ASSERT_TRUE(epstest::renderEps(path, "ppmraw", 75, &r, &err)) << err;
    ASSERT_GE(r.width, p.width);
    ASSERT_GE(r.height, p.height);
    int bad = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) bad += r.at(x, r.height - p.height + y)[c] != p.at(x, y, c);
    EXPECT_EQ(bad, 0);
}

}  // namespace

// Without a region the whole image is exported, and its sides need not be
// multiples of 4.
TEST(EpsWholeImage, OddSidedImageRendersExactly) {
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript is not installed";
    lmvtest::ScratchDir dir;
    lmvtest::Pixels p = lmvtest::makeChart(30, 22);
    lmvtest::ImageGuard image(lmvtest::createRgbImage(p));
    ASSERT_NE(image.image, nullptr);
    std::string path = dir.file("whole.eps");
    ExportOptions options{};
    ASSERT_EQ(LMVIexport(image.image, nullptr, "EPS", path.c_str(), &options), LMV_OK);
    std::vector<uint8_t> bytes = lmvtest::readFile(path);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("%%BoundingBox: 0 0 30 22\n"), std::string::npos);
    expectRendersWhole(path, p);
}

// Rows around the widths whose text once outgrew the 16-bit row count
// (10,743 colour pixels, 32,230 grey ones) up to the widest the source
// library holds: the driver hands them to the module in pieces, and the
// file is the text an unbounded count would give, line for line, rendered
// by Ghostscript as the source.
struct WidthCase {
    const char *name;
    bool grey;
    int width;
    uint16_t status;
};

class EpsWidthLimitTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(EpsWidthLimitTest, WideRegionsThroughTheDriver) {
    const WidthCase &c = GetParam();
    lmvtest::ScratchDir dir;
    lmvtest::Pixels p;
    p.width = c.width;
    p.height = 4;
    p.channels = c.grey ? 1 : 3;
    p.data.assign(static_cast<size_t>(p.width) * p.height * p.channels, 0);
    for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    lmvtest::ImageGuard image(c.grey ? lmvtest::createGreyImage(p) : lmvtest::createRgbImage(p));
    ASSERT_NE(image.image, nullptr);
    std::string path = dir.file("wide.eps");
    ImageRect region{0, 0, c.width, 4};
    ExportOptions options{};
    ASSERT_EQ(LMVIexport(image.image, &region, "EPS", path.c_str(), &options), c.status);
    if (c.status != LMV_OK) {
        EXPECT_LE(lmvtest::fileSize(path), 0);  // not a byte of the picture
        return;
    }
    std::vector<uint8_t> bytes = lmvtest::readFile(path);
    std::string text(bytes.begin(), bytes.end());
    const std::string picstr = "/picstr " + std::to_string(c.width * (c.grey ? 1 : 3)) + " string def\n";
    EXPECT_NE(text.find(picstr), std::string::npos) << "the prolog of the whole width";
    size_t digits = static_cast<size_t>(c.width) * 4 * (c.grey ? 2 : 6);
    size_t start = text.find(c.grey ? "\nimage\n" : "colorimage\n");
    ASSERT_NE(start, std::string::npos);
    start += c.grey ? 7 : 11;
    const size_t end = text.size() - 19;  // the trailer
    ASSERT_EQ(text.substr(end), "\ngrestore\nshowpage\n");
    // Lines of exactly 60 digits, the last one the rest: the breaks of an
    // unbounded count, whatever the pieces were.
    size_t lines = 0, line = 0;
    bool even = true;
    for (size_t i = start; i < end; ++i) {
        if (text[i] == '\n') {
            even = even && line == 60;
            ++lines;
            line = 0;
        } else {
            ++line;
        }
    }
    EXPECT_TRUE(even) << "a line of pixel text that is not 60 digits long";
    EXPECT_EQ(lines, (digits - 1) / 60);
    EXPECT_EQ(line, (digits - 1) % 60 + 1);
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript is not installed";
    if (c.grey) {
        lmvtest::Pixels rgb = p;
        rgb.channels = 3;
        rgb.data.clear();
        for (uint8_t v : p.data) rgb.data.insert(rgb.data.end(), {v, v, v});
        expectRendersWhole(path, rgb);
    } else {
        expectRendersWhole(path, p);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, EpsWidthLimitTest,
                         ::testing::Values(WidthCase{"Colour10740", false, 10740, LMV_OK},
                                           WidthCase{"Colour10744", false, 10744, LMV_OK},
                                           WidthCase{"Colour30000", false, 30000, LMV_OK},
                                           WidthCase{"Colour32764", false, 32764, LMV_OK},
                                           WidthCase{"Grey32228", true, 32228, LMV_OK},
                                           WidthCase{"Grey32232", true, 32232, LMV_OK},
                                           WidthCase{"Grey32764", true, 32764, LMV_OK}),
                         [](const ::testing::TestParamInfo<WidthCase> &i) { return std::string(i.param.name); });

namespace {

// CMYK rows around the width whose text once outgrew the 16-bit row count
// (8,057 pixels), and far past it: Ghostscript's CMYK render of the EPS
// holds the inks of the CMYK TIFF that the same transform makes of the same
// region (one strip behind the 1239-byte block).
class EpsCmykWidthTest : public ::testing::TestWithParam<int> {};

TEST_P(EpsCmykWidthTest, RendersTheInksOfTheCmykTiff) {
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript is not installed";
    const int width = GetParam(), height = 4;
    lmvtest::ScratchDir dir;
    lmvtest::Pixels p = lmvtest::makeChart(width, height);
    lmvtest::ImageGuard image(lmvtest::createRgbImage(p));
    ASSERT_NE(image.image, nullptr);
    ExportOptions options{};
    options.variant = LMV_VARIANT_CMYK;
    options.transformId = 0;
    const std::string eps = dir.file("wide.eps"), tif = dir.file("wide.tif");
    ImageRect region{0, 0, width, height};
    ASSERT_EQ(LMVIexport(image.image, &region, "EPS", eps.c_str(), &options), LMV_OK);
    region = ImageRect{0, 0, width, height};
    ASSERT_EQ(LMVIexport(image.image, &region, "TIF", tif.c_str(), &options), LMV_OK);
    const std::vector<uint8_t> tiff = lmvtest::readFile(tif);
    const size_t inks = static_cast<size_t>(width) * height * 4;
    ASSERT_EQ(tiff.size(), 1239 + inks);
    const std::vector<uint8_t> want(tiff.begin() + 1239, tiff.end());

    Raster r;
    std::string err;
    ASSERT_TRUE(epstest::renderEps(eps, "pamcmyk32", 75, &r, &err)) << err;
    ASSERT_EQ(r.channels, 4);
    ASSERT_GE(r.width, width);
    ASSERT_GE(r.height, height);
    int bad = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                bad += r.at(x, r.height - height + y)[c] != want[(static_cast<size_t>(y) * width + x) * 4 + c];
    EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, EpsCmykWidthTest, ::testing::Values(8056, 8060, 30000),
                         [](const ::testing::TestParamInfo<int> &i) { return "Cmyk" + std::to_string(i.param); });

}  // namespace
