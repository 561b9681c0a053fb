// The shipped sample image opens as the 768 x 512 RGB chart, and is what
// its generator draws today.
#include <gtest/gtest.h>

#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

std::vector<uint8_t> pixelsOf(const std::string &path, int *w, int *h) {
    ImageGuard g;
    EXPECT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK) << path;
    if (!g.image) return {};
    int16_t t, l, b, r;
    EXPECT_EQ(SrcGetBounds(g.image, &t, &l, &b, &r), SRC_OK);
    int32_t format = 0;
    EXPECT_EQ(SrcGetFormat(g.image, &format), SRC_OK);
    EXPECT_EQ(format, SRC_FORMAT_RGB);
    *w = r;
    *h = b;
    std::vector<uint8_t> px(static_cast<size_t>(r) * b * 3);
    EXPECT_EQ(SrcReadBlock(g.image, 0, 0, b, r, px.data(), r * 3), SRC_OK);
    return px;
}

TEST(SrcSample, IsTheGeneratorsChart) {
    const std::string shipped = std::string(LMV_SOURCE_DIR) + "/assets/sample.png";
    int w = 0, h = 0;
    const std::vector<uint8_t> a = pixelsOf(shipped, &w, &h);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(h, 512);
    EXPECT_LT(fileSize(shipped), 400 * 1024);

    ScratchDir dir;
    const std::string fresh = dir.file("sample.png");
    const CommandResult r = runCommand(shellQuote(std::string(LMV_BIN_DIR) + "/lmvmksample") + " " + shellQuote(fresh));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int w2 = 0, h2 = 0;
    const std::vector<uint8_t> b = pixelsOf(fresh, &w2, &h2);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(h2, h);
    EXPECT_TRUE(a == b) << "assets/sample.png differs from what lmvmksample draws";

    // the corner mark: red across the top left (stored blue, green, red,
    // bottom row first), blue down
    const size_t row4 = static_cast<size_t>(h - 1 - 5) * w * 3;
    EXPECT_EQ(a[row4 + 20 * 3 + 2], 255);
    EXPECT_EQ(a[row4 + 20 * 3 + 0], 0);
    const size_t row20 = static_cast<size_t>(h - 1 - 20) * w * 3;
    EXPECT_EQ(a[row20 + 5 * 3 + 0], 255);
    EXPECT_EQ(a[row20 + 5 * 3 + 2], 0);
}

}  // namespace
