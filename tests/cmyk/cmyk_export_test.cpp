// CMYK exports end to end: an RGB image through LMVIexport with variant 1
// into TIFF and EPS, through the built-in separation and through a
// registered ICC profile. libtiff must read the TIFF as separated CMYK with
// the samples that qxapi32 gives the YCC pixels the source library hands
// out; Ghostscript must render the EPS with the same samples in its
// lower-left corner (at 75 dpi one picture pixel is one device pixel).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ostream>
#include <lcms2.h>
#include <string>
#include <vector>

#include "lmv4exp.h"
#include "lmvplat.h"
#include "qxapi32.h"
#include "testutil.h"

namespace {

constexpr int kImageWidth = 72, kImageHeight = 52;
// Off the origin on both axes; sides multiples of 4 and unequal.
const ImageRect kRegion{4, 4, 68, 48};
constexpr int kWidth = 64, kHeight = 44;
// A small block limit, so that the region goes in several bands.
constexpr uint32_t kBlockLimit = 4 * kWidth * 12;
constexpr uint32_t kDefaultBlockLimit = 1u << 20;

// The chart, with the neutrals the separation must get right across the
// region's top rows: a grey ramp of 64 steps from black to white, then
// white and black patches.
lmvtest::Pixels makePicture() {
    lmvtest::Pixels p = lmvtest::makeChart(kImageWidth, kImageHeight);
    auto set = [&](int x, int y, uint8_t v) {
        for (int c = 0; c < 3; ++c) p.data[(static_cast<size_t>(y) * kImageWidth + x) * 3 + c] = v;
    };
    for (int y = kRegion.top; y < kRegion.top + 4; ++y)
        for (int x = 0; x < kWidth; ++x) set(kRegion.left + x, y, static_cast<uint8_t>(x * 255 / (kWidth - 1)));
    for (int y = kRegion.top + 4; y < kRegion.top + 8; ++y)
        for (int x = 0; x < 8; ++x) {
            set(kRegion.left + x, y, 255);
            set(kRegion.left + 8 + x, y, 0);
        }
    return p;
}
constexpr int kRampRow = 0, kWhiteRow = 5, kWhiteColumn = 2, kBlackColumn = 10;  // region coordinates

// qxapi32 held open by the test, as the command line holds it: the
// registrations made through it serve the exports, which load and release
// the library themselves.
class QxmHandle {
public:
    QxmHandle() : module_(lmv_LoadLibrary("QXAPI32.DLL")) {
        if (!module_) return;
        activate_ = reinterpret_cast<uint16_t (*)(uint32_t)>(lmv_GetProcAddress(module_, "QxmActivateXform"));
        evaluate_ = reinterpret_cast<uint16_t (*)(uint32_t, const XformLayout *, const XformLayout *)>(
            lmv_GetProcAddress(module_, "QxmEvaluateXform"));
        register_ = reinterpret_cast<uint16_t (*)(const char *, uint32_t *)>(
            lmv_GetProcAddress(module_, "QxmRegisterProfileXform"));
    }
    ~QxmHandle() {
        if (module_) lmv_FreeLibrary(module_);
    }
    QxmHandle(const QxmHandle &) = delete;
    QxmHandle &operator=(const QxmHandle &) = delete;
    bool ok() const { return module_ && activate_ && evaluate_ && register_; }
    uint16_t registerProfile(const char *path, uint32_t *id) const { return register_(path, id); }
    uint16_t activate(uint32_t id) const { return activate_(id); }
    // Transforms rows x columns 4-byte pixels in place, packed.
    uint16_t evaluate(uint32_t id, uint8_t *base, uint32_t rows, uint32_t columns) const {
        XformLayout in{}, out{};
        for (XformLayout *l : {&in, &out}) {
            l->layoutKind = QXM_LAYOUT_INTERLEAVED;
            l->bitsPerSample = 8;
            l->pixelSpacing = 4;
            l->rowStride = 4 * columns;
            l->rowCount = rows;
            l->columnCount = columns;
        }
        in.channels = 3;
        out.channels = 4;
        for (int c = 0; c < 4; ++c) in.channel[c].address = out.channel[c].address = reinterpret_cast<uintptr_t>(base) + c;
        in.channel[3].address = 0;
        return evaluate_(id, &in, &out);
    }

private:
    LMVHMODULE module_;
    uint16_t (*activate_)(uint32_t) = nullptr;
    uint16_t (*evaluate_)(uint32_t, const XformLayout *, const XformLayout *) = nullptr;
    uint16_t (*register_)(const char *, uint32_t *) = nullptr;
};

// What the region must hold, top row first, 4 bytes per pixel: the YCC
// pixels the source library hands out for the region, run through the
// transform directly. *ycc gets those YCC pixels (3 bytes each).
bool expectedInk(const QxmHandle &qxm, uint32_t id, std::vector<uint8_t> *ink, std::vector<uint8_t> *ycc) {
    lmvtest::ImageGuard image(lmvtest::createRgbImage(makePicture()));
    if (!image.image || SrcSetFormat(image.image, SRC_FORMAT_YCC) != 0 ||
        SrcSetPixelStride(image.image, 1, 4) != 0)
        return false;
    std::vector<uint8_t> band(static_cast<size_t>(kHeight) * kWidth * 4);
    if (SrcReadBlock(image.image, kRegion.top, kRegion.left, kRegion.bottom, kRegion.right, band.data(),
                     4 * kWidth) != 0)
        return false;
    // The library fills the buffer bottom row first.
    std::vector<uint8_t> top(band.size());
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(&band[static_cast<size_t>(kHeight - 1 - y) * kWidth * 4], kWidth * 4,
                    &top[static_cast<size_t>(y) * kWidth * 4]);
    ycc->clear();
    for (size_t i = 0; i < top.size(); i += 4) ycc->insert(ycc->end(), &top[i], &top[i + 3]);
    if (qxm.activate(id) != QXM_OK || qxm.evaluate(id, top.data(), kHeight, kWidth) != QXM_OK) return false;
    *ink = top;
    return true;
}

// Little CMS applied directly to YCC pixels decoded with the source
// library's formula: sRGB -> profile, perceptual, 8 bits.
std::vector<uint8_t> littleCmsInk(const std::string &profile, const std::vector<uint8_t> &ycc) {
    const double kCb = (255.0 / 1.772) * (99.0 / 127.0), kCr = (255.0 / 1.402) * (118.0 / 127.0);
    const size_t n = ycc.size() / 3;
    std::vector<uint8_t> rgb(n * 3), ink(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const double l = ycc[i * 3] / 181.883, bl = (ycc[i * 3 + 1] - 156.0) / kCb,
                     rl = (ycc[i * 3 + 2] - 137.0) / kCr;
        const double v[3] = {l + rl, l - (0.299 * rl + 0.114 * bl) / 0.587, l + bl};
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = static_cast<uint8_t>(std::lround(std::min(1.0, std::max(0.0, v[c])) * 255.0));
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), out = cmsOpenProfileFromFile(profile.c_str(), "r");
    cmsHTRANSFORM x = out ? cmsCreateTransform(srgb, TYPE_RGB_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0) : nullptr;
    cmsCloseProfile(srgb);
    if (out) cmsCloseProfile(out);
    if (x) {
        cmsDoTransform(x, rgb.data(), ink.data(), static_cast<cmsUInt32Number>(n));
        cmsDeleteTransform(x);
    }
    return ink;
}

// The separated TIFF as libtiff reads it, top row first; empty when it is
// not 8-bit separated CMYK of the region's size.
std::vector<uint8_t> readSeparatedTiff(const std::string &path, std::string *why) {
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        *why = "libtiff cannot open the file";
        return {};
    }
    uint32_t w = 0, h = 0;
    uint16_t photometric = 0, samples = 0, bits = 0, planar = 0, inkset = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    std::vector<uint8_t> pixels;
    if (w != kWidth || h != kHeight || photometric != PHOTOMETRIC_SEPARATED || samples != 4 || bits != 8 ||
        planar != PLANARCONFIG_CONTIG || inkset != INKSET_CMYK) {
        *why = "not 8-bit contiguous CMYK of the region's size: " + std::to_string(w) + "x" + std::to_string(h) +
               " photometric " + std::to_string(photometric) + " samples " + std::to_string(samples);
    } else {
        pixels.resize(static_cast<size_t>(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tif, &pixels[static_cast<size_t>(y) * w * 4], y) < 0) {
                *why = "row " + std::to_string(y) + " unreadable";
                pixels.clear();
                break;
            }
    }
    TIFFClose(tif);
    return pixels;
}

// Ghostscript's CMYK render of the EPS (PAM, 4 samples); the lower-left
// region-sized corner, top row first. Empty on failure.
std::vector<uint8_t> renderEpsCorner(const std::string &path, std::string *why) {
    const std::string pam = path + ".pam";
    const lmvtest::CommandResult r = lmvtest::runCommand(
        lmvtest::shellQuote(LMV_GS) + " -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r75 -sDEVICE=pamcmyk32 -o " +
        lmvtest::shellQuote(pam) + " " + lmvtest::shellQuote(path));
    if (r.exitCode != 0 || r.err.find("Error") != std::string::npos || r.out.find("Error") != std::string::npos) {
        *why = "Ghostscript failed: " + r.out + r.err;
        return {};
    }
    const std::vector<uint8_t> b = lmvtest::readFile(pam);
    const std::string text(b.begin(), b.end());
    const size_t end = text.find("ENDHDR\n");
    int w = 0, h = 0, depth = 0;
    auto field = [&](const char *name) {
        const size_t at = text.find(std::string("\n") + name + " ");
        return at == std::string::npos || at > end ? 0 : std::atoi(text.c_str() + at + std::strlen(name) + 2);
    };
    if (text.compare(0, 3, "P7\n") != 0 || end == std::string::npos) {
        *why = "not a PAM file";
        return {};
    }
    w = field("WIDTH"), h = field("HEIGHT"), depth = field("DEPTH");
    const size_t data = end + 7;
    if (depth != 4 || w < kWidth || h < kHeight || b.size() < data + static_cast<size_t>(w) * h * 4) {
        *why = "render " + std::to_string(w) + "x" + std::to_string(h) + " depth " + std::to_string(depth);
        return {};
    }
    std::vector<uint8_t> corner;
    for (int y = h - kHeight; y < h; ++y)
        corner.insert(corner.end(), &b[data + (static_cast<size_t>(y) * w) * 4],
                      &b[data + (static_cast<size_t>(y) * w + kWidth) * 4]);
    return corner;
}

std::string firstDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i])
            return "pixel " + std::to_string(i / 4 % kWidth) + "," + std::to_string(i / 4 / kWidth) + " ink " +
                   std::to_string(i % 4) + ": got " + std::to_string(got[i]) + " want " + std::to_string(want[i]);
    return got.size() == want.size() ? "" : "sizes differ";
}

struct Case {
    const char *name;
    const char *formatWord;
    const char *profile;  // null: the built-in separation
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class CmykExport : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(qxm_.ok()) << "qxapi32.so or one of its entries is missing";
        const Case &c = GetParam();
        if (c.profile) {
            if (!lmvtest::fileExists(c.profile)) GTEST_SKIP() << c.profile << " is not installed";
            ASSERT_EQ(QXM_OK, qxm_.registerProfile(c.profile, &id_));
        }
        if (std::string(c.formatWord) == "EPS" && !lmvtest::haveGhostscript())
            GTEST_SKIP() << "Ghostscript is not installed";
        SrcSetBlockLimit(kBlockLimit);
    }
    void TearDown() override { SrcSetBlockLimit(kDefaultBlockLimit); }

    // Exports the picture's region into path with the transform.
    uint16_t exportRegion(const std::string &path) {
        lmvtest::ImageGuard image(lmvtest::createRgbImage(makePicture()));
        if (!image.image) return 0xFFFF;
        ImageRect region = kRegion;
        ExportOptions options{};
        options.variant = LMV_VARIANT_CMYK;
        options.resolution = 300;
        options.transformId = id_;
        return LMVIexport(image.image, &region, GetParam().formatWord, path.c_str(), &options);
    }
    std::vector<uint8_t> readBack(const std::string &path, std::string *why) {
        return std::string(GetParam().formatWord) == "TIF" ? readSeparatedTiff(path, why) : renderEpsCorner(path, why);
    }

    QxmHandle qxm_;
    uint32_t id_ = 0;
    lmvtest::ScratchDir dir_;
};

TEST_P(CmykExport, ReaderSeesTheTransformedPixels) {
    const std::string path = dir_.file(std::string("out.") + GetParam().formatWord);
    ASSERT_EQ(LMV_OK, exportRegion(path));
    std::vector<uint8_t> want, ycc;
    ASSERT_TRUE(expectedInk(qxm_, id_, &want, &ycc));
    std::string why;
    const std::vector<uint8_t> got = readBack(path, &why);
    ASSERT_FALSE(got.empty()) << why;
    EXPECT_EQ("", firstDifference(got, want));
    if (std::string(GetParam().formatWord) == "TIF") {
        EXPECT_EQ(1239 + 4L * kWidth * kHeight, lmvtest::fileSize(path));
    }

    if (GetParam().profile) {
        // The file's ink is what Little CMS makes of the same pixels.
        const std::vector<uint8_t> ref = littleCmsInk(GetParam().profile, ycc);
        ASSERT_EQ(ref.size(), got.size());
        int worst = 0;
        double sum = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int d = std::abs(int(got[i]) - int(ref[i]));
            worst = std::max(worst, d);
            sum += d;
        }
        EXPECT_LE(worst, 2);
        EXPECT_LT(sum / got.size(), 0.5);
    } else {
        // The built-in separation: the ramp's greys have equal cyan,
        // magenta and yellow; white is no ink, black is full black.
        auto at = [&](int x, int y) { return &got[(static_cast<size_t>(y) * kWidth + x) * 4]; };
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t *p = at(x, kRampRow);
            EXPECT_LE(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 1) << "grey step " << x;
        }
        const uint8_t *white = at(kWhiteColumn, kWhiteRow), *black = at(kBlackColumn, kWhiteRow);
        EXPECT_EQ(0, white[0] | white[1] | white[2] | white[3]);
        EXPECT_EQ(255, black[3]);
        EXPECT_EQ(255, at(0, kRampRow)[3]);
        EXPECT_EQ(0, at(kWidth - 1, kRampRow)[0] | at(kWidth - 1, kRampRow)[3]);
    }
}

// The registration outlives the driver's own load and release of the
// library around each export: a second export gives the same file.
TEST_P(CmykExport, RepeatedExportGivesTheSameFile) {
    const std::string a = dir_.file("a"), b = dir_.file("b");
    ASSERT_EQ(LMV_OK, exportRegion(a));
    ASSERT_EQ(LMV_OK, exportRegion(b));
    EXPECT_TRUE(lmvtest::readFile(a) == lmvtest::readFile(b));
}

const Case kCases[] = {
    {"TiffBuiltIn", "TIF", nullptr},
    {"EpsBuiltIn", "EPS", nullptr},
    {"TiffDefaultCmyk", "TIF", "/usr/share/color/icc/ghostscript/default_cmyk.icc"},
    {"EpsDefaultCmyk", "EPS", "/usr/share/color/icc/ghostscript/default_cmyk.icc"},
    {"TiffPsCmyk", "TIF", "/usr/share/color/icc/ghostscript/ps_cmyk.icc"},
};

INSTANTIATE_TEST_SUITE_P(Transforms, CmykExport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// An identifier nobody registered is refused by the library, and the driver
// passes its status on as 5000 + n before any file is made.
TEST(CmykExportRefusal, UnregisteredTransformGivesLibraryStatus) {
    lmvtest::ScratchDir dir;
    lmvtest::ImageGuard image(lmvtest::createRgbImage(makePicture()));
    ASSERT_NE(nullptr, image.image);
    ImageRect region = kRegion;
    ExportOptions options{};
    options.variant = LMV_VARIANT_CMYK;
    options.transformId = 16;
    const std::string path = dir.file("out.tif");
    EXPECT_EQ(LMV_ERR_CMS + QXM_ERR_UNKNOWN_XFORM, LMVIexport(image.image, &region, "TIF", path.c_str(), &options));
    EXPECT_FALSE(lmvtest::fileExists(path));
}

// The threads an export starts (the band writer, the source library's and
// the colour library's workers) take no signal: a signal for the process
// reaches the caller's thread, where a program's handler expects it. The
// caller's thread blocks SIGUSR1 from its first progress report on and
// sends it to the process at every report; a thread of the export that
// took it would run the handler during the export.
std::atomic<int> gSignalsTaken{0};
void takeSignal(int) { gSignalsTaken.fetch_add(1); }
void blockAndSignal(uint16_t, uint16_t, uintptr_t) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    kill(getpid(), SIGUSR1);
}

TEST(CmykExportThreads, TakeNoSignal) {
    struct sigaction act {}, old {};
    act.sa_handler = takeSignal;
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
    // a picture of several bands, large enough for every pool to be used
    lmvtest::ImageGuard image(lmvtest::createRgbImage(lmvtest::makeChart(1024, 1024)));
    ASSERT_NE(nullptr, image.image);
    SrcSetProgress(image.image, blockAndSignal, 0);
    ImageRect region{0, 0, 1024, 1024};
    ExportOptions options{};
    options.variant = LMV_VARIANT_CMYK;
    lmvtest::ScratchDir dir;
    for (const char *word : {"TIF", "EPS"})
        EXPECT_EQ(0, LMVIexport(image.image, &region, word, dir.file(std::string("out.") + word).c_str(), &options));
    EXPECT_EQ(gSignalsTaken.load(), 0) << "a thread of the export ran the handler";
    // the signal waited, pending, for this thread
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    EXPECT_EQ(gSignalsTaken.load(), 1);
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
