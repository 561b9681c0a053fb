// How the file stores the image travels with it: Exif and TIFF orientation
// turned upright as Pillow's ImageOps.exif_transpose shows it (or kept as
// stored with --no-auto-orient), and the pixel density written into the
// TIFF as Pillow reads it from the input. The inputs and Pillow's view of
// them come from make_layout_files.py; outputs are read back with Pillow,
// tiffinfo and Ghostscript.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "lmvlib32.h"
#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::Pixels;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;

namespace {

const lmvtest::ScriptFiles &files() {
    static const lmvtest::ScriptFiles f("tests/tools/make_layout_files.py");
    return f;
}

#define NEED_FILES() \
    if (!files().ok()) GTEST_SKIP() << files().error()

// Runs the tool; settings (NAME=VALUE ...) go to the test library preloaded
// into it (tool_faults.cpp), which hands them to the source library's seams.
CommandResult tool(const std::string &args, const std::string &settings = "") {
    std::string env;
    if (!settings.empty()) {
        env = "env";
        for (const std::string &e : lmvtool::faultEnv("")) env += " " + shellQuote(e);
        env += " " + settings;
    }
    return lmvtest::runCommand("timeout -s KILL 60 " + env + " " + shellQuote(lmvtool::toolPath()) + " " + args);
}

// The resolution tiffinfo reads from a TIFF: "X Y", or empty.
std::string tiffResolution(const std::string &path) {
    const CommandResult r = lmvtest::runCommand("tiffinfo " + shellQuote(path) + " 2>/dev/null");
    const std::string mark = "Resolution: ";
    const size_t at = r.out.find(mark);
    if (at == std::string::npos || r.out.find("pixels/inch", at) == std::string::npos) return "";
    std::istringstream fields(r.out.substr(at + mark.size()));
    std::string x, y;
    fields >> x >> y;  // "600," "600"
    if (!x.empty() && x.back() == ',') x.pop_back();
    return x + " " + y;
}

// ---- Orientation ---------------------------------------------------------------

struct OrientCase {
    std::string input;
    std::string env;  // LMV_TOOL_HOLD=1 takes the held image through a temporary file
};

void PrintTo(const OrientCase &c, std::ostream *os) { *os << c.input << (c.env.empty() ? "" : " " + c.env); }

std::string caseName(const ::testing::TestParamInfo<OrientCase> &p) {
    std::string n = p.param.input + (p.param.env.empty() ? "" : "_spilled");
    for (char &c : n)
        if (c == '.' || c == '-') c = '_';
    return n;
}

class OrientTest : public ::testing::TestWithParam<OrientCase> {};

// Upright by default, as Pillow turns it; a PNG is exact, a JPEG is
// decoded by the same libjpeg-turbo as Pillow's.
TEST_P(OrientTest, ExportsAsExifTransposeShowsIt) {
    NEED_FILES();
    ScratchDir dir;
    const std::string in = files().file(GetParam().input), out = dir.file("out.tif");
    const CommandResult r = tool(shellQuote(in) + " " + shellQuote(out), GetParam().env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Pixels want = lmvtool::pillowDecode(in + ".upright.png", "RGB");
    const Pixels got = lmvtool::pillowDecode(out, "RGB");
    ASSERT_GT(want.width, 0);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(lmvtool::maxDifference(got, want), 0);
}

// --no-auto-orient keeps the rows as the file stores them (a PPM shows
// them so); a TIFF then carries the input's orientation, so that a reader
// that turns TIFFs by it (Pillow does) shows the image upright.
TEST_P(OrientTest, NoAutoOrientKeepsTheStoredRows) {
    NEED_FILES();
    ScratchDir dir;
    const std::string in = files().file(GetParam().input), out = dir.file("out.ppm");
    CommandResult r = tool("--no-auto-orient -f PPM " + shellQuote(in) + " " + shellQuote(out), GetParam().env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Pixels want = lmvtool::pillowDecode(in + ".stored.png", "RGB");
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::pillowDecode(out, "RGB"), want), 0);

    const std::string tif = dir.file("out.tif");
    r = tool("--no-auto-orient " + shellQuote(in) + " " + shellQuote(tif), GetParam().env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string info = lmvtest::runCommand("tiffinfo " + shellQuote(tif) + " 2>/dev/null").out;
    const bool upright = GetParam().input.find('1') != std::string::npos;
    EXPECT_EQ(info.find("Orientation:") != std::string::npos, !upright) << info;
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::pillowDecode(tif, "RGB"), lmvtool::pillowDecode(in + ".upright.png", "RGB")),
              0);
}

std::vector<OrientCase> orientCases() {
    std::vector<OrientCase> cases;
    for (int n = 1; n <= 8; ++n) {
        cases.push_back({"o" + std::to_string(n) + ".jpg", ""});
        cases.push_back({"o" + std::to_string(n) + ".png", ""});
    }
    cases.push_back({"t3.tif", ""});
    cases.push_back({"t6.tif", ""});
    for (const char *held : {"o3.png", "o4.jpg", "o5.png", "o6.jpg", "o7.png", "o8.png", "t6.tif"})
        cases.push_back({held, "LMV_TOOL_HOLD=1"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inputs, OrientTest, ::testing::ValuesIn(orientCases()), caseName);

// A region is given in the upright image, and a turned EPS has a turned
// bounding box and the turned pixels (rendered by Ghostscript).
TEST(OrientRegion, RegionsAndEpsAreUpright) {
    NEED_FILES();
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript missing";
    ScratchDir dir;
    const std::string in = files().file("o6.png");  // 37 x 23 stored, 23 x 37 upright
    const Pixels upright = lmvtool::pillowDecode(in + ".upright.png", "RGB");
    ASSERT_EQ(upright.width, 23);
    CommandResult r = tool("-r 0,4,20,36 " + shellQuote(in) + " " + shellQuote(dir.file("part.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::pillowDecode(dir.file("part.tif"), "RGB"),
                                     lmvtool::crop(upright, 0, 4, 20, 32)),
              0);
    // the stored sides refuse a region that only the upright image has
    r = tool("-r 0,0,20,36 --no-auto-orient " + shellQuote(in) + " " + shellQuote(dir.file("no.tif")));
    EXPECT_EQ(r.exitCode, 1);
    r = tool(shellQuote(in) + " " + shellQuote(dir.file("o6.eps")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string eps(reinterpret_cast<const char *>(lmvtest::readFile(dir.file("o6.eps")).data()),
                          lmvtest::readFile(dir.file("o6.eps")).size());
    EXPECT_NE(eps.find("%%BoundingBox: 0 0 23 37"), std::string::npos);
    const Pixels page = lmvtool::ghostscriptRender(dir.file("o6.eps"));
    ASSERT_GE(page.width, 23);
    ASSERT_GE(page.height, 37);
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::crop(page, 0, page.height - 37, 23, 37), upright), 0);
}

// The library's entries: the stored orientation, the upright sides and
// density, and switching back and forth on one open image.
TEST(OrientLibrary, SwitchingKeepsEachViewWhole) {
    NEED_FILES();
    SrcImage image = nullptr;
    ASSERT_EQ(SrcOpenImage(files().file("o6.jpg").c_str(), &image), SRC_OK);
    int32_t o = 0;
    EXPECT_EQ(SrcGetStoredOrientation(image, &o), SRC_OK);
    EXPECT_EQ(o, 6);
    auto sides = [&] {
        int16_t t, l, b, r;
        SrcGetBounds(image, &t, &l, &b, &r);
        return std::to_string(r - l) + "x" + std::to_string(b - t);
    };
    auto readAll = [&] {
        int16_t t, l, b, r;
        SrcGetBounds(image, &t, &l, &b, &r);
        std::vector<uint8_t> px(static_cast<size_t>(r) * b * 3);
        EXPECT_EQ(SrcReadBlock(image, 0, 0, b, r, px.data(), r * 3), SRC_OK);
        return px;
    };
    EXPECT_EQ(sides(), "37x23");
    const std::vector<uint8_t> stored = readAll();
    ASSERT_EQ(SrcSetAutoOrient(image, 1), SRC_OK);
    EXPECT_EQ(sides(), "23x37");
    const std::vector<uint8_t> upright = readAll();
    // the stored top-left pixel is the upright top-right one (rows are
    // delivered bottom row first: row 0 of the stored image is last)
    const size_t storedTopLeft = (static_cast<size_t>(22) * 37) * 3;
    const size_t uprightTopRight = (static_cast<size_t>(36) * 23 + 22) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(stored[storedTopLeft + c], upright[uprightTopRight + c]) << c;
    EXPECT_EQ(readAll(), upright);  // a second read of the held image
    ASSERT_EQ(SrcSetAutoOrient(image, 0), SRC_OK);
    EXPECT_EQ(sides(), "37x23");
    EXPECT_EQ(readAll(), stored);
    EXPECT_EQ(SrcSetAutoOrient(image, 2), SRC_ERR_ARGUMENT);
    SrcCloseImage(image);

    // the density turns with the image
    ASSERT_EQ(SrcOpenImage(files().file("jfif-xy.jpg").c_str(), &image), SRC_OK);
    double x = 0, y = 0;
    EXPECT_EQ(SrcGetResolution(image, &x, &y), SRC_OK);
    EXPECT_DOUBLE_EQ(x, 150);
    EXPECT_DOUBLE_EQ(y, 120);
    EXPECT_EQ(SrcGetStoredOrientation(image, &o), SRC_OK);
    EXPECT_EQ(o, 1);
    SrcCloseImage(image);
    ASSERT_EQ(SrcOpenImage(files().file("jfif-aspect.jpg").c_str(), &image), SRC_OK);
    EXPECT_EQ(SrcGetResolution(image, &x, &y), SRC_ERR_NO_INFO);
    SrcCloseImage(image);
}

// ---- Density -----------------------------------------------------------------------

// Every density input: the TIFF gets Pillow's density of it (to the
// nearest dot per inch, the horizontal one when they differ), or 300 when
// it states none; --resolution still wins; EPS is not touched.
TEST(Density, TiffGetsTheInputsDensity) {
    NEED_FILES();
    if (!lmvtest::haveTiffinfo()) GTEST_SKIP() << "tiffinfo missing";
    std::ifstream list(files().file("dpi.txt"));
    std::string line;
    int seen = 0;
    ScratchDir dir;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string name, x, y;
        fields >> name >> x >> y;
        SCOPED_TRACE(name);
        ++seen;
        const std::string in = files().file(name);
        const std::string out = dir.file(name + ".tif");
        CommandResult r = tool(shellQuote(in) + " " + shellQuote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string want = x == "none" ? "300 300" : x + " " + x;
        EXPECT_EQ(tiffResolution(out), want);
        // a warning says when across and down differ, and which is taken
        const bool differ = x != "none" && x != y;
        EXPECT_EQ(r.err.find("pixel density differs") != std::string::npos, differ) << r.err;
        // and the CMYK and YCbCr TIFFs get it too
        r = tool("--cmyk -q " + shellQuote(in) + " " + shellQuote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(tiffResolution(out), want);
        EXPECT_EQ(r.err, "");
        r = tool("--resolution 1200 " + shellQuote(in) + " " + shellQuote(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(tiffResolution(out), "1200 1200");
    }
    EXPECT_EQ(seen, 10);
}

// An input that states no density and no orientation exports byte for
// byte as before: the density of 300 and the stored order.
TEST(Density, PlainInputIsUnchanged) {
    NEED_FILES();
    ScratchDir dir;
    const std::string in = files().file("phys-aspect.png");
    ASSERT_EQ(tool(shellQuote(in) + " " + shellQuote(dir.file("a.tif"))).exitCode, 0);
    ASSERT_EQ(tool("--resolution 300 --no-auto-orient " + shellQuote(in) + " " + shellQuote(dir.file("b.tif"))).exitCode,
              0);
    EXPECT_EQ(lmvtest::readFile(dir.file("a.tif")), lmvtest::readFile(dir.file("b.tif")));
}

}  // namespace
