// The in-memory source image: bounds, formats, bands, bitmap info, palette
// objects and the information record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

TEST(SrcCore, ReadBlockStoresBottomRowFirst) {
    Pixels chart = makeChart(16, 8);
    ImageGuard g(createRgbImage(chart));
    ASSERT_NE(g.image, nullptr);
    int16_t t, l, b, r;
    ASSERT_EQ(SrcGetBounds(g.image, &t, &l, &b, &r), SRC_OK);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(r, 16);
    std::vector<uint8_t> buf(3 * 16 * 8);
    ASSERT_EQ(SrcReadBlock(g.image, 0, 0, 8, 16, buf.data(), 48), SRC_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(buf[(7 - y) * 48 + x * 3 + (2 - c)], chart.at(x, y, c)) << x << "," << y;
}

}  // namespace
