// RGB reads in red-first order (SrcSetSampleOrder): every read gives the
// bytes of the same read in the default blue-first order with the first and
// third byte of each pixel exchanged, whatever path the rows take (a binary
// PPM's rows read straight into the band or converted, decoded PNG rows,
// pixels held in memory, grey and palette pixels spread to RGB), in every
// orientation and pixel spacing; reads in any other format are untouched,
// and the bytes between pixels and rows are left as they were.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Rows 0 to 12 and columns up to 24 are read from whichever image is under test, so a source must
// be at least this large.
constexpr int kWidth = 24, kHeight = 12;

// One read of columns left..right-1 of every row into a band whose row
// stride leaves 5 spare bytes, every byte preset to 0xA5.
Bytes readAll(SrcImage image, int16_t left, int16_t right, int spacing) {
    // The stride counts bytes: columns 4..16 at spacing 4 give 12 * 4 + 5 = 53. The caller's swap
    // loop computes the same stride, so the two must change together.
    const int32_t stride = (right - left) * spacing + 5;
    Bytes band(static_cast<size_t>(stride) * kHeight, 0xA5);
    // A failed read is recorded but the band is still returned, because a fatal assertion cannot
    // be used in a function that returns a value.
    EXPECT_EQ(SrcReadBlock(image, 0, left, kHeight, right, band.data(), stride), SRC_OK);
    return band;
}

// The kind becomes the file's extension only; the bytes written are a binary PPM whatever it says.
std::string sourceFile(const std::string &dir, const char *kind) {
    const Pixels chart = makeChart(kWidth, kHeight);
    const std::string path = dir + "/chart." + kind;
    std::string head = std::string("P6\n") + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), chart.data.begin(), chart.data.end());
    writeFile(path, bytes);
    return path;
}

// A null image from open makes the test skip that source.
struct Source {
    const char *name;
    SrcImage (*open)(const std::string &dir);
};

SrcImage openPpm(const std::string &dir) {
    SrcImage image = nullptr;
    EXPECT_EQ(SrcOpenImage(sourceFile(dir, "ppm").c_str(), &image), SRC_OK);
    return image;
}
SrcImage openPng(const std::string &) {
    SrcImage image = nullptr;
    // Two places are tried relative to the source tree, and a file that is missing or will not
    // open just moves on to the next.
    for (const char *root : {"/../shared/corpora/", "/../../shared/corpora/"}) {
        const std::string path = std::string(LMV_SOURCE_DIR) + root + "pngsuite/basn2c08.png";
        if (fileExists(path) && SrcOpenImage(path.c_str(), &image) == SRC_OK) return image;
    }
    return nullptr;
}
SrcImage inMemory(const std::string &) { return createRgbImage(makeChart(kWidth, kHeight)); }
SrcImage greyInMemory(const std::string &) { return createGreyImage(makeGreyChart(kWidth, kHeight)); }
SrcImage paletteInMemory(const std::string &) {
    std::vector<RGBQUAD> palette;
    const Pixels indices = makeIndexChart(kWidth, kHeight, &palette);
    return createPaletteImage(indices, palette);
}

void PrintTo(const Source &s, std::ostream *os) { *os << s.name; }

class SampleOrder : public ::testing::TestWithParam<Source> {};

TEST_P(SampleOrder, RedFirstIsBlueFirstWithEachPixelsOuterBytesExchanged) {
    ScratchDir dir;
    // Declared after dir, so the guard is destroyed first and the directory outlasts it.
    ImageGuard guard(GetParam().open(dir.path()));
    if (!guard.image) GTEST_SKIP() << "no such source here";
    SrcImage image = guard.image;
    // Preset to a value that is neither order, so a getter that reports success without writing
    // fails the check below.
    int32_t order = -1;
    ASSERT_EQ(SrcGetSampleOrder(image, &order), SRC_OK);
    EXPECT_EQ(order, 0) << "blue first unless asked";
    // Taken before the loop, which changes the format. If it equals a listed format, those reads
    // simply run twice.
    int32_t stored = 0;
    ASSERT_EQ(SrcGetFormat(image, &stored), SRC_OK);
    struct Columns {
        int16_t left, right;
    };
    for (const int32_t format : std::vector<int32_t>{SRC_FORMAT_RGB, SRC_FORMAT_YCC, SRC_FORMAT_GREY, stored})
        for (const int32_t orientation : {0, 1, 2, 3})
            for (const int spread : {1, 4})
                for (const Columns cols : {Columns{0, kWidth}, Columns{4, 16}}) {
                    // Formats other than RGB and YCC are taken to store one byte a pixel.
                    const int bpp = format == SRC_FORMAT_RGB || format == SRC_FORMAT_YCC ? 3 : 1;
                    // Spacing 4 is tried with 3-byte pixels only, which leaves one untouched byte
                    // after each pixel.
                    if (spread == 4 && bpp == 1) continue;
                    SCOPED_TRACE("format " + std::to_string(format) + ", orientation " +
                                 std::to_string(orientation) + ", spacing " + std::to_string(spread) +
                                 ", columns " + std::to_string(cols.left) + ".." + std::to_string(cols.right));
                    ASSERT_EQ(SrcSetFormat(image, format), SRC_OK);
                    ASSERT_EQ(SrcSetOrientation(image, orientation), SRC_OK);
                    ASSERT_EQ(SrcSetPixelStride(image, 1, spread), SRC_OK);
                    const int spacing = spread == 4 ? 4 : bpp;
                    ASSERT_EQ(SrcSetSampleOrder(image, 0), SRC_OK);
                    // Both reads come from the same image with the same settings, so the sample
                    // order is the only difference between them.
                    Bytes want = readAll(image, cols.left, cols.right, spacing);
                    ASSERT_EQ(SrcSetSampleOrder(image, 1), SRC_OK);
                    const Bytes got = readAll(image, cols.left, cols.right, spacing);
                    // YCC also has three bytes a pixel but must come back unchanged, so the
                    // expected bytes are altered for RGB alone.
                    if (format == SRC_FORMAT_RGB) {
                        const size_t stride = static_cast<size_t>(cols.right - cols.left) * spacing + 5;
                        for (int y = 0; y < kHeight; ++y)
                            for (int x = 0; x < cols.right - cols.left; ++x) {
                                // With columns 4..16 at spacing 4, pixel 2 of row 1 starts at 53 +
                                // 8 = 61: bytes 61 and 63 change places, while 62 and the gap byte
                                // 64 stay.
                                uint8_t *p = &want[y * stride + static_cast<size_t>(x) * spacing];
                                std::swap(p[0], p[2]);
                            }
                    }
                    // The whole band is compared, so a write into the gaps or the 5 spare bytes,
                    // still 0xA5 in the expected band, also fails. A mismatch does not stop the
                    // remaining combinations.
                    EXPECT_EQ(got, want);
                    ASSERT_EQ(SrcSetSampleOrder(image, 0), SRC_OK);
                }
    ASSERT_EQ(SrcSetPixelStride(image, 1, 1), SRC_OK);
}

// The source's name becomes part of the test's name, so it must be unique here and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Sources, SampleOrder,
                         ::testing::Values(Source{"Ppm", openPpm}, Source{"Png", openPng}, Source{"Rgb", inMemory},
                                           Source{"Grey", greyInMemory}, Source{"Palette", paletteInMemory}),
                         [](const ::testing::TestParamInfo<Source> &i) { return std::string(i.param.name); });

TEST(SampleOrderSetting, TakesZeroOrOneAndReadsBack) {
    ImageGuard guard(createRgbImage(makeChart(8, 4)));
    int32_t order = -1;
    for (const int32_t bad : {-1, 2, 11})
        EXPECT_EQ(SrcSetSampleOrder(guard.image, bad), SRC_ERR_ARGUMENT) << bad;
    ASSERT_EQ(SrcSetSampleOrder(guard.image, 1), SRC_OK);
    ASSERT_EQ(SrcGetSampleOrder(guard.image, &order), SRC_OK);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(SrcSetSampleOrder(nullptr, 1), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetSampleOrder(nullptr, &order), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetSampleOrder(guard.image, nullptr), SRC_ERR_ARGUMENT);
}

}  // namespace
