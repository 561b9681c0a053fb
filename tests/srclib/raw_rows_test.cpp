// Binary 8-bit PNM rows are read from the file straight into the caller's
// band (in the format they are stored in) or converted from small buffers,
// large reads in slices across threads. Every read of such a file must give
// the bytes that reads of one row each give of the same pixels held in
// memory (too small to be sliced): in every format, orientation, pixel
// spacing and region, with the bytes between pixels and rows left as they
// were, and with the progress reports of the same read of the pixels in
// memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

using Bytes = std::vector<uint8_t>;

struct Reports {
    std::vector<std::pair<uint16_t, uint16_t>> seen;
};

void noteReport(uint16_t done, uint16_t total, uintptr_t user) {
    reinterpret_cast<Reports *>(user)->seen.emplace_back(done, total);
}

struct Region {
    const char *name;
    int16_t top, left, bottom, right;  // bottom, right: 0 for the image's
};

struct Outcome {
    uint16_t status;
    Bytes band;
    Reports reports;
};

// One read of the region into a band whose row stride leaves 5 spare bytes,
// every byte preset to 0xA5.
Outcome readOnce(SrcImage image, int32_t format, int32_t orientation, int spread, const Region &rg, int width,
                 int height) {
    EXPECT_EQ(SrcSetFormat(image, format), SRC_OK);
    EXPECT_EQ(SrcSetOrientation(image, orientation), SRC_OK);
    EXPECT_EQ(SrcSetPixelStride(image, 1, spread), SRC_OK);
    const int bottom = rg.bottom ? rg.bottom : height, right = rg.right ? rg.right : width;
    const int bpp = spread == 4 ? 4 : format == SRC_FORMAT_GREY ? 1 : 3;
    const int stride = (right - rg.left) * bpp + 5;
    Outcome o;
    o.band.assign(static_cast<size_t>(stride) * (bottom - rg.top), 0xA5);
    SrcSetProgress(image, noteReport, reinterpret_cast<uintptr_t>(&o.reports));
    o.status = SrcReadBlock(image, rg.top, rg.left, static_cast<int16_t>(bottom), static_cast<int16_t>(right),
                            o.band.data(), stride);
    SrcSetProgress(image, nullptr, 0);
    SrcSetPixelStride(image, 1, 1);
    return o;
}

struct Picture {
    const char *name;
    int channels;
    int width, height;  // the larger ones are read in slices
};

void PrintTo(const Picture &p, std::ostream *os) { *os << p.name; }

class RawRows : public ::testing::TestWithParam<Picture> {};

TEST_P(RawRows, GiveWhatTheSamePixelsInMemoryGive) {
    const Picture &pic = GetParam();
    const Pixels px = pic.channels == 3 ? makeChart(pic.width, pic.height) : makeGreyChart(pic.width, pic.height);
    ScratchDir dir;
    const std::string path = dir.file(pic.channels == 3 ? "in.ppm" : "in.pgm");
    {
        std::string file = std::string(pic.channels == 3 ? "P6" : "P5") + "\n" + std::to_string(pic.width) + " " +
                           std::to_string(pic.height) + "\n255\n";
        file.append(px.data.begin(), px.data.end());
        writeFile(path, file);
    }
    ImageGuard fromFile, inMemory(pic.channels == 3 ? createRgbImage(px) : createGreyImage(px));
    ASSERT_EQ(SrcOpenImage(path.c_str(), &fromFile.image), SRC_OK);
    ASSERT_NE(inMemory.image, nullptr);

    const Region regions[] = {{"Whole", 0, 0, 0, 0},
                              {"Band", 64, 0, 128, 0},
                              {"Inside", 12, 8, static_cast<int16_t>(pic.height - 20), static_cast<int16_t>(pic.width - 4)}};
    const int32_t formats[] = {SRC_FORMAT_RGB, SRC_FORMAT_GREY, SRC_FORMAT_YCC};
    for (const Region &rg : regions)
        for (const int32_t format : formats)
            for (const int32_t orientation : {0, 1, 2, 3})
                for (const int spread : {1, 4}) {
                    if (spread == 4 && format == SRC_FORMAT_GREY) continue;
                    // the bytes the in-memory image gives one row per read
                    // (a read too small to be sliced), bottom row first;
                    // the reports those of one read of the whole region
                    Outcome want = readOnce(inMemory.image, format, orientation, spread, rg, pic.width, pic.height);
                    const int bottom = rg.bottom ? rg.bottom : pic.height;
                    const size_t stride = want.band.size() / static_cast<size_t>(bottom - rg.top);
                    for (int y = rg.top; y < bottom; ++y) {
                        const Region row{"Row", static_cast<int16_t>(y), rg.left, static_cast<int16_t>(y + 1),
                                         rg.right};
                        const Outcome one =
                            readOnce(inMemory.image, format, orientation, spread, row, pic.width, pic.height);
                        ASSERT_EQ(one.band.size(), stride);
                        std::copy(one.band.begin(), one.band.end(),
                                  want.band.begin() + static_cast<long>(static_cast<size_t>(bottom - 1 - y) * stride));
                    }
                    const Outcome got = readOnce(fromFile.image, format, orientation, spread, rg, pic.width, pic.height);
                    const std::string what = std::string(rg.name) + ", format " + std::to_string(format) +
                                             ", orientation " + std::to_string(orientation) + ", spacing " +
                                             std::to_string(spread);
                    ASSERT_EQ(want.status, SRC_OK) << what;
                    ASSERT_EQ(got.status, SRC_OK) << what;
                    ASSERT_TRUE(got.band == want.band) << what;
                    // the pixels in memory read whole: sliced the same way
                    ASSERT_TRUE(readOnce(inMemory.image, format, orientation, spread, rg, pic.width, pic.height).band ==
                                want.band)
                        << what << ", in memory";
                    EXPECT_EQ(got.reports.seen, want.reports.seen) << what;
                }
}

INSTANTIATE_TEST_SUITE_P(Files, RawRows,
                         ::testing::Values(Picture{"SmallRgb", 3, 52, 140}, Picture{"SmallGrey", 1, 52, 140},
                                           Picture{"SlicedRgb", 3, 1024, 520}, Picture{"SlicedGrey", 1, 1024, 520}),
                         [](const ::testing::TestParamInfo<Picture> &p) { return std::string(p.param.name); });

// A file cut short after it was opened fails the read that reaches the cut
// with the library's status for damage, in every path.
TEST(RawRowsCut, FailTheReadWithTheDamageStatus) {
    const Pixels px = makeChart(1024, 520);
    ScratchDir dir;
    const std::string path = dir.file("in.ppm");
    std::string file = "P6\n1024 520\n255\n";
    file.append(px.data.begin(), px.data.end());
    writeFile(path, file);
    for (const int32_t format : {SRC_FORMAT_RGB, SRC_FORMAT_YCC}) {
        ImageGuard g;
        ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.size() / 2)), 0);
        const Outcome o = readOnce(g.image, format, 0, 1, Region{"Whole", 0, 0, 0, 0}, 1024, 520);
        EXPECT_EQ(o.status, SRC_ERR_CORRUPT) << format;
        writeFile(path, file);
    }
}

}  // namespace
