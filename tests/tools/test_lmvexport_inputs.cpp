// GIF, WebP and BMP inputs, alpha, pages and frames through the command
// line: each file of make_input_files.py exported into a TIFF holds the
// pixels Pillow sees in the source composited over white, or over the
// colour --background gives; --page picks each page and frame, an export
// without it says how many there are, and a page past the end is refused
// by its number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;
using lmvtool::runTool;

namespace {

// The function-local static is built on the first call and then shared by every test in the
// process. The tests reach it through NEED_FILES, so a failure to make the files skips a test
// before it asks for one.
lmvtest::ScriptFiles &files() {
    static lmvtest::ScriptFiles made("tests/srclib/make_input_files.py");
    return made;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on. The do/while makes it a single statement.
#define NEED_FILES()                                        \
    do {                                                    \
        if (!files().ok()) GTEST_SKIP() << files().error(); \
    } while (0)

// The raw file is taken whole as pixel data, so the size has to be stated here: 37 x 23 x 3 = 2553
// bytes. An input of another size cannot be compared through this helper.
lmvtest::Pixels expected(const std::string &raw) {
    lmvtest::Pixels p;
    p.width = 37;
    p.height = 23;
    p.channels = 3;
    p.data = lmvtest::readFile(raw);
    return p;
}

// The strings may be empty but not null: options is dereferenced for the test name and made into a
// std::string for the command.
struct ToolInputCase {
    const char *file;
    const char *options;
    const char *raw;  // the suffix of Pillow's pixels beside the file
    // The largest difference accepted, inclusive; 0 asks for identical pixels.
    int tolerance;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ToolInputCase.
void PrintTo(const ToolInputCase &c, std::ostream *os) { *os << c.file << " " << c.options; }
class LmvexportInput : public ::testing::TestWithParam<ToolInputCase> {};

TEST_P(LmvexportInput, TiffHoldsPillowsPixels) {
    NEED_FILES();
    const ToolInputCase &c = GetParam();
    ScratchDir dir;
    const std::string in = files().file(c.file), out = dir.file("out.tif");
    // The options go in unquoted so that the shell splits "--page 3" into two words; the paths are
    // quoted to stay whole.
    const CommandResult r = runTool(std::string(c.options) + " " + shellQuote(in) + " " + shellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The reference name is appended to the full input name: anim.gif with p3.raw gives
    // anim.gif.p3.raw.
    EXPECT_LE(lmvtool::maxDifference(lmvtool::pillowDecode(out, "RGB"), expected(in + "." + c.raw)), c.tolerance);
}

// Options and reference must agree by hand: a --background case names bg.raw, and --page 3 names
// p3.raw, as pages count from 0.
INSTANTIATE_TEST_SUITE_P(
    Files, LmvexportInput,
    ::testing::Values(ToolInputCase{"rle8.bmp", "", "white.raw", 0}, ToolInputCase{"rgb565.bmp", "", "white.raw", 0},
                      ToolInputCase{"alpha32.bmp", "--background 40,90,200", "bg.raw", 1},
                      ToolInputCase{"lossy.webp", "", "white.raw", 2},
                      ToolInputCase{"alpha_lossless.webp", "--background 40,90,200", "bg.raw", 1},
                      ToolInputCase{"transparent.gif", "", "white.raw", 1},
                      ToolInputCase{"anim.gif", "--page 3", "p3.raw", 0},
                      ToolInputCase{"rgba.png", "", "white.raw", 1},
                      ToolInputCase{"greyalpha.png", "--background 40,90,200", "bg.raw", 1},
                      ToolInputCase{"paltrns.png", "--background 40,90,200", "bg.raw", 1},
                      ToolInputCase{"assoc.tif", "", "white.raw", 1},
                      ToolInputCase{"pages.tif", "--page 2", "p2.raw", 0}),
    [](const ::testing::TestParamInfo<ToolInputCase> &p) {
        // GoogleTest takes only letters, digits and underscores in a name, and each must be
        // unique: alpha32.bmp with options becomes alpha32_bmp_with_options. A second case with
        // options for the same file would collide.
        std::string n = std::string(p.param.file) + (*p.param.options ? "_with_options" : "");
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(LmvexportPages, WithoutAPageTheFirstIsExportedWithAWarningThatCountsThem) {
    NEED_FILES();
    ScratchDir dir;
    const std::string in = files().file("pages.tif"), out = dir.file("out.tif");
    CommandResult r = runTool(shellQuote(in) + " " + shellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "lmvexport: " + in + ": warning: the file holds 3 pages; the first is read\n");
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::pillowDecode(out, "RGB"), expected(in + ".p0.raw")), 0);
    // This picks the same page as the default, so the silence depends on the option being given,
    // not on which page is read.
    r = runTool("--page 0 " + shellQuote(in) + " " + shellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // a page chosen: nothing to say
}

TEST(LmvexportPages, APagePastTheEndIsRefusedByItsNumber) {
    NEED_FILES();
    ScratchDir dir;
    const std::string out = dir.file("out.tif");
    // Frame 5 of anim.gif is the first past the end, since five frames are numbered 0 to 4; page 7
    // lies well beyond it, and the BMP covers a file with a single image.
    for (const auto &c : {std::pair<const char *, const char *>{"pages.tif", "--page 7"},
                          std::pair<const char *, const char *>{"anim.gif", "--page 5"},
                          std::pair<const char *, const char *>{"rgb24.bmp", "--page 1"}}) {
        const std::string in = files().file(c.first);
        const CommandResult r = runTool(std::string(c.second) + " " + shellQuote(in) + " " + shellQuote(out));
        EXPECT_EQ(r.exitCode, 1);
        const std::string want = std::string(c.first) == "pages.tif"  ? "page 7; the file holds 3, 0 to 2"
                                 : std::string(c.first) == "anim.gif" ? "frame 5; the file holds 5, 0 to 4"
                                                                      : "page 1; the file holds 1, 0 to 0";
        EXPECT_EQ(r.err, "lmvexport: " + in + ": the file has no such page or frame: " + want + " (status 6011)\n");
        EXPECT_FALSE(lmvtest::fileExists(out));
    }
}

TEST(LmvexportRefusals, NameWhatTheyRefuse) {
    NEED_FILES();
    ScratchDir dir;
    // The three dots are the pixel data: 1 x 1 x 3 samples of one byte.
    lmvtest::writeFile(dir.file("a.pam"), std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n..."));
    lmvtest::writeFile(dir.file("a.pdf"), std::string("%PDF-1.7\n"));
    lmvtest::writeFile(dir.file("a.txt"), std::string("hello\n"));
    // The text after the input's name is compared whole, status included. A recognised kind that
    // cannot be decoded gives 6010, and a kind that is not read gives 6003, with the kind named
    // only where it is known, as for PDF.
    const struct {
        std::string in, said;
    } cases[] = {
        {dir.file("a.pam"), "a file kind or sample layout the source-image library does not decode: PAM (status 6010)"},
        {files().file("float32.tif"),
         "a file kind or sample layout the source-image library does not decode: 32-bit float samples (status 6010)"},
        {dir.file("a.pdf"), "not a kind of image file that is read (PNG, JPEG, TIFF, GIF, WebP, BMP or PNM): PDF "
                            "(status 6003)"},
        {dir.file("a.txt"), "not a kind of image file that is read (PNG, JPEG, TIFF, GIF, WebP, BMP or PNM) "
                            "(status 6003)"},
    };
    for (const auto &c : cases) {
        const CommandResult r = runTool(shellQuote(c.in) + " " + shellQuote(dir.file("o.tif")));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "lmvexport: " + c.in + ": " + c.said + "\n");
    }
}

}  // namespace
