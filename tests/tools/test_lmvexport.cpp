// The command line through the real binary: every option, the format word
// from the extension, errors in words with their exit status, no output
// file when the arguments are refused, and the progress bar only on a
// terminal. Outputs are read back with Pillow, libtiff's tools and
// Ghostscript.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::Pixels;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;
using lmvtool::runTool;

namespace {

// Belongs to a Ghostscript installation and may be absent, so the CMYK test looks for the file
// first and skips its profile part without it.
const char *kCmykProfile = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

// The length is compared first because std::equal walks as many bytes of the file as the prefix
// has; a file shorter than the prefix gives false instead of a read past its end.
bool startsWith(const std::vector<uint8_t> &bytes, const std::string &prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Built from the byte range rather than a C string, so zero bytes in binary EPS data do not cut
// the text short and find() searches the whole file.
std::string readText(const std::string &path) {
    std::vector<uint8_t> b = lmvtest::readFile(path);
    return std::string(b.begin(), b.end());
}

// GoogleTest builds a new fixture for each test, so each has its own scratch folder and chart.
// Input and outputs share that folder; the hard link test and the @DIR@ paths of the refusal cases
// rely on it.
class LmvexportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both sides are multiples of 4, which the tool demands of an exported area (6 x 8 is
        // refused with status 3001). Regions meant to succeed must keep to the same rule.
        chart = lmvtest::makeChart(64, 48);
        input = dir.file("chart.ppm");
        lmvtool::writePnm(input, chart);
    }
    std::string out(const std::string &name) const { return dir.file(name); }
    // Runs the tool on the chart with options, writing OUTPUT name.
    CommandResult exportTo(const std::string &options, const std::string &name) const {
        // The options go in unquoted so that one string can carry several words; a path inside
        // them must be quoted by the caller. The input and output names are quoted here.
        return runTool(options + " " + shellQuote(input) + " " + shellQuote(out(name)));
    }

    ScratchDir dir;
    Pixels chart;
    std::string input;
};

TEST_F(LmvexportTest, RgbTiffHoldsTheSourcePixelsAndSaysNothingOnAPipe) {
    CommandResult r = exportTo("", "rgb.tif");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar and no chatter on a pipe
    EXPECT_EQ(r.out, "");
    // The skip stands after the exit status and silence checks, so those still count on a machine
    // without Pillow.
    if (!lmvtest::havePillow()) GTEST_SKIP() << "Pillow missing";
    std::string mode;
    // The mode handed back is the one the file itself has, before the conversion to the mode asked
    // for: the grey test asks for "L" and still sees "P".
    Pixels back = lmvtool::pillowDecode(out("rgb.tif"), "RGB", &mode);
    EXPECT_EQ(mode, "RGB");
    EXPECT_EQ(lmvtool::maxDifference(back, chart), 0);
}

TEST_F(LmvexportTest, RegionInEverySpellingExportsThatRegion) {
    if (!lmvtest::havePillow()) GTEST_SKIP() << "Pillow missing";
    // The option takes left, top, right, bottom, while crop() takes left, top, width, height:
    // 8,4,40,44 becomes 40 - 8 = 32 wide and 44 - 4 = 40 high.
    Pixels expected = lmvtool::crop(chart, 8, 4, 32, 40);
    for (const char *spelling : {"-r 8,4,40,44", "-r8,4,40,44", "--region 8,4,40,44", "--region=8,4,40,44"}) {
        SCOPED_TRACE(spelling);
        CommandResult r = exportTo(spelling, "region.tif");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(lmvtool::maxDifference(lmvtool::pillowDecode(out("region.tif"), "RGB"), expected), 0);
    }
}

// {options, output name} -> the kind of file written.
struct FormatCase {
    // Placed before the input; when it names no format word, the extension of the output decides.
    const char *options;
    const char *output;
    // The bytes the file must begin with. Being a C string it ends at the first zero byte, so for
    // a little-endian TIFF, whose number 42 is stored as 2A 00, "II*" covers the first three bytes
    // only.
    const char *magic;
};

// GoogleTest finds this by argument-dependent lookup and prints the case in words when it fails,
// instead of dumping the bytes of the struct.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << "'" << c.options << "' " << c.output; }

// Takes WithParamInterface rather than TestWithParam because LmvexportTest already derives from
// testing::Test, and a second Test base would make the class ambiguous.
class FormatWordTest : public LmvexportTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatWordTest, WritesTheKindTheWordOrExtensionNames) {
    const FormatCase &c = GetParam();
    CommandResult r = exportTo(c.options, c.output);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(startsWith(lmvtest::readFile(out(c.output)), c.magic)) << c.output;
}

// A.TIF shows that the case of the extension does not matter. The PPM magic holds the whole
// header, so that case also checks the 64 x 48 size and the top level of 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatWordTest,
    ::testing::Values(FormatCase{"", "a.tif", "II*"}, FormatCase{"", "a.tiff", "II*"},
                      FormatCase{"", "A.TIF", "II*"}, FormatCase{"", "a.eps", "%!PS-Adobe-3.0 EPSF-3.0"},
                      FormatCase{"-f TIF", "a.dat", "II*"}, FormatCase{"--format=EPS", "a.dat", "%!PS-Adobe"},
                      FormatCase{"-f TIF", "a.eps", "II*"},  // the word given wins over the extension
                      FormatCase{"-f PPM", "a.ppm", "P6\n64 48\n255\n"}));  // the example module

TEST_F(LmvexportTest, ThirdPartyPpmModuleRoundTrips) {
    CommandResult r = exportTo("-f PPM -r 4,8,36,40", "part.ppm");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The region 4,8,36,40 is 32 x 32 at (4,8). Reading it with readPnm keeps this test
    // independent of Pillow.
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::readPnm(out("part.ppm")), lmvtool::crop(chart, 4, 8, 32, 32)), 0);
}

TEST_F(LmvexportTest, GreyGivesAColourMappedTiffAndAGreyEps) {
    if (!lmvtest::havePillow()) GTEST_SKIP() << "Pillow missing";
    Pixels grey = lmvtool::pillowDecode(input, "L");
    ASSERT_EQ(exportTo("--grey", "grey.tif").exitCode, 0);
    std::string mode;
    Pixels tif = lmvtool::pillowDecode(out("grey.tif"), "L", &mode);
    EXPECT_EQ(mode, "P");  // a colour map, holding a grey ramp
    // Pillow's own grey is the yardstick, and two converters may round differently, so one level
    // of difference is allowed.
    EXPECT_LE(lmvtool::maxDifference(tif, grey), 1);

    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript missing";
    ASSERT_EQ(exportTo("--gray", "grey.eps").exitCode, 0);
    EXPECT_NE(readText(out("grey.eps")).find("image"), std::string::npos);
    Pixels page = lmvtool::ghostscriptRender(out("grey.eps"));
    ASSERT_GE(page.width, 64);
    ASSERT_GE(page.height, 48);
    // PostScript places the picture at the bottom left of a page that may be larger, while decoded
    // rows count from the top. The picture is therefore the last 48 rows: on a page 792 rows high
    // it would start at row 744.
    Pixels picture = lmvtool::crop(page, 0, page.height - 48, 64, 48);
    Pixels tifRgb = lmvtool::pillowDecode(out("grey.tif"), "RGB");
    // Compared with the grey TIFF and not with Pillow's grey, so the two formats must agree
    // exactly, without the one level allowed above.
    EXPECT_EQ(lmvtool::maxDifference(picture, tifRgb), 0);
}

TEST_F(LmvexportTest, PalettePngGivesAColourMappedTiffOfItsPalette) {
    if (!lmvtest::havePillow()) GTEST_SKIP() << "Pillow missing";
    std::string png = out("palette.png");
    lmvtest::ScratchDir tmp;
    std::string py = tmp.file("pal.py");
    // Reduces the chart to an adaptive palette of at most 12 colours and saves it as a palette
    // PNG.
    lmvtest::writeFile(py,
                       "import sys\nfrom PIL import Image\n"
                       "Image.open(sys.argv[1]).convert('P', palette=Image.ADAPTIVE, colors=12).save(sys.argv[2])\n");
    ASSERT_EQ(lmvtest::runCommand(shellQuote(LMV_PYTHON) + " " + shellQuote(py) + " " + shellQuote(input) + " " +
                                  shellQuote(png))
                  .exitCode,
              0);
    // Calls runTool directly, since exportTo would put the chart in as the input.
    CommandResult r = runTool(shellQuote(png) + " " + shellQuote(out("indexed.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string mode;
    Pixels back = lmvtool::pillowDecode(out("indexed.tif"), "RGB", &mode);
    EXPECT_EQ(mode, "P");
    // The yardstick is the PNG, not the chart: the reduction to 12 colours has already changed the
    // pixels, but the export must keep the palette's colours exactly.
    EXPECT_EQ(lmvtool::maxDifference(back, lmvtool::pillowDecode(png, "RGB")), 0);
}

TEST_F(LmvexportTest, RgbEpsRendersAsTheSource) {
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript missing";
    ASSERT_EQ(exportTo("-r 12,8,44,40", "rgb.eps").exitCode, 0);
    Pixels page = lmvtool::ghostscriptRender(out("rgb.eps"));
    // These stop the test before a page smaller than the picture could give crop() a negative
    // starting row.
    ASSERT_GE(page.width, 32);
    ASSERT_GE(page.height, 32);
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::crop(page, 0, page.height - 32, 32, 32),
                                     lmvtool::crop(chart, 12, 8, 32, 32)),
              0);
}

TEST_F(LmvexportTest, YccTiffDecodesToTheSourceColours) {
    // The folder is quoted here because exportTo passes its options through as they are.
    CommandResult r = exportTo("--ycc --copyright-dir " + shellQuote(dir.path()), "ycc.tif");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (!lmvtest::haveTiffinfo() || !lmvtest::havePillow()) GTEST_SKIP() << "tiffinfo or Pillow missing";
    CommandResult info = lmvtest::runCommand(shellQuote(LMV_TIFFINFO) + " " + shellQuote(out("ycc.tif")));
    EXPECT_NE(info.out.find("YCbCr"), std::string::npos) << info.out;
    // libtiff's RGBA reader applies the file's coefficients and reference
    // black and white, as any TIFF reader would.
    CommandResult conv = lmvtest::runCommand("tiff2rgba " + shellQuote(out("ycc.tif")) + " " +
                                             shellQuote(out("ycc-rgba.tif")));
    // 127 is the shell's status for a command it cannot find, which tells a missing tool from a
    // failed conversion.
    if (conv.exitCode == 127) GTEST_SKIP() << "tiff2rgba missing";
    ASSERT_EQ(conv.exitCode, 0) << conv.err;
    // Levels are rounded on the way to YCbCr and again on the way back, so an exact match cannot
    // be expected.
    EXPECT_LE(lmvtool::maxDifference(lmvtool::pillowDecode(out("ycc-rgba.tif"), "RGB"), chart), 4);
}

TEST_F(LmvexportTest, ResolutionReachesTheTiff) {
    if (!lmvtest::havePillow()) GTEST_SKIP() << "Pillow missing";
    ASSERT_EQ(exportTo("--resolution 600", "dpi.tif").exitCode, 0);
    lmvtest::ScratchDir tmp;
    std::string py = tmp.file("dpi.py");
    lmvtest::writeFile(py, "import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).info.get('dpi'))\n");
    CommandResult r = lmvtest::runCommand(shellQuote(LMV_PYTHON) + " " + shellQuote(py) + " " +
                                          shellQuote(out("dpi.tif")));
    // Only the digits are searched for, so the way Python prints the pair does not matter; a file
    // without a density prints None and fails.
    EXPECT_NE(r.out.find("600"), std::string::npos) << r.out << r.err;
}

TEST_F(LmvexportTest, CmykThroughTransformZeroAndThroughAProfile) {
    CommandResult r = exportTo("--cmyk", "cmyk.tif");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(exportTo("--transform 0", "t0.tif").exitCode, 0);
    EXPECT_EQ(lmvtest::readFile(out("cmyk.tif")), lmvtest::readFile(out("t0.tif")));  // transform 0 is the default
    ASSERT_EQ(exportTo("--cmyk", "cmyk.eps").exitCode, 0);
    // The operands mean one data source with four components. The carriage return before the
    // operator and the newline after it are part of the match.
    EXPECT_NE(readText(out("cmyk.eps")).find("false 4\rcolorimage\n"), std::string::npos);
    // A plain if and not a skip, so the profile checks below still run without Pillow.
    if (lmvtest::havePillow()) {
        std::string mode;
        Pixels back = lmvtool::pillowDecode(out("cmyk.tif"), "CMYK", &mode);
        EXPECT_EQ(mode, "CMYK");
        EXPECT_EQ(back.width, 64);
        EXPECT_EQ(back.height, 48);
    }
    if (!lmvtest::fileExists(kCmykProfile)) GTEST_SKIP() << "no CMYK profile installed";
    // The library's bytes, without the profile the tool would add.
    r = exportTo(std::string("--no-embed-profile --profile ") + kCmykProfile, "icc.tif");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> icc = lmvtest::readFile(out("icc.tif")), t0 = lmvtest::readFile(out("t0.tif"));
    EXPECT_EQ(icc.size(), t0.size());
    EXPECT_NE(icc, t0);  // the profile's separation, not the built-in one
}

TEST_F(LmvexportTest, RefusesToWriteOverItsInput) {
    const std::vector<uint8_t> before = lmvtest::readFile(input);
    // The same file under another name is still the input.
    ASSERT_EQ(link(input.c_str(), out("alias.ppm").c_str()), 0);
    // One pass names the input itself, the other a hard link to it, which a comparison of path
    // names would miss. With -f TIF given, the extension plays no part in the refusal.
    for (const char *name : {"chart.ppm", "alias.ppm"}) {
        CommandResult r = exportTo("-f TIF", name);
        EXPECT_EQ(r.exitCode, 2) << name << ": " << r.err;
        EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
        EXPECT_EQ(lmvtest::readFile(input), before) << name;
    }
}

// {options, output name} -> exit status and what standard error says; never
// an output file.
struct RefusalCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    // Holds the input as well, unlike in FormatCase, so that a case can leave it out, repeat it or
    // name a bad one.
    const char *options;
    // Empty leaves the output argument off the command line and drops the check for a file.
    const char *output;
    // 1 when the export itself fails, 2 when the command line is refused.
    int exitCode;
    std::vector<std::string> saying;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class RefusalTest : public LmvexportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ExitsWithOneLineAndNoOutputFile) {
    const RefusalCase &c = GetParam();
    std::string options = c.options;
    // Replaces every @DIR@, five characters long, searching from the start each time; it ends
    // because the folder's path does not contain the marker. The path goes in unquoted, so it must
    // hold no spaces or shell characters.
    for (std::string::size_type at; (at = options.find("@DIR@")) != std::string::npos;)
        options.replace(at, 5, dir.path());
    std::string outName = c.output;
    CommandResult r = runTool(options + " " + (outName.empty() ? "" : shellQuote(out(outName))));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const std::string &s : c.saying) EXPECT_NE(r.err.find(s), std::string::npos) << "missing '" << s << "' in " << r.err;
    EXPECT_EQ(r.out, "");
    // Status 2 is left out because those refusals may print the usage text as well.
    if (c.exitCode == 1) {
        // One line, ending in the status.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // With exactly one newline in the text, finding this pair means the bracket closes that
        // single line.
        EXPECT_NE(r.err.rfind(")\n"), std::string::npos);
    }
    if (!outName.empty()) {
        EXPECT_FALSE(lmvtest::fileExists(out(outName)));
    }
}

// A macro, because only literals join at compile time: CHART CHART gives two inputs. The trailing
// space keeps the arguments apart.
#define CHART "@DIR@/chart.ppm "

// The extreme region is 2147483647 + 2147483648 = 4294967295 wide, more than a signed 32-bit value
// holds, and the message must show it unwrapped. The region off the image is 96 - 32 = 64 wide, a
// multiple of 4, so it passes the size rule and fails on the bounds. Pages count from 0, so page 1
// is already past the end of a one-page file, and 256 is one above the highest background level.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"RegionNotMultipleOf4", "-r 0,0,6,8 " CHART, "a.tif", 1,
                    {"a.tif: ", "6 x 8", "multiples of 4", "(status 3001)"}},
        RefusalCase{"RegionOfExtremeCoordinates", "-r -2147483648,0,2147483647,8 " CHART, "a.tif", 1,
                    {"4294967295 x 8", "(status 3001)"}},
        RefusalCase{"RegionNegativeWidth", "-r 8,0,0,8 " CHART, "a.tif", 1, {"-8 x 8", "(status 3001)"}},
        RefusalCase{"MissingInput", "@DIR@/missing.png", "a.tif", 1, {"missing.png: ", "(status 6002)"}},
        RefusalCase{"NotAnImage", "@DIR@/../", "a.tif", 1, {"(status 60"}},
        RefusalCase{"RegionOffTheImage", "-r 32,0,96,16 " CHART, "a.tif", 1, {"outside the image", "(status 6007)"}},
        RefusalCase{"NoModuleForWord", "-f NOPE " CHART, "a.out", 1, {"cannot be loaded", "lmv4nope.so", "(status 4002)"}},
        RefusalCase{"NoCmykModuleForWord", "--cmyk -f PPM " CHART, "a.ppm", 1, {"lmv4ppmk.so", "(status 4002)"}},
        RefusalCase{"UnknownTransform", "--transform 77 " CHART, "a.tif", 1,
                    {"colour management failed with code 1", "(status 5001)"}},
        RefusalCase{"UnreadableProfile", "--profile @DIR@/none.icc " CHART, "a.tif", 1,
                    {"none.icc: ", "(status 5003)"}},
        RefusalCase{"NoArguments", "", "", 2, {"usage: lmvexport"}},
        RefusalCase{"OnlyInput", CHART, "", 2, {"usage: lmvexport"}},
        RefusalCase{"TooManyArguments", CHART CHART, "a.tif", 2, {"too many"}},
        RefusalCase{"UnknownOption", "--bogus " CHART, "a.tif", 2, {"--bogus", "usage:"}},
        RefusalCase{"MissingValue", CHART "a -f", "", 2, {"-f", "needs a value"}},
        RefusalCase{"RegionThreeValues", "-r 0,0,8 " CHART, "a.tif", 2, {"region", "usage:"}},
        RefusalCase{"RegionNotNumbers", "-r a,b,c,d " CHART, "a.tif", 2, {"region"}},
        RefusalCase{"ResolutionZero", "--resolution 0 " CHART, "a.tif", 2, {"resolution"}},
        RefusalCase{"ResolutionText", "--resolution high " CHART, "a.tif", 2, {"resolution"}},
        RefusalCase{"TransformNegative", "--transform -1 " CHART, "a.tif", 2, {"transform"}},
        RefusalCase{"CmykAndYcc", "--cmyk --ycc " CHART, "a.tif", 2, {"--ycc"}},
        RefusalCase{"ProfileAndTransform", "--profile x.icc --transform 1 " CHART, "a.tif", 2, {"--transform"}},
        RefusalCase{"UnknownExtension", CHART, "a.png", 2, {"a.png", "-f WORD"}},
        RefusalCase{"PageNegative", "--page -1 " CHART, "a.tif", 2, {"bad page '-1'", "usage:"}},
        RefusalCase{"PageText", "--page first " CHART, "a.tif", 2, {"bad page 'first'"}},
        RefusalCase{"PagePastTheEnd", "--page 1 " CHART, "a.tif", 1,
                    {"chart.ppm: the file has no such page or frame: page 1; the file holds 1, 0 to 0 (status 6011)"}},
        RefusalCase{"BackgroundTwoValues", "--background 1,2 " CHART, "a.tif", 2, {"bad background '1,2'", "R,G,B"}},
        RefusalCase{"BackgroundPastALevel", "--background 0,256,0 " CHART, "a.tif", 2, {"bad background"}},
        RefusalCase{"BackgroundFourValues", "--background 0,0,0,0 " CHART, "a.tif", 2, {"bad background"}}),
    [](const ::testing::TestParamInfo<RefusalCase> &p) { return std::string(p.param.name); });

// RefusalTest shows that no new file appears; here a file already under the output's name must
// keep its content through two different refusals.
TEST_F(LmvexportTest, ARefusedExportLeavesAnExistingFileAlone) {
    lmvtest::writeFile(out("keep.tif"), std::string("keep"));
    CommandResult r = exportTo("--transform 77", "keep.tif");  // fails before the file is opened
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readText(out("keep.tif")), "keep");
    r = exportTo("-r 0,0,6,8", "keep.tif");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readText(out("keep.tif")), "keep");
}

TEST_F(LmvexportTest, ProgressBarOnATerminalOnly) {
    CommandResult r = lmvtool::runInPty({lmvtool::toolPath(), input, out("tty.tif")});
    // This value stands for a missing pseudo-terminal, not for a status of the tool, so it has to
    // be tested before the exit status is judged.
    if (r.exitCode == lmvtool::kNoTerminal) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("48/48 rows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find('\r'), std::string::npos);
    // Calling back() on an empty string is undefined, so the test must stop here if nothing was
    // printed.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');  // the bar ends its line

    r = lmvtool::runInPty({lmvtool::toolPath(), "-q", input, out("quiet.tif")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // Drawing the bar must not influence the exported bytes.
    EXPECT_EQ(lmvtest::readFile(out("tty.tif")), lmvtest::readFile(out("quiet.tif")));
}

TEST(LmvexportInterrupt, AnInterruptedExportLeavesNoPartialFile) {
    // Paced (at least 0.2 s from the first progress report) so that the
    // export is still running when its first report reaches the terminal,
    // however fast the machine: the file exists by then.
    ScratchDir dir;
    Pixels big = lmvtest::makeChart(2048, 2048);
    std::string input = dir.file("big.ppm"), output = dir.file("big.eps");
    lmvtool::writePnm(input, big);
    // The interrupt is sent once "%" shows up in the terminal's output, that is, when the bar has
    // been drawn.
    CommandResult r = lmvtool::runInPty({lmvtool::toolPath(), "--cmyk", input, output}, "%", lmvtool::pacedEnv());
    if (r.exitCode == lmvtool::kNoTerminal) GTEST_SKIP() << "no pseudo-terminal here";
    // An export that finished first proves nothing about interruption, so it is skipped rather
    // than failed.
    if (r.exitCode == 0) GTEST_SKIP() << "the export ended before the interrupt reached it";
    // The shell's convention for death by a signal: 128 + 2 = 130 for SIGINT.
    EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.out;
    EXPECT_FALSE(lmvtest::fileExists(output));
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');  // the bar's line is ended
}

TEST(LmvexportInfo, HelpListsEveryOptionAndVersionNamesTheRelease) {
    CommandResult r = runTool("--help");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Besides options, the list asks for the exit status section and the name pattern of the
    // temporary file.
    for (const char *o : {"--format", "--cmyk", "--ycc", "--grey", "--region", "--resolution", "--profile",
                          "--transform", "--page", "--background", "--copyright-dir", "--sync", "--output-dir", "--ext", "--jobs", "--keep-going",
                          "--fail-fast", "--quiet", "--help", "--version", "Exit status", ".OUTPUT.lmvexport-XXXXXX"})
        EXPECT_NE(r.out.find(o), std::string::npos) << o;
    EXPECT_EQ(runTool("-h").out, r.out);

    r = runTool("--version");
    ASSERT_EQ(r.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test and more text may follow.
    EXPECT_EQ(r.out.rfind("lmvexport 1.0.0 (source-image library 2.5)", 0), 0u) << r.out;
}

}  // namespace
