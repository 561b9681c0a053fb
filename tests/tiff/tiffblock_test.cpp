// The shared header block builder on its own: the strip rule and its
// limits, the inline-or-area rule of directory entries, the strip tables,
// the pixel-layout acceptance and the Make, Model and Software texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devicetexts.h"
#include "tiffblock.h"
#include "tiffcheck.h"

namespace {

using namespace lmvtiff;
using tifftest::le16;
using tifftest::le32;

struct StripCase {
    const char *name;
    int32_t width, height, samples, slots;
    bool fits;
    int32_t rows, bytes, count, last;
};

class StripRule : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripRule, SplitsRowsAtTheLimit) {
    const StripCase &c = GetParam();
    StripLayout l;
    l.rowsPerStrip = -7;
    const bool ok = computeStrips(c.width, c.height, c.samples, StripTables{100, 200, c.slots}, 1053, &l);
    ASSERT_EQ(ok, c.fits);
    if (!c.fits) {
        EXPECT_EQ(l.rowsPerStrip, -7) << "layout left untouched";
        return;
    }
    EXPECT_EQ(l.rowsPerStrip, c.rows);
    EXPECT_EQ(l.bytesPerStrip, c.bytes);
    EXPECT_EQ(l.stripCount, c.count);
    EXPECT_EQ(l.lastStripBytes, c.last);
    // The strips hold every byte of the region, none above the limit.
    const int64_t total = int64_t{c.width} * c.samples * c.height;
    const int64_t held = int64_t{l.bytesPerStrip} * (l.stripCount - (l.lastStripBytes ? 1 : 0)) + l.lastStripBytes;
    EXPECT_EQ(held, total);
    EXPECT_LE(l.bytesPerStrip, kStripLimit);
}

const StripCase kStripCases[] = {
    {"Rgb512x768ExactlyTheLimit", 512, 768, 3, 64, true, 768, 1179648, 1, 0},
    {"Rgb4096x6144TablesFull", 4096, 6144, 3, 64, true, 96, 1179648, 64, 0},
    {"Rgb6144x4096TablesFull", 6144, 4096, 3, 64, true, 64, 1179648, 64, 0},
    {"Rgb1000x1000ThreeStrips", 1000, 1000, 3, 64, true, 393, 1179000, 3, 642000},
    {"Rgb3072x2048SixteenStrips", 3072, 2048, 3, 64, true, 128, 1179648, 16, 0},
    {"ZeroWidth", 0, 480, 3, 64, true, 480, 0, 1, 0},
    {"ZeroHeight", 640, 0, 3, 64, true, 0, 0, 1, 0},
    {"Palette4096x6144", 4096, 6144, 1, 64, true, 288, 1179648, 22, 393216},
    {"Cmyk512x576ExactlyTheLimit", 512, 576, 4, 87, true, 576, 1179648, 1, 0},
    {"Cmyk640x480TwoStrips", 640, 480, 4, 87, true, 460, 1177600, 2, 51200},
    {"Cmyk4096x6144", 4096, 6144, 4, 87, true, 72, 1179648, 86, 393216},
    {"Cmyk6144x4096", 6144, 4096, 4, 87, true, 48, 1179648, 86, 393216},
    {"LimitPlusOneRow", 512, 769, 3, 64, true, 768, 1179648, 2, 1536},
    {"CmykTooManyForSixtyFourSlots", 4096, 6144, 4, 64, false, 0, 0, 0, 0},
    {"RgbOneStripTooMany", 4096, 6145, 3, 64, false, 0, 0, 0, 0},
    {"Width65536", 65536, 4, 3, 64, false, 0, 0, 0, 0},
    {"Height65536", 4, 65536, 1, 64, false, 0, 0, 0, 0},
    {"Width65535Fits", 65535, 4, 1, 64, true, 4, 262140, 1, 0},
    {"NegativeWidth", -4, 4, 3, 64, false, 0, 0, 0, 0},
    {"NegativeHeight", 4, -8, 3, 64, false, 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, StripRule, ::testing::ValuesIn(kStripCases),
                         [](const ::testing::TestParamInfo<StripCase> &i) { return std::string(i.param.name); });

TEST(StripRule, OffsetsBeyondThirtyTwoBitsAreRefused) {
    StripLayout l;
    EXPECT_FALSE(computeStrips(1000, 1000, 3, StripTables{0, 0, 64}, UINT32_MAX - 2999999u, &l));
    EXPECT_TRUE(computeStrips(1000, 1000, 3, StripTables{0, 0, 64}, UINT32_MAX - 3000000u, &l));
}

// A block pre-filled with a marker shows every byte the writer touches.
class Writer : public ::testing::Test {
protected:
    static constexpr uint32_t kLength = 200;
    std::vector<uint8_t> block = std::vector<uint8_t>(kLength, 0xAA);
    DirectoryWriter dir{block.data(), kLength};
};

TEST_F(Writer, FileHeaderAndRunningCount) {
    dir.begin();
    EXPECT_EQ(block[0], 'I');
    EXPECT_EQ(block[1], 'I');
    EXPECT_EQ(le16(block, 2), 42);
    EXPECT_EQ(le32(block, 4), 8u);
    EXPECT_EQ(le16(block, 8), 0);
    dir.appendShort(256, 640);
    dir.appendLong(254, 0x01020304);
    EXPECT_EQ(le16(block, 8), 2);
    dir.terminate();
    EXPECT_EQ(le16(block, 8), 2) << "the zero entry is not counted";
    EXPECT_TRUE(tifftest::allZero(block, 10 + 24, 10 + 36));
    EXPECT_EQ(block[46], 0xAA) << "nothing beyond the zero entry";
}

TEST_F(Writer, ShortIsLeftJustifiedInThirtyTwoBits) {
    dir.begin();
    dir.appendShort(257, 0xBEEF);
    EXPECT_EQ(le16(block, 10), 257);
    EXPECT_EQ(le16(block, 12), kShort);
    EXPECT_EQ(le32(block, 14), 1u);
    EXPECT_EQ(block[18], 0xEF);
    EXPECT_EQ(block[19], 0xBE);
    EXPECT_EQ(block[20], 0);
    EXPECT_EQ(block[21], 0);
}

TEST_F(Writer, TwoShortsStandInTheEntry) {
    dir.begin();
    const uint8_t v[4] = {1, 0, 1, 0};
    dir.append(530, kShort, 2, v, 0);
    EXPECT_EQ(le32(block, 14), 2u);
    EXPECT_EQ(le16(block, 18), 1);
    EXPECT_EQ(le16(block, 20), 1);
}

TEST_F(Writer, ShortTextMovesIntoTheEntryAndLeavesItsAreaZero) {
    dir.begin();
    std::memset(block.data() + 100, 0, 22);
    std::memcpy(block.data() + 100, "AB", 2);
    dir.appendText(271, 100, 22);
    EXPECT_EQ(le16(block, 12), kAscii);
    EXPECT_EQ(le32(block, 14), 3u);
    EXPECT_EQ(block[18], 'A');
    EXPECT_EQ(block[19], 'B');
    EXPECT_EQ(block[20], 0);
    EXPECT_EQ(block[21], 0);
    EXPECT_TRUE(tifftest::allZero(block, 100, 122));
}

TEST_F(Writer, EmptyTextIsOneNulInTheEntry) {
    dir.begin();
    std::memset(block.data() + 100, 0, 22);
    dir.appendText(271, 100, 22);
    EXPECT_EQ(le32(block, 14), 1u);
    EXPECT_EQ(le32(block, 18), 0u);
}

TEST_F(Writer, FourByteTextIsTheLongestInline) {
    dir.begin();
    std::memset(block.data() + 100, 0, 22);
    std::memcpy(block.data() + 100, "ABC", 3);
    dir.appendText(271, 100, 22);
    EXPECT_EQ(le32(block, 14), 4u);
    EXPECT_EQ(std::memcmp(block.data() + 18, "ABC", 4), 0);

    std::memcpy(block.data() + 130, "ABCD", 5);
    std::memset(block.data() + 135, 0, 17);
    dir.appendText(272, 130, 22);
    EXPECT_EQ(le32(block, 26), 5u);
    EXPECT_EQ(le32(block, 30), 130u) << "five bytes stand in their area";
    EXPECT_EQ(std::memcmp(block.data() + 130, "ABCD", 5), 0);
}

TEST_F(Writer, TextBoundedByItsArea) {
    dir.begin();
    std::memset(block.data() + 100, 'x', 22);  // no NUL in the area
    dir.appendText(271, 100, 22);
    EXPECT_EQ(le32(block, 14), 22u) << "21 characters and the area's last byte as NUL";
}

TEST_F(Writer, LargerValuesPointAtTheirArea) {
    dir.begin();
    dir.appendAt(258, kShort, 3, 150);
    dir.appendResolution(282, 160, 300);
    EXPECT_EQ(le32(block, 14), 3u);
    EXPECT_EQ(le32(block, 18), 150u);
    EXPECT_EQ(le16(block, 24), kRational);
    EXPECT_EQ(le32(block, 26), 1u);
    EXPECT_EQ(le32(block, 30), 160u);
    EXPECT_EQ(le32(block, 160), 300u);
    EXPECT_EQ(le32(block, 164), 1u);
}

// An RGB block of the 1053-byte layout (tables at 541 and 797, 64 slots)
// holding only the three strip entries and tables of a width x height region.
bool stripEntriesOf(int32_t width, int32_t height, std::vector<uint8_t> *block) {
    block->assign(1053, 0);
    DirectoryWriter dir(block->data(), 1053);
    const StripTables tables{541, 797, 64};
    StripLayout l;
    if (!computeStrips(width, height, 3, tables, 1053, &l)) return false;
    dir.begin();
    dir.appendStripOffsets(l, tables, 1053);
    dir.appendRowsPerStrip(l);
    dir.appendStripByteCounts(l, tables);
    dir.fillStripTables(l, tables, 1053);
    return true;
}

TEST(StripTablesTest, SeveralStripsFillTheTablesAndPointAtThem) {
    std::vector<uint8_t> block;
    ASSERT_TRUE(stripEntriesOf(1000, 1000, &block));
    auto d = tifftest::directory(block);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].type, kLong);
    EXPECT_EQ(d[0].count, 3u);
    EXPECT_EQ(d[0].value, 797u);
    EXPECT_EQ(d[1].type, kLong);
    EXPECT_EQ(d[1].value, 393u);
    EXPECT_EQ(d[2].count, 3u);
    EXPECT_EQ(d[2].value, 541u);
    const uint32_t counts[] = {1179000, 1179000, 642000}, offsets[] = {1053, 1180053, 2359053};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(le32(block, 541 + 4 * i), counts[i]);
        EXPECT_EQ(le32(block, 797 + 4 * i), offsets[i]);
    }
    EXPECT_TRUE(tifftest::allZero(block, 541 + 12, 797));
    EXPECT_TRUE(tifftest::allZero(block, 797 + 12, 1053));
}

TEST(StripTablesTest, OneStripStandsInTheEntries) {
    std::vector<uint8_t> block;
    ASSERT_TRUE(stripEntriesOf(512, 768, &block));
    auto d = tifftest::directory(block);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].value, 1053u);
    EXPECT_EQ(d[1].type, kShort);
    EXPECT_EQ(d[1].value, 768u);
    EXPECT_EQ(d[2].value, 1179648u);
    EXPECT_TRUE(tifftest::allZero(block, 541, 1053)) << "tables not written";
}

struct LayoutCase {
    int32_t format, mode;
    int16_t spacing;
    bool accepted;
};

class LayoutAcceptance : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutAcceptance, Rule) {
    const LayoutCase &c = GetParam();
    EXPECT_EQ(layoutAccepted(c.format, c.mode, c.spacing), c.accepted)
        << "format " << c.format << " mode " << c.mode << " spacing " << c.spacing;
}

INSTANTIATE_TEST_SUITE_P(Table, LayoutAcceptance,
                         ::testing::Values(LayoutCase{11, 1, 3, true}, LayoutCase{11, 1, 4, true},
                                           LayoutCase{11, 0, 3, true}, LayoutCase{11, 0, 4, false},
                                           LayoutCase{12, 1, 4, true}, LayoutCase{12, 0, 1, false},
                                           LayoutCase{12, 2, 3, true}, LayoutCase{10, 0, 1, true},
                                           LayoutCase{10, 7, 1, true}, LayoutCase{10, 1, 3, false},
                                           LayoutCase{10, 1, 4, false}, LayoutCase{13, 1, 1, true},
                                           LayoutCase{13, 1, 3, false}, LayoutCase{0, 1, 1, true},
                                           LayoutCase{0, 1, 3, false}));

// The texts of the RGB and CMYK files, written into a block at the areas
// those modules use.
class DeviceTexts : public ::testing::Test {
protected:
    static constexpr DeviceTextAreas kAreas{394, 22, 416, 32, 448, 71};
    std::vector<uint8_t> block = std::vector<uint8_t>(1053, 0);
    tifftest::Record rec;
    std::string at(uint32_t offset) const { return reinterpret_cast<const char *>(block.data() + offset); }
};

TEST_F(DeviceTexts, MakeTrimmedModelKeepsPaddingSoftwareCarriesTheVersion) {
    rec.put(SRCINFO_TIF_MAKE, "ACME Optics         ");  // 20 characters, no NUL
    rec.put(SRCINFO_TIF_MAKE + 20, "ZZZZ");
    rec.put(SRCINFO_TIF_PRODUCT, "Scanner 9       ");     // 16 characters, padded
    rec.put(SRCINFO_TIF_REVISION, "1.0b");
    writeDeviceTexts(block.data(), kAreas, rec.bytes, 0x0502);
    EXPECT_EQ(at(394), "ACME Optics");
    EXPECT_EQ(at(416), "Scanner 9        version 1.0b");
    EXPECT_EQ(at(448), "VELOR Lumavue Access Developer Toolkit, version 2.5");
}

TEST_F(DeviceTexts, FullWidthFieldsAreReadInFullAndNoFurther) {
    rec.put(SRCINFO_TIF_PRODUCT, "PPPPPPPPPPPPPPPPRRRRXX");
    rec.put(SRCINFO_TIF_MAKE, "MMMMMMMMMMMMMMMMMMMMXX");
    writeDeviceTexts(block.data(), kAreas, rec.bytes, 0x0001);
    EXPECT_EQ(at(394), "MMMMMMMMMMMMMMMMMMMM");
    EXPECT_EQ(at(416), "PPPPPPPPPPPPPPPP version RRRR");
    EXPECT_EQ(at(448), "VELOR Lumavue Access Developer Toolkit, version 1.0");
}

TEST_F(DeviceTexts, ShortFieldsStopAtTheirNul) {
    rec.put(SRCINFO_TIF_MAKE, std::string("HP\0junk", 7));
    rec.put(SRCINFO_TIF_PRODUCT, std::string("X\0yyyy", 6));
    rec.put(SRCINFO_TIF_REVISION, std::string("2\0zz", 4));
    writeDeviceTexts(block.data(), kAreas, rec.bytes, 0xFFFF);
    EXPECT_EQ(at(394), "HP");
    EXPECT_TRUE(tifftest::allZero(block, 394 + 2, 394 + 22));
    EXPECT_EQ(at(416), "X version 2");
    EXPECT_EQ(at(448), "VELOR Lumavue Access Developer Toolkit, version 255.255");
}

TEST_F(DeviceTexts, AllSpacesMakeIsEmpty) {
    rec.put(SRCINFO_TIF_MAKE, std::string(20, ' '));
    writeDeviceTexts(block.data(), kAreas, rec.bytes, 0x0502);
    EXPECT_EQ(at(394), "");
}

TEST_F(DeviceTexts, NoRecordLeavesAllThreeEmpty) {
    writeDeviceTexts(block.data(), kAreas, nullptr, 0x0502);
    EXPECT_TRUE(tifftest::allZero(block, 0, block.size()));
}

}  // namespace
