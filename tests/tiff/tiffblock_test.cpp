// The shared header block builder on its own: the strip rule and its
// limits, the inline-or-area rule of directory entries, the strip tables,
// the baseline entries read back by tiffdump, the pixel-layout acceptance
// and the Make, Model and Software texts.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devicetexts.h"
#include "tiffblock.h"
#include "tiffcheck.h"

namespace {

using namespace lmvtiff;
using tifftest::le16;
using tifftest::le32;

// One region and the layout expected for it. bytes is the length of a full strip, count includes a
// shorter strip at the end, and last is the length of that shorter strip, 0 when the rows divide
// evenly or the region is empty. The four expectations are read only where fits is true.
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
    // A value no valid layout holds, so a refusal that had already written to rowsPerStrip would
    // show.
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
    // The short strip is taken out of the full ones only when there is one. For 1000 x 1000 RGB
    // this gives 1179000 x 2 + 642000 = 3000000; for 512 x 768 the last length is 0 and the single
    // strip counts as full.
    const int64_t held = int64_t{l.bytesPerStrip} * (l.stripCount - (l.lastStripBytes ? 1 : 0)) + l.lastStripBytes;
    EXPECT_EQ(held, total);
    EXPECT_LE(l.bytesPerStrip, kStripLimit);
}

// Rows per strip are 1179648 divided by the row length, rounded down and capped at the height. A
// 640 pixel CMYK row has 2560 bytes, so 460 rows fit and the other 20 make a second strip of 51200
// bytes. Zero width gives one strip of no bytes holding all rows. 4096 x 6145 RGB fills 64 strips
// of 96 rows and has one row over, which would need a 65th slot. A side of 65536 is refused
// however few bytes the region has.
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

// gtest registers the parameterised tests as Cases/StripRule, so this plain test can share the
// name. The region takes 3000000 bytes, and the data start is chosen so that its end falls on
// either side of the 32-bit limit.
TEST(StripRule, OffsetsBeyondThirtyTwoBitsAreRefused) {
    StripLayout l;
    // The data would end at UINT32_MAX + 1.
    EXPECT_FALSE(computeStrips(1000, 1000, 3, StripTables{0, 0, 64}, UINT32_MAX - 2999999u, &l));
    // One byte earlier the data end at UINT32_MAX itself, which is still accepted.
    EXPECT_TRUE(computeStrips(1000, 1000, 3, StripTables{0, 0, 64}, UINT32_MAX - 3000000u, &l));
}

// A block pre-filled with a marker shows every byte the writer touches.
class Writer : public ::testing::Test {
protected:
    static constexpr uint32_t kLength = 200;
    // block has to be declared before dir: members are built in this order and the writer works
    // directly in block's storage. A test that resized block could leave the writer with a stale
    // pointer.
    std::vector<uint8_t> block = std::vector<uint8_t>(kLength, 0xAA);
    DirectoryWriter dir{block.data(), kLength};
};

// The offsets in these tests follow from the layout: eight header bytes, the entry count at 8,
// then entries of 12 bytes from 10, each with its tag at +0, type at +2, count at +4 and value at
// +8. The first entry therefore has its count at 14 and its value at 18; the second starts at 22,
// with its count at 26 and its value at 30.
TEST_F(Writer, FileHeaderAndRunningCount) {
    dir.begin();
    EXPECT_EQ(block[0], 'I');
    EXPECT_EQ(block[1], 'I');
    EXPECT_EQ(le16(block, 2), 42);
    EXPECT_EQ(le32(block, 4), 8u);
    // begin() must clear the count over the 0xAA filler, because every append raises it by one.
    EXPECT_EQ(le16(block, 8), 0);
    dir.appendShort(256, 640);
    dir.appendLong(254, 0x01020304);
    EXPECT_EQ(le16(block, 8), 2);
    dir.terminate();
    EXPECT_EQ(le16(block, 8), 2) << "the zero entry is not counted";
    // Two entries end at 10 + 24 = 34, and the zero entry covers the 12 bytes from there up to 46.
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
    // The unused half of the value field has to be cleared; otherwise a reader taking all four
    // bytes would find the old contents of the block above the value.
    EXPECT_EQ(block[20], 0);
    EXPECT_EQ(block[21], 0);
}

TEST_F(Writer, TwoShortsStandInTheEntry) {
    dir.begin();
    const uint8_t v[4] = {1, 0, 1, 0};
    // Two SHORTs are exactly four bytes, the size of the value field, so they need no area and the
    // last argument can be 0.
    dir.append(530, kShort, 2, v, 0);
    EXPECT_EQ(le32(block, 14), 2u);
    EXPECT_EQ(le16(block, 18), 1);
    EXPECT_EQ(le16(block, 20), 1);
}

TEST_F(Writer, ShortTextMovesIntoTheEntryAndLeavesItsAreaZero) {
    dir.begin();
    // The area must be zero before the text is copied in, since the text's length is found by its
    // NUL and the fixture fills the block with 0xAA.
    std::memset(block.data() + 100, 0, 22);
    std::memcpy(block.data() + 100, "AB", 2);
    dir.appendText(271, 100, 22);
    EXPECT_EQ(le16(block, 12), kAscii);
    EXPECT_EQ(le32(block, 14), 3u);
    EXPECT_EQ(block[18], 'A');
    EXPECT_EQ(block[19], 'B');
    EXPECT_EQ(block[20], 0);
    EXPECT_EQ(block[21], 0);
    // Once the text has moved into the entry nothing points at the area any more, so its old
    // characters must not stay behind in the file.
    EXPECT_TRUE(tifftest::allZero(block, 100, 122));
}

// An empty text still gets its entry, with a count of 1 for the NUL alone.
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
    // Comparing four bytes includes the literal's own NUL, which belongs to the count.
    EXPECT_EQ(std::memcmp(block.data() + 18, "ABC", 4), 0);

    // Five bytes with the NUL, one more than the value field holds. The copy brings the NUL along,
    // and the next line clears the remaining 17 bytes of the 22-byte area.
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
    // The search for the end stops at the area's length, and the last byte is given up for the
    // NUL. Without that bound the text would run on into whatever follows the area.
    EXPECT_EQ(le32(block, 14), 22u) << "21 characters and the area's last byte as NUL";
}

TEST_F(Writer, LargerValuesPointAtTheirArea) {
    dir.begin();
    // Three SHORTs take six bytes, so the value field holds the offset of their area instead of
    // the values.
    dir.appendAt(258, kShort, 3, 150);
    // A RATIONAL is two LONGs, here 300 over 1, eight bytes that can never stand in the entry.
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
    // The block gets its size before the writer takes its address. The zeros also let the callers
    // tell which table slots were written, and stand where terminate() would put its zero entry.
    block->assign(1053, 0);
    DirectoryWriter dir(block->data(), 1053);
    // The byte counts come first, 541 + 4 x 64 = 797, then the offsets, 797 + 4 x 64 = 1053, which
    // is where the pixel data start.
    const StripTables tables{541, 797, 64};
    StripLayout l;
    if (!computeStrips(width, height, 3, tables, 1053, &l)) return false;
    dir.begin();
    // TIFF wants the entries in ascending tag order, 273, 278, 279, although the table of the
    // first one lies behind the table of the last.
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
    // Each offset is the one before plus its strip's length: 1053 + 1179000 = 1180053, and again +
    // 1179000 = 2359053. The last strip has the 214 rows left after 2 x 393, that is 642000 bytes.
    const uint32_t counts[] = {1179000, 1179000, 642000}, offsets[] = {1053, 1180053, 2359053};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(le32(block, 541 + 4 * i), counts[i]);
        EXPECT_EQ(le32(block, 797 + 4 * i), offsets[i]);
    }
    // Slots beyond the third strip stay zero up to the end of each table.
    EXPECT_TRUE(tifftest::allZero(block, 541 + 12, 797));
    EXPECT_TRUE(tifftest::allZero(block, 797 + 12, 1053));
}

// 512 x 768 RGB is exactly 1179648 bytes. With a single strip the offset and the byte count are
// the entries' own values, not pointers to tables, and RowsPerStrip is a SHORT where several
// strips make it a LONG.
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

// ---- The baseline entries -------------------------------------------------------------
// A block of its own layout (texts, BitsPerSample and resolution areas,
// tables of 8 slots) filled by appendBaseline, written with its rows into a
// file and read back by tiffdump: the tags in order, their types and values.

struct BaselineCase {
    const char *name;
    uint16_t samples, compression, photometric;
    int32_t width, height;
    const char *description;  // null: the module has no such area
    // 0 leaves the Orientation entry out.
    uint16_t orientation;
    // When true, an empty software text drops the entry; when false, the entry is written with a
    // single NUL.
    bool softwareOnlyWithText;
    const char *software;
    std::vector<uint16_t> tags;  // what tiffdump lists, in order
    const char *bitsPerSample;   // its values as tiffdump prints them
    const char *rowsPerStripType;
};

// gtest finds this overload through the type's namespace and prints the name for a failing case;
// its fallback would be a dump of the struct's raw bytes.
void PrintTo(const BaselineCase &c, std::ostream *os) { *os << c.name; }

const std::vector<uint16_t> kPlainTags = {254, 256, 257, 258, 259, 262, 271, 272, 273,
                                          277, 278, 279, 282, 283, 284, 296, 305};

// The cases cover the choices appendBaseline makes: two samples keep BitsPerSample in the entry
// while three or four move it to its area, 1000 x 500 RGB needs two strips (393 and 107 rows), and
// a null description, an empty one and a real one are told apart by whether tag 270 appears.
const BaselineCase kBaselineCases[] = {
    {"GreyOneStrip", 1, 1, 1, 64, 32, nullptr, 0, false, "kit", kPlainTags, "8", "SHORT"},
    {"TwoSamplesStandInTheEntry", 2, 1, 1, 64, 32, nullptr, 0, false, "kit", kPlainTags, "8 8", "SHORT"},
    {"RgbSeveralStrips", 3, 1, 2, 1000, 500, nullptr, 0, false, "kit", kPlainTags, "8 8 8", "LONG"},
    {"CmykDeflate", 4, 8, 5, 40, 20, nullptr, 0, false, "", kPlainTags, "8 8 8 8", "SHORT"},
    {"YccWithDescriptionAndOrientation", 3, 1, 6, 48, 16, "scan", 1, true, "kit",
     {254, 256, 257, 258, 259, 262, 270, 271, 272, 273, 274, 277, 278, 279, 282, 283, 284, 296, 305}, "8 8 8",
     "SHORT"},
    {"EmptyDescriptionAndSoftwareLeftOut", 3, 1, 6, 48, 16, "", 0, true, "",
     {254, 256, 257, 258, 259, 262, 271, 272, 273, 277, 278, 279, 282, 283, 284, 296}, "8 8 8", "SHORT"},
};

struct DumpedEntry {
    uint16_t tag;
    std::string type;
    uint32_t count;
    std::string values;
};

// tiffdump's lines "Name (tag) TYPE (n) count<values>" of the first directory.
std::vector<DumpedEntry> tiffdump(const std::string &path) {
    const lmvtest::CommandResult r = lmvtest::runCommand(lmvtest::shellQuote(LMV_TIFFDUMP) + " " +
                                                         lmvtest::shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<DumpedEntry> out;
    std::istringstream lines(r.out);
    std::string l;
    while (std::getline(lines, l)) {
        const size_t open = l.find(" ("), close = l.find(") ", open), values = l.find('<', close);
        // Lines that are not entries, such as the one announcing the directory, lack the closing
        // angle brackets and are passed over. A failed search yields npos, and searching on from
        // npos fails again, so the chained searches above need no checks of their own.
        if (l.empty() || l[0] == ' ' || open == std::string::npos || close == std::string::npos ||
            values == std::string::npos || l.back() != '>')
            continue;
        std::istringstream fields(l.substr(close + 2, values - close - 2));  // "TYPE (n) count"
        DumpedEntry d;
        std::string typeNumber;
        if (!(fields >> d.type >> typeNumber >> d.count)) continue;
        // For "ImageWidth (256) SHORT (3) 1<64>" this takes 256 from between the first
        // parentheses, and the next line takes 64 from between the angle brackets.
        d.tag = static_cast<uint16_t>(std::stoul(l.substr(open + 2, close - open - 2)));
        d.values = l.substr(values + 1, l.size() - values - 2);
        out.push_back(d);
    }
    return out;
}

class BaselineDirectory : public ::testing::TestWithParam<BaselineCase> {};

TEST_P(BaselineDirectory, TiffdumpReadsTheTagSequence) {
    // CMake's find_program leaves a value ending in NOTFOUND when the program is absent.
    if (std::string(LMV_TIFFDUMP).find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "tiffdump is not installed";
    const BaselineCase &c = GetParam();
    // Header and up to 23 entries, then the areas, then the tables.
    constexpr uint32_t kDescriptionAt = 300, kMakeAt = 320, kModelAt = 340, kSoftwareAt = 360;
    // BitsPerSample has eight bytes, enough for four SHORTs, and the resolutions have 16, enough
    // for two RATIONALs. The directory stays clear of the first area: 10 + 23 x 12 bytes of
    // entries and a zero entry of 12 end at 298, below 300.
    constexpr uint32_t kBitsAt = 380, kResolutionAt = 388, kCountsAt = 404, kSlots = 8;
    constexpr uint32_t kLength = kCountsAt + 8 * kSlots;
    std::vector<uint8_t> block(kLength, 0);
    std::memcpy(&block[kMakeAt], "Maker", 5);
    std::memcpy(&block[kModelAt], "Model 7", 7);
    std::memcpy(&block[kSoftwareAt], c.software, std::strlen(c.software));
    if (c.description) std::memcpy(&block[kDescriptionAt], c.description, std::strlen(c.description));

    BaselineEntries e;
    e.areas = BaselineAreas{{kMakeAt, 20, kModelAt, 20, kSoftwareAt, 20}, kBitsAt, kResolutionAt};
    e.width = static_cast<uint32_t>(c.width);
    e.height = static_cast<uint32_t>(c.height);
    e.samples = c.samples;
    e.compression = c.compression;
    e.photometric = c.photometric;
    e.resolution = 240;
    e.tables = StripTables{kCountsAt, kCountsAt + 4 * kSlots, kSlots};
    // The strips must be known before appendBaseline runs, as the strip entries are made from
    // them. The data start given here has to equal e.dataStart, or the range check and the offsets
    // written would disagree.
    ASSERT_TRUE(computeStrips(c.width, c.height, c.samples, e.tables, kLength, &e.strips));
    e.dataStart = kLength;
    if (c.description) e.description = TextArea{kDescriptionAt, 20};
    e.orientation = c.orientation;
    e.softwareOnlyWithText = c.softwareOnlyWithText;
    DirectoryWriter dir(block.data(), kLength);
    const BaselinePlaces places = dir.appendBaseline(e);
    // The entries only point at the tables; this call fills them. For 1000 x 500 RGB the offsets
    // are 468 and 468 + 1179000 = 1179468.
    dir.fillStripTables(e.strips, e.tables, e.dataStart);
    dir.terminate();

    // The two places name the value fields of StripOffsets and StripByteCounts.
    const auto entries = tifftest::directory(block);
    const tifftest::Entry *offsets = tifftest::findTag(entries, kStripOffsets);
    const tifftest::Entry *counts = tifftest::findTag(entries, kStripByteCounts);
    ASSERT_TRUE(offsets && counts);
    // The value field lies eight bytes into an entry, behind tag, type and count. The returned
    // places let a caller reach the two fields again without searching the directory.
    EXPECT_EQ(places.stripOffsetsField, offsets->at + 8);
    EXPECT_EQ(places.stripByteCountsField, counts->at + 8);

    lmvtest::ScratchDir scratch;
    const std::string path = scratch.file("baseline.tif");
    // Resizing may move the block, so the writer must not be used from here on. tiffdump lists the
    // directory without decoding strips, so plain filler bytes serve as rows even for the case
    // marked as compressed.
    block.resize(kLength + static_cast<size_t>(c.width) * c.height * c.samples, 0x80);
    lmvtest::writeFile(path, block);
    const std::vector<DumpedEntry> dumped = tiffdump(path);
    std::vector<uint16_t> tags;
    for (const DumpedEntry &d : dumped) tags.push_back(d.tag);
    // Compares the whole sequence, so a missing, extra or misplaced tag fails here; the loop below
    // checks only the values of the tags that were found.
    EXPECT_EQ(tags, c.tags);
    for (const DumpedEntry &d : dumped) {
        const std::string count = std::to_string(d.count);
        switch (d.tag) {
        case kNewSubfileType: EXPECT_EQ(d.values, "0"); break;
        // A SHORT is always wide enough, because computeStrips refuses any side above 65535.
        case kImageWidth: EXPECT_EQ(d.type + " " + d.values, "SHORT " + std::to_string(c.width)); break;
        case kImageLength: EXPECT_EQ(d.type + " " + d.values, "SHORT " + std::to_string(c.height)); break;
        case kBitsPerSample: EXPECT_EQ(d.values, c.bitsPerSample); break;
        case kCompression: EXPECT_EQ(d.values, std::to_string(c.compression)); break;
        case kPhotometricInterpretation: EXPECT_EQ(d.values, std::to_string(c.photometric)); break;
        case kImageDescription: EXPECT_EQ(d.values, std::string(c.description) + "\\0"); break;
        case kMake: EXPECT_EQ(d.values, "Maker\\0"); break;
        case kModel: EXPECT_EQ(d.values, "Model 7\\0"); break;
        case kOrientation: EXPECT_EQ(d.values, std::to_string(c.orientation)); break;
        case kSamplesPerPixel: EXPECT_EQ(d.values, std::to_string(c.samples)); break;
        case kRowsPerStrip:
            EXPECT_EQ(d.type, c.rowsPerStripType);
            EXPECT_EQ(d.values, std::to_string(e.strips.rowsPerStrip));
            break;
        case kStripOffsets:
        case kStripByteCounts: EXPECT_EQ(d.count, static_cast<uint32_t>(e.strips.stripCount)); break;
        case kXResolution:
        case kYResolution: EXPECT_EQ(d.values, "240"); break;
        case kPlanarConfiguration: EXPECT_EQ(d.values, "1"); break;
        case kResolutionUnit: EXPECT_EQ(d.values, "2"); break;
        // tiffdump prints the terminating NUL as a backslash and a zero, so an empty text that
        // kept its entry reads as just that.
        case kSoftware: EXPECT_EQ(d.values, std::string(c.software) + "\\0"); break;
        default: ADD_FAILURE() << "tag " << d.tag;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BaselineDirectory, ::testing::ValuesIn(kBaselineCases),
                         [](const ::testing::TestParamInfo<BaselineCase> &i) { return std::string(i.param.name); });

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

// Most accepted combinations stand beside a near miss: format 11 takes a spacing of 4 in mode 1
// but not in mode 0, and format 10 takes a spacing of 1 even in mode 7 but refuses 3 and 4. A
// change to the rule should come with its own row here.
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
    // Pairs of offset and length for Make, Model and Software. The areas touch one another (394 +
    // 22 = 416, 416 + 32 = 448), so a text longer than its area would run into the next one.
    static constexpr DeviceTextAreas kAreas{394, 22, 416, 32, 448, 71};
    std::vector<uint8_t> block = std::vector<uint8_t>(1053, 0);
    tifftest::Record rec;
    // Reads up to the first NUL, which the zeroed block supplies behind each text.
    std::string at(uint32_t offset) const { return reinterpret_cast<const char *>(block.data() + offset); }
};

TEST_F(DeviceTexts, MakeTrimmedModelKeepsPaddingSoftwareCarriesTheVersion) {
    rec.put(SRCINFO_TIF_MAKE, "ACME Optics         ");  // 20 characters, no NUL
    // Stands directly behind the 20 characters of the make, so reading past the field's width
    // would show up in the result.
    rec.put(SRCINFO_TIF_MAKE + 20, "ZZZZ");
    rec.put(SRCINFO_TIF_PRODUCT, "Scanner 9       ");     // 16 characters, padded
    rec.put(SRCINFO_TIF_REVISION, "1.0b");
    // The version word carries the major number in its low byte and the minor in its high byte:
    // 0x0502 becomes 2.5.
    writeDeviceTexts(block.data(), kAreas, rec.bytes, 0x0502);
    EXPECT_EQ(at(394), "ACME Optics");
    // The product keeps all 16 characters, so its seven padding spaces precede the one that begins
    // " version ". Only Make loses its trailing spaces.
    EXPECT_EQ(at(416), "Scanner 9        version 1.0b");
    EXPECT_EQ(at(448), "VELOR Lumavue Access Developer Toolkit, version 2.5");
}

TEST_F(DeviceTexts, FullWidthFieldsAreReadInFullAndNoFurther) {
    // One string fills two neighbouring fields: 16 characters of product, then four of revision.
    // The XX behind them belongs to neither and must not appear.
    rec.put(SRCINFO_TIF_PRODUCT, "PPPPPPPPPPPPPPPPRRRRXX");
    rec.put(SRCINFO_TIF_MAKE, "MMMMMMMMMMMMMMMMMMMMXX");
    writeDeviceTexts(block.data(), kAreas, rec.bytes, 0x0001);
    EXPECT_EQ(at(394), "MMMMMMMMMMMMMMMMMMMM");
    // The longest Model is 16 + 9 + 4 = 29 characters, 30 bytes with its NUL, within the area's
    // 32.
    EXPECT_EQ(at(416), "PPPPPPPPPPPPPPPP version RRRR");
    EXPECT_EQ(at(448), "VELOR Lumavue Access Developer Toolkit, version 1.0");
}

TEST_F(DeviceTexts, ShortFieldsStopAtTheirNul) {
    // The explicit length keeps the embedded NUL and the junk behind it; a plain literal would end
    // at the NUL and leave nothing to test.
    rec.put(SRCINFO_TIF_MAKE, std::string("HP\0junk", 7));
    rec.put(SRCINFO_TIF_PRODUCT, std::string("X\0yyyy", 6));
    rec.put(SRCINFO_TIF_REVISION, std::string("2\0zz", 4));
    writeDeviceTexts(block.data(), kAreas, rec.bytes, 0xFFFF);
    EXPECT_EQ(at(394), "HP");
    // Checks the bytes themselves, since at() stops at the NUL and would not see junk copied
    // behind it.
    EXPECT_TRUE(tifftest::allZero(block, 394 + 2, 394 + 22));
    EXPECT_EQ(at(416), "X version 2");
    EXPECT_EQ(at(448), "VELOR Lumavue Access Developer Toolkit, version 255.255");
}

TEST_F(DeviceTexts, AllSpacesMakeIsEmpty) {
    rec.put(SRCINFO_TIF_MAKE, std::string(20, ' '));
    writeDeviceTexts(block.data(), kAreas, rec.bytes, 0x0502);
    EXPECT_EQ(at(394), "");
}

// Without a record even the Software text is left out, although it needs only the version word.
TEST_F(DeviceTexts, NoRecordLeavesAllThreeEmpty) {
    writeDeviceTexts(block.data(), kAreas, nullptr, 0x0502);
    EXPECT_TRUE(tifftest::allZero(block, 0, block.size()));
}

}  // namespace
