// CMYK files put together as the driver writes them (the lmv4tifk block,
// then the rows of four bytes straight from the colour transform) and read
// back with libtiff and tiffinfo: the same four samples per pixel, one strip
// or several.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiffcheck.h"
#include "tiffread.h"

namespace {

using namespace tifftest;

struct CmykCase {
    const char *name;
    int32_t width, height;
    uint32_t strips;
};

class CmykFile : public ::testing::TestWithParam<CmykCase> {};

TEST_P(CmykFile, ReadsBackTheSameFourSamples) {
    const CmykCase &c = GetParam();
    Module m("LMV4TIFK.DLL");
    ASSERT_TRUE(m.loaded());
    std::vector<uint8_t> px(16 * 3, 0);
    lmvtest::ImageGuard img;
    ASSERT_EQ(SrcCreateImage(4, 4, SRC_FORMAT_YCC, px.data(), 12, &img.image), 0);
    SrcSetPixelStride(img.image, 1, 4);  // as the driver pads for the transform
    int32_t handle = -1;
    StartExportParams p{nullptr, &handle, 200};
    const ImageRect rect{16, 8, 16 + c.width, 8 + c.height};
    ASSERT_EQ(m.startExport4(img.image, &rect, 0, &p), 0);
    std::vector<uint8_t> file = m.block();
    std::vector<uint8_t> rows(static_cast<size_t>(c.width) * c.height * 4);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>((i * 37) ^ (i >> 9));
    file.insert(file.end(), rows.begin(), rows.end());
    lmvtest::ScratchDir dir;
    const std::string path = dir.file("cmyk.tif");
    lmvtest::writeFile(path, file);

    TiffContent t = readTiff(path);
    ASSERT_TRUE(t.ok) << t.messages;
    EXPECT_EQ(t.messages, "");
    EXPECT_EQ(t.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(t.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(t.samples, 4);
    EXPECT_EQ(t.bits, 8);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(t.strips, c.strips);
    EXPECT_TRUE(t.rows == rows) << "rows differ";
    lmvtest::CommandResult info = tiffinfo(path);
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(file.size(), 1239u + 4u * c.width * c.height);
}

INSTANTIATE_TEST_SUITE_P(Cases, CmykFile,
                         ::testing::Values(CmykCase{"Small", 40, 24, 1}, CmykCase{"TwoStrips", 640, 480, 2}),
                         [](const ::testing::TestParamInfo<CmykCase> &i) { return std::string(i.param.name); });

}  // namespace
