// The YCC TIFF module loaded as the driver loads it: its directory with and
// without information, the copyright text or file, the fixed colorimetry,
// and the copyright file handed to the driver even when the pixel layout is
// refused afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tiffcheck.h"

namespace {

using namespace tifftest;

enum : uint16_t { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7 };

// Members are built in declaration order, so the descriptor count is taken with the module already
// loaded and the scratch directory made. TearDown runs before any of them is destroyed and
// therefore compares like with like.
class Ytif : public ::testing::Test {
protected:
    Module m{"LMV4YTIF.DLL"};
    lmvtest::ImageGuard img;
    lmvtest::ScratchDir dir;
    Record rec;
    // 77 means "not written yet". It differs from the -1 the module stores when there is no file,
    // so a start that leaves the handle alone fails the tests that expect -1.
    int32_t handle = 77;
    int fdsBefore = lmvtest::countOpenFds();

    void SetUp() override {
        ASSERT_TRUE(m.loaded());
        std::vector<uint8_t> pixels(16 * 3, 0x40);
        ASSERT_EQ(SrcCreateImage(4, 4, SRC_FORMAT_YCC, pixels.data(), 12, &img.image), 0);
    }
    void TearDown() override {
        if (handle >= 0 && handle != 77) lmv_lclose(handle);
        EXPECT_EQ(lmvtest::countOpenFds(), fdsBefore);
    }
    // Full information: every text non-empty.
    void fillRecord() {
        // Seconds since 1970: 9496 days of 86400 seconds, which is 1996-01-01 00:00:00, the text
        // expected for tag 306.
        rec.put32(SRCINFO_IMAGE_TIME, 820454400u);
        rec.bytes[SRCINFO_MOIR] = 3;
        rec.put(SRCINFO_PTOR, "Operator");
        // The trailing blanks are padding that must not reach tag 271, where "Vendor Inc." with
        // its NUL counts 12.
        rec.put(SRCINFO_VENDOR, "Vendor Inc.   ");
        rec.put(SRCINFO_SPID, std::string("Scanner\0", 8));
        // Two bytes of packed decimal digits: 12 and 34 come out in hexadecimal as 0C and 22,
        // hence SPS=0C22 in the text of tag 272.
        rec.bytes[SRCINFO_SPS] = 0x12;
        rec.bytes[SRCINFO_SPS + 1] = 0x34;
        // Descending values make a private block copied from or to a shifted position fail the
        // memcmp.
        for (int i = 0; i < SRCINFO_PRIVATE_LEN; ++i) rec.bytes[SRCINFO_PRIVATE + i] = static_cast<uint8_t>(255 - i);
    }
    void copyright(const std::string &file) {
        rec.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
        rec.put(SRCINFO_COPYRIGHT_FILE, file + std::string(1, '\0'));
    }
    // Attaches the record as it stands now, so later changes to it need another call. The
    // rectangle alone sets the size in the header; the image behind it is only 4 by 4.
    uint16_t start(ImageRect rect, const char *copyrightDir, bool withInfo = true) {
        if (withInfo) {
            EXPECT_EQ(SrcSetImageInfo(img.image, rec.bytes), 0);
        }
        StartExportParams p{copyrightDir, &handle, 300};
        return m.startExport4(img.image, &rect, 0, &p);
    }
};

// Keeps directory order, so comparing with the lists below also checks that tags ascend, as TIFF
// requires.
std::vector<uint16_t> tags(const std::vector<Entry> &dir) {
    std::vector<uint16_t> t;
    for (const Entry &e : dir) t.push_back(e.tag);
    return t;
}

const std::vector<uint16_t> kAlways = {254, 256, 257, 258, 259, 262, 271, 272, 273, 274, 277, 278, 279,
                                       282, 283, 284, 296, 318, 319, 529, 530, 531, 532, 33432, 34766};
// The list above plus 270, 305 and 306, which appear only when information was set.
const std::vector<uint16_t> kAll = {254, 256, 257, 258, 259, 262, 270, 271, 272, 273, 274, 277, 278, 279,
                                    282, 283, 284, 296, 305, 306, 318, 319, 529, 530, 531, 532, 33432, 34766};

TEST_F(Ytif, NoInformation) {
    ASSERT_EQ(start({0, 0, 512, 768}, dir.path().c_str(), false), 0);
    EXPECT_EQ(handle, -1);
    const auto b = m.block();
    ASSERT_EQ(b.size(), 2382u);
    const auto d = directory(b);
    ASSERT_EQ(d.size(), 25u);
    EXPECT_EQ(tags(d), kAlways);
    // These three stay in the directory without information, as empty texts: one NUL, held in the
    // entry itself.
    for (uint16_t tag : {271, 272, 33432}) {
        const Entry *e = findTag(d, tag);
        EXPECT_EQ(e->type, ASCII);
        EXPECT_EQ(e->count, 1u) << tag;
        EXPECT_EQ(e->value, 0u) << tag;
    }
    const Entry *priv = findTag(d, 34766);
    EXPECT_EQ(priv->type, UNDEFINED);
    EXPECT_EQ(priv->count, 106u);
    EXPECT_EQ(priv->value, 853u);
    EXPECT_TRUE(allZero(b, 10 + 12 * 25, 1712)) << "texts and private block empty";
}

// Every entry's type, count and value, and every value area.
TEST_F(Ytif, FullInformationWithoutCopyright) {
    fillRecord();
    // An offset rectangle: 552 - 40 = 512 wide and 848 - 80 = 768 high, so the origin must not
    // leak into the sizes.
    ASSERT_EQ(start({40, 80, 552, 848}, nullptr), 0);
    EXPECT_EQ(handle, -1);
    const auto b = m.block();
    const auto d = directory(b);
    ASSERT_EQ(d.size(), 28u);
    EXPECT_EQ(tags(d), kAll);
    // In directory order. The last number is the value itself when it fits in four bytes, else its
    // offset in the block. The two SHORTs of 530 share one word, 0x00010001, while the three of
    // 258 need six bytes and go to 1712. The single strip has 512 * 768 * 3 = 1179648 bytes and
    // starts at 2382, right behind the block.
    const struct {
        uint16_t tag, type;
        uint32_t count, value;
    } want[] = {{254, LONG, 1, 0}, {256, SHORT, 1, 512}, {257, SHORT, 1, 768}, {258, SHORT, 3, 1712},
                {259, SHORT, 1, 1}, {262, SHORT, 1, 6}, {270, ASCII, 40, 792}, {271, ASCII, 12, 959},
                {272, ASCII, 64, 981}, {273, LONG, 1, 2382}, {274, SHORT, 1, 1}, {277, SHORT, 1, 3},
                {278, SHORT, 1, 768}, {279, LONG, 1, 1179648}, {282, RATIONAL, 1, 1718},
                {283, RATIONAL, 1, 1726}, {284, SHORT, 1, 1}, {296, SHORT, 1, 2}, {305, ASCII, 34, 1114},
                {306, ASCII, 20, 1161}, {318, RATIONAL, 2, 1734}, {319, RATIONAL, 6, 1750},
                {529, RATIONAL, 3, 1798}, {530, SHORT, 2, 0x00010001}, {531, SHORT, 1, 2},
                {532, RATIONAL, 6, 1822}, {33432, ASCII, 29, 1200}, {34766, UNDEFINED, 106, 853}};
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].type, want[i].type) << want[i].tag;
        EXPECT_EQ(d[i].count, want[i].count) << want[i].tag;
        EXPECT_EQ(d[i].value, want[i].value) << want[i].tag;
    }
    EXPECT_EQ(text(b, d[6]), "IPISTART MOIR=3 PTOR=\"Operator\" IPISTOP");
    EXPECT_EQ(text(b, d[7]), "Vendor Inc.");
    EXPECT_EQ(text(b, d[8]), "IPISTART SPID=\"Scanner\" SFRL=\"\" SFRD=\"\" SSN=\"\" SPS=0C22 IPISTOP");
    EXPECT_EQ(text(b, d[18]), "VELOR Lumavue Access, version 2.5");
    EXPECT_EQ(text(b, d[19]), "1996:01:01 00:00:00");
    EXPECT_EQ(text(b, d[26]), "No copyright info specified.");
    EXPECT_EQ(std::memcmp(b.data() + 853, rec.bytes + SRCINFO_PRIVATE, 106), 0);

    const uint32_t bits[] = {8, 8, 8};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(le16(b, 1712 + 2 * i), bits[i]);
    // Numerator and denominator pairs without gaps: 19 pairs of 8 bytes run from 1718 to 1870,
    // where the strip tables start.
    const uint32_t rationals[][2] = {{300, 1}, {300, 1},                                        // resolutions
                                     {3127, 10000}, {3290, 10000},                              // white point
                                     {640, 1000}, {330, 1000}, {300, 1000}, {600, 1000}, {150, 1000}, {60, 1000},
                                     {299, 1000}, {587, 1000}, {114, 1000},                     // coefficients
                                     {0, 1}, {181883, 1000}, {156, 1}, {255, 1}, {137, 1}, {255, 1}};
    for (size_t i = 0; i < sizeof rationals / sizeof rationals[0]; ++i) {
        EXPECT_EQ(le32(b, 1718 + 8 * i), rationals[i][0]) << i;
        EXPECT_EQ(le32(b, 1722 + 8 * i), rationals[i][1]) << i;
    }
    // The range begins with the four bytes after the last entry, the offset of a next directory;
    // zero there ends the chain.
    EXPECT_TRUE(allZero(b, 10 + 12 * 28, 792));
    EXPECT_TRUE(allZero(b, 1870, 2382)) << "one strip: no tables";
}

TEST_F(Ytif, CopyrightFlagWithoutDirectory) {
    fillRecord();
    copyright("IMG0001.TXT");
    ASSERT_EQ(start({0, 0, 64, 64}, nullptr), 0);
    EXPECT_EQ(handle, -1);
    const auto b = m.block();
    const auto d = directory(b);
    ASSERT_EQ(d.size(), 28u);
    const Entry *c = findTag(d, 33432);
    EXPECT_EQ(c->count, 50u);
    EXPECT_EQ(c->value, 1200u);
    EXPECT_EQ(text(b, *c), "No copyright file found, but copyright specified.");
}

TEST_F(Ytif, ThousandByteCopyrightFileShiftsTheStrips) {
    fillRecord();
    copyright("IMG0001.TXT");
    lmvtest::writeFile(dir.file("IMG0001.TXT"), std::string(1000, 'c'));
    ASSERT_EQ(start({0, 0, 1000, 1000}, dir.path().c_str()), 0);
    ASSERT_GE(handle, 0);
    // The file must be handed over positioned at its start, or copying from the handle would lose
    // its first bytes.
    EXPECT_EQ(lmv_llseek(handle, 0, LMV_FILE_CURRENT), 0);
    const auto b = m.block();
    const auto d = directory(b);
    const Entry *c = findTag(d, 33432);
    EXPECT_EQ(c->type, ASCII);
    EXPECT_EQ(c->count, 1000u);
    EXPECT_EQ(c->value, 2382u);
    EXPECT_TRUE(allZero(b, 1200, 1712)) << "no copyright text";
    EXPECT_EQ(findTag(d, 278)->type, LONG);
    // A row has 3000 bytes and 393 rows make 1179000, the most that fits in 1179648. The 1000 rows
    // split into 393, 393 and 214, and the first strip starts at 2382 + 1000 = 3382.
    EXPECT_EQ(findTag(d, 278)->value, 393u);
    const uint32_t counts[] = {1179000, 1179000, 642000}, offsets[] = {3382, 1182382, 2361382};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(le32(b, 1870 + 4 * i), counts[i]);
        EXPECT_EQ(le32(b, 2126 + 4 * i), offsets[i]);
    }
}

// With more strips than the 64 fixed slots the block grows, and the
// copyright file still stands right behind it, the strips behind the file.
TEST_F(Ytif, CopyrightFileFollowsAGrownBlock) {
    fillRecord();
    copyright("IMG0001.TXT");
    lmvtest::writeFile(dir.file("IMG0001.TXT"), std::string(1000, 'c'));
    // Rows of 18432 bytes give 64 rows a strip, so 4100 rows need 64 full strips and one of 4
    // rows, 73728 bytes.
    ASSERT_EQ(start({0, 0, 6144, 4100}, dir.path().c_str()), 0);
    ASSERT_GE(handle, 0);
    const auto b = m.block();
    ASSERT_EQ(b.size(), 1870u + 8 * 65) << "tables of 65 slots end the block";
    const auto d = directory(b);
    const Entry *c = findTag(d, 33432);
    EXPECT_EQ(c->count, 1000u);
    EXPECT_EQ(c->value, 2390u) << "the file right behind the grown block";
    const Entry *offsets = findTag(d, 273), *counts = findTag(d, 279);
    EXPECT_EQ(offsets->count, 65u);
    EXPECT_EQ(counts->value, 1870u);
    // The offsets table moves with the slot count: it follows 65 byte counts, at 2130 instead of
    // 2126.
    EXPECT_EQ(offsets->value, 1870u + 4 * 65);
    for (uint32_t i = 0; i < 65; ++i) {
        EXPECT_EQ(le32(b, counts->value + 4 * i), i == 64 ? 73728u : 1179648u) << i;
        EXPECT_EQ(le32(b, offsets->value + 4 * i), 2390u + 1000u + i * 1179648u) << i;
    }
}

TEST_F(Ytif, TinyCopyrightFileStandsInTheEntry) {
    fillRecord();
    copyright("c.txt");
    lmvtest::writeFile(dir.file("c.txt"), std::string("(c)"));
    ASSERT_EQ(start({0, 0, 64, 64}, dir.path().c_str()), 0);
    ASSERT_GE(handle, 0) << "still appended: the strips follow it";
    const auto b = m.block();
    const auto d = directory(b);
    const Entry *c = findTag(d, 33432);
    EXPECT_EQ(c->count, 3u);
    // Up to four bytes stand in the entry itself, here three and a zero to fill up. The strips
    // still move by the file's length, to 2382 + 3.
    EXPECT_EQ(std::memcmp(b.data() + c->at + 8, "(c)\0", 4), 0);
    EXPECT_EQ(findTag(d, 273)->value, 2385u);
}

TEST_F(Ytif, EmptyCopyrightFileGivesAnEmptyText) {
    fillRecord();
    copyright("e.txt");
    lmvtest::writeFile(dir.file("e.txt"), std::string());
    ASSERT_EQ(start({0, 0, 64, 64}, dir.path().c_str()), 0);
    EXPECT_GE(handle, 0);
    const auto d = directory(m.block());
    const Entry *c = findTag(d, 33432);
    // An ASCII value needs at least its NUL, so an empty file counts 1, yet it adds nothing to the
    // strip offset.
    EXPECT_EQ(c->count, 1u);
    EXPECT_EQ(c->value, 0u);
    EXPECT_EQ(findTag(d, 273)->value, 2382u);
}

TEST_F(Ytif, RefusedLayoutStillHandsTheFileOver) {
    fillRecord();
    copyright("IMG0001.TXT");
    lmvtest::writeFile(dir.file("IMG0001.TXT"), std::string(1000, 'c'));
    SrcSetPixelStride(img.image, 1, 4);
    std::vector<uint8_t> grey(16, 1);
    lmvtest::ImageGuard greyImg;
    ASSERT_EQ(SrcCreateImage(4, 4, SRC_FORMAT_GREY, grey.data(), 4, &greyImg.image), 0);
    SrcSetPixelStride(greyImg.image, 1, 4);
    ASSERT_EQ(SrcSetImageInfo(greyImg.image, rec.bytes), 0);
    StartExportParams p{dir.path().c_str(), &handle, 300};
    const ImageRect rect{0, 0, 64, 64};
    // Called directly, since start() always uses the YCC image. The handle is set even though the
    // call fails, so a caller has to close it on errors too.
    EXPECT_EQ(m.startExport4(greyImg.image, &rect, 0, &p), LMV_ERR_ARGUMENT);
    EXPECT_GE(handle, 0) << "the driver closes it";
}

TEST_F(Ytif, MaliciousFileNamesAppendNothing) {
    lmvtest::ScratchDir outside;
    lmvtest::writeFile(outside.file("secret"), std::string("top secret"));
    const std::string inner = outside.path() + "/inner";
    // Makes "../secret" lead to a file that exists, so the missing handle comes from the name and
    // not from a missing file.
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    fillRecord();
    for (const std::string &name : {std::string("../secret"), outside.file("secret"), std::string(300, 's')}) {
        // put() overwrites only the bytes it is given, so the field is cleared first; otherwise
        // the end of a longer earlier name would remain.
        rec.put(SRCINFO_COPYRIGHT_FILE, std::string(SRCINFO_COPYRIGHT_FILE_LEN, '\0'));
        rec.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
        rec.put(SRCINFO_COPYRIGHT_FILE, name.substr(0, SRCINFO_COPYRIGHT_FILE_LEN));
        // Without this reset the -1 of the previous round would satisfy the check even if the
        // module wrote nothing.
        handle = 77;
        ASSERT_EQ(start({0, 0, 64, 64}, inner.c_str()), 0);
        EXPECT_EQ(handle, -1) << name;
        const auto b = m.block();
        const auto d = directory(b);
        EXPECT_EQ(text(b, *findTag(d, 33432)), "No copyright file found, but copyright specified.");
    }
}

}  // namespace
