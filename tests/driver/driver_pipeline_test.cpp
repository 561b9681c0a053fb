// The export pipeline through the recording module: the calls a module
// receives and their arguments, the file layout, the colour map, the band
// arithmetic and row order, band halving, the BMP flip and the appended file.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver_fixture.h"

namespace drvtest {
namespace {

using lmvtest::fileSize;
using lmvtest::readFile;

std::vector<uint8_t> headerBytes(uint32_t n) {
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = xrecHeaderByte(i);
    return b;
}

std::vector<uint8_t> footerBytes(uint32_t n) {
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = xrecFooterByte(i);
    return b;
}

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &what) { to.insert(to.end(), what.begin(), what.end()); }

// The band sizes, read off the row pointers the module received: the library
// stores a band bottom row first, so each band's rows come from the end of
// its band buffer back to its start, one descending run per band (the bands
// take turns in two buffers, so a run starts wherever a row is not the one
// just below the row before).
std::vector<int> bandRuns(const std::vector<XrecCall> &converts, uint32_t stride) {
    std::vector<int> runs;
    const uint8_t *previous = nullptr;
    for (const XrecCall &c : converts) {
        const auto *row = static_cast<const uint8_t *>(c.row);
        if (previous && row == previous - stride) {
            ++runs.back();
        } else {
            runs.push_back(1);
        }
        previous = row;
    }
    return runs;
}

// The 1536-byte TIFF colour map of a bitmap info's colour table.
std::vector<uint8_t> colorMapOf(SrcImage image) {
    static const uint8_t request[16] = {};
    LMVHGLOBAL h = nullptr;
    EXPECT_EQ(SrcGetBitmapInfo(image, request, &h), 0);
    const auto *info = static_cast<const BITMAPINFO *>(lmv_GlobalLock(h));
    std::vector<uint8_t> map(1536);
    for (int i = 0; i < 256; ++i) {
        map[2 * i + 1] = info->bmiColors[i].rgbRed;
        map[2 * (256 + i) + 1] = info->bmiColors[i].rgbGreen;
        map[2 * (512 + i) + 1] = info->bmiColors[i].rgbBlue;
    }
    lmv_GlobalUnlock(h);
    return map;
}

void installedCallback(uint16_t, uint16_t, uintptr_t) {}

// ---- What a module receives, per format word and variant ---------------------------------------

enum class Source { Rgb, Grey, Palette };

struct CallCase {
    const char *name;
    const char *word;
    int16_t variant;
    const char *redirect;   // the module name the word forms, handed the recorder; null: none
    Source source;
    bool fourArguments;     // startExport gets a params record
    uint32_t colorMapCount;
    uint32_t keepOrder;
    int32_t formatAtStart;  // the source's pixel format while the module starts
    uint16_t bitCount;
};

const CallCase kCallCases[] = {
    {"PlainWord", "XREC", 0, nullptr, Source::Rgb, false, 0, 0, SRC_FORMAT_RGB, 24},
    {"TifRgb", "TIF", 0, "LMV4TIF.DLL", Source::Rgb, true, 0, 0, SRC_FORMAT_RGB, 24},
    {"TifGrey", "TIF", 0, "LMV4TIF.DLL", Source::Grey, true, 768, 0, SRC_FORMAT_GREY, 8},
    {"TifPalette", "TIF", 0, "LMV4TIF.DLL", Source::Palette, true, 768, 0, SRC_FORMAT_PALETTE, 8},
    {"LowerTifGrey", "tif", 0, "LMV4TIF.DLL", Source::Grey, false, 0, 0, SRC_FORMAT_GREY, 8},
    {"EpsGrey", "EPS", 0, "LMV4EPS.DLL", Source::Grey, false, 0, 0, SRC_FORMAT_GREY, 8},
    {"OtherVariantIsPlain", "TIF", 7, "LMV4TIF.DLL", Source::Palette, true, 768, 0, SRC_FORMAT_PALETTE, 8},
    {"YccTif", "TIF", 2, "LMV4YTIF.DLL", Source::Rgb, true, 0, 1, SRC_FORMAT_YCC, 24},
    {"YccTifFromGrey", "TIF", 2, "LMV4YTIF.DLL", Source::Grey, true, 0, 1, SRC_FORMAT_YCC, 24},
    {"YccOtherWord", "XREC", 2, "LMV4YXREC.DLL", Source::Grey, false, 0, 0, SRC_FORMAT_GREY, 8},
};

class ModuleCalls : public DriverTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ModuleCalls, EntriesInOrderWithTheirArgumentsAndTheFileLaidOutBehindThem) {
    const CallCase &c = GetParam();
    const int width = 20, height = 12;
    SrcImage image = nullptr;
    std::vector<RGBQUAD> palette;
    switch (c.source) {
    case Source::Rgb: image = rgbImage(width, height); break;
    case Source::Grey: image = keep(lmvtest::createGreyImage(lmvtest::makeGreyChart(width, height))); break;
    case Source::Palette:
        image = keep(lmvtest::createPaletteImage(lmvtest::makeIndexChart(width, height, &palette), palette));
        break;
    }
    ASSERT_NE(image, nullptr);
    const ImageSettings settings = settingsOf(image);

    if (c.redirect) {
        ASSERT_TRUE(lmv_SetLoadRedirect(c.redirect, "lmv4xrec.so"));
    }
    XrecConfig config{};
    config.headerSize = 37;
    config.footerSize = 9;
    Recorder rec("lmv4xrec.so", config);
    options_.variant = c.variant;
    options_.resolution = 300;
    const char *dir = "/some/copyright/dir";
    options_.copyrightDir = dir;
    ImageRect region{4, 4, 16, 12};
    ASSERT_EQ(run(image, &region, c.word, out()), 0);

    // startExport, header, one conversion per row, trailer, finishExport.
    std::vector<int32_t> expected{XREC_START, XREC_HEADER_SIZE, XREC_HEADER};
    for (int i = 0; i < 8; ++i) expected.push_back(XREC_CONVERT);
    for (int32_t e : {XREC_FOOTER_SIZE, XREC_FOOTER, XREC_FINISH}) expected.push_back(e);
    EXPECT_EQ(rec.entries(), expected);

    const XrecCall start = rec.calls(XREC_START).at(0);
    EXPECT_EQ(start.image, image);
    EXPECT_EQ(start.region.left, 4);
    EXPECT_EQ(start.region.top, 4);
    EXPECT_EQ(start.region.right, 16);
    EXPECT_EQ(start.region.bottom, 12);
    EXPECT_EQ(start.colorMapCount, c.colorMapCount);
    EXPECT_EQ(start.formatAtStart, c.formatAtStart);
    if (c.fourArguments) {
        ASSERT_NE(start.params, nullptr);
        EXPECT_EQ(start.paramsSeen.copyrightDir, dir);
        EXPECT_EQ(start.paramsSeen.resolution, 300);
        EXPECT_EQ(start.appendValue, -1) << "the appended-file handle is preset to none";
    } else {
        EXPECT_EQ(start.params, nullptr) << "two-argument call with the other slots zero";
    }

    // The same bitmap info, describing the region, reaches every later entry.
    const int bytesPerPixel = c.bitCount / 8;
    const void *info = rec.calls(XREC_HEADER_SIZE).at(0).info;
    for (uint32_t i = 1; i < rec.log().count; ++i) {
        const XrecCall &call = rec.log().calls[i];
        if (call.entry == XREC_FINISH) continue;
        EXPECT_EQ(call.info, info);
        EXPECT_EQ(call.biWidth, 12);
        EXPECT_EQ(call.biHeight, 8);
        EXPECT_EQ(call.biBitCount, c.bitCount);
        EXPECT_EQ(call.biSizeImage, static_cast<uint32_t>(c.bitCount) * 12 * 8 / 8);
    }
    for (const XrecCall &conv : rec.calls(XREC_CONVERT)) {
        EXPECT_EQ(conv.rowBytes, static_cast<uint32_t>(12 * bytesPerPixel));
        EXPECT_EQ(conv.keepOrder, c.keepOrder);
    }

    // Header, then the colour map when announced, the rows top first, the trailer.
    std::vector<uint8_t> want = headerBytes(37);
    if (c.formatAtStart != settings.format) SrcSetFormat(image, c.formatAtStart);
    if (c.colorMapCount) append(want, colorMapOf(image));
    append(want, libraryRows(image, ImageRect{4, 4, 16, 12}, bytesPerPixel));
    SrcSetFormat(image, settings.format);
    append(want, footerBytes(9));
    EXPECT_EQ(readFile(out()), want);
    EXPECT_EQ(settingsOf(image), settings);
}

INSTANTIATE_TEST_SUITE_P(Driver, ModuleCalls, ::testing::ValuesIn(kCallCases),
                         [](const ::testing::TestParamInfo<CallCase> &i) { return std::string(i.param.name); });

// ---- Colour map -----------------------------------------------------------------------------------

TEST_F(DriverTest, ColourMapHoldsEachComponentTimes256AtItsPosition) {
    std::vector<RGBQUAD> palette(16);
    for (int i = 0; i < 16; ++i) palette[i] = RGBQUAD{uint8_t(i), uint8_t(i * 2), uint8_t(i * 3), 0};
    palette[5] = RGBQUAD{0x10, 0x20, 0x30, 0};
    lmvtest::Pixels indices;
    indices.width = 8;
    indices.height = 4;
    indices.channels = 1;
    indices.data.assign(32, 5);
    SrcImage image = keep(lmvtest::createPaletteImage(indices, palette));
    ASSERT_TRUE(lmv_SetLoadRedirect("LMV4TIF.DLL", "lmv4xrec.so"));
    XrecConfig config{};
    config.headerSize = 8;
    Recorder rec("lmv4xrec.so", config);
    ASSERT_EQ(run(image, nullptr, "TIF", out()), 0);
    const std::vector<uint8_t> file = readFile(out());
    ASSERT_EQ(file.size(), 8u + 1536u + 32u);
    EXPECT_EQ(lmvtest::le16(file, 8 + 2 * 5), 0x3000);
    EXPECT_EQ(lmvtest::le16(file, 8 + 2 * 261), 0x2000);
    EXPECT_EQ(lmvtest::le16(file, 8 + 2 * 517), 0x1000);
    EXPECT_EQ(file[8 + 10], 0x00);
    EXPECT_EQ(file[8 + 11], 0x30);
    EXPECT_EQ(lmvtest::le16(file, 8 + 2 * 7), 7 * 3 * 256);  // red of entry 7
    EXPECT_EQ(lmvtest::le16(file, 8 + 2 * 255), 0);          // entries past the palette
}

// ---- Modules that lack an optional entry, and empty header or trailer ------------------------------

TEST_F(DriverTest, ModuleWithoutStartExportBeginsWithTheHeaderSize) {
    SrcImage image = rgbImage(8, 8);
    XrecConfig config{};
    config.headerSize = 4;
    Recorder rec("lmv4xnost.so", config);
    ASSERT_EQ(run(image, nullptr, "XNOST", out()), 0);
    ASSERT_FALSE(rec.entries().empty());
    EXPECT_EQ(rec.entries().front(), XREC_HEADER_SIZE);
    std::vector<uint8_t> want = headerBytes(4);
    append(want, libraryRows(image, ImageRect{0, 0, 8, 8}, 3));
    EXPECT_EQ(readFile(out()), want);
}

TEST_F(DriverTest, ModuleWithoutConvertImageBytesGetsItsRowsUnchanged) {
    SrcImage image = rgbImage(12, 8);
    XrecConfig config{};
    config.footerSize = 3;
    Recorder rec("lmv4xnocv.so", config);
    ImageRect region{0, 4, 8, 8};
    ASSERT_EQ(run(image, &region, "XNOCV", out()), 0);
    EXPECT_TRUE(rec.calls(XREC_CONVERT).empty());
    std::vector<uint8_t> want = libraryRows(image, ImageRect{0, 4, 8, 8}, 3);
    append(want, footerBytes(3));
    EXPECT_EQ(readFile(out()), want);
    EXPECT_EQ(rec.calls(XREC_FINISH).size(), 1u);
}

TEST_F(DriverTest, ZeroHeaderAndTrailerSizesWriteNeitherAndSkipTheirCopies) {
    SrcImage image = rgbImage(8, 4);
    Recorder rec("lmv4xrec.so", XrecConfig{});
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    EXPECT_TRUE(rec.calls(XREC_HEADER).empty());
    EXPECT_TRUE(rec.calls(XREC_FOOTER).empty());
    EXPECT_EQ(rec.calls(XREC_FOOTER_SIZE).size(), 1u);
    EXPECT_EQ(readFile(out()), libraryRows(image, ImageRect{0, 0, 8, 4}, 3));
}

// ---- Regions ---------------------------------------------------------------------------------------

TEST_F(DriverTest, NoRegionExportsTheWholeImageEvenWithSidesNotMultiplesOfFour) {
    SrcImage image = rgbImage(10, 7);
    Recorder rec;
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    const XrecCall start = rec.calls(XREC_START).at(0);
    EXPECT_EQ(start.region.left, 0);
    EXPECT_EQ(start.region.top, 0);
    EXPECT_EQ(start.region.right, 10);
    EXPECT_EQ(start.region.bottom, 7);
    EXPECT_EQ(readFile(out()), libraryRows(image, ImageRect{0, 0, 10, 7}, 3));
}

TEST_F(DriverTest, RegionEightByFourPasses) {
    SrcImage image = rgbImage(16, 8);
    Recorder rec;
    ImageRect region{4, 2, 12, 6};
    ASSERT_EQ(run(image, &region, "XREC", out()), 0);
    EXPECT_EQ(readFile(out()), libraryRows(image, ImageRect{4, 2, 12, 6}, 3));
}

// A row is a 16-bit count on its way to the file: 21844 RGB pixels (65532
// bytes) still fit, 21848 (65544 bytes) do not, and CMYK's 4 bytes a pixel
// reach the limit sooner. The refusal comes before any row is written.
struct WideCase {
    const char *name;
    int width;
    int16_t variant;
    uint16_t status;
};

class WideRows : public DriverTest, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideRows, FitSixteenBitsOrAreRefused) {
    const WideCase &c = GetParam();
    SrcImage image = rgbImage(c.width, 4);
    if (c.variant == LMV_VARIANT_CMYK) {
        ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XRECK.DLL", "lmv4xrec.so"));
        ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
    }
    XrecConfig config{};
    config.headerSize = 20;
    Recorder rec("lmv4xrec.so", config);
    options_.variant = c.variant;
    const long rowBytes = static_cast<long>(c.width) * (c.variant == LMV_VARIANT_CMYK ? 4 : 3);
    EXPECT_EQ(run(image, nullptr, "XREC", out()), c.status);
    if (c.status == 0) {
        EXPECT_EQ(fileSize(out()), 20 + 4 * rowBytes);
        EXPECT_EQ(rec.calls(XREC_CONVERT).at(0).rowBytes, static_cast<uint32_t>(rowBytes));
    } else {
        EXPECT_EQ(fileSize(out()), 20);
        EXPECT_TRUE(rec.calls(XREC_CONVERT).empty());
    }
    EXPECT_EQ(settingsOf(image).format, SRC_FORMAT_RGB);
}

INSTANTIATE_TEST_SUITE_P(Driver, WideRows,
                         ::testing::Values(WideCase{"RgbFits", 21844, 0, 0},
                                           WideCase{"RgbTooLong", 21848, 0, LMV_ERR_ARGUMENT},
                                           WideCase{"CmykFits", 16380, 1, 0},
                                           WideCase{"CmykTooLong", 16384, 1, LMV_ERR_ARGUMENT}),
                         [](const ::testing::TestParamInfo<WideCase> &i) { return std::string(i.param.name); });

// ---- Bands -------------------------------------------------------------------------------------------

struct BandCase {
    const char *name;
    int top;
    int height;
    uint32_t limit;  // the library's block limit in bytes; rows are 24 bytes
    std::vector<int> bands;
};

class Bands : public DriverTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(Bands, FallOnMultiplesOfRowsPerBandAndReachTheFileTopRowFirst) {
    const BandCase &c = GetParam();
    const int width = 8;
    const uint32_t stride = width * 3;
    SrcImage image = rgbImage(width, 220);
    SrcSetBlockLimit(c.limit);
    Recorder rec;
    ImageRect region{0, c.top, width, c.top + c.height};
    ASSERT_EQ(run(image, &region, "XREC", out()), 0);
    EXPECT_EQ(bandRuns(rec.calls(XREC_CONVERT), stride), c.bands);
    EXPECT_EQ(readFile(out()), libraryRows(image, ImageRect{0, c.top, width, c.top + c.height}, 3));
}

INSTANTIATE_TEST_SUITE_P(Driver, Bands,
                         ::testing::Values(BandCase{"Top10Height200", 10, 200, 64 * 24 + 12, {54, 64, 64, 18}},
                                           BandCase{"Top10Height60", 10, 60, 64 * 24 + 12, {60}},
                                           BandCase{"Aligned", 64, 128, 64 * 24, {64, 64}},
                                           BandCase{"LastBandCrossesAMultiple", 0, 100, 64 * 24 + 23, {64, 36}},
                                           BandCase{"LimitBelowOneRow", 4, 8, 23, {1, 1, 1, 1, 1, 1, 1, 1}},
                                           BandCase{"LimitOfFourGigabytes", 4, 100, UINT32_MAX, {100}}),
                         [](const ::testing::TestParamInfo<BandCase> &i) { return std::string(i.param.name); });

// Every allocation of a multiple of the row stride fails: the band is tried at
// 64 rows and halved down to one, and no other block is asked for before it.
TEST_F(DriverTest, BandHalvesWhileAllocationFailsThenStopsWithMemoryStatus) {
    const int width = 20;
    const size_t stride = width * 3;
    SrcImage image = rgbImage(width, 200);
    SrcSetBlockLimit(static_cast<uint32_t>(64 * stride));
    Recorder rec;
    std::vector<size_t> asked;
    struct Ctx {
        size_t stride;
        std::vector<size_t> *asked;
    } ctx{stride, &asked};
    lmvtest::FaultScope scope(
        [](LmvFaultPoint p, size_t size, const char *, void *c) -> long {
            auto *x = static_cast<Ctx *>(c);
            if (p != LMV_FAULT_ALLOC || size % x->stride != 0) return LMV_FAULT_PASS;
            x->asked->push_back(size / x->stride);
            return LMV_FAULT_FAIL;
        },
        &ctx);
    EXPECT_EQ(run(image, nullptr, "XREC", out()), LMV_ERR_MEMORY);
    EXPECT_EQ(asked, (std::vector<size_t>{64, 32, 16, 8, 4, 2, 1}));
    EXPECT_TRUE(rec.calls(XREC_CONVERT).empty());
}

TEST_F(DriverTest, BandThatFitsAfterHalvingServesTheWholeExport) {
    const int width = 20;
    const size_t stride = width * 3;
    SrcImage image = rgbImage(width, 100);
    SrcSetBlockLimit(static_cast<uint32_t>(64 * stride));
    Recorder rec;
    struct Ctx {
        size_t stride;
    } ctx{stride};
    lmvtest::FaultScope scope(
        [](LmvFaultPoint p, size_t size, const char *, void *c) -> long {
            const size_t s = static_cast<Ctx *>(c)->stride;
            return p == LMV_FAULT_ALLOC && (size == 64 * s || size == 32 * s) ? LMV_FAULT_FAIL : LMV_FAULT_PASS;
        },
        &ctx);
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    EXPECT_EQ(bandRuns(rec.calls(XREC_CONVERT), stride), (std::vector<int>{16, 16, 16, 16, 16, 16, 4}));
    EXPECT_EQ(readFile(out()), libraryRows(image, ImageRect{0, 0, width, 100}, 3));
}

// ---- BMP ---------------------------------------------------------------------------------------------

class BmpWords : public DriverTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(BmpWords, ReadMirroredRowsFromTheFlippedImageAndLeaveTheRegionMirrored) {
    const char *word = GetParam();
    SrcImage image = rgbImage(16, 480);
    // Code 2 mirrors left to right; the export makes it 3, flipped as well.
    SrcSetOrientation(image, 2);
    const std::vector<uint8_t> upright = libraryRows(image, ImageRect{0, 100, 16, 200}, 3);
    ASSERT_TRUE(lmv_SetLoadRedirect(std::string("LMV4").append(word).append(".DLL").c_str(), "lmv4xrec.so"));
    Recorder rec;
    ImageRect region{0, 100, 16, 200};
    ASSERT_EQ(run(image, &region, word, out()), 0);

    // The module saw the region as given, with the orientation flipped.
    const XrecCall start = rec.calls(XREC_START).at(0);
    EXPECT_EQ(start.region.top, 100);
    EXPECT_EQ(start.region.bottom, 200);
    EXPECT_EQ(start.orientationAtStart, 3);
    // Rows 280 to 380 of the flipped image are rows 199 down to 100 of the
    // upright one: the file holds the region bottom row first.
    EXPECT_EQ(region.left, 0);
    EXPECT_EQ(region.top, 280);
    EXPECT_EQ(region.right, 16);
    EXPECT_EQ(region.bottom, 380);
    const std::vector<uint8_t> file = readFile(out());
    ASSERT_EQ(file.size(), upright.size());
    const size_t rowBytes = 16 * 3;
    for (size_t r = 0; r < 100; ++r)
        ASSERT_TRUE(std::equal(file.begin() + r * rowBytes, file.begin() + (r + 1) * rowBytes,
                               upright.begin() + (99 - r) * rowBytes))
            << "row " << r;
    int32_t orientation = -1;
    SrcGetOrientation(image, &orientation);
    EXPECT_EQ(orientation, 2);
}

INSTANTIATE_TEST_SUITE_P(Driver, BmpWords, ::testing::Values("BMP", "bmp"));

TEST_F(DriverTest, OtherSpellingsOfBmpAreNotFlipped) {
    SrcImage image = rgbImage(8, 16);
    ASSERT_TRUE(lmv_SetLoadRedirect("LMV4Bmp.DLL", "lmv4xrec.so"));
    Recorder rec;
    ImageRect region{0, 4, 8, 8};
    ASSERT_EQ(run(image, &region, "Bmp", out()), 0);
    EXPECT_EQ(region.top, 4);
    EXPECT_EQ(rec.calls(XREC_START).at(0).orientationAtStart, 0);
    EXPECT_EQ(readFile(out()), libraryRows(image, ImageRect{0, 4, 8, 8}, 3));
}

// ---- The appended file -------------------------------------------------------------------------------

class AppendedFile : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        content_.resize(3001);
        for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<uint8_t>(i * 13 + 5);
        lmvtest::writeFile(scratch_.file("copyright.bin"), content_);
        image_ = rgbImage(8, 8);
        ASSERT_TRUE(lmv_SetLoadRedirect("LMV4YTIF.DLL", "lmv4xrec.so"));
        options_.variant = LMV_VARIANT_YCC;
    }
    XrecConfig config(uint16_t headerSize) const {
        XrecConfig c{};
        c.headerSize = headerSize;
        c.footerSize = 2;
        c.leaveAtEnd = 1;
        std::snprintf(c.appendPath, sizeof c.appendPath, "%s", scratch_.file("copyright.bin").c_str());
        return c;
    }
    std::vector<uint8_t> yccRows() {
        SrcSetFormat(image_, SRC_FORMAT_YCC);
        std::vector<uint8_t> rows = libraryRows(image_, ImageRect{0, 0, 8, 8}, 3);
        SrcSetFormat(image_, SRC_FORMAT_RGB);
        return rows;
    }
    std::vector<uint8_t> content_;
    SrcImage image_ = nullptr;
};

TEST_F(AppendedFile, IsCopiedWholeFromItsStartBehindTheHeaderAndClosed) {
    Recorder rec("lmv4xrec.so", config(24));
    ASSERT_EQ(run(image_, nullptr, "TIF", out()), 0);
    std::vector<uint8_t> want = headerBytes(24);
    append(want, content_);
    append(want, yccRows());
    append(want, footerBytes(2));
    EXPECT_EQ(readFile(out()), want);
}

TEST_F(AppendedFile, IsClosedUncopiedWhenTheHeaderIsEmpty) {
    Recorder rec("lmv4xrec.so", config(0));
    ASSERT_EQ(run(image_, nullptr, "TIF", out()), 0);
    std::vector<uint8_t> want = yccRows();
    append(want, footerBytes(2));
    EXPECT_EQ(readFile(out()), want);
}

TEST_F(AppendedFile, IsClosedWhenTheModuleFailsAfterHandingItOver) {
    XrecConfig c = config(24);
    c.startStatus = 3001;
    Recorder rec("lmv4xrec.so", c);
    EXPECT_EQ(run(image_, nullptr, "TIF", out()), 3001);
    EXPECT_EQ(fileSize(out()), 0);
}

TEST_F(AppendedFile, OfAnEmptyFileAddsNothing) {
    lmvtest::writeFile(scratch_.file("copyright.bin"), std::vector<uint8_t>{});
    Recorder rec("lmv4xrec.so", config(24));
    ASSERT_EQ(run(image_, nullptr, "TIF", out()), 0);
    std::vector<uint8_t> want = headerBytes(24);
    append(want, yccRows());
    append(want, footerBytes(2));
    EXPECT_EQ(readFile(out()), want);
}

// For the plain and CMYK variants, and for any word but "TIF", the handle is
// not read: nothing is copied and the driver does not close it.
struct IgnoredCase {
    const char *name;
    const char *word;
    int16_t variant;
    const char *redirect;
};

class AppendedFileIgnored : public DriverTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(AppendedFileIgnored, IsNeitherCopiedNorClosed) {
    const IgnoredCase &c = GetParam();
    SrcImage image = rgbImage(8, 4);
    const std::string path = scratch_.file("mine.bin");
    lmvtest::writeFile(path, std::string("not for the file"));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(lmv_SetLoadRedirect(c.redirect, "lmv4xrec.so"));
    if (c.variant == LMV_VARIANT_CMYK) {
        ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
    }
    XrecConfig config{};
    config.headerSize = 6;
    config.reportHandle = fd;
    Recorder rec("lmv4xrec.so", config);
    options_.variant = c.variant;
    EXPECT_EQ(run(image, nullptr, c.word, out()), 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the driver closed a handle it does not own";
    const int bytesPerPixel = c.variant == LMV_VARIANT_CMYK ? 4 : 3;
    EXPECT_EQ(fileSize(out()), 6 + 8 * 4 * bytesPerPixel);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Driver, AppendedFileIgnored,
                         ::testing::Values(IgnoredCase{"PlainTif", "TIF", 0, "LMV4TIF.DLL"},
                                           IgnoredCase{"CmykTif", "TIF", 1, "LMV4TIFK.DLL"},
                                           IgnoredCase{"YccLowerTif", "tif", 2, "LMV4YTIF.DLL"}),
                         [](const ::testing::TestParamInfo<IgnoredCase> &i) { return std::string(i.param.name); });

// ---- Writes ------------------------------------------------------------------------------------------

TEST_F(DriverTest, OneWritePerBandAfterTheHeader) {
    SrcImage image = rgbImage(8, 40);
    SrcSetBlockLimit(8 * 24);
    XrecConfig config{};
    config.headerSize = 10;
    config.footerSize = 10;
    Recorder rec("lmv4xrec.so", config);
    LmvPlatStats before{}, after{};
    lmv_GetPlatStats(&before);
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    lmv_GetPlatStats(&after);
    // Header, five bands of eight rows, trailer.
    EXPECT_EQ(after.writes - before.writes, 1 + 5 + 1);
    // The band buffer and its output buffer, header and trailer blocks.
    EXPECT_EQ(after.allocs - before.allocs, 4);
    EXPECT_EQ(readFile(out()).size(), 10u + 40 * 24 + 10);
}

// Rows whose conversion runs eight times their length fill the band's output
// buffer (twice the band and eight rows' room) every five rows: the band goes
// out in pieces, in order, and every row's text is where it belongs.
TEST_F(DriverTest, ConversionsLongerThanTheOutputBufferGoOutInPieces) {
    const int width = 8, height = 16;
    const uint32_t stride = width * 3;
    SrcImage image = rgbImage(width, height);
    XrecConfig config{};
    config.convertResult = 8 * stride;
    Recorder rec("lmv4xrec.so", config);
    LmvPlatStats before{}, after{};
    lmv_GetPlatStats(&before);
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.writes - before.writes, 4) << "pieces of 5, 5, 5 and 1 rows";
    const std::vector<uint8_t> file = readFile(out());
    ASSERT_EQ(file.size(), static_cast<size_t>(height) * 8 * stride);
    const std::vector<uint8_t> rows = libraryRows(image, ImageRect{0, 0, width, height}, 3);
    for (int y = 0; y < height; ++y)
        EXPECT_TRUE(std::equal(rows.begin() + y * stride, rows.begin() + (y + 1) * stride,
                               file.begin() + static_cast<long>(y) * 8 * stride))
            << "row " << y;
}

// A module that serves wide rows gets a row of more than LMV_ROW_PIECE_BYTES
// bytes in consecutive pieces of whole pixels, the same count each but the
// last, each with 8 times its length of room; shorter rows come whole; and
// the file is the rows as the module returned them, in order.
TEST_F(DriverTest, WideRowsReachAModuleThatServesThemInPieces) {
    struct Case {
        int width;
        uint32_t pieces;  // a row
    };
    for (const Case c : {Case{100, 1}, Case{2730, 1}, Case{2731, 2}, Case{16384, 7}, Case{24000, 9}}) {
        SCOPED_TRACE(c.width);
        const int height = 3;
        const uint32_t stride = static_cast<uint32_t>(c.width) * 3;
        SrcImage image = rgbImage(c.width, height);
        XrecConfig config{};
        config.wideRows = 1;
        Recorder rec("lmv4xrec.so", config);
        ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
        const std::vector<XrecCall> calls = rec.calls(XREC_CONVERT);
        ASSERT_EQ(calls.size(), c.pieces * height);
        for (int y = 0; y < height; ++y) {
            uint32_t at = 0;
            for (uint32_t k = 0; k < c.pieces; ++k) {
                const XrecCall &call = calls[y * c.pieces + k];
                EXPECT_EQ(call.rowBytes % 3, 0u);
                EXPECT_LE(call.rowBytes, stride > LMV_ROW_PIECE_BYTES ? LMV_ROW_PIECE_BYTES : stride);
                if (k + 1 < c.pieces) {
                    EXPECT_EQ(call.rowBytes, LMV_ROW_PIECE_BYTES / 3 * 3);
                }
                if (k > 0) {
                    const XrecCall &before = calls[y * c.pieces + k - 1];
                    EXPECT_EQ(static_cast<const uint8_t *>(call.row),
                              static_cast<const uint8_t *>(before.row) + before.rowBytes);
                }
                EXPECT_EQ(call.biWidth, c.width) << "the bitmap info describes the whole region";
                at += call.rowBytes;
            }
            EXPECT_EQ(at, stride) << "row " << y;
        }
        const std::vector<uint8_t> file = readFile(out());
        EXPECT_TRUE(file == libraryRows(image, ImageRect{0, 0, c.width, height}, 3));
    }
}

// A module that does not convert rows: the band's rows go out through one
// gathered write each, top row first, and no output buffer is taken.
TEST_F(DriverTest, RowsOfAModuleWithoutConversionGoOutOneGatheredWriteABand) {
    SrcImage image = rgbImage(8, 40);
    SrcSetBlockLimit(16 * 24);
    XrecConfig config{};
    config.headerSize = 10;
    Recorder rec("lmv4xnocv.so", config);
    LmvPlatStats before{}, after{};
    lmv_GetPlatStats(&before);
    ASSERT_EQ(run(image, nullptr, "XNOCV", out()), 0);
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.writes - before.writes, 1 + 3);
    // The band buffer, the span table, the header block.
    EXPECT_EQ(after.allocs - before.allocs, 3);
    std::vector<uint8_t> want = headerBytes(10);
    append(want, libraryRows(image, ImageRect{0, 0, 8, 40}, 3));
    EXPECT_EQ(readFile(out()), want);
}

// A module that says its conversion of the export's rows is a copy
// (rowConversion answers LMV_ROWS_COPIED) is asked once, after the header,
// with the bitmap info and keepOrder, and never gets a row: the band's rows
// go out as they stand, one gathered write a band, without an output buffer,
// in one band buffer or (CMYK, many bands) two. One that says it exchanges
// blue and red of 24-bit RGB rows (LMV_ROWS_RED_FIRST) gets its rows read red
// first instead, and the image's order is set back afterwards; for rows that
// are not RGB that answer is not taken. Any other answer leaves every row to
// convertImageBytes. The file is byte for byte the one the recorder writes
// by copying each row through its conversion, or for red-first rows that
// file with each pixel's blue and red exchanged.
struct RowPathCase {
    const char *name;
    int16_t variant;
    uint16_t answer;
    bool converts;
    bool grey = false;       // a grey image (8-bit rows) instead of RGB
    bool exchanged = false;  // the rows come out red first
};
void PrintTo(const RowPathCase &c, std::ostream *os) { *os << c.name; }

class RowPath : public DriverTest, public ::testing::WithParamInterface<RowPathCase> {};

TEST_P(RowPath, CopiedRowsGoOutFromTheBandAndTheFileStaysTheSame) {
    const RowPathCase &c = GetParam();
    const bool cmyk = c.variant == LMV_VARIANT_CMYK;
    const int bytesPerPixel = cmyk ? 4 : 3, width = 8, height = 40;
    SrcImage image = c.grey ? keep(lmvtest::createGreyImage(lmvtest::makeGreyChart(width, height)))
                            : rgbImage(width, height);
    const int rowBytes = width * (c.grey ? 1 : bytesPerPixel);
    SrcSetBlockLimit(16 * rowBytes);  // bands of 16, 16 and 8 rows
    options_.variant = c.variant;
    XrecConfig config{};
    config.headerSize = 10;
    config.footerSize = 4;
    config.rowConversion = c.answer;
    std::unique_ptr<CmsDouble> cms;
    if (cmyk) {
        ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XRECK.DLL", "lmv4xrec.so"));
        ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XRCOPYK.DLL", "lmv4xrcopy.so"));
        ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
        cms.reset(new CmsDouble("qxrec.so"));
    }
    std::vector<uint8_t> reference;
    {
        Recorder plain("lmv4xrec.so", config);
        ASSERT_EQ(run(image, nullptr, "XREC", out("plain.bin")), 0);
        reference = readFile(out("plain.bin"));
        ASSERT_EQ(plain.calls(XREC_CONVERT).size(), static_cast<size_t>(height));
    }
    Recorder rec("lmv4xrcopy.so", config);
    LmvPlatStats before{}, after{};
    lmv_GetPlatStats(&before);
    ASSERT_EQ(run(image, nullptr, "XRCOPY", out()), 0);
    lmv_GetPlatStats(&after);
    lmv_SetLoadRedirect(nullptr, nullptr);
    if (c.exchanged)
        for (size_t at = 10; at + 4 < reference.size(); at += 3) std::swap(reference[at], reference[at + 2]);
    EXPECT_EQ(readFile(out()), reference);
    int32_t sampleOrder = -1;
    EXPECT_EQ(SrcGetSampleOrder(image, &sampleOrder), 0);
    EXPECT_EQ(sampleOrder, 0) << "the image's sample order is set back";

    const std::vector<XrecCall> asked = rec.calls(XREC_ROW_CONVERSION);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].keepOrder, 0u);
    EXPECT_EQ(asked[0].biWidth, width);
    EXPECT_EQ(asked[0].biHeight, height);
    // asked after the header was made, before any row
    const std::vector<int32_t> order = rec.entries();
    const auto at = std::find(order.begin(), order.end(), XREC_ROW_CONVERSION) - order.begin();
    const auto header = std::find(order.begin(), order.end(), XREC_HEADER) - order.begin();
    EXPECT_LT(header, at);
    for (long i = 0; i < at; ++i) EXPECT_NE(order[i], XREC_CONVERT);

    EXPECT_EQ(rec.calls(XREC_CONVERT).size(), c.converts ? static_cast<size_t>(height) : 0u);
    EXPECT_EQ(after.writes - before.writes, 1 + 3 + 1) << "header, three bands, trailer";
    // Band buffers (two for CMYK), then an output buffer each or one span
    // table, and the header and trailer blocks.
    const int bands = cmyk ? 2 : 1;
    EXPECT_EQ(after.allocs - before.allocs, bands + (c.converts ? bands : 1) + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, RowPath,
    ::testing::Values(RowPathCase{"Copied", LMV_VARIANT_PLAIN, LMV_ROWS_COPIED, false},
                      RowPathCase{"CopiedCmyk", LMV_VARIANT_CMYK, LMV_ROWS_COPIED, false},
                      RowPathCase{"Converted", LMV_VARIANT_PLAIN, LMV_ROWS_CONVERTED, true},
                      RowPathCase{"UnknownAnswerConverts", LMV_VARIANT_PLAIN, 7, true},
                      RowPathCase{"UnknownAnswerConvertsCmyk", LMV_VARIANT_CMYK, 0xFFFF, true},
                      RowPathCase{"RedFirst", LMV_VARIANT_PLAIN, LMV_ROWS_RED_FIRST, false, false, true},
                      RowPathCase{"RedFirstNotForGrey", LMV_VARIANT_PLAIN, LMV_ROWS_RED_FIRST, true, true},
                      RowPathCase{"RedFirstNotForCmyk", LMV_VARIANT_CMYK, LMV_ROWS_RED_FIRST, true},
                      RowPathCase{"CopiedGrey", LMV_VARIANT_PLAIN, LMV_ROWS_COPIED, false, true}),
    [](const ::testing::TestParamInfo<RowPathCase> &i) { return std::string(i.param.name); });

// The threads of this process, counted in /proc.
int countThreads() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

struct ThreadLog {
    pthread_t caller;
    int reports = 0;
    int foreign = 0;  // reports from another thread
};
void threadProgress(uint16_t, uint16_t, uintptr_t user) {
    auto *log = reinterpret_cast<ThreadLog *>(user);
    ++log->reports;
    if (!pthread_equal(pthread_self(), log->caller)) ++log->foreign;
}

// A CMYK export of many bands has a second thread write them while the next
// band is read and transformed; the caller's progress callback still runs on
// the caller's thread only, and the thread has ended when LMVIexport
// returns, after success and after a failed write alike.
TEST_F(DriverTest, BandsWrittenBehindKeepCallbacksOnTheCallersThreadAndEndTheirThread) {
    const uint32_t stride = 8 * 4;
    SrcImage image = rgbImage(8, 200);
    SrcSetBlockLimit(4 * stride);
    ThreadLog log{pthread_self()};
    SrcSetProgress(image, threadProgress, reinterpret_cast<uintptr_t>(&log));
    ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XRECK.DLL", "lmv4xrec.so"));
    ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
    CmsDouble cms("qxrec.so");
    Recorder rec;
    options_.variant = LMV_VARIANT_CMYK;
    // The process's first thread can bring a sanitizer's own helper thread
    // along: one export first, then the threads are counted.
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    const int before = countThreads();
    log.reports = 0;
    LmvPlatStats stats{}, after{};
    lmv_GetPlatStats(&stats);
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    lmv_GetPlatStats(&after);
    EXPECT_EQ(countThreads(), before);
    EXPECT_GT(log.reports, 0);
    EXPECT_EQ(log.foreign, 0);
    EXPECT_EQ(lmvtest::fileSize(out()), 200 * stride);
    EXPECT_EQ(after.writes - stats.writes, 50);
    // Two band buffers and their output buffers.
    EXPECT_EQ(after.allocs - stats.allocs, 4);

    lmvtest::NthFault fault{LMV_FAULT_WRITE, 20};
    {
        lmvtest::FaultScope scope(lmvtest::NthFault::hook, &fault);
        EXPECT_EQ(run(image, nullptr, "XREC", out()), LMV_ERR_WRITE);
    }
    EXPECT_EQ(fault.seen, 20) << "bands were written after the failed one";
    EXPECT_EQ(lmvtest::fileSize(out()), 19 * 4 * stride);
    EXPECT_EQ(countThreads(), before);
    EXPECT_EQ(log.foreign, 0);
}

TEST_F(DriverTest, ProgressRelayIsInstalledOnlyWhileRowsAreRead) {
    SrcImage image = rgbImage(8, 8);
    SrcSetProgress(image, installedCallback, 77);
    Recorder rec;
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    EXPECT_EQ(rec.calls(XREC_START).at(0).progress, &installedCallback);
    for (const XrecCall &conv : rec.calls(XREC_CONVERT)) EXPECT_NE(conv.progress, &installedCallback);
    EXPECT_NE(rec.calls(XREC_FOOTER_SIZE).at(0).progress, &installedCallback);
    const ImageSettings after = settingsOf(image);
    EXPECT_EQ(after.progress, &installedCallback);
    EXPECT_EQ(after.progressUser, 77u);
}

// A progress callback that asks the export to stop at its stopAt-th report.
struct StopLog {
    int stopAt = 0;
    int reports = 0;
    uint16_t doneAtStop = 0;
};
void stopProgress(uint16_t done, uint16_t, uintptr_t user) {
    auto *log = reinterpret_cast<StopLog *>(user);
    if (++log->reports != log->stopAt) return;
    log->doneAtStop = done;
    LMVIstopExport();
}

// Asked to stop, the export reads no band after the one it was reading:
// the file holds that band's rows and those before it, the module's
// trailer is never asked for nor the module finished, the image's settings
// are set back, and the next export, like one after a request made outside
// an export, is whole again.
TEST_F(DriverTest, StopAskedFromTheProgressCallbackEndsTheExportBeforeItsNextBand) {
    const int width = 8, height = 200, rowsPerBand = 4;
    SrcImage image = rgbImage(width, height);
    const uint32_t rowBytes = 3 * width;
    SrcSetBlockLimit(rowsPerBand * rowBytes);
    StopLog log;
    SrcSetProgress(image, stopProgress, reinterpret_cast<uintptr_t>(&log));
    ASSERT_EQ(run(image, nullptr, "XREC", out()), 0);
    ASSERT_EQ(lmvtest::fileSize(out()), static_cast<int64_t>(height) * rowBytes);
    ASSERT_GT(log.reports, 6);

    log = StopLog{log.reports / 3};
    {
        Recorder rec;
        EXPECT_EQ(run(image, nullptr, "XREC", out()), LMV_ERR_STOPPED);
        EXPECT_TRUE(rec.calls(XREC_FOOTER_SIZE).empty());
        EXPECT_TRUE(rec.calls(XREC_FINISH).empty());
    }
    const int64_t rows = lmvtest::fileSize(out()) / rowBytes;
    EXPECT_EQ(lmvtest::fileSize(out()) % rowBytes, 0);
    EXPECT_GE(rows, log.doneAtStop);
    EXPECT_LE(rows, log.doneAtStop + rowsPerBand);
    EXPECT_LT(rows, height);
    const ImageSettings after = settingsOf(image);
    EXPECT_EQ(after.progress, &stopProgress);
    EXPECT_EQ(after.progressUser, reinterpret_cast<uintptr_t>(&log));

    LMVIstopExport();  // outside an export: asks nothing of the next one
    log = StopLog{};
    EXPECT_EQ(run(image, nullptr, "XREC", out()), 0);
    EXPECT_EQ(lmvtest::fileSize(out()), static_cast<int64_t>(height) * rowBytes);
}

}  // namespace
}  // namespace drvtest
