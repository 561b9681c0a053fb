// The three TIFF modules loaded as the driver loads them, their entries
// called directly: every header block byte for byte against its layout,
// the strip cases at and around the limit, the texts, the refusals, and the
// row conversion of the RGB module.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tiffcheck.h"

namespace {

using namespace tifftest;

// Field type codes as they stand in a directory entry, which is twelve bytes: tag (2), type (2),
// count (4) and value (4). Data of more than four bytes stands elsewhere in the block and the
// value field holds its offset, so a RATIONAL, eight bytes long, is reached through an offset.
enum : uint16_t { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7 };

constexpr const char *kTif = "LMV4TIF.DLL";
constexpr const char *kTifk = "LMV4TIFK.DLL";
constexpr const char *kYtif = "LMV4YTIF.DLL";

// A small source image; the modules read only its format, layout and
// record, never its pixels, so a region may be larger than the image.
SrcImage makeImage(int32_t format) {
    // 48 bytes are enough for both row lengths used below: four rows of 12 bytes, or four rows of
    // 4 bytes.
    std::vector<uint8_t> pixels(4 * 4 * 3, 0x55);
    SrcImage img = nullptr;
    // Formats 10 and 13 hold one byte a pixel, so a row of four pixels is 4 bytes; the other
    // formats are created with three bytes a pixel, 12 a row. An EXPECT is used because ASSERT
    // macros cannot stand in a function that returns a value.
    EXPECT_EQ(SrcCreateImage(4, 4, format, pixels.data(), format == 10 || format == 13 ? 4 : 12, &img), 0);
    return img;
}

// What one startExport4 call leaves behind. The module gets the address of appendFile, so whatever
// it stores there shows up here, and -1 is what stands there before the call.
struct Export {
    uint16_t status = 0;
    int32_t appendFile = -1;
    std::vector<uint8_t> block;
};

// Runs one export start and takes a copy of the module's block afterwards. The region is passed by
// value so that tests can write it as a braced list.
Export runStart(const Module &m, SrcImage img, ImageRect rect, uint32_t mapCount, int32_t resolution = 72,
                const char *copyrightDir = nullptr) {
    Export e;
    StartExportParams p{copyrightDir, &e.appendFile, resolution};
    e.status = m.startExport4(img, &rect, mapCount, &p);
    // The block is fetched whatever the status was, since the tests of refused layouts look at
    // what a failed call left in it.
    e.block = m.block();
    return e;
}

// Tags must rise strictly, as TIFF requires, so a duplicate tag fails as well as one out of order.
void expectAscendingAndTerminated(const std::vector<uint8_t> &block) {
    const auto dir = directory(block);
    for (size_t i = 1; i < dir.size(); ++i) EXPECT_LT(dir[i - 1].tag, dir[i].tag);
    // The first entry stands at 10, after the 8-byte file header and the 2-byte entry count. With
    // 17 entries the zero entry is bytes 214 to 225; its first four bytes are where a reader looks
    // for the offset of a next directory, and zero there means there is none.
    const size_t zero = 10 + 12 * dir.size();
    EXPECT_TRUE(allZero(block, zero, zero + 12)) << "the zero entry after the last";
}

// ---- Strip cases ---------------------------------------------------------------------

struct StripCase {
    const char *name;
    const char *module;
    int32_t format;
    uint32_t mapCount;
    ImageRect rect;
    // Number of directory entries expected, the zero entry not counted.
    size_t entries;
    // rows is RowsPerStrip, fullBytes the size of each strip but the last, and lastBytes the size
    // of the last. With a single strip, fullBytes is its size and lastBytes is not looked at.
    // dataStart is the file offset of the first strip: the block length, plus 1536 bytes when a
    // colour map of 768 SHORTs comes between.
    uint32_t strips, rows, fullBytes, lastBytes, dataStart;
    // Positions of the StripByteCounts and StripOffsets tables in the block and the number of
    // 4-byte slots in each. The tables adjoin: 541 + 4 * 64 = 797, and 797 + 4 * 64 = 1053, the
    // end of the block.
    uint32_t countsAt, offsetsAt, slots;
};

class ModuleStrips : public ::testing::TestWithParam<StripCase> {};

// Checks one case from the outside in: block length, directory, the three strip entries, then the
// tables they point to.
TEST_P(ModuleStrips, BlockDescribesTheStrips) {
    const StripCase &c = GetParam();
    Module m(c.module);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(c.format));
    Export e = runStart(m, img.image, c.rect, c.mapCount);
    // An ASSERT, because after a refusal there is no directory and the lookups below would have
    // nothing to find.
    ASSERT_EQ(e.status, 0);
    const auto &b = e.block;
    const auto dir = directory(b);
    EXPECT_EQ(dir.size(), c.entries);
    // The tables end the block; its length is what getHeaderSize says.
    EXPECT_EQ(b.size(), c.offsetsAt + 4 * c.slots);
    expectAscendingAndTerminated(b);
    const Entry *offsets = findTag(dir, 273), *rows = findTag(dir, 278), *counts = findTag(dir, 279);
    ASSERT_TRUE(offsets && rows && counts);
    EXPECT_EQ(offsets->type, LONG);
    EXPECT_EQ(counts->type, LONG);
    EXPECT_EQ(offsets->count, c.strips);
    EXPECT_EQ(counts->count, c.strips);
    EXPECT_EQ(rows->count, 1u);
    EXPECT_EQ(rows->value, c.rows);
    const uint32_t width = static_cast<uint32_t>(c.rect.right - c.rect.left);
    const uint32_t height = static_cast<uint32_t>(c.rect.bottom - c.rect.top);
    EXPECT_EQ(findTag(dir, 256)->value, width);
    EXPECT_EQ(findTag(dir, 257)->value, height);
    // One LONG fits in the value field, so a single strip has its offset and size in the entries
    // themselves and both tables stay zero. From two strips on, the same fields hold the positions
    // of the tables. The type of RowsPerStrip changes with it, from SHORT to LONG.
    if (c.strips == 1) {
        EXPECT_EQ(rows->type, SHORT);
        EXPECT_EQ(offsets->value, c.dataStart);
        EXPECT_EQ(counts->value, c.fullBytes);
        EXPECT_TRUE(allZero(b, c.countsAt, c.offsetsAt + 4 * c.slots)) << "tables not written";
    } else {
        EXPECT_EQ(rows->type, LONG);
        EXPECT_EQ(offsets->value, c.offsetsAt);
        EXPECT_EQ(counts->value, c.countsAt);
        for (uint32_t i = 0; i < c.strips; ++i) {
            // Only the last strip may be short; when the rows divide evenly, as in the 4096 x 6144
            // RGB case, lastBytes equals fullBytes.
            EXPECT_EQ(le32(b, c.countsAt + 4 * i), i + 1 == c.strips ? c.lastBytes : c.fullBytes) << i;
            // Strips follow one another without gaps. For 1000 x 1000 RGB the offsets are 1053,
            // 1180053 and 2359053.
            EXPECT_EQ(le32(b, c.offsetsAt + 4 * i), c.dataStart + i * c.fullBytes) << i;
        }
        // Slots past the last strip stay zero. With three strips the counts fill 541 to 552 and
        // the check runs from 553 to 797; when the tables are full the range is empty.
        EXPECT_TRUE(allZero(b, c.countsAt + 4 * c.strips, c.offsetsAt));
        EXPECT_TRUE(allZero(b, c.offsetsAt + 4 * c.strips, b.size()));
    }
}

// A strip takes as many whole rows as fit in 1179648 bytes. For 1000 x 1000 RGB a row is 3000
// bytes, so 393 rows fit (1179000 bytes), the image needs three strips, and the last holds 214
// rows, 642000 bytes. CMYK rows count four bytes a pixel: 640 pixels make 2560 bytes, and 460 rows
// fit. A region with no width or no height still gets one strip, of zero bytes.
const StripCase kStripCases[] = {
    {"Tif512x768OneStripAtTheLimit", kTif, 11, 0, {0, 0, 512, 768}, 17, 1, 768, 1179648, 0, 1053, 541, 797, 64},
    {"Tif4096x6144TablesFull", kTif, 11, 0, {0, 0, 4096, 6144}, 17, 64, 96, 1179648, 1179648, 1053, 541, 797, 64},
    {"Tif1000x1000ThreeStrips", kTif, 11, 0, {0, 0, 1000, 1000}, 17, 3, 393, 1179000, 642000, 1053, 541, 797, 64},
    {"Tif1000x1000OffOrigin", kTif, 11, 0, {300, 120, 1300, 1120}, 17, 3, 393, 1179000, 642000, 1053, 541, 797, 64},
    {"TifZeroWidth", kTif, 11, 0, {8, 8, 8, 488}, 17, 1, 480, 0, 0, 1053, 541, 797, 64},
    {"TifZeroHeight", kTif, 11, 0, {0, 0, 640, 0}, 17, 1, 0, 0, 0, 1053, 541, 797, 64},
    {"TifPalette640x480", kTif, 13, 768, {0, 0, 640, 480}, 18, 1, 480, 307200, 0, 2589, 541, 797, 64},
    {"TifPalette4096x6144", kTif, 13, 768, {0, 0, 4096, 6144}, 18, 22, 288, 1179648, 393216, 2589, 541, 797, 64},
    {"TifGrey6144x4096", kTif, 10, 768, {0, 0, 6144, 4096}, 18, 22, 192, 1179648, 393216, 2589, 541, 797, 64},
    {"Tifk512x576OneStripAtTheLimit", kTifk, 12, 0, {0, 0, 512, 576}, 17, 1, 576, 1179648, 0, 1239, 543, 891, 87},
    {"Tifk640x480TwoStrips", kTifk, 12, 0, {0, 0, 640, 480}, 17, 2, 460, 1177600, 51200, 1239, 543, 891, 87},
    {"Tifk4096x6144", kTifk, 12, 0, {0, 0, 4096, 6144}, 17, 86, 72, 1179648, 393216, 1239, 543, 891, 87},
    {"Tifk6144x4096", kTifk, 12, 0, {0, 0, 6144, 4096}, 17, 86, 48, 1179648, 393216, 1239, 543, 891, 87},
    {"Ytif512x768OneStripAtTheLimit", kYtif, 12, 0, {0, 0, 512, 768}, 25, 1, 768, 1179648, 0, 2382, 1870, 2126, 64},
    {"Ytif3072x2048SixteenStrips", kYtif, 12, 0, {0, 0, 3072, 2048}, 25, 16, 128, 1179648, 1179648, 2382, 1870, 2126,
     64},
    {"Ytif1000x1000ThreeStrips", kYtif, 12, 0, {0, 0, 1000, 1000}, 25, 3, 393, 1179000, 642000, 2382, 1870, 2126, 64},
    {"Ytif6144x4096TablesFull", kYtif, 12, 0, {0, 0, 6144, 4096}, 25, 64, 64, 1179648, 1179648, 2382, 1870, 2126, 64},
    // One strip past the fixed tables: tables of exactly the strip count
    // where the StripByteCounts table started, and a block 8 bytes a strip
    // longer than the fixed one.
    {"Tif4096x6148SixtyFiveStrips", kTif, 11, 0, {0, 0, 4096, 6148}, 17, 65, 96, 1179648, 49152, 1061, 541, 801, 65},
    {"TifPalette4096x18432TablesFull", kTif, 13, 768, {0, 0, 4096, 18432}, 18, 64, 288, 1179648, 1179648, 2589, 541,
     797, 64},
    {"TifPalette4096x18436SixtyFiveStrips", kTif, 13, 768, {0, 0, 4096, 18436}, 18, 65, 288, 1179648, 16384, 2597,
     541, 801, 65},
    {"Tif32767x32767Largest", kTif, 11, 0, {0, 0, 32767, 32767}, 17, 2731, 12, 1179612, 688107, 22389, 541, 11465,
     2731},
    {"TifPalette32767x32767", kTif, 13, 768, {0, 0, 32767, 32767}, 18, 911, 36, 1179612, 229369, 7829 + 1536, 541,
     4185, 911},
    {"Tifk4096x6264TablesFull", kTifk, 12, 0, {0, 0, 4096, 6264}, 17, 87, 72, 1179648, 1179648, 1239, 543, 891, 87},
    {"Tifk4096x6268EightyEightStrips", kTifk, 12, 0, {0, 0, 4096, 6268}, 17, 88, 72, 1179648, 65536, 1247, 543, 895,
     88},
    {"Tifk32767x32767Largest", kTifk, 12, 0, {0, 0, 32767, 32767}, 17, 3641, 9, 1179612, 917476, 29671, 543, 15107,
     3641},
    {"Ytif6144x4100SixtyFiveStrips", kYtif, 12, 0, {0, 0, 6144, 4100}, 25, 65, 64, 1179648, 73728, 2390, 1870, 2130,
     65},
    {"Ytif32767x32767Largest", kYtif, 12, 0, {0, 0, 32767, 32767}, 25, 2731, 12, 1179612, 688107, 23718, 1870, 12794,
     2731},
};

// The case name becomes part of the test name, so it must be unique within the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ModuleStrips, ::testing::ValuesIn(kStripCases),
                         [](const ::testing::TestParamInfo<StripCase> &i) { return std::string(i.param.name); });

// ---- Refusals ------------------------------------------------------------------------

struct RefusalCase {
    const char *name;
    const char *module;
    int32_t format;
    uint32_t mapCount;
    ImageRect rect;
};

class ModuleRefusals : public ::testing::TestWithParam<RefusalCase> {};

// A region is refused before the module touches anything: the caller's file slot and the whole
// block must be as they were. This differs from a refused pixel layout, which leaves the texts in
// the block.
TEST_P(ModuleRefusals, RegionTheBlockCannotDescribe) {
    const RefusalCase &c = GetParam();
    Module m(c.module);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(c.format));
    Export e;
    // A value other than the -1 of Export, so that a module storing -1 on refusal would be noticed
    // too.
    e.appendFile = 77;
    StartExportParams p{nullptr, &e.appendFile, 72};
    EXPECT_EQ(m.startExport4(img.image, &c.rect, c.mapCount, &p), LMV_ERR_ARGUMENT);
    EXPECT_EQ(e.appendFile, 77) << "no file reported";
    const auto b = m.block();
    EXPECT_TRUE(allZero(b, 0, b.size())) << "nothing written";
}

// The limit on strips is that of a 32767 x 32767 region, 2731 for three bytes a pixel. At 65532 x
// 16400 a row is 196596 bytes, six rows fit in a strip, and 2734 strips would be needed. For CMYK,
// 65532 x 14568 gives four rows a strip and 3642 strips, against 3641. A side of 65536 is one more
// than a SHORT holds, and the width from INT32_MIN to INT32_MAX does not fit in 32 signed bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleRefusals,
    // More strips than the storage for the largest region of the source
    // library holds (sides above 32,767 only).
    ::testing::Values(RefusalCase{"TifMoreStripsThanTheStorage", kTif, 11, 0, {0, 0, 65532, 16400}},
                      RefusalCase{"TifPaletteMoreStripsThanTheStorage", kTif, 13, 768, {0, 0, 65532, 65532}},
                      RefusalCase{"TifWidth65536", kTif, 11, 0, {0, 0, 65536, 4}},
                      RefusalCase{"TifHeight65536", kTif, 13, 768, {0, 0, 4, 65536}},
                      RefusalCase{"TifNegativeWidth", kTif, 11, 0, {100, 0, 92, 8}},
                      RefusalCase{"TifHugeDifference", kTif, 11, 0, {INT32_MIN, 0, INT32_MAX, 4}},
                      RefusalCase{"TifkMoreStripsThanTheStorage", kTifk, 12, 0, {0, 0, 65532, 14568}},
                      RefusalCase{"TifkNegativeHeight", kTifk, 12, 0, {0, 8, 8, 0}},
                      RefusalCase{"YtifMoreStripsThanTheStorage", kYtif, 12, 0, {0, 0, 65532, 16400}},
                      RefusalCase{"YtifWidth65536", kYtif, 12, 0, {0, 0, 65536, 4}}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

class NullArguments : public ::testing::TestWithParam<const char *> {};

// Each call has one null argument and the other arguments present. The handle and the block are
// checked once after the three calls, so a write by any of them shows.
TEST_P(NullArguments, RefusedWithoutWritingAnything) {
    Module m(GetParam());
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(12));
    int32_t handle = 77;
    StartExportParams p{nullptr, &handle, 72};
    const ImageRect rect{0, 0, 8, 8};
    EXPECT_EQ(m.startExport4(nullptr, &rect, 0, &p), LMV_ERR_ARGUMENT);
    EXPECT_EQ(m.startExport4(img.image, nullptr, 0, &p), LMV_ERR_ARGUMENT);
    // The driver passes no record when the module is loaded under another
    // format word ("tif").
    EXPECT_EQ(m.startExport4(img.image, &rect, 0, nullptr), LMV_ERR_ARGUMENT);
    EXPECT_EQ(handle, 77);
    const auto b = m.block();
    EXPECT_TRUE(allZero(b, 0, b.size()));
}

INSTANTIATE_TEST_SUITE_P(Modules, NullArguments, ::testing::Values(kTif, kTifk, kYtif));

// The parameter record is there, but its slot for the file handle is null; this module must refuse
// that instead of storing through it.
TEST(YtifArguments, NullAppendFileSlotIsRefused) {
    Module m(kYtif);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(12));
    StartExportParams p{nullptr, nullptr, 72};
    const ImageRect rect{0, 0, 8, 8};
    EXPECT_EQ(m.startExport4(img.image, &rect, 0, &p), LMV_ERR_ARGUMENT);
}

// ---- Whole directories ---------------------------------------------------------------

struct Expected {
    uint16_t tag, type;
    // value is the raw value field: the number itself when the data fits in the entry, otherwise
    // its offset in the block.
    uint32_t count, value;
};

// Compares entry by entry in file order, so want must be listed in ascending tag order.
void expectDirectory(const std::vector<uint8_t> &block, const std::vector<Expected> &want) {
    const auto dir = directory(block);
    // The loop indexes dir by the length of want, so the sizes must agree first. A failure here
    // leaves only this function; the calling test goes on.
    ASSERT_EQ(dir.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(dir[i].tag, want[i].tag) << "entry " << i;
        EXPECT_EQ(dir[i].type, want[i].type) << "tag " << want[i].tag;
        EXPECT_EQ(dir[i].count, want[i].count) << "tag " << want[i].tag;
        EXPECT_EQ(dir[i].value, want[i].value) << "tag " << want[i].tag;
    }
    expectAscendingAndTerminated(block);
}

// The two 0x49 bytes are "II", the TIFF mark for little-endian data, followed by the number 42 and
// the offset of the first directory, which comes straight after these eight bytes.
void expectFileHeader(const std::vector<uint8_t> &b) {
    EXPECT_EQ(b[0], 0x49);
    EXPECT_EQ(b[1], 0x49);
    EXPECT_EQ(le16(b, 2), 42);
    EXPECT_EQ(le32(b, 4), 8u);
}

// The text expected under tag 305 when the image carries an information record; without a record
// that entry is empty.
const std::string kToolkit = "VELOR Lumavue Access Developer Toolkit, version 2.5";
// The count of an ASCII entry includes the closing NUL: "Maker Co." has nine characters and a
// count of 10.
uint32_t len1(const std::string &s) { return static_cast<uint32_t>(s.size() + 1); }

TEST(TifDirectory, Rgb640x480At300DpiWithoutInformation) {
    Module m(kTif);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(11));
    Export e = runStart(m, img.image, {0, 0, 640, 480}, 0, 300);
    ASSERT_EQ(e.status, 0);
    const auto &b = e.block;
    // The fixed offsets read below are valid only for a block of this length, so a wrong length
    // ends the test.
    ASSERT_EQ(b.size(), 1053u);
    expectFileHeader(b);
    // 640 x 480 x 3 is 921600 bytes, under the strip limit, so one strip follows directly at 1053.
    // Three BitsPerSample SHORTs are six bytes, too many for the entry, and stand at 519; the two
    // resolutions follow at 525 and 533, eight bytes each, up to the strip tables at 541. The
    // empty texts have a count of 1 for the NUL.
    expectDirectory(b, {{254, LONG, 1, 0}, {256, SHORT, 1, 640}, {257, SHORT, 1, 480}, {258, SHORT, 3, 519},
                        {259, SHORT, 1, 1}, {262, SHORT, 1, 2}, {271, ASCII, 1, 0}, {272, ASCII, 1, 0},
                        {273, LONG, 1, 1053}, {277, SHORT, 1, 3}, {278, SHORT, 1, 480}, {279, LONG, 1, 921600},
                        {282, RATIONAL, 1, 525}, {283, RATIONAL, 1, 533}, {284, SHORT, 1, 1},
                        {296, SHORT, 1, 2}, {305, ASCII, 1, 0}});
    EXPECT_EQ(le16(b, 519), 8);
    EXPECT_EQ(le16(b, 521), 8);
    EXPECT_EQ(le16(b, 523), 8);
    // A RATIONAL is a numerator and a denominator, four bytes each, so 300 dpi is stored as 300
    // over 1.
    EXPECT_EQ(le32(b, 525), 300u);
    EXPECT_EQ(le32(b, 529), 1u);
    EXPECT_EQ(le32(b, 533), 300u);
    EXPECT_EQ(le32(b, 537), 1u);
    // Everything else, from the zero entry to the end, is zero.
    EXPECT_TRUE(allZero(b, 10 + 12 * 17, 519));
    // The area of both strip tables, unused with a single strip.
    EXPECT_TRUE(allZero(b, 541, 1053));
}

TEST(TifDirectory, Palette640x480WithTheMapBehindTheBlock) {
    Module m(kTif);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(13));
    Record rec;
    // The trailing blanks test two different rules: Make loses them, while the product name keeps
    // its two blanks in front of " version R2".
    rec.put(SRCINFO_TIF_MAKE, "Maker Co.           ");
    rec.put(SRCINFO_TIF_PRODUCT, "Model  ");
    rec.put(SRCINFO_TIF_REVISION, "R2");
    ASSERT_EQ(SrcSetImageInfo(img.image, rec.bytes), 0);
    Export e = runStart(m, img.image, {0, 0, 640, 480}, 768, 300);
    ASSERT_EQ(e.status, 0);
    const auto &b = e.block;
    expectFileHeader(b);
    const std::string model = std::string("Model  ") + " version R2";
    // The map starts at 1053, where the block ends, and its 768 SHORTs take 1536 bytes, which puts
    // the pixels at 2589. A single BitsPerSample value fits in its entry, so 8 stands there and
    // not an offset. Make, Model and Software begin at 394, 416 and 448 whatever their lengths.
    expectDirectory(b, {{254, LONG, 1, 0}, {256, SHORT, 1, 640}, {257, SHORT, 1, 480}, {258, SHORT, 1, 8},
                        {259, SHORT, 1, 1}, {262, SHORT, 1, 3}, {271, ASCII, len1("Maker Co."), 394},
                        {272, ASCII, len1(model), 416}, {273, LONG, 1, 2589}, {277, SHORT, 1, 1},
                        {278, SHORT, 1, 480}, {279, LONG, 1, 307200}, {282, RATIONAL, 1, 525},
                        {283, RATIONAL, 1, 533}, {284, SHORT, 1, 1}, {296, SHORT, 1, 2},
                        {305, ASCII, len1(kToolkit), 448}, {320, SHORT, 768, 1053}});
    const auto dir = directory(b);
    EXPECT_EQ(text(b, *findTag(dir, 271)), "Maker Co.");
    EXPECT_EQ(text(b, *findTag(dir, 272)), model);
    EXPECT_EQ(text(b, *findTag(dir, 305)), kToolkit);
    EXPECT_TRUE(allZero(b, 519, 525)) << "no BitsPerSample values for one sample";
}

TEST(TifDirectory, ShortMakeStandsInTheEntry) {
    Module m(kTif);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(11));
    Record rec;
    // The length is given so that the NUL becomes part of the string. The blank before it must be
    // trimmed, which leaves "HP" and its own NUL: three bytes, few enough for the value field.
    rec.put(SRCINFO_TIF_MAKE, std::string("HP \0", 4));
    ASSERT_EQ(SrcSetImageInfo(img.image, rec.bytes), 0);
    Export e = runStart(m, img.image, {0, 0, 64, 64}, 0);
    ASSERT_EQ(e.status, 0);
    const auto dir = directory(e.block);
    const Entry *make = findTag(dir, 271);
    ASSERT_TRUE(make);
    EXPECT_EQ(make->count, 3u);
    // at is where the entry starts in the block, and the value field lies eight bytes in, after
    // tag, type and count. All four bytes are compared, so the unused one must be zero.
    EXPECT_EQ(std::memcmp(e.block.data() + make->at + 8, "HP\0\0", 4), 0);
    EXPECT_TRUE(allZero(e.block, 394, 416)) << "the Make area holds nothing";
}

TEST(TifkDirectory, Cmyk640x480TwoStrips) {
    Module m(kTifk);
    ASSERT_TRUE(m.loaded());
    EXPECT_EQ(m.convertImageBytes, nullptr) << "rows are written as they come";
    lmvtest::ImageGuard img(makeImage(12));
    Record rec;
    // Twenty characters run through the 16 of the product and into the revision behind it, with no
    // NUL between them. The module must part the two by field width to get sixteen P and "RRRR".
    rec.put(SRCINFO_TIF_PRODUCT, "PPPPPPPPPPPPPPPPRRRR");
    // Twenty characters leave no room for a NUL in the record, yet the text in the block must be
    // closed with one; hence the count of 21 below.
    rec.put(SRCINFO_TIF_MAKE, std::string(20, 'M'));
    ASSERT_EQ(SrcSetImageInfo(img.image, rec.bytes), 0);
    // The colour-map count is not looked at: no ColorMap, four samples.
    Export e = runStart(m, img.image, {0, 0, 640, 480}, 768, 150);
    ASSERT_EQ(e.status, 0);
    const auto &b = e.block;
    ASSERT_EQ(b.size(), 1239u);
    expectFileHeader(b);
    const std::string model = std::string(16, 'P') + " version RRRR";
    // Four BitsPerSample values take eight bytes from 519, so the resolutions stand at 527 and
    // 535, two bytes later than in the RGB block, and the strip tables begin at 543. With two
    // strips, tags 273 and 279 hold the positions of their tables.
    expectDirectory(b, {{254, LONG, 1, 0}, {256, SHORT, 1, 640}, {257, SHORT, 1, 480}, {258, SHORT, 4, 519},
                        {259, SHORT, 1, 1}, {262, SHORT, 1, 5}, {271, ASCII, 21, 394},
                        {272, ASCII, len1(model), 416}, {273, LONG, 2, 891}, {277, SHORT, 1, 4},
                        {278, LONG, 1, 460}, {279, LONG, 2, 543}, {282, RATIONAL, 1, 527},
                        {283, RATIONAL, 1, 535}, {284, SHORT, 1, 1}, {296, SHORT, 1, 2},
                        {305, ASCII, len1(kToolkit), 448}});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(le16(b, 519 + 2 * i), 8);
    EXPECT_EQ(le32(b, 527), 150u);
    EXPECT_EQ(le32(b, 531), 1u);
    EXPECT_EQ(le32(b, 535), 150u);
    EXPECT_EQ(le32(b, 539), 1u);
    EXPECT_EQ(le32(b, 543), 1177600u);
    EXPECT_EQ(le32(b, 547), 51200u);
    EXPECT_EQ(le32(b, 891), 1239u);
    // The second strip starts where the first ends: 1239 + 1177600.
    EXPECT_EQ(le32(b, 895), 1178839u);
    const auto dir = directory(b);
    EXPECT_EQ(text(b, *findTag(dir, 271)), std::string(20, 'M'));
    EXPECT_EQ(text(b, *findTag(dir, 272)), model);
}

// ---- Pixel layouts -------------------------------------------------------------------

struct LayoutCase {
    const char *module;
    int32_t format;
    int32_t spacing;  // 0: leave the packed spacing
    bool accepted;
};

class ModuleLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Whether a layout is accepted depends on format and pixel spacing together: the RGB module takes
// format 11 packed or at 4 bytes a pixel, but formats 10 and 13 only packed.
TEST_P(ModuleLayouts, AcceptedOrRefusedWithTextsOnly) {
    const LayoutCase &c = GetParam();
    Module m(c.module);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(c.format));
    if (c.spacing) SrcSetPixelStride(img.image, 1, c.spacing);
    Record rec;
    // "Maker" with its NUL is six bytes, too long for an entry, so it has to go to the text area.
    // That gives the refused cases something to find outside the directory.
    rec.put(SRCINFO_TIF_MAKE, "Maker");
    rec.put(SRCINFO_VENDOR, "Vendor");
    ASSERT_EQ(SrcSetImageInfo(img.image, rec.bytes), 0);
    Export e = runStart(m, img.image, {0, 0, 16, 16}, c.format == 10 || c.format == 13 ? 768 : 0);
    // Accepted layouts are checked only for having a directory; its contents are the business of
    // the strip and directory tests.
    if (c.accepted) {
        EXPECT_EQ(e.status, 0);
        EXPECT_GT(directory(e.block).size(), 0u);
        return;
    }
    EXPECT_EQ(e.status, LMV_ERR_ARGUMENT);
    // The texts are written before the layout is refused, so the block is not all zero here. The
    // range covers the header, the count and thirty entries, up to byte 370, and stops short of
    // the texts, which start at 394 in the RGB block.
    EXPECT_TRUE(allZero(e.block, 0, 10 + 12 * 30)) << "no file header, no directory";
    EXPECT_FALSE(allZero(e.block, 0, e.block.size())) << "the texts are there";
}

INSTANTIATE_TEST_SUITE_P(Table, ModuleLayouts,
                         ::testing::Values(LayoutCase{kTif, 11, 0, true}, LayoutCase{kTif, 11, 4, true},
                                           LayoutCase{kTif, 13, 0, true}, LayoutCase{kTif, 10, 0, true},
                                           LayoutCase{kTif, 10, 4, false}, LayoutCase{kTif, 13, 4, false},
                                           LayoutCase{kTifk, 12, 4, true}, LayoutCase{kTifk, 10, 4, false},
                                           LayoutCase{kYtif, 12, 0, true}, LayoutCase{kYtif, 12, 4, true},
                                           LayoutCase{kYtif, 10, 4, false}));

// ---- Texts of the RGB module ---------------------------------------------------------

TEST(TifTexts, NoInformationGivesThreeEmptyTexts) {
    Module m(kTif);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(11));
    Export e = runStart(m, img.image, {0, 0, 8, 8}, 0);
    ASSERT_EQ(e.status, 0);
    const auto dir = directory(e.block);
    for (uint16_t tag : {271, 272, 305}) {
        const Entry *t = findTag(dir, tag);
        ASSERT_TRUE(t) << tag;
        EXPECT_EQ(t->type, ASCII);
        EXPECT_EQ(t->count, 1u);
        EXPECT_EQ(t->value, 0u);
    }
    EXPECT_TRUE(allZero(e.block, 394, 519));
}

TEST(TifTexts, MakeTrimmedModelPaddedVersionFromTheLibrary) {
    Module m(kTifk);
    ASSERT_TRUE(m.loaded());
    lmvtest::ImageGuard img(makeImage(12));
    Record rec;
    rec.put(SRCINFO_TIF_MAKE, "Nimbus Imaging      ");
    // The product is padded to 16 characters and keeps its padding, so the model has eleven blanks
    // before "version": ten from the field and one from the joining text.
    rec.put(SRCINFO_TIF_PRODUCT, "FS-200          ");
    rec.put(SRCINFO_TIF_REVISION, "3.1a");
    ASSERT_EQ(SrcSetImageInfo(img.image, rec.bytes), 0);
    Export e = runStart(m, img.image, {0, 0, 8, 8}, 0);
    ASSERT_EQ(e.status, 0);
    const auto dir = directory(e.block);
    EXPECT_EQ(text(e.block, *findTag(dir, 271)), "Nimbus Imaging");
    EXPECT_EQ(text(e.block, *findTag(dir, 272)), "FS-200           version 3.1a");
    EXPECT_EQ(text(e.block, *findTag(dir, 305)), kToolkit);
}

// A loaded module that serves two exports gives the second its own block.
TEST(TifTexts, SecondExportInTheSameLoadStartsClean) {
    Module m(kTif);
    ASSERT_TRUE(m.loaded());
    // Both images go through one loaded module. The first export fills the Make area and, with
    // three strips, both tables; the second has neither a record nor a second strip, so anything
    // found there would be left over from the first.
    lmvtest::ImageGuard withInfo(makeImage(11)), without(makeImage(11));
    Record rec;
    rec.put(SRCINFO_TIF_MAKE, "A long maker name xx");
    ASSERT_EQ(SrcSetImageInfo(withInfo.image, rec.bytes), 0);
    ASSERT_EQ(runStart(m, withInfo.image, {0, 0, 1000, 1000}, 0).status, 0);
    Export e = runStart(m, without.image, {0, 0, 8, 8}, 0);
    ASSERT_EQ(e.status, 0);
    EXPECT_TRUE(allZero(e.block, 10 + 12 * 17, 519));
    EXPECT_TRUE(allZero(e.block, 541, 1053));
}

// ---- Row conversion ------------------------------------------------------------------

class TifConvert : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so each one loads the module afresh and
    // starts with a zeroed info.
    Module m{kTif};
    BITMAPINFO info{};
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can call
    // convertImageBytes without checking the pointer.
    void SetUp() override { ASSERT_TRUE(m.loaded() && m.convertImageBytes); }
    // Converts one row and returns the bytes written for it; the module's return value goes to
    // result. The depth set in info stays there after the call, which the rowConversion test
    // relies on.
    std::vector<uint8_t> convert(const std::vector<uint8_t> &row, uint16_t bits, uint32_t keepOrder,
                                 uint16_t *result) {
        info.bmiHeader.biBitCount = bits;
        // The buffer is larger than the row and filled with 0xEE, so that a write past the end of
        // the row changes the next byte instead of running off the vector.
        std::vector<uint8_t> out(8 * row.size() + 8, 0xEE);
        *result = m.convertImageBytes(&info, row.data(), out.data(), static_cast<uint32_t>(row.size()), keepOrder);
        EXPECT_EQ(out[row.size()], 0xEE) << "nothing beyond the row";
        out.resize(row.size());
        return out;
    }
};

TEST_F(TifConvert, SwapsBlueAndRed) {
    uint16_t n = 0;
    EXPECT_EQ(convert({10, 20, 30, 40, 50, 60}, 24, 0, &n), (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
    EXPECT_EQ(n, 6);
}

TEST_F(TifConvert, KeepOrderCopies) {
    uint16_t n = 0;
    EXPECT_EQ(convert({10, 20, 30, 40, 50, 60}, 24, 1, &n), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(n, 6);
    // Only the low 16 bits of keepOrder count.
    EXPECT_EQ(convert({10, 20, 30}, 24, 0x10000, &n), (std::vector<uint8_t>{30, 20, 10}));
}

// Five bytes are not a whole number of 24-bit pixels, so this also shows that an 8-bit row is
// copied byte by byte.
TEST_F(TifConvert, EightBitRowsCopied) {
    uint16_t n = 0;
    EXPECT_EQ(convert({1, 2, 3, 4, 5}, 8, 0, &n), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(n, 5);
}

// rowConversion says what the conversion does, so the driver may write the
// rows itself: LMV_ROWS_COPIED exactly where the row comes back unchanged,
// LMV_ROWS_RED_FIRST where it comes back with the first and third byte of
// each pixel exchanged.
TEST_F(TifConvert, RowConversionSaysWhatTheConversionDoes) {
    ASSERT_NE(m.rowConversion, nullptr);
    // Twelve bytes make whole pixels at 8, 24 and 32 bits, and no two values are alike, so the
    // exchanged row can never equal the copied one.
    const std::vector<uint8_t> row = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    std::vector<uint8_t> redFirst = row;
    for (size_t i = 0; i + 2 < redFirst.size(); i += 3) std::swap(redFirst[i], redFirst[i + 2]);
    for (const uint16_t bits : {8, 24, 32})
        for (const uint32_t keepOrder : {0u, 1u, 2u, 0x10000u}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, keepOrder " + std::to_string(keepOrder));
            uint16_t n = 0;
            const std::vector<uint8_t> got = convert(row, bits, keepOrder, &n);
            EXPECT_EQ(n, row.size());
            // Asks about the same info that convert has just set to this depth, so the call must
            // come after it.
            const uint16_t answer = m.rowConversion(&info, keepOrder);
            // The expected answer is taken from what the conversion really did to the row. Only
            // 24-bit rows may come back exchanged; keepOrder 0x10000 counts as 0 there, since its
            // low 16 bits are zero.
            if (got == row) {
                EXPECT_EQ(answer, LMV_ROWS_COPIED);
            } else {
                EXPECT_EQ(got, redFirst);
                EXPECT_EQ(answer, LMV_ROWS_RED_FIRST);
                EXPECT_EQ(bits, 24);
            }
        }
    // Without a header the depth is unknown, so the answer is neither of the two that let the
    // driver write the rows itself.
    EXPECT_EQ(m.rowConversion(nullptr, 0), LMV_ROWS_CONVERTED);
}

// A conversion returns the number of bytes it handled, so 0 stands for failure.
TEST_F(TifConvert, EmptyRowIsAFailedConversion) {
    uint8_t row[3] = {1, 2, 3}, out[24] = {};
    info.bmiHeader.biBitCount = 24;
    EXPECT_EQ(m.convertImageBytes(&info, row, out, 0, 0), 0);
    // The low 16 bits of 0x10000 are zero, so this count is taken as an empty row and the
    // three-byte buffer is enough.
    EXPECT_EQ(m.convertImageBytes(&info, row, out, 0x10000, 0), 0) << "only the low 16 bits of the count";
}

// A row of 4096 pixels, compared with the exchange worked out byte by byte, so that an error far
// into a long row is found as well as one at its start.
TEST_F(TifConvert, LongRowMatchesThePixelSwap) {
    std::vector<uint8_t> row(12288);
    // i * 31 alone would repeat every 256 bytes; adding i / 7 breaks that, so bytes taken from the
    // wrong place in the row are likely to differ.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 31 + i / 7);
    uint16_t n = 0;
    const auto out = convert(row, 24, 0, &n);
    ASSERT_EQ(n, 12288);
    for (size_t i = 0; i < row.size(); i += 3) {
        ASSERT_EQ(out[i], row[i + 2]) << i;
        ASSERT_EQ(out[i + 1], row[i + 1]) << i;
        ASSERT_EQ(out[i + 2], row[i]) << i;
    }
}

// The sizes are asked for right after loading, before any export, and are those of the fixed
// tables; an export with more strips than these hold makes the block longer, 1061 instead of 1053
// for 65 strips in the RGB module.
TEST(ModuleEntries, NoTrailerAndTheHeaderSizes) {
    const struct {
        const char *name;
        uint16_t size;
        bool convert;
    } modules[] = {{kTif, 1053, true}, {kTifk, 1239, false}, {kYtif, 2382, false}};
    for (const auto &mod : modules) {
        Module m(mod.name);
        ASSERT_TRUE(m.loaded()) << mod.name;
        EXPECT_EQ(m.getHeaderSize(nullptr), mod.size);
        EXPECT_EQ(m.getFooterSize(nullptr), 0);
        // The footer is zero bytes long, so getFooter must leave the caller's buffer alone as well
        // as return 0.
        uint8_t sentinel = 0x5A;
        EXPECT_EQ(m.getFooter(nullptr, &sentinel), 0);
        EXPECT_EQ(sentinel, 0x5A);
        // Only the RGB module has a row conversion; a null entry is the expected state in the
        // other two.
        EXPECT_EQ(m.convertImageBytes != nullptr, mod.convert) << mod.name;
        EXPECT_EQ(m.finishExport, nullptr) << mod.name;
    }
}

}  // namespace
