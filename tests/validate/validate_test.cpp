// The validation chain an outsider would run over our files, on golden
// exports of every kind made here: small ones, the worked-example sizes that
// take several strips, and an appended copyright file.
//  TIFF: tiffinfo -D (nothing on standard error outside a short allow-list),
//        exiftool -validate (an allow-list for what the format does on
//        purpose), checkit_tiff with our configuration, a strip-table check of
//        our own, and a read-back through libtiff compared with the source.
//  EPS:  epstool --test-eps, the hexadecimal data neither short nor surplus
//        and followed by exactly the trailer, and a Ghostscript render
//        compared with the source.
// A tool that is not installed makes its test skip.
#include <tiffio.h>

#include <sstream>

#include "rel_util.h"

using lmvrel::ExportKind;

namespace {

bool haveTool(const char *path) { return *path && std::string(path).find("NOTFOUND") == std::string::npos; }

struct Golden {
    const char *name;
    const char *kind;
    int width, height;
    size_t copyrightBytes;  // for the YCC kind: the copyright file appended (0: the default)
};

using lmvrel::kindNamed;

void PrintTo(const Golden &g, std::ostream *os) { *os << g.name; }

std::string goldenName(const ::testing::TestParamInfo<Golden> &i) { return i.param.name; }

// Makes the golden export of a case once per test.
class GoldenFile : public ::testing::TestWithParam<Golden> {
protected:
    void SetUp() override {
        const Golden &g = GetParam();
        job_ = std::make_unique<lmvrel::Job>(kindNamed(g.kind), g.width, g.height);
        ASSERT_NE(job_->image(), nullptr);
        if (g.copyrightBytes) {
            std::string text(g.copyrightBytes, 'c');
            for (size_t i = 0; i < text.size(); i += 50) text[i] = '\n';
            lmvtest::writeFile(job_->copyrightDir() + "/" + lmvrel::kCopyrightFile, text);
        }
        path_ = job_->scratch(std::string(g.name) + (job_->kind().tiff ? ".tif" : ".eps"));
        ASSERT_EQ(job_->run(path_), 0);
        file_ = lmvtest::readFile(path_);
        ASSERT_FALSE(file_.empty());
    }
    const ExportKind &kind() const { return job_->kind(); }
    size_t appended() const {
        if (!kind().appendsFile) return 0;
        return GetParam().copyrightBytes ? GetParam().copyrightBytes : lmvrel::kCopyrightBytes;
    }

    std::unique_ptr<lmvrel::Job> job_;
    std::string path_;
    std::vector<uint8_t> file_;
};

// An allow-list entry: literal pieces that a line holds in this order, the
// first at the line's start unless it is empty.
using Allowed = std::vector<std::string>;

bool matches(const std::string &line, const Allowed &pieces) {
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0) {
            if (line.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
            at = pieces[0].size();
            continue;
        }
        size_t found = line.find(pieces[i], at);
        if (found == std::string::npos) return false;
        at = found + pieces[i].size();
    }
    return true;
}

// Lines of a tool's output that no allow-list entry matches.
std::vector<std::string> unexpectedLines(const std::string &text, const std::vector<Allowed> &allowed) {
    std::vector<std::string> bad;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        bool ok = false;
        for (const Allowed &a : allowed) ok = ok || matches(line, a);
        if (!ok) bad.push_back(line);
    }
    return bad;
}

std::string joinLines(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &l : v) s += "\n  " + l;
    return s;
}

// ---- TIFF ----------------------------------------------------------------------------------

using TiffGolden = GoldenFile;

// tiffinfo -D reads every strip. Allowed on standard error: the private tag
// 34766, which libtiff does not know, and, when a copyright file is
// appended, a Copyright value without a trailing NUL (the file's own bytes).
TEST_P(TiffGolden, TiffinfoReadsItCleanly) {
    if (!lmvtest::haveTiffinfo()) GTEST_SKIP() << "tiffinfo is not installed";
    lmvtest::CommandResult r = lmvtest::runCommand(lmvtest::shellQuote(LMV_TIFFINFO) + " -D " + lmvtest::shellQuote(path_));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Allowed> allowed;
    if (kind().variant == LMV_VARIANT_YCC) allowed.push_back({"", "nknown field with tag 34766 (0x87ce)"});
    if (appended()) allowed.push_back({"", "ASCII value for tag \"Copyright\" does not end in null byte"});
    std::vector<std::string> bad = unexpectedLines(r.err, allowed);
    EXPECT_TRUE(bad.empty()) << "tiffinfo:" << joinLines(bad);
}

// exiftool -validate. Allowed: value offsets that are odd (the value areas
// follow one another unpadded); for CMYK and YCbCr files the photometric
// interpretations 5 and 6, which exiftool's validation takes for invalid in
// a plain TIFF; for YCbCr files the private tag 34766.
TEST_P(TiffGolden, ExiftoolValidates) {
    if (!haveTool(LMV_EXIFTOOL)) GTEST_SKIP() << "exiftool is not installed";
    lmvtest::CommandResult r =
        lmvtest::runCommand(lmvtest::shellQuote(LMV_EXIFTOOL) + " -validate -warning -a " + lmvtest::shellQuote(path_));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<Allowed> allowed = {
        {"Validate ", ": "},  // the summary line
        {"Warning ", ": [minor] Odd offset for IFD0 tag 0x"},
    };
    if (kind().variant == LMV_VARIANT_CMYK || kind().variant == LMV_VARIANT_YCC)
        allowed.push_back({"Warning ", ": Invalid value for IFD0 tag 0x0106 PhotometricInterpretation"});
    if (kind().variant == LMV_VARIANT_YCC) allowed.push_back({"Warning ", ": [minor] Unknown IFD0 tag 0x87ce"});
    std::vector<std::string> bad = unexpectedLines(r.out + r.err, allowed);
    EXPECT_TRUE(bad.empty()) << "exiftool:" << joinLines(bad);
}

// checkit_tiff with our configuration (tests/validate/checkit.cfg): the
// TIFF 6.0 rules as a whitelist of the tags and values this system writes,
// with type and directory checks. Allowed: its type check of
// ReferenceBlackWhite, which takes the RATIONAL that TIFF 6.0 prescribes for
// an unexpected type.
TEST_P(TiffGolden, CheckitTiffPasses) {
    if (!haveTool(LMV_CHECKIT)) GTEST_SKIP() << "checkit_tiff is not installed";
    lmvtest::CommandResult r = lmvtest::runCommand(lmvtest::shellQuote(LMV_CHECKIT) + " -q " +
                                                   lmvtest::shellQuote(LMV_CHECKIT_CFG) + " " + lmvtest::shellQuote(path_));
    std::vector<std::string> errors;
    std::istringstream in(r.out + r.err);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("(EE)", 0) == 0) errors.push_back(line);
    const std::vector<Allowed> allowed = {
        {"(EE)Found ", " error"},
        {"(EE)No, the given tif is not valid"},
        {"(EE)\ttag 532 (ReferenceBlackWhite)\t--> Tag should have a valid and correct type. Unexpected tag type.; "
         "found: RATIONAL"},
    };
    std::string all;
    for (const std::string &e : errors) all += e + "\n";
    std::vector<std::string> bad = unexpectedLines(all, allowed);
    EXPECT_TRUE(bad.empty()) << "checkit_tiff:" << joinLines(bad);
    if (errors.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

// The strips, by our own reading of the directory: the first starts right
// after the header and what the driver writes behind it, each starts where
// the one before ends, together they hold width x height x samples bytes,
// every full strip holds RowsPerStrip rows, and the last ends at the file's
// end.
TEST_P(TiffGolden, StripTablesAddUp) {
    lmvrel::TiffDir d = lmvrel::readTiffDir(file_);
    ASSERT_TRUE(d.ok);
    for (size_t i = 1; i < d.entries.size(); ++i) EXPECT_LT(d.entries[i - 1].tag, d.entries[i].tag);
    const lmvrel::TiffEntry *offs = d.find(273), *counts = d.find(279), *rps = d.find(278);
    ASSERT_TRUE(offs && counts && rps);
    std::vector<uint32_t> o = lmvrel::tiffNumbers(file_, *offs), c = lmvrel::tiffNumbers(file_, *counts);
    std::vector<uint32_t> r = lmvrel::tiffNumbers(file_, *rps);
    ASSERT_EQ(o.size(), c.size());
    ASSERT_FALSE(o.empty());
    ASSERT_EQ(r.size(), 1u);
    const size_t w = static_cast<size_t>(GetParam().width), h = static_cast<size_t>(GetParam().height);
    const size_t row = w * static_cast<size_t>(kind().samples);
    const size_t header = kind().variant == LMV_VARIANT_CMYK ? 1239 : kind().variant == LMV_VARIANT_YCC ? 2382 : 1053;
    const size_t colourMap = kind().format == SRC_FORMAT_RGB ? 0 : 1536;
    EXPECT_EQ(o[0], header + colourMap + appended());
    uint64_t total = 0;
    for (size_t i = 0; i < o.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(o[i], static_cast<uint64_t>(o[i - 1]) + c[i - 1]) << "strip " << i;
        }
        if (i + 1 < o.size()) {
            EXPECT_EQ(c[i], r[0] * row) << "strip " << i;
        }
        EXPECT_LE(c[i], 1179648u);
        total += c[i];
    }
    EXPECT_EQ(total, row * h);
    EXPECT_EQ(static_cast<uint64_t>(o.back()) + c.back(), file_.size()) << "the last strip does not end the file";
    EXPECT_EQ((h + r[0] - 1) / r[0], o.size());
}

// Every row read back through libtiff holds the source pixels: RGB as they
// are, grey and palette through the colour map. CMYK and YCbCr are decoded
// whole (their values come from the colour transform and the library's YCC).
TEST_P(TiffGolden, LibtiffReadsTheSourcePixels) {
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(path_.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(w, static_cast<uint32_t>(GetParam().width));
    EXPECT_EQ(h, static_cast<uint32_t>(GetParam().height));
    EXPECT_EQ(spp, kind().samples);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE) {
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue));
    }
    lmvtest::Pixels expect = lmvtest::makeChart(GetParam().width, GetParam().height);
    lmvtest::Pixels grey = lmvtest::makeGreyChart(GetParam().width, GetParam().height);
    std::vector<RGBQUAD> pal;
    lmvtest::Pixels idx = lmvtest::makeIndexChart(GetParam().width, GetParam().height, &pal);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    long mismatches = 0;
    for (uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(TIFFReadScanline(t, line.data(), y, 0), 1) << "row " << y;
        for (uint32_t x = 0; x < w && spp <= 3; ++x) {
            uint8_t rgb[3];
            if (photometric == PHOTOMETRIC_RGB) {
                std::memcpy(rgb, &line[x * 3], 3);
                for (int c = 0; c < 3; ++c) mismatches += rgb[c] != expect.at(static_cast<int>(x), static_cast<int>(y), c);
            } else if (photometric == PHOTOMETRIC_PALETTE) {
                uint8_t i = line[x];
                rgb[0] = static_cast<uint8_t>(red[i] >> 8);
                rgb[1] = static_cast<uint8_t>(green[i] >> 8);
                rgb[2] = static_cast<uint8_t>(blue[i] >> 8);
                if (kind().format == SRC_FORMAT_GREY) {
                    uint8_t g = grey.at(static_cast<int>(x), static_cast<int>(y), 0);
                    mismatches += rgb[0] != g || rgb[1] != g || rgb[2] != g;
                } else {
                    const RGBQUAD &q = pal[idx.at(static_cast<int>(x), static_cast<int>(y), 0)];
                    mismatches += rgb[0] != q.rgbRed || rgb[1] != q.rgbGreen || rgb[2] != q.rgbBlue;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    TIFFClose(t);
}

INSTANTIATE_TEST_SUITE_P(
    Validate, TiffGolden,
    ::testing::Values(Golden{"Rgb64x48", "TifRgb", 64, 48, 0}, Golden{"Grey64x48", "TifGrey", 64, 48, 0},
                      Golden{"Palette64x48", "TifPalette", 64, 48, 0}, Golden{"Cmyk64x48", "TifCmyk", 64, 48, 0},
                      Golden{"Ycc64x48", "TifYcc", 64, 48, 0},
                      // the worked examples that take several strips
                      Golden{"Rgb1000x1000", "TifRgb", 1000, 1000, 0},
                      Golden{"Cmyk640x480", "TifCmyk", 640, 480, 0},
                      Golden{"Ycc1000x1000Copyright1000", "TifYcc", 1000, 1000, 1000}),
    goldenName);

// ---- EPS -----------------------------------------------------------------------------------

using EpsGolden = GoldenFile;

TEST_P(EpsGolden, EpstoolAcceptsIt) {
    if (!haveTool(LMV_EPSTOOL)) GTEST_SKIP() << "epstool is not installed";
    lmvtest::CommandResult r = lmvtest::runCommand(lmvtest::shellQuote(LMV_EPSTOOL) + " --test-eps " + lmvtest::shellQuote(path_));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// After the prolog come exactly rows x (picstr bytes) samples as hexadecimal
// digits, in lines of 60, and then exactly the trailer, which ends the file.
TEST_P(EpsGolden, HexDataNeitherShortNorSurplus) {
    std::string text(file_.begin(), file_.end());
    const std::string trailer = "\ngrestore\nshowpage\n";
    ASSERT_GT(text.size(), trailer.size());
    EXPECT_EQ(text.substr(text.size() - trailer.size()), trailer);
    const std::string drawEnd = kind().samples == 1 ? "\nimage\n" : "colorimage\n";
    size_t start = text.find(drawEnd);
    ASSERT_NE(start, std::string::npos);
    start += drawEnd.size();
    std::string data = text.substr(start, text.size() - trailer.size() - start);
    size_t digits = 0, column = 0;
    bool clean = true;
    for (char ch : data) {
        if (ch == '\n') {
            clean = clean && column == 60;
            column = 0;
        } else {
            clean = clean && std::isxdigit(static_cast<unsigned char>(ch)) && !std::isupper(static_cast<unsigned char>(ch));
            ++digits;
            ++column;
        }
    }
    EXPECT_TRUE(clean) << "the pixel text holds more than lowercase digits in lines of 60";
    const size_t samples = static_cast<size_t>(GetParam().width) * GetParam().height * kind().samples;
    EXPECT_EQ(digits, 2 * samples);
}

// The sides and the start of the samples of a binary PPM (comments allowed).
bool ppmHeader(const std::vector<uint8_t> &img, int *w, int *h, size_t *start) {
    size_t i = 2;
    long v[3];
    if (img.size() < 2 || img[0] != 'P' || img[1] != '6') return false;
    for (long &n : v) {
        for (;;) {
            while (i < img.size() && std::isspace(img[i])) ++i;
            if (i < img.size() && img[i] == '#') {
                while (i < img.size() && img[i] != '\n') ++i;
                continue;
            }
            break;
        }
        n = 0;
        if (i >= img.size() || !std::isdigit(img[i])) return false;
        while (i < img.size() && std::isdigit(img[i])) n = n * 10 + (img[i++] - '0');
    }
    *w = static_cast<int>(v[0]);
    *h = static_cast<int>(v[1]);
    *start = i + 1;
    return v[2] == 255 && *start + static_cast<size_t>(*w) * *h * 3 <= img.size();
}

// Ghostscript runs the file without a PostScript error (a short data block
// gives an ioerror or rangecheck, surplus data an undefined name), and its
// render at 75 dpi, one device pixel per image pixel, holds the source.
TEST_P(EpsGolden, GhostscriptRendersTheSource) {
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript is not installed";
    std::string ppm = job_->scratch("render.ppm");
    lmvtest::CommandResult r = lmvtest::runCommand(
        lmvtest::shellQuote(LMV_GS) + " -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r75 -dGraphicsAlphaBits=1 "
                                      "-dTextAlphaBits=1 -sDEVICE=ppmraw -sOutputFile=" +
        lmvtest::shellQuote(ppm) + " " + lmvtest::shellQuote(path_));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char *word : {"Error", "rangecheck", "ioerror", "undefined", "stackunderflow"}) {
        EXPECT_EQ(r.out.find(word), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(word), std::string::npos) << r.err;
    }
    if (kind().variant == LMV_VARIANT_CMYK) return;  // the colours come from the transform
    std::vector<uint8_t> img = lmvtest::readFile(ppm);
    int pw = 0, ph = 0;
    size_t base = 0;
    ASSERT_TRUE(ppmHeader(img, &pw, &ph, &base));
    const int w = GetParam().width, h = GetParam().height;
    ASSERT_GE(pw, w);
    ASSERT_GE(ph, h);
    // The picture fills the lower-left 96 % of the bounding box.
    const int top = ph - h;
    lmvtest::Pixels rgb = lmvtest::makeChart(w, h);
    lmvtest::Pixels grey = lmvtest::makeGreyChart(w, h);
    long mismatches = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t got = img.at(base + (static_cast<size_t>(top + y) * pw + x) * 3 + c);
                uint8_t want = kind().samples == 1 ? grey.at(x, y, 0) : rgb.at(x, y, c);
                mismatches += got != want;
            }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Validate, EpsGolden,
                         ::testing::Values(Golden{"Rgb64x48", "EpsRgb", 64, 48, 0},
                                           Golden{"Grey64x48", "EpsGrey", 64, 48, 0},
                                           Golden{"Cmyk64x48", "EpsCmyk", 64, 48, 0},
                                           Golden{"Rgb300x200", "EpsRgb", 300, 200, 0}),
                         goldenName);

}  // namespace
