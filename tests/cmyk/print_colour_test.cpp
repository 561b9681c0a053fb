// Print colour through the command line: the image's own ICC profile (PNG,
// JPEG and TIFF files made here by Pillow) as the source of a CMYK export,
// --input-profile over it, --ignore-embedded-profile, a grey source profile
// for a grey image; the profile each TIFF carries read back by libtiff and
// Pillow with the pixels unchanged and no new validator warning; bad
// profiles refused before OUTPUT exists.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using lmvtest::shellQuote;

// Ends in a slash because file names are joined straight onto it, here and in the Python script.
const std::string kIcc = "/usr/share/color/icc/ghostscript/";

// The images, made once per test program in a scratch folder.
class Images {
public:
    // The images are made on the first call and shared by the tests of this process; their folder
    // goes when the static is destroyed at program end.
    static Images &get() {
        static Images images;
        return images;
    }
    bool ok() const { return ok_; }
    std::string file(const std::string &name) const { return dir_.file(name); }

private:
    Images() {
        if (!lmvtest::havePillow()) return;
        // The same 64 x 48 picture is saved with and without a profile, so a test can set a tagged
        // file against its untagged twin plus --input-profile. The samples stay in byte range: x *
        // 4 ends at 252 and 255 - y * 5 at 20.
        const std::string script =
            "import sys\n"
            "from PIL import Image\n"
            "d, icc = sys.argv[1], sys.argv[2]\n"
            "a98 = open(icc + 'a98.icc', 'rb').read()\n"
            "srgb = open(icc + 'srgb.icc', 'rb').read()\n"
            "grey = open(icc + 'default_gray.icc', 'rb').read()\n"
            "im = Image.new('RGB', (64, 48))\n"
            "im.putdata([(x * 4, (x * y) % 256, 255 - y * 5) for y in range(48) for x in range(64)])\n"
            "im.save(d + '/plain.png')\n"
            "im.save(d + '/a98.png', icc_profile=a98)\n"
            "im.save(d + '/srgb.png', icc_profile=srgb)\n"
            "im.save(d + '/plain.jpg', quality=90)\n"
            "im.save(d + '/a98.jpg', quality=90, icc_profile=a98)\n"
            "im.save(d + '/plain.tif')\n"
            "im.save(d + '/a98.tif', icc_profile=a98)\n"
            "im.quantize(32).save(d + '/a98_palette.png', icc_profile=a98)\n"
            "g = im.convert('L')\n"
            "g.save(d + '/grey.png')\n"
            "g.save(d + '/grey_profile.png', icc_profile=grey)\n";
        lmvtest::writeFile(dir_.file("make.py"), script);
        const lmvtest::CommandResult r = lmvtest::runCommand(std::string(LMV_PYTHON) + " " +
                                                             shellQuote(dir_.file("make.py")) + " " +
                                                             shellQuote(dir_.path()) + " " + shellQuote(kIcc));
        // grey_profile.png is the last file the script saves, so finding it means that the ones
        // before were saved too.
        ok_ = r.exitCode == 0 && lmvtest::fileExists(dir_.file("grey_profile.png"));
    }
    lmvtest::ScratchDir dir_;
    bool ok_ = false;
};

// One missing profile skips the whole fixture: the script opens three of the six, and the cases
// name all but none of them by hand-written paths, so they must be in kIcc.
bool haveProfiles() {
    for (const char *f : {"a98.icc", "srgb.icc", "ps_cmyk.icc", "default_cmyk.icc", "default_gray.icc", "lab.icc"})
        if (!lmvtest::fileExists(kIcc + f)) return false;
    return true;
}

// Options name profiles as @NAME (a Ghostscript profile) and images as
// %NAME (one of the images made above).
std::string expand(const std::string &text) {
    // Copies text and replaces each mark, with the word after it, by one shell-quoted path:
    // "--profile @ps_cmyk.icc" becomes --profile and the quoted path of ps_cmyk.icc in kIcc.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '@' || text[i] == '%') {
            // A name runs to the next space or the end of the text, so it can hold no space. i is
            // then set on that space, which the next turn copies as the separator.
            size_t end = text.find(' ', i);
            if (end == std::string::npos) end = text.size();
            const std::string name = text.substr(i + 1, end - i - 1);
            out += shellQuote(text[i] == '@' ? kIcc + name : Images::get().file(name));
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The whole of args goes through expand, the output path included, so @ and % may stand only where
// a mark is meant.
lmvtest::CommandResult lmvexport(const std::string &args) {
    return lmvtest::runCommand(shellQuote(std::string(LMV_BIN_DIR) + "/lmvexport") + " -q " + expand(args));
}

class PrintColour : public ::testing::Test {
protected:
    // GTEST_SKIP here keeps the test body from running. The profiles are looked for first because
    // the first Images::get() runs a script that opens three of them.
    void SetUp() override {
        if (!haveProfiles()) GTEST_SKIP() << "the Ghostscript profiles are not installed";
        if (!Images::get().ok()) GTEST_SKIP() << "Pillow cannot make the test images";
    }
    std::string out(const std::string &name) const { return dir_.file(name); }
    lmvtest::ScratchDir dir_;
};

// ---- Which profile is the source -------------------------------------------------------

// Two exports that must give the same bytes (or, with same false, not).
struct SourceCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    const char *first;   // options and INPUT
    const char *second;  // options and INPUT
    const char *ext;
    bool same;
};

// Where same is true, the second command spells out what the first should do by itself. The three
// cases with same false keep the others from passing emptily: if the command ignored the image's
// profile, AdobeRgbIsNotSrgb would get equal bytes and fail.
const SourceCase kSourceCases[] = {
    {"PngProfileIsTheSource", "--profile @ps_cmyk.icc %a98.png", "--profile @ps_cmyk.icc --input-profile @a98.icc %plain.png",
     ".tif", true},
    {"JpegProfileIsTheSource", "--profile @ps_cmyk.icc %a98.jpg",
     "--profile @ps_cmyk.icc --input-profile @a98.icc %plain.jpg", ".tif", true},
    {"TiffProfileIsTheSource", "--profile @default_cmyk.icc --intent relative --bpc %a98.tif",
     "--profile @default_cmyk.icc --intent relative --bpc --input-profile @a98.icc %plain.tif", ".tif", true},
    {"EpsToo", "--profile @ps_cmyk.icc %a98.png", "--profile @ps_cmyk.icc --input-profile @a98.icc %plain.png", ".eps",
     true},
    {"AdobeRgbIsNotSrgb", "--profile @ps_cmyk.icc %a98.png", "--profile @ps_cmyk.icc %plain.png", ".tif", false},
    {"IgnoredProfileIsSrgb", "--profile @ps_cmyk.icc --ignore-embedded-profile %a98.png",
     "--profile @ps_cmyk.icc %plain.png", ".tif", true},
    {"InputProfileOverridesTheImages", "--profile @ps_cmyk.icc --input-profile @srgb.icc %a98.png",
     "--profile @ps_cmyk.icc %plain.png", ".tif", true},
    {"EmbeddedSrgbIsNoProfile", "--profile @ps_cmyk.icc --intent saturation %srgb.png",
     "--profile @ps_cmyk.icc --intent saturation %plain.png", ".tif", true},
    {"EmbeddedSrgbIsNoProfileInEps", "--profile @default_cmyk.icc %srgb.png", "--profile @default_cmyk.icc %plain.png",
     ".eps", true},
    {"GreyProfileForAGreyImage", "--profile @ps_cmyk.icc %grey_profile.png",
     "--profile @ps_cmyk.icc --input-profile @default_gray.icc %grey.png", ".tif", true},
    {"GreyProfileIsNotSrgb", "--profile @default_cmyk.icc %grey_profile.png", "--profile @default_cmyk.icc %grey.png",
     ".tif", false},
    {"IntentsDiffer", "--profile @default_cmyk.icc --intent absolute %plain.png",
     "--profile @default_cmyk.icc --intent relative %plain.png", ".tif", false},
};

void PrintTo(const SourceCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring beside the one in PrintColour.
class PrintColourSource : public PrintColour, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(PrintColourSource, GivesTheBytesOfItsPeer) {
    const SourceCase &c = GetParam();
    const std::string a = out(std::string("first") + c.ext), b = out(std::string("second") + c.ext);
    const lmvtest::CommandResult ra = lmvexport(std::string(c.first) + " " + shellQuote(a));
    ASSERT_EQ(0, ra.exitCode) << ra.err;
    EXPECT_EQ("", ra.err);
    const lmvtest::CommandResult rb = lmvexport(std::string(c.second) + " " + shellQuote(b));
    ASSERT_EQ(0, rb.exitCode) << rb.err;
    // Whole files are compared, so the profile a TIFF carries counts as well as its pixels.
    // readFile gives an empty vector for a file it cannot open, which is why both exit codes are
    // asserted first.
    EXPECT_EQ(c.same, lmvtest::readFile(a) == lmvtest::readFile(b));
}

INSTANTIATE_TEST_SUITE_P(Exports, PrintColourSource, ::testing::ValuesIn(kSourceCases),
                         [](const ::testing::TestParamInfo<SourceCase> &i) { return std::string(i.param.name); });

// ---- Which profile the TIFF carries -----------------------------------------------------

struct CarryCase {
    const char *name;
    const char *args;     // options and INPUT
    const char *carried;  // the profile file it must carry; null: none
};

// A CMYK file made with --profile is expected to carry that output profile, whatever the source
// was; an RGB or colour-mapped file carries the source's, from the image or from --input-profile.
const CarryCase kCarryCases[] = {
    {"CmykCarriesTheOutputProfile", "--profile @ps_cmyk.icc %plain.png", "ps_cmyk.icc"},
    {"CmykWithIntentCarriesTheOutputProfile", "--profile @default_cmyk.icc --intent relative --bpc %a98.jpg",
     "default_cmyk.icc"},
    {"RgbCarriesTheImagesProfile", "%a98.png", "a98.icc"},
    {"RgbFromJpegCarriesTheImagesProfile", "%a98.jpg", "a98.icc"},
    {"RgbCarriesTheInputProfile", "--input-profile @a98.icc %plain.png", "a98.icc"},
    {"ColourMappedCarriesTheImagesProfile", "%a98_palette.png", "a98.icc"},
    {"GreyRampCarriesTheImagesProfile", "--grey %a98.png", "a98.icc"},
    {"GreyProfileHasNoPlaceInAColourMap", "%grey_profile.png", nullptr},
    {"NoEmbedProfile", "--no-embed-profile %a98.png", nullptr},
    {"NoEmbedProfileForCmyk", "--no-embed-profile --profile @ps_cmyk.icc %plain.png", nullptr},
    {"YccCarriesNone", "--ycc %a98.png", nullptr},
    {"BuiltInSeparationCarriesNone", "--cmyk %a98.png", nullptr},
    {"IgnoredProfileIsNotCarried", "--ignore-embedded-profile %a98.png", nullptr},
};

void PrintTo(const CarryCase &c, std::ostream *os) { *os << c.name; }

class PrintColourCarry : public PrintColour, public ::testing::WithParamInterface<CarryCase> {};

// Returns the profile and appends the rows to *rows, which the caller passes in empty. A file that
// cannot be opened gives neither, and a row libtiff cannot read is left out, so damage shows as a
// different count of rows.
std::vector<uint8_t> iccOf(const std::string &path, std::vector<std::vector<uint8_t>> *rows) {
    std::vector<uint8_t> icc;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return icc;
    uint32_t size = 0, height = 0;
    // The memory data will point to belongs to libtiff, so the bytes are copied before TIFFClose.
    void *data = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &size, &data) == 1 && data)
        icc.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(t, row.data(), y, 0) >= 0) rows->push_back(row);
    TIFFClose(t);
    return icc;
}

std::string exiftoolWarnings(const std::string &path) {
    return lmvtest::runCommand("exiftool -q -q -validate -warning -a -s3 " + shellQuote(path)).out;
}

TEST_P(PrintColourCarry, ReadsBackWithThePixelsOfTheLibrary) {
    const CarryCase &c = GetParam();
    const std::string file = out("carry.tif"), bare = out("bare.tif");
    const lmvtest::CommandResult r = lmvexport(std::string(c.args) + " " + shellQuote(file));
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.err);
    // The same export without the profile serves as the reference. In the two NoEmbed cases the
    // option then stands twice on the line.
    ASSERT_EQ(0, lmvexport("--no-embed-profile " + std::string(c.args) + " " + shellQuote(bare)).exitCode);
    std::vector<std::vector<uint8_t>> rows, bareRows;
    const std::vector<uint8_t> icc = iccOf(file, &rows);
    // This call also fills bareRows, so it must come before the rows are compared.
    EXPECT_TRUE(iccOf(bare, &bareRows).empty());
    EXPECT_EQ(bareRows, rows);
    // Two files with no readable row would have compared equal above.
    ASSERT_FALSE(rows.empty());
    // An empty vector stands for no profile on both sides, so one comparison serves the null cases
    // too.
    const std::vector<uint8_t> expected = c.carried ? lmvtest::readFile(kIcc + c.carried) : std::vector<uint8_t>();
    EXPECT_EQ(expected, icc);
    // The library's bytes are the start of the file, but for the header's
    // pointer to the directory.
    const std::vector<uint8_t> a = lmvtest::readFile(file), b = lmvtest::readFile(bare);
    // std::equal below reads as far into a as b is long, so a must not be the shorter one.
    ASSERT_GE(a.size(), b.size());
    // The comparison skips the 8-byte TIFF header, whose bytes 4 to 7 hold the directory's offset,
    // and runs to the end of bare.tif; what embedding adds must come after that.
    EXPECT_TRUE(std::equal(b.begin() + 8, b.end(), a.begin() + 8));
    if (c.carried && lmvtest::havePillow()) {
        lmvtest::writeFile(out("icc.py"), "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
                                          "sys.stdout.buffer.write(im.info.get('icc_profile') or b'')\n");
        const lmvtest::CommandResult py = lmvtest::runCommand(std::string(LMV_PYTHON) + " " +
                                                              shellQuote(out("icc.py")) + " " + shellQuote(file));
        EXPECT_EQ(std::string(expected.begin(), expected.end()), py.out) << py.err;
    }
    // Only a difference from the bare file counts; warnings that both files give are no failure.
    // Without exiftool the step is left out.
    if (lmvtest::runCommand("exiftool -ver").exitCode == 0) {
        EXPECT_EQ(exiftoolWarnings(bare), exiftoolWarnings(file));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PrintColourCarry, ::testing::ValuesIn(kCarryCases),
                         [](const ::testing::TestParamInfo<CarryCase> &i) { return std::string(i.param.name); });

// ---- Bad profiles ------------------------------------------------------------------

struct BadCase {
    const char *name;
    const char *args;  // options and INPUT; $BAD is a file the case writes
    // In the table, 1 goes with a profile that cannot be used and 2 with options that are wrong in
    // themselves.
    int exitCode;
    const char *says;  // in the message
};

const BadCase kBadCases[] = {
    {"MissingOutputProfile", "--profile /nonexistent/p.icc %plain.png", 1, "/nonexistent/p.icc: colour management"},
    {"NotAProfile", "--profile $BAD %plain.png", 1, "not an ICC profile"},
    {"CutShort", "--profile $CUT %plain.png", 1, "cut short"},
    {"FolderAsProfile", "--profile /tmp %plain.png", 1, "not a regular file"},
    {"RgbAsOutput", "--profile @a98.icc %plain.png", 1, "it is an RGB profile"},
    {"GreyAsOutput", "--profile @default_gray.icc %plain.png", 1, "it is a grey profile"},
    {"CmykAsInput", "--profile @ps_cmyk.icc --input-profile @default_cmyk.icc %plain.png", 1, "it is a CMYK profile"},
    {"LabAsInput", "--profile @ps_cmyk.icc --input-profile @lab.icc %plain.png", 1, "it is a Lab profile"},
    {"GreyInputForColour", "--profile @ps_cmyk.icc --input-profile @default_gray.icc %plain.png", 1,
     "a grey profile for an image in colour"},
    {"MissingInputProfile", "--profile @ps_cmyk.icc --input-profile /nonexistent/s.icc %plain.png", 1,
     "/nonexistent/s.icc: colour management"},
    {"CmykInputForRgbTiff", "--input-profile @ps_cmyk.icc %plain.png", 1, "it is a CMYK profile"},
    {"IntentWithoutProfile", "--intent relative %plain.png", 2, "--intent needs --profile"},
    {"BpcWithoutProfile", "--cmyk --bpc %plain.png", 2, "--bpc needs --profile"},
    {"UnknownIntent", "--profile @ps_cmyk.icc --intent vivid %plain.png", 2, "bad intent 'vivid'"},
    {"InputProfileForEps", "--input-profile @a98.icc %plain.png", 2, "--input-profile needs --profile"},
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class PrintColourRefusal : public PrintColour, public ::testing::WithParamInterface<BadCase> {};

TEST_P(PrintColourRefusal, BeforeTheOutputExists) {
    const BadCase &c = GetParam();
    // 700 bytes are more than the 128-byte ICC header, so the file is refused for what it holds
    // and not for its length.
    lmvtest::writeFile(out("bad.icc"), std::string(700, 'x'));
    std::vector<uint8_t> cut = lmvtest::readFile(kIcc + "ps_cmyk.icc");
    // The header survives the cut and still states the full size, which 400 bytes fall short of.
    cut.resize(400);
    lmvtest::writeFile(out("cut.icc"), cut);
    std::string args = c.args;
    // The marks must be gone before the shell sees the line, where $BAD would be read as a
    // variable. A case without a mark keeps its text.
    for (const auto &[mark, path] : {std::pair<std::string, std::string>{"$BAD", out("bad.icc")},
                                     std::pair<std::string, std::string>{"$CUT", out("cut.icc")}}) {
        const size_t at = args.find(mark);
        if (at != std::string::npos) args.replace(at, mark.size(), shellQuote(path));
    }
    // The case is picked by its name: renamed in the table alone, it would write a .tif, for which
    // --input-profile without --profile is accepted (see RgbCarriesTheInputProfile), and the
    // refusal it expects would not come.
    const bool eps = std::string(c.name) == "InputProfileForEps";
    const std::string ext = eps ? ".eps" : ".tif";
    // Two runs: fresh must not appear, and kept, which is there beforehand, must keep its three
    // bytes.
    const std::string fresh = out("fresh" + ext), kept = out("kept" + ext);
    lmvtest::writeFile(kept, std::string("old"));
    const lmvtest::CommandResult r = lmvexport(args + " " + shellQuote(fresh));
    EXPECT_EQ(c.exitCode, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    EXPECT_FALSE(lmvtest::fileExists(fresh));
    const lmvtest::CommandResult again = lmvexport(args + " " + shellQuote(kept));
    EXPECT_EQ(c.exitCode, again.exitCode);
    const std::vector<uint8_t> keptBytes = lmvtest::readFile(kept);
    EXPECT_EQ("old", std::string(keptBytes.begin(), keptBytes.end()));
    // Nothing but the files the case made is left in the folder.
    EXPECT_EQ("bad.icc\ncut.icc\nkept" + ext + "\n", lmvtest::runCommand("ls -A " + shellQuote(dir_.path())).out);
}

INSTANTIATE_TEST_SUITE_P(Profiles, PrintColourRefusal, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

}  // namespace
