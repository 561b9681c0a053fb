// The driver with the system's own TIFF modules: the colour map behind the
// header of an 8-bit TIFF and the copyright file the YCC TIFF module hands
// over, read back with libtiff.
#include <tiffio.h>

#include <cstring>

#include "driver_fixture.h"

namespace drvtest {
namespace {

using lmvtest::readFile;

// A file opened with libtiff; its warnings (the private capture tag, a
// copyright text taken from a file without a NUL) are not the driver's.
struct TiffFile {
    explicit TiffFile(const std::string &path)
        : oldWarning(TIFFSetWarningHandler(nullptr)), tif(TIFFOpen(path.c_str(), "r")) {}
    ~TiffFile() {
        if (tif) TIFFClose(tif);
        TIFFSetWarningHandler(oldWarning);
    }
    TIFFErrorHandler oldWarning;
    TIFF *tif;
};

TEST_F(DriverTest, PaletteTiffCarriesTheColourMapItsModuleCountedOn) {
    std::vector<RGBQUAD> palette;
    const lmvtest::Pixels indices = lmvtest::makeIndexChart(16, 12, &palette);
    SrcImage image = keep(lmvtest::createPaletteImage(indices, palette));
    ASSERT_EQ(run(image, nullptr, "TIF", out("p.tif")), 0);

    TiffFile t(out("p.tif"));
    ASSERT_NE(t.tif, nullptr);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    ASSERT_EQ(TIFFGetField(t.tif, TIFFTAG_COLORMAP, &red, &green, &blue), 1);
    for (size_t i = 0; i < palette.size(); ++i) {
        EXPECT_EQ(red[i], palette[i].rgbRed * 256) << i;
        EXPECT_EQ(green[i], palette[i].rgbGreen * 256) << i;
        EXPECT_EQ(blue[i], palette[i].rgbBlue * 256) << i;
    }
    std::vector<uint8_t> row(TIFFScanlineSize(t.tif));
    ASSERT_EQ(row.size(), 16u);
    for (int y = 0; y < 12; ++y) {
        ASSERT_EQ(TIFFReadScanline(t.tif, row.data(), y), 1);
        for (int x = 0; x < 16; ++x) ASSERT_EQ(row[x], indices.at(x, y, 0)) << x << "," << y;
    }
}

// The file is made empty before the export only when it holds bytes; an
// empty file, a longer one and none at all end the same.
TEST_F(DriverTest, AnExportReplacesWhateverTheFileHeld) {
    SrcImage image = rgbImage(16, 8);
    ASSERT_EQ(run(image, nullptr, "TIF", out("fresh.tif")), 0);
    const std::vector<uint8_t> fresh = readFile(out("fresh.tif"));
    ASSERT_FALSE(fresh.empty());
    for (const size_t before : {size_t{0}, fresh.size() / 2, fresh.size() * 3}) {
        const std::string path = out("over-" + std::to_string(before) + ".tif");
        lmvtest::writeFile(path, std::string(before, 'x'));
        ASSERT_EQ(run(image, nullptr, "TIF", path), 0) << before;
        EXPECT_EQ(readFile(path), fresh) << "over " << before << " bytes";
    }
}

TEST_F(DriverTest, YccTiffCopiesTheCopyrightFileBetweenHeaderAndRows) {
    SrcImage image = rgbImage(16, 8);
    SrcImageInfo info{};
    info.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
    std::memcpy(info.bytes + SRCINFO_COPYRIGHT_FILE, "NOTICE.TXT", 11);
    ASSERT_EQ(SrcSetImageInfo(image, info.bytes), 0);
    const std::string notice = "Copyright notice of the capture, long enough to be appended whole.\n";
    lmvtest::writeFile(scratch_.file("NOTICE.TXT"), notice);
    options_.variant = LMV_VARIANT_YCC;
    options_.copyrightDir = scratch_.path().c_str();
    ASSERT_EQ(run(image, nullptr, "TIF", out("y.tif")), 0);

    SrcSetFormat(image, SRC_FORMAT_YCC);
    const std::vector<uint8_t> rows = libraryRows(image, ImageRect{0, 0, 16, 8}, 3);
    SrcSetFormat(image, SRC_FORMAT_RGB);
    const std::vector<uint8_t> file = readFile(out("y.tif"));
    ASSERT_GT(file.size(), rows.size() + notice.size());
    const size_t rowsAt = file.size() - rows.size();
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), file.begin() + rowsAt)) << "rows close the file";
    EXPECT_EQ(std::string(file.begin() + (rowsAt - notice.size()), file.begin() + rowsAt), notice);

    TiffFile t(out("y.tif"));
    ASSERT_NE(t.tif, nullptr);
    uint32_t width = 0, height = 0;
    TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &height);
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(height, 8u);
    uint64_t *offsets = nullptr;
    ASSERT_EQ(TIFFGetField(t.tif, TIFFTAG_STRIPOFFSETS, &offsets), 1);
    EXPECT_EQ(offsets[0], rowsAt) << "the module's strip offset counts the appended file in";
}

}  // namespace
}  // namespace drvtest
