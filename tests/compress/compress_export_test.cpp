// Whole exports through the command line into every compressed TIFF and EPS
// module, read back by outside readers against the uncompressed export of
// the same image: libtiff (tiffinfo -D silent, tiff2rgba), Pillow and vips
// for TIFF, Ghostscript for EPS. Also: a pipe gets the bytes of the file, and
// a scheme the output kind lacks is a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "toolutil.h"

namespace {

using lmvtest::shellQuote;

// The tests look for this file and skip where it is missing. The CmykProfile case below spells the
// same path out inside its options, so the two must change together, or the skip would test for
// one file and the export read another.
const char kPressProfile[] = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

// The inputs, made once: a photo (the shipped sample), a chart with rows of
// 3000 bytes (several strips, the last one short), a 16 x 8 chart (one
// strip: its offset and count stand in the directory), a 22000 x 8 chart
// (rows longer than a 16-bit count) and a palette PNG.
class Inputs {
public:
    // The charts need no outside tool, while palette.png comes from Pillow and is left out where
    // that is missing. The result of the conversion is not looked at here: the tests that read
    // palette.png assert that their input exists, so a failure shows there. The sides are
    // multiples of 4, as makeChart asks. The wide chart has 22000 * 3 = 66000 bytes to an RGB row,
    // just past the 65535 that 16 bits hold.
    Inputs() {
        lmvtool::writePnm(dir_.file("chart.ppm"), lmvtest::makeChart(1000, 300));
        lmvtool::writePnm(dir_.file("small.ppm"), lmvtest::makeChart(16, 8));
        lmvtool::writePnm(dir_.file("wide.ppm"), lmvtest::makeChart(22000, 8));
        if (lmvtest::havePillow())
            lmvtest::runCommand(shellQuote(LMV_PYTHON) +
                                " -c 'import sys; from PIL import Image; "
                                "Image.open(sys.argv[1]).quantize(57).save(sys.argv[2])' " +
                                shellQuote(dir_.file("chart.ppm")) + " " + shellQuote(dir_.file("palette.png")));
    }
    // "sample" is the one name that leads into the source tree; any other is taken as a file in
    // the scratch folder, whether or not it was made.
    std::string path(const std::string &name) const {
        return name == "sample" ? std::string(LMV_SOURCE_DIR) + "/assets/sample.png" : dir_.file(name);
    }

private:
    lmvtest::ScratchDir dir_;
};

// The files are made at the first call and shared by the later tests of the process, which must
// only read them. The case tables hold names rather than paths, so listing the tests makes no
// files.
const Inputs &inputs() {
    static const Inputs *const made = new Inputs;
    return *made;
}

lmvtest::CommandResult run(const std::string &command) { return lmvtest::runCommand(command); }

// Gives an empty text on success, else the tool's error output with its exit code, so that
// ASSERT_EQ(exportTo(...), "") prints the reason when it fails. args goes in unquoted because it
// may hold several options, as in "--cmyk -r 36,20,500,300"; the two paths are quoted.
std::string exportTo(const std::string &args, const std::string &input, const std::string &output) {
    const auto r = lmvtool::runTool("-q " + args + " " + shellQuote(input) + " " + shellQuote(output));
    return r.exitCode == 0 ? std::string() : r.err + " (exit " + std::to_string(r.exitCode) + ")";
}

// ---- TIFF -------------------------------------------------------------------------------

struct TiffCase {
    const char *name;
    // A name for Inputs::path, not a path.
    const char *input;
    // Given to both the plain and the compressed export, so that --compress is the only difference
    // between them.
    const char *options;
    bool predictor;   // continuous tone: deflate and LZW use the predictor
    bool profile;     // the file carries an ICC profile
};

// Each case runs once with each scheme. GreyColourMapped expects the predictor and
// PaletteColourMapped does not: neighbouring grey levels are close in value, while neighbouring
// palette indices may be far apart, so their differences gain nothing.
const TiffCase kTiffCases[] = {
    {"RgbPhoto", "sample", "", true, false},
    {"RgbChart", "chart.ppm", "", true, false},
    {"RgbOneStrip", "small.ppm", "--resolution 600", true, false},
    {"GreyColourMapped", "chart.ppm", "--grey", true, false},
    {"PaletteColourMapped", "palette.png", "", false, false},
    {"CmykBuiltIn", "sample", "--cmyk", true, false},
    {"CmykProfile", "chart.ppm", "--profile /usr/share/color/icc/ghostscript/ps_cmyk.icc", true, true},
    {"CmykRegion", "sample", "--cmyk -r 36,20,500,300", true, false},
    {"RgbWideRows", "wide.ppm", "", true, false},
    {"CmykWideRows", "wide.ppm", "--cmyk", true, false},
};

struct Scheme {
    const char *name;
    const char *tiffinfoName;  // how tiffinfo names it
};
// The first name is the argument of --compress and also ends the test's name; the TIFF test
// compares it with "packbits" to know when no predictor is due.
const Scheme kSchemes[] = {{"deflate", "AdobeDeflate"}, {"lzw", "LZW"}, {"packbits", "PackBits"}};

// GoogleTest finds these overloads through the namespace of the type, so they must stay beside it.
// Without them it prints a parameter as raw bytes, here pointers that can change from run to run.
void PrintTo(const TiffCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(const Scheme &s, std::ostream *os) { *os << s.name; }

class CompressedTiffTest : public ::testing::TestWithParam<std::tuple<TiffCase, Scheme>> {};

// What tiffinfo says of a file's tags, with the lines that differ by
// compression (and the strip layout) left out.
std::string tagsOf(const std::string &tiffinfoOut) {
    std::string kept, line;
    // The added line feed closes a last line that has none of its own; otherwise it gives one more
    // empty line, in both texts compared alike.
    for (char c : tiffinfoOut + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        // The directory line goes too because it tells the directory's offset, which moves with
        // the size of the image data.
        if (line.find("Compression Scheme") == std::string::npos && line.find("Predictor") == std::string::npos &&
            line.find("Rows/Strip") == std::string::npos && line.find("TIFF Directory") == std::string::npos)
            kept += line + "\n";
        line.clear();
    }
    return kept;
}

// Exports one input twice and holds the compressed file against the plain one, first by its tags
// and then by its pixels in several readers. The plain export is the reference, so an error common
// to both exports does not show here.
TEST_P(CompressedTiffTest, ReadsBackAsTheUncompressedExport) {
    const TiffCase &c = std::get<0>(GetParam());
    const Scheme &s = std::get<1>(GetParam());
    if (!lmvtest::havePillow() || !lmvtest::haveTiffinfo()) GTEST_SKIP() << "Pillow or libtiff tools missing";
    if (c.profile && !lmvtest::fileExists(kPressProfile)) GTEST_SKIP() << "no CMYK profile";
    const std::string input = inputs().path(c.input);
    ASSERT_TRUE(lmvtest::fileExists(input));
    lmvtest::ScratchDir dir;
    const std::string plain = dir.file("plain.tif"), packed = dir.file("packed.tif");
    ASSERT_EQ(exportTo(c.options, input, plain), "");
    ASSERT_EQ(exportTo(std::string(c.options) + " --compress " + s.name, input, packed), "");
    // Noise can grow PackBits by a byte in 128, never more.
    EXPECT_LT(lmvtest::fileSize(packed), lmvtest::fileSize(plain) * 129 / 128 + 4096);

    // libtiff decodes every strip without a word.
    const auto info = run(shellQuote(LMV_TIFFINFO) + " -D " + shellQuote(packed) + " 2>&1 >/dev/null");
    EXPECT_EQ(info.exitCode, 0);
    // The shell takes redirections from left to right: 2>&1 first sends the errors to the gathered
    // output, then >/dev/null drops only the normal output. The other way round both would be
    // dropped, and this check would pass on any file.
    EXPECT_EQ(info.out, "") << "tiffinfo -D complains";
    const auto tags = run(shellQuote(LMV_TIFFINFO) + " " + shellQuote(packed));
    const auto plainTags = run(shellQuote(LMV_TIFFINFO) + " " + shellQuote(plain));
    EXPECT_NE(tags.out.find(std::string("Compression Scheme: ") + s.tiffinfoName), std::string::npos) << tags.out;
    // PackBits works on runs of equal bytes and is expected without the predictor even for
    // continuous tone. So RgbPhoto has it with deflate and lzw but not with packbits, and
    // PaletteColourMapped has it with none.
    const bool predictor = c.predictor && std::string(s.name) != "packbits";
    // Compared as two truth values, so a predictor where none is due fails as well as a missing
    // one.
    EXPECT_EQ(tags.out.find("Predictor: horizontal differencing") != std::string::npos, predictor) << tags.out;
    // Every other tag (sizes, photometric, resolution, texts, the ICC
    // profile) as the uncompressed file has it.
    EXPECT_EQ(tagsOf(tags.out), tagsOf(plainTags.out));
    EXPECT_EQ(tags.out.find("ICC Profile: <present>") != std::string::npos, c.profile);

    // Pillow, in the file's own mode (RGB, P, CMYK).
    std::string modePlain, modePacked;
    const auto a = lmvtool::pillowDecode(plain, "RGB", &modePlain);
    const auto b = lmvtool::pillowDecode(packed, "RGB", &modePacked);
    EXPECT_EQ(modePacked, modePlain);
    // Two failed reads would give equal, empty pixels, so the reference must hold an image before
    // the comparison means anything.
    ASSERT_GT(a.width, 0);
    EXPECT_EQ(a.data, b.data) << "Pillow reads other pixels";
    // Reads both files again in the mode found by the first decode, which must therefore come
    // before. Conversion to RGB can hide a difference, since two CMYK values may give the same RGB
    // colour and two palette indices may share an entry.
    const auto rawA = lmvtool::pillowDecode(plain, modePlain), rawB = lmvtool::pillowDecode(packed, modePlain);
    EXPECT_EQ(rawA.data, rawB.data) << "Pillow reads other samples";

    // tiff2rgba: libtiff's own whole-image reader.
    ASSERT_EQ(run("tiff2rgba " + shellQuote(plain) + " " + shellQuote(dir.file("a.tif"))).exitCode, 0);
    ASSERT_EQ(run("tiff2rgba " + shellQuote(packed) + " " + shellQuote(dir.file("b.tif"))).exitCode, 0);
    EXPECT_EQ(lmvtool::pillowDecode(dir.file("a.tif"), "RGBA").data,
              lmvtool::pillowDecode(dir.file("b.tif"), "RGBA").data);

    // vips: its raw samples of both files.
    if (run("command -v vips >/dev/null").exitCode == 0) {
        // rawsave writes the samples without a header, so the files can be compared byte for byte.
        // Where vips is missing only this last check is left out, and the test still counts as
        // run.
        ASSERT_EQ(run("vips rawsave " + shellQuote(plain) + " " + shellQuote(dir.file("a.raw"))).exitCode, 0);
        ASSERT_EQ(run("vips rawsave " + shellQuote(packed) + " " + shellQuote(dir.file("b.raw"))).exitCode, 0);
        EXPECT_EQ(lmvtest::readFile(dir.file("a.raw")), lmvtest::readFile(dir.file("b.raw")));
    }
}

INSTANTIATE_TEST_SUITE_P(All, CompressedTiffTest,
                         ::testing::Combine(::testing::ValuesIn(kTiffCases), ::testing::ValuesIn(kSchemes)),
                         [](const ::testing::TestParamInfo<std::tuple<TiffCase, Scheme>> &i) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants them unique, which binds the name fields of both
                             // tables. The result is, for example, RgbPhoto_lzw.
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

class CompressedPipeTest : public ::testing::TestWithParam<Scheme> {};

// The strip tables are written again at the end, which a pipe cannot take:
// the tool spools the export and the pipe gets the file's bytes, the ICC
// profile included.
TEST_P(CompressedPipeTest, GetsTheBytesOfTheFileExport) {
    if (!lmvtest::fileExists(kPressProfile)) GTEST_SKIP() << "no CMYK profile";
    lmvtest::ScratchDir dir;
    const std::string input = inputs().path("sample");
    const std::string args = std::string("--compress ") + GetParam().name + " --profile " + kPressProfile;
    ASSERT_EQ(exportTo(args, input, dir.file("file.tif")), "");
    // The cat makes the tool's output a real pipe; a plain > would hand it a file, in which it
    // could seek. -f names the format because "-" has no extension to tell it.
    const auto r = run(shellQuote(lmvtool::toolPath()) + " -q -f TIF " + args + " " + shellQuote(input) +
                       " - | cat > " + shellQuote(dir.file("pipe.tif")));
    // The status of a pipeline is that of its last command, here cat. A tool that stops early
    // shows in the byte comparison below.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto file = lmvtest::readFile(dir.file("file.tif"));
    // Keeps two empty or nearly empty files from passing as equal.
    EXPECT_GT(file.size(), 1000u);
    EXPECT_EQ(lmvtest::readFile(dir.file("pipe.tif")), file);
}

INSTANTIATE_TEST_SUITE_P(All, CompressedPipeTest, ::testing::ValuesIn(kSchemes),
                         [](const ::testing::TestParamInfo<Scheme> &i) { return std::string(i.param.name); });

// ---- EPS --------------------------------------------------------------------------------

struct EpsCase {
    const char *name;
    const char *input;
    const char *options;
};
const EpsCase kEpsCases[] = {
    {"Rgb", "sample", ""},
    {"Grey", "chart.ppm", "--grey"},
    {"PaletteColour", "palette.png", ""},
    {"Cmyk", "sample", "--cmyk"},
    {"CmykRegion", "chart.ppm", "--cmyk -r 100,40,612,280"},
    {"RgbWideRows", "wide.ppm", ""},
};
struct Filter {
    const char *name;
    // The value expected after %%LanguageLevel: in the file. PostScript has the Flate filter from
    // level 3 on and the run-length filter from level 2.
    const char *level;
};
const Filter kFilters[] = {{"flate", "3"}, {"rle", "2"}};

void PrintTo(const EpsCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(const Filter &f, std::ostream *os) { *os << f.name; }

class CompressedEpsTest : public ::testing::TestWithParam<std::tuple<EpsCase, Filter>> {};

// Gives the first line that begins with start, without its line feed, or an empty text. The search
// includes the line feed before it, so a match within a line does not count, nor does the very
// first line of the text. In "a\n%%X: 1\nb" the search for "%%X:" finds at = 1 and the next line
// feed at 8, so 8 - 1 - 1 = 6 characters are taken: "%%X: 1".
std::string lineStarting(const std::string &text, const std::string &start) {
    const size_t at = text.find("\n" + start);
    if (at == std::string::npos) return std::string();
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The hexadecimal export is the reference: both files must draw the same pixels in Ghostscript,
// and then the text around the image data is checked.
TEST_P(CompressedEpsTest, RendersAsTheHexadecimalExport) {
    const EpsCase &c = std::get<0>(GetParam());
    const Filter &f = std::get<1>(GetParam());
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "no Ghostscript";
    const std::string input = inputs().path(c.input);
    ASSERT_TRUE(lmvtest::fileExists(input));
    lmvtest::ScratchDir dir;
    const std::string hex = dir.file("hex.eps"), packed = dir.file("packed.eps");
    ASSERT_EQ(exportTo(c.options, input, hex), "");
    ASSERT_EQ(exportTo(std::string(c.options) + " --compress " + f.name, input, packed), "");
    const auto hexPixels = lmvtool::ghostscriptRender(hex);
    ASSERT_GT(hexPixels.width, 0);
    EXPECT_EQ(lmvtool::ghostscriptRender(packed).data, hexPixels.data) << "Ghostscript draws other pixels";

    // Only the head of the file is needed for its header comments. The count is fixed, so the
    // export must have at least 2000 bytes; the chart's 300000 grey samples alone take 600000
    // hexadecimal digits. The vector lives until the end of this statement, by when the string has
    // its copy.
    const std::string hexText(reinterpret_cast<const char *>(lmvtest::readFile(hex).data()), 2000);
    const auto bytes = lmvtest::readFile(packed);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(lineStarting(text, "%%BoundingBox:"), lineStarting(hexText, "%%BoundingBox:"));
    EXPECT_EQ(lineStarting(text, "%%LanguageLevel:"), std::string("%%LanguageLevel: ") + f.level);
    // 72 * 65536 / 4915200 is 0.96, the points to a pixel. dup keeps one copy for each side, and
    // exch brings the second up once the first is multiplied by cols; 1000 columns and 300 rows
    // would scale to 960 by 288 points.
    EXPECT_NE(text.find("72 65536 mul 4915200 div dup\ncols mul exch rows mul scale\n"), std::string::npos);
    // Two lines of 9 characters each, line feeds included, make the 18. They must be the very end,
    // so nothing may follow the image data but these.
    EXPECT_EQ(text.substr(text.size() - 18), "grestore\nshowpage\n");
    EXPECT_LT(bytes.size(), lmvtest::readFile(hex).size());
}

INSTANTIATE_TEST_SUITE_P(All, CompressedEpsTest,
                         ::testing::Combine(::testing::ValuesIn(kEpsCases), ::testing::ValuesIn(kFilters)),
                         [](const ::testing::TestParamInfo<std::tuple<EpsCase, Filter>> &i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// ---- Choosing a scheme ----------------------------------------------------------------------

TEST(CompressOption, ASchemeTheOutputLacksIsAUsageErrorBeforeAnythingIsWritten) {
    // In each line OUT becomes a path in the scratch folder. Among them are schemes of the other
    // output kind, a name that neither kind has, and lzw with an option or a format that does not
    // take it.
    const char *const refused[] = {
        "--compress flate OUT.tif", "--compress deflate OUT.eps", "--compress zip OUT.tif",
        "--compress lzw --ycc OUT.tif", "--compress lzw -f PPM OUT.ppm", "--compress rle -f TIF OUT.x",
    };
    lmvtest::ScratchDir dir;
    for (const char *args : refused) {
        std::string a(args);
        a.replace(a.find("OUT"), 3, dir.file("out"));
        // The input goes in before the last space, ahead of the output: "--compress zip OUT.tif"
        // becomes "--compress zip", the quoted input, then the output path. The output is neither
        // quoted nor looked for in any other way, so the scratch path must hold no space.
        const auto r = lmvtool::runTool(a.insert(a.rfind(' '), " " + shellQuote(inputs().path("small.ppm"))));
        EXPECT_EQ(r.exitCode, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find("--compress"), std::string::npos) << r.err;
        // The input lies in the folder of Inputs, so this one must stay empty: neither an output
        // nor a temporary file may be left in it.
        EXPECT_TRUE(lmvtool::listFolder(dir.path()).empty()) << args;
    }
}

TEST(CompressOption, BatchModeCompressesEveryOutputAsOneExportWould) {
    if (!lmvtest::haveTiffinfo()) GTEST_SKIP() << "no tiffinfo";
    lmvtest::ScratchDir dir;
    const std::string chart = inputs().path("chart.ppm"), small = inputs().path("small.ppm");
    const auto r = lmvtool::runTool("-q -j 2 --compress lzw -o " + shellQuote(dir.path()) + " " + shellQuote(chart) +
                                    " " + shellQuote(small));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A second folder lets the single export use the same file name without writing over the
    // batch's file.
    lmvtest::ScratchDir one;
    ASSERT_EQ(exportTo("--compress lzw", chart, one.file("chart.tif")), "");
    EXPECT_EQ(lmvtest::readFile(dir.file("chart.tif")), lmvtest::readFile(one.file("chart.tif")));
    const auto info = run(shellQuote(LMV_TIFFINFO) + " " + shellQuote(dir.file("small.tif")));
    EXPECT_NE(info.out.find("Compression Scheme: LZW"), std::string::npos) << info.out;
}

// The outputs differ in name, so equal bytes also require that an export puts neither its file
// name nor anything that changes between runs into the file.
TEST(CompressOption, NoneIsTheUncompressedExportByteForByte) {
    lmvtest::ScratchDir dir;
    const std::string input = inputs().path("chart.ppm");
    for (const char *name : {"a.tif", "a.eps"}) {
        const std::string plain = dir.file(std::string("plain-") + name), none = dir.file(std::string("none-") + name);
        ASSERT_EQ(exportTo("", input, plain), "");
        ASSERT_EQ(exportTo("--compress none", input, none), "");
        EXPECT_EQ(lmvtest::readFile(plain), lmvtest::readFile(none)) << name;
    }
}

}  // namespace
