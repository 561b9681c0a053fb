// The CMYK hook (binding, pixel spread, layouts, per-band transform in
// place) through the qxrec stand-in, and the progress relay as the caller's
// callback sees it over real band reads.
#include <algorithm>

#include "driver_fixture.h"

namespace drvtest {
namespace {

using lmvtest::readFile;

TEST_F(DriverTest, CmykBandsAreTransformedInPlaceAndWrittenFourBytesAPixel) {
    const int width = 12, height = 20;
    const uint32_t stride = 4 * width;
    std::vector<uint8_t> ycc;
    SrcImage image = yccImage(width, height, &ycc);
    SrcSetBlockLimit(8 * stride);  // bands of 8, 8 and 4 rows
    ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XRECK.DLL", "lmv4xrec.so"));
    ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
    CmsDouble cms("qxrec.so");
    Recorder rec;
    options_.variant = LMV_VARIANT_CMYK;
    options_.transformId = 42;
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);

    EXPECT_EQ(cms.log().registerCalls, 1u);
    EXPECT_EQ(cms.log().registerArg, 0u) << "no progress function for the transform";
    EXPECT_EQ(cms.log().activateCalls, 1u);
    EXPECT_EQ(cms.log().activateId, 42u);
    ASSERT_EQ(cms.log().evaluateCalls, 3u);
    EXPECT_EQ(cms.log().evaluateId, 42u);

    // Both layouts of each band address the band buffer the module's rows
    // of that band come from (the bands take turns in two buffers).
    const std::vector<XrecCall> converts = rec.calls(XREC_CONVERT);
    ASSERT_EQ(converts.size(), static_cast<size_t>(height));
    const uint32_t bandRows[3] = {8, 8, 4};
    for (uint32_t b = 0, first = 0; b < 3; first += bandRows[b], ++b) {
        uintptr_t band = UINTPTR_MAX;
        // The lowest row address in the band is the start of its buffer, whichever order the rows
        // are converted in.
        for (uint32_t r = first; r < first + bandRows[b]; ++r)
            band = std::min(band, reinterpret_cast<uintptr_t>(converts[r].row));
        for (const XformLayout *l : {&cms.log().input[b], &cms.log().output[b]}) {
            const bool in = l == &cms.log().input[b];
            EXPECT_EQ(l->layoutKind, 3u);
            EXPECT_EQ(l->channels, in ? 3u : 4u);
            EXPECT_EQ(l->bitsPerSample, 8u);
            EXPECT_EQ(l->pixelSpacing, 4u);
            EXPECT_EQ(l->rowStride, stride);
            EXPECT_EQ(l->rowCount, bandRows[b]);
            EXPECT_EQ(l->columnCount, static_cast<uint32_t>(width));
            for (uint32_t ch = 0; ch < 8; ++ch) {
                // In place means that input and output share band as their base: the input's
                // fourth channel must be 0, while the output's is band + 3.
                const bool used = ch < l->channels;
                EXPECT_EQ(l->channel[ch].address, used ? band + ch : 0u) << "channel " << ch;
                EXPECT_EQ(l->channel[ch].reserved, 0u);
            }
        }
    }
    for (const XrecCall &c : converts) {
        // A row is 4 * 12 = 48 bytes wide although the bitmap header still says 24 bits a pixel.
        EXPECT_EQ(c.rowBytes, stride);
        EXPECT_EQ(c.biBitCount, 24);
    }

    // Each row holds the transform's four bytes per pixel, top row first.
    std::vector<uint8_t> want;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // ycc is packed, so pixel 2 of row 1 starts at (12 + 2) * 3 = 42.
            const uint8_t *p = &ycc[(static_cast<size_t>(y) * width + x) * 3];
            uint8_t o[4];
            qxrecOutput(p[0], p[1], p[2], o);
            want.insert(want.end(), o, o + 4);
        }
    EXPECT_EQ(readFile(out()), want);

    // The spread is taken back: the pixels are packed again.
    int32_t mode = 0;
    int16_t spacing = 0;
    SrcGetSampleLayout(image, &mode, &spacing);
    EXPECT_EQ(spacing, 3);
}

// The first Recorder lives in its own block so that its handle is closed before the second export.
// options_ belongs to the fixture and keeps its values between runs, so the variant has to be set
// back to 0 by hand.
TEST_F(DriverTest, PlainExportAfterACmykExportOfTheSameImageReadsPackedPixels) {
    SrcImage image = rgbImage(8, 8);
    ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XRECK.DLL", "lmv4xrec.so"));
    ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
    {
        Recorder rec;
        options_.variant = LMV_VARIANT_CMYK;
        ASSERT_EQ(run(image, nullptr, "XREC", out("cmyk.bin")), 0);
    }
    Recorder rec;
    options_.variant = 0;
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    EXPECT_EQ(readFile(out()), libraryRows(image, ImageRect{0, 0, 8, 8}, 3));
}

// A spacing of 4 is already what the transform works with, so the export must tell it apart from
// one it set itself: here 4 has to survive, where the first test expects a return to 3.
TEST_F(DriverTest, SpreadTheCallerSetIsLeftInPlace) {
    SrcImage image = rgbImage(8, 8);
    SrcSetPixelStride(image, 1, 4);
    ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XRECK.DLL", "lmv4xrec.so"));
    ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
    Recorder rec;
    options_.variant = LMV_VARIANT_CMYK;
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    int32_t mode = 0;
    int16_t spacing = 0;
    SrcGetSampleLayout(image, &mode, &spacing);
    EXPECT_EQ(spacing, 4);
}

TEST_F(DriverTest, CmykReadsAnRgbSourceAsYccAndSetsItsFormatBack) {
    SrcImage image = rgbImage(8, 8);
    ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XRECK.DLL", "lmv4xrec.so"));
    ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
    CmsDouble cms("qxrec.so");
    Recorder rec;
    options_.variant = LMV_VARIANT_CMYK;
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    // The format is recorded inside the module's start call, since the image is expected to be RGB
    // again once run returns.
    EXPECT_EQ(rec.calls(XREC_START).at(0).formatAtStart, SRC_FORMAT_YCC);
    EXPECT_EQ(rec.calls(XREC_START).at(0).params, nullptr);
    EXPECT_EQ(settingsOf(image).format, SRC_FORMAT_RGB);
    EXPECT_EQ(lmvtest::fileSize(out()), 8 * 8 * 4);
}

// ---- Progress --------------------------------------------------------------------------------------

struct Report {
    uint16_t part;
    uint16_t whole;
    bool operator==(const Report &o) const { return part == o.part && whole == o.whole; }
};
std::ostream &operator<<(std::ostream &os, const Report &r) { return os << "(" << r.part << "," << r.whole << ")"; }

// The callback is a plain function, so its results go to globals; exportRows clears them before
// each run.
std::vector<Report> g_reports;
uintptr_t g_user;

void recordProgress(uint16_t part, uint16_t whole, uintptr_t user) {
    g_reports.push_back({part, whole});
    g_user = user;
}

class Progress : public DriverTest {
protected:
    // Exports rows top .. top + height of an 8-wide image in bands of 64 rows
    // (block limit) and returns what the caller's callback saw.
    std::vector<Report> exportRows(int top, int height, uint32_t bandRows = 64) {
        SrcImage image = rgbImage(8, top + height);
        // A row is 8 * 3 = 24 bytes, so this limit holds bandRows rows.
        SrcSetBlockLimit(bandRows * 24);
        SrcSetProgress(image, recordProgress, 0xCAFE);
        g_reports.clear();
        g_user = 0;
        Recorder rec;
        ImageRect region{0, top, 8, top + height};
        EXPECT_EQ(run(image, &region, "XREC", out()), 0);
        // Whatever the export installs while it reads, the caller's callback and user value must
        // both be back afterwards.
        const ImageSettings after = settingsOf(image);
        EXPECT_EQ(after.progress, &recordProgress);
        EXPECT_EQ(after.progressUser, 0xCAFEu);
        if (!g_reports.empty()) {
            EXPECT_EQ(g_user, 0xCAFEu);
        }
        return g_reports;
    }
};

// Percentages rise strictly from report to report.
void expectRisingPercent(const std::vector<Report> &reports) {
    // Starting at -1 lets a first report of 0 percent pass. The division drops the fraction: 86 of
    // 210 counts as 40.
    int last = -1;
    for (const Report &r : reports) {
        const int percent = r.part * 100 / r.whole;
        EXPECT_GT(percent, last) << r;
        last = percent;
    }
}

// The total is the height plus 10, not the region's bottom row: the next test starts at row 0 and
// still expects 78 for 68 rows. The first band has 54 rows because it runs from row 10 to the
// boundary at 64. At the end 18 + 200 would pass 210, so the last report stands at the total.
TEST_F(Progress, Height200CountsRowsOfTheWholeExportAndEndsAtTheTotal) {
    // Bands of 54, 64, 64 and 18 rows; the library reports each read by quarters.
    const std::vector<Report> reports = exportRows(10, 200);
    ASSERT_FALSE(reports.empty());
    for (const Report &r : reports) EXPECT_EQ(r.whole, 210);
    // Half of the second band: 54 + 32 rows.
    EXPECT_NE(std::find(reports.begin(), reports.end(), Report{86, 210}), reports.end());
    EXPECT_EQ(reports.back(), (Report{210, 210}));
    expectRisingPercent(reports);
}

// 72 of 78 is 92 percent, so a caller cannot count on a final report of 100.
TEST_F(Progress, Height68EndsShortOfTheTotalWhenTheLastBandIsSmall) {
    // Bands of 64 and 4 rows, total 78: the final report gives 4 + 68 rows.
    const std::vector<Report> reports = exportRows(0, 68);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{72, 78}));
    EXPECT_EQ(std::find(reports.begin(), reports.end(), Report{78, 78}), reports.end());
    expectRisingPercent(reports);
}

TEST_F(Progress, EqualPercentagesReachTheCallerOnce) {
    // Bands of 4 rows over 400: each quarter report adds one row of 410, so
    // most reports repeat the percentage before them.
    const std::vector<Report> reports = exportRows(0, 400, 4);
    ASSERT_FALSE(reports.empty());
    expectRisingPercent(reports);
    // Whole percentages from 0 to 100 have 101 values. Parts 5 to 8 of 410, for instance, all come
    // to 1, so at most one of them may get through.
    EXPECT_LE(reports.size(), 101u);
}

// A last percentage carried over from the first run would hold back reports of the second and make
// the two lists differ.
TEST_F(Progress, EveryExportReportsAfresh) {
    const std::vector<Report> first = exportRows(10, 200);
    const std::vector<Report> second = exportRows(10, 200);
    EXPECT_EQ(first, second);
}

TEST_F(Progress, CallerWithoutCallbackGetsNoneInstalled) {
    SrcImage image = rgbImage(8, 80);
    SrcSetBlockLimit(16 * 24);
    Recorder rec;
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    // Looks at the callback during the export, at each convert call; the check after it covers
    // what is left on the image.
    for (const XrecCall &c : rec.calls(XREC_CONVERT)) EXPECT_EQ(c.progress, nullptr);
    const ImageSettings after = settingsOf(image);
    EXPECT_EQ(after.progress, nullptr);
}

TEST_F(Progress, IsSetBackAfterAFailedExport) {
    SrcImage image = rgbImage(8, 16);
    SrcSetProgress(image, recordProgress, 5);
    XrecConfig config{};
    // A failing conversion ends the export by its error path, where the callback and its user
    // value must be restored as well.
    config.convertFailAt = 2;
    Recorder rec("lmv4xrec.so", config);
    EXPECT_EQ(run(image, nullptr, "XREC", out()), LMV_ERR_CONVERT);
    const ImageSettings after = settingsOf(image);
    EXPECT_EQ(after.progress, &recordProgress);
    EXPECT_EQ(after.progressUser, 5u);
}

}  // namespace
}  // namespace drvtest
