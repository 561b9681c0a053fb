// Opening files: PNG, JPEG, TIFF and binary PNM files written at test time
// by Pillow and ImageMagick open with the right format, size, palette and
// pixels (compared with Pillow's own decode of the same file); damaged files
// give a status, no image, and leave nothing open or allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

// Drives SrcOpenImage with four kinds of input: sound images compared sample by sample with
// reference files beside them, images whose metadata must land in an SrcImageInfo, copies damaged
// in one chosen way with the status expected for each, and pseudo-random mutants. The sound files
// come from files(), so a test calls NEED_FILES before it touches them. The damage helpers edit a
// copy of the bytes in memory and the test writes the result to a ScratchDir. The damage tests
// count open descriptors and live blocks before and after, so an image must be closed before the
// second count.
constexpr int kW = 37, kH = 23;  // the sides make_files.py uses

// The files of make_files.py, made once for the whole program.
ScriptFiles &files() {
    // A function-local static is built on the first call, under the language's own lock, and later
    // calls get the same object.
    static ScriptFiles made("tests/srclib/make_files.py");
    return made;
}

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body;
// in a helper it would leave only the helper and the test would run on.
#define NEED_FILES()                                               \
    do {                                                           \
        if (!files().ok()) GTEST_SKIP() << files().error();        \
    } while (0)

// The whole image, top row first, packed.
std::vector<uint8_t> readTopDown(SrcImage im, int bpp, int w, int h) {
    std::vector<uint8_t> band(static_cast<size_t>(w) * h * bpp);
    // This is EXPECT and not ASSERT because a fatal assertion returns without a value, which a
    // function returning a vector cannot do.
    EXPECT_EQ(SrcReadBlock(im, 0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w), band.data(), w * bpp),
              SRC_OK);
    std::vector<uint8_t> out(band.size());
    // The library hands over the bottom row first, so row y comes from row h - 1 - y of the band:
    // with 23 rows, output row 0 is band row 22.
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * w * bpp], &band[static_cast<size_t>(h - 1 - y) * w * bpp],
                    static_cast<size_t>(w) * bpp);
    return out;
}

struct OpenCase {
    const char *file;
    int32_t format;
    int tolerance;  // largest sample difference from Pillow's decode
};
std::ostream &operator<<(std::ostream &os, const OpenCase &c) { return os << c.file; }

class SrcOpenRoundTrip : public ::testing::TestWithParam<OpenCase> {};

// Checks format, bounds, pixels, palette and the absence of metadata in that order, since the
// later steps depend on the earlier ones: the format decides the bytes per pixel and whether
// palette entries are expected.
TEST_P(SrcOpenRoundTrip, MatchesPillowsDecode) {
    NEED_FILES();
    const OpenCase c = GetParam();
    const ScriptFiles &env = files();
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(env.file(c.file).c_str(), &g.image), SRC_OK);
    ASSERT_NE(g.image, nullptr);
    int32_t format = 0;
    ASSERT_EQ(SrcGetFormat(g.image, &format), SRC_OK);
    EXPECT_EQ(format, c.format);
    int16_t t, l, b, r;
    ASSERT_EQ(SrcGetBounds(g.image, &t, &l, &b, &r), SRC_OK);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(l, 0);
    // The sides are fatal checks because the pixel buffer below is sized from kW and kH, not from
    // what the library reports.
    ASSERT_EQ(b, kH);
    ASSERT_EQ(r, kW);

    const std::vector<uint8_t> want = readFile(env.file(std::string(c.file) + ".raw"));
    // Grey samples and palette indices both take one byte, so a palette image is compared by index
    // here and by colour further down.
    const int bpp = format == SRC_FORMAT_RGB ? 3 : 1;
    // Guards the indexing of want in the loop below, which runs over the size of got.
    ASSERT_EQ(want.size(), static_cast<size_t>(kW) * kH * bpp);
    const std::vector<uint8_t> got = readTopDown(g.image, bpp, kW, kH);
    int worst = 0;
    // For RGB, j mirrors the sample within its pixel: i = 3 gives 3 + 2 = 5, i = 4 stays 4 and i =
    // 5 gives 3. Only the largest difference is kept, so a bad decode gives one failure and not
    // thousands.
    for (size_t i = 0; i < got.size(); ++i) {
        // Pillow gives red, green, blue; the library blue, green, red
        const size_t j = bpp == 3 ? i / 3 * 3 + (2 - i % 3) : i;
        worst = std::max(worst, std::abs(static_cast<int>(got[i]) - want[j]));
    }
    EXPECT_LE(worst, c.tolerance);

    LMVHGLOBAL h = nullptr;
    ASSERT_EQ(SrcGetPalette(g.image, &h), SRC_OK);
    // The pointer is used only between lock and unlock, and the handle is freed after the unlock.
    auto *pal = static_cast<SrcPalette *>(lmv_GlobalLock(h));
    ASSERT_NE(pal, nullptr);
    if (format == SRC_FORMAT_PALETTE) {
        const std::vector<uint8_t> wantPal = readFile(env.file(std::string(c.file) + ".pal"));
        EXPECT_NE(pal->rgbFlag, 0);
        ASSERT_GT(pal->count, 0);
        // The library may hold fewer entries than the reference file, but not more; this also
        // keeps the index 3 * i + 2 below within wantPal.
        ASSERT_LE(static_cast<size_t>(pal->count) * 3, wantPal.size());
        // every index in the image has its entry
        for (uint8_t v : got) ASSERT_LT(v, pal->count);
        for (int i = 0; i < pal->count; ++i) {
            // Entries are stored blue, green, red, while the reference is red, green, blue, so
            // index 2 is matched with the first byte of each triple.
            EXPECT_EQ(pal->entries[i][2], wantPal[3 * i]) << "entry " << i;
            EXPECT_EQ(pal->entries[i][1], wantPal[3 * i + 1]) << "entry " << i;
            EXPECT_EQ(pal->entries[i][0], wantPal[3 * i + 2]) << "entry " << i;
        }
    } else {
        // An image without a palette still gives a valid handle, with a count of zero, and not an
        // error status.
        EXPECT_EQ(pal->count, 0);
    }
    lmv_GlobalUnlock(h);
    SrcFreePalette(h);

    SrcImageInfo rec;
    // These files carry no metadata the record can hold, which is reported as a status; rec is
    // left uninitialised because its contents are not looked at.
    EXPECT_EQ(SrcGetImageInfo(g.image, &rec), SRC_ERR_NO_INFO);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SrcOpenRoundTrip,
    ::testing::Values(OpenCase{"rgb.png", SRC_FORMAT_RGB, 0}, OpenCase{"grey.png", SRC_FORMAT_GREY, 0},
                      // alpha over white, Pillow's alpha_composite within a level
                      OpenCase{"rgba.png", SRC_FORMAT_RGB, 1}, OpenCase{"greyalpha.png", SRC_FORMAT_GREY, 1},
                      OpenCase{"rgb16.png", SRC_FORMAT_RGB, 0}, OpenCase{"grey16.png", SRC_FORMAT_GREY, 0},
                      OpenCase{"interlaced.png", SRC_FORMAT_RGB, 0}, OpenCase{"pal.png", SRC_FORMAT_PALETTE, 0},
                      OpenCase{"pal4.png", SRC_FORMAT_PALETTE, 0}, OpenCase{"pal200.png", SRC_FORMAT_PALETTE, 0},
                      // both decoders are libjpeg-turbo with its default method
                      OpenCase{"rgb.jpg", SRC_FORMAT_RGB, 0}, OpenCase{"grey.jpg", SRC_FORMAT_GREY, 0},
                      OpenCase{"progressive.jpg", SRC_FORMAT_RGB, 0}, OpenCase{"rgb.tif", SRC_FORMAT_RGB, 0},
                      OpenCase{"lzw.tif", SRC_FORMAT_RGB, 0}, OpenCase{"grey.tif", SRC_FORMAT_GREY, 0},
                      OpenCase{"pal.tif", SRC_FORMAT_PALETTE, 0}, OpenCase{"rgba.tif", SRC_FORMAT_RGB, 1},
                      OpenCase{"tiled.tif", SRC_FORMAT_RGB, 0}, OpenCase{"rgb16.tif", SRC_FORMAT_RGB, 0},
                      OpenCase{"jpeg.tif", SRC_FORMAT_RGB, 2}, OpenCase{"bilevel.tif", SRC_FORMAT_GREY, 0},
                      OpenCase{"miniswhite.tif", SRC_FORMAT_GREY, 0},
                      OpenCase{"rgb.ppm", SRC_FORMAT_RGB, 0}, OpenCase{"grey.pgm", SRC_FORMAT_GREY, 0},
                      OpenCase{"rgb16.ppm", SRC_FORMAT_RGB, 0}, OpenCase{"grey16.pgm", SRC_FORMAT_GREY, 0}),
    [](const ::testing::TestParamInfo<OpenCase> &p) {
        // Keeping the extension in the name is what tells rgb.png and rgb.tif apart as rgb_png and
        // rgb_tif.
        std::string n = p.param.file;
        for (char &ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

// ---- metadata ------------------------------------------------------------------------------

std::string field(const SrcImageInfo &rec, int off, int len) {
    // The string is built with the field's full length because a full field has no NUL to end it.
    // In that case find gives npos and substr keeps everything; otherwise the text stops at the
    // first NUL.
    std::string s(reinterpret_cast<const char *>(rec.bytes + off), static_cast<size_t>(len));
    return s.substr(0, s.find('\0'));
}
int32_t time32(const SrcImageInfo &rec) {
    uint32_t v = 0;
    // Assembles the four bytes from the highest down, so the stored order is little-endian
    // whatever the host: bytes 01 02 00 00 give 513. The shifts are done unsigned, and the sign
    // comes back in the final cast.
    for (int i = 3; i >= 0; --i) v = (v << 8) | rec.bytes[SRCINFO_IMAGE_TIME + i];
    return static_cast<int32_t>(v);
}
constexpr int32_t k20210304T050607 = 1614834367;  // 2021-03-04 05:06:07 UTC

TEST(SrcOpenInfo, PngTextChunksFillTheRecord) {
    NEED_FILES();
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(files().file("meta.png").c_str(), &g.image), SRC_OK);
    SrcImageInfo rec;
    ASSERT_EQ(SrcGetImageInfo(g.image, &rec), SRC_OK);
    EXPECT_EQ(field(rec, SRCINFO_VENDOR, SRCINFO_VENDOR_LEN), "Acme Optics");
    EXPECT_EQ(field(rec, SRCINFO_SPID, SRCINFO_SPID_LEN), "Field Camera 9");  // from iTXt
    EXPECT_EQ(field(rec, SRCINFO_PTOR, SRCINFO_PTOR_LEN), "A. Person");
    EXPECT_EQ(time32(rec), k20210304T050607);
    EXPECT_NE(rec.bytes[SRCINFO_COPYRIGHT_FLAG], 0);  // from zTXt
    EXPECT_EQ(rec.bytes[SRCINFO_COPYRIGHT_FILE], 0);
}

TEST(SrcOpenInfo, JpegExifFillsTheRecord) {
    NEED_FILES();
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(files().file("meta.jpg").c_str(), &g.image), SRC_OK);
    SrcImageInfo rec;
    ASSERT_EQ(SrcGetImageInfo(g.image, &rec), SRC_OK);
    EXPECT_EQ(field(rec, SRCINFO_VENDOR, SRCINFO_VENDOR_LEN), "Acme Optics");
    EXPECT_EQ(field(rec, SRCINFO_SPID, SRCINFO_SPID_LEN), "Pocket 3");
    EXPECT_EQ(time32(rec), k20210304T050607);  // the original date, not DateTime
    EXPECT_NE(rec.bytes[SRCINFO_COPYRIGHT_FLAG], 0);
}

TEST(SrcOpenInfo, TiffTagsFillTheRecordWithinTheirFields) {
    NEED_FILES();
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(files().file("meta.tif").c_str(), &g.image), SRC_OK);
    SrcImageInfo rec;
    ASSERT_EQ(SrcGetImageInfo(g.image, &rec), SRC_OK);
    EXPECT_EQ(field(rec, SRCINFO_VENDOR, SRCINFO_VENDOR_LEN), "Acme Optics");
    // a model longer than its field fills it, with no NUL, and stops there
    EXPECT_EQ(field(rec, SRCINFO_SPID, SRCINFO_SPID_LEN), "A Model Name Lon");
    EXPECT_EQ(rec.bytes[SRCINFO_SFRL], 0);
    EXPECT_EQ(time32(rec), k20210304T050607);
    EXPECT_NE(rec.bytes[SRCINFO_COPYRIGHT_FLAG], 0);
}

struct DateCase {
    const char *file;
    int32_t seconds;
};
std::ostream &operator<<(std::ostream &os, const DateCase &c) { return os << c.file; }
class SrcOpenDate : public ::testing::TestWithParam<DateCase> {};

// The expected seconds do not depend on the machine's time zone. A file with no usable date still
// opens and has a record, with zero as its time.
TEST_P(SrcOpenDate, IsReadAsUtc) {
    NEED_FILES();
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(files().file(GetParam().file).c_str(), &g.image), SRC_OK);
    SrcImageInfo rec;
    ASSERT_EQ(SrcGetImageInfo(g.image, &rec), SRC_OK);  // the Make text is there in every file
    EXPECT_EQ(time32(rec), GetParam().seconds);
}

// The day-only form stands for midnight, so the time of day is taken off: 5 * 3600 + 6 * 60 + 7 =
// 18367 seconds.
INSTANTIATE_TEST_SUITE_P(Forms, SrcOpenDate,
                         ::testing::Values(DateCase{"date_iso.png", k20210304T050607},
                                           DateCase{"date_isoz.png", k20210304T050607},
                                           DateCase{"date_rfc.png", k20210304T050607},
                                           DateCase{"date_rfczone.png", k20210304T050607},
                                           DateCase{"date_dayonly.png", k20210304T050607 - 5 * 3600 - 6 * 60 - 7},
                                           DateCase{"date_nodate.png", 0}),
                         [](const ::testing::TestParamInfo<DateCase> &p) {
                             std::string n = p.param.file;
                             // Drops the 5 characters of "date_" and the 4 of ".png", 9 in all:
                             // "date_iso.png" has 12 characters and leaves "iso".
                             return n.substr(5, n.size() - 9);
                         });

// ---- damaged and refused files ----------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Reads the file afresh on each call, so a caller may change the bytes without affecting another
// case.
Bytes fileBytes(const char *name) { return readFile(files().file(name)); }
Bytes cut(Bytes b, size_t n) {
    // The minimum matters because resize would otherwise pad a short file with zeros instead of
    // leaving it as it is.
    b.resize(std::min(n, b.size()));
    return b;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Bitwise form of the CRC-32 that PNG uses: it starts from all ones, takes the low bit first and
// inverts at the end. The expression 0u - (c & 1) is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch.
uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}
void putBe32(Bytes &b, size_t off, uint32_t v) {
    // PNG numbers have their highest byte first: 40000 is written as 00 00 9C 40. The caller must
    // leave four bytes from off within the buffer.
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// rgb.png with other IHDR sides, its CRC made right, so only the sides are wrong
Bytes pngWithSides(uint32_t w, uint32_t h) {
    Bytes b = fileBytes("rgb.png");
    // The 8-byte signature, the chunk length and the chunk type take 16 bytes, so the width is at
    // 16 and the height at 20.
    putBe32(b, 16, w);
    putBe32(b, 20, h);
    // Must come after both sides are written. The CRC covers the 4-byte type and 13 bytes of data,
    // 17 from offset 12, and is stored right behind them at 29.
    putBe32(b, 29, crc32(&b[12], 17));
    return b;
}
// The first IDAT's data with one byte changed (its CRC then fails)
Bytes pngIdatFlipped() {
    Bytes b = fileBytes("rgb.png");
    // Starts behind the signature and steps from chunk to chunk; the bound keeps the length and
    // type within the buffer.
    for (size_t i = 8; i + 8 < b.size();) {
        const uint32_t len = (uint32_t{b[i]} << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
        if (std::memcmp(&b[i + 4], "IDAT", 4) == 0) {
            // The data begins 8 bytes into the chunk, and XOR with a non-zero value is certain to
            // change the byte in its middle. The stored CRC is left alone so that it no longer
            // matches.
            b[i + 8 + len / 2] ^= 0x55;
            break;
        }
        // A chunk is its data plus 12 bytes: length, type and CRC.
        i += 12 + len;
    }
    return b;
}
// rgb.jpg with other frame sides in its SOF marker
Bytes jpegWithSides(uint16_t w, uint16_t h) {
    Bytes b = fileBytes("rgb.jpg");
    // Looks for the first baseline (C0) or progressive (C2) frame marker, starting after the
    // two-byte start-of-image marker. The bound keeps the last byte written, i + 8, inside the
    // buffer.
    for (size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            // After the marker come a 2-byte length and a 1-byte precision, then the height and
            // then the width, both with the high byte first.
            b[i + 5] = static_cast<uint8_t>(h >> 8);
            b[i + 6] = static_cast<uint8_t>(h);
            b[i + 7] = static_cast<uint8_t>(w >> 8);
            b[i + 8] = static_cast<uint8_t>(w);
            break;
        }
    }
    return b;
}
// rgb.tif (little-endian) with another ImageWidth value
Bytes tiffWithWidth(uint32_t w) {
    Bytes b = fileBytes("rgb.tif");
    // The header holds the directory's offset at byte 4. The directory is a 2-byte count followed
    // by 12-byte entries, so entry 1 starts at ifd + 14.
    const uint32_t ifd = le32(b, 4);
    const uint16_t n = le16(b, ifd);
    for (uint16_t k = 0; k < n; ++k) {
        const size_t e = ifd + 2 + 12u * k;
        if (le16(b, e) == 256) {
            const uint16_t type = le16(b, e + 2);
            // The type is forced to LONG because the width may be stored as a 16-bit SHORT, and
            // the four value bytes written below need the wider type.
            b[e + 2] = 4;  // LONG
            b[e + 3] = 0;
            (void)type;
            for (int i = 0; i < 4; ++i) b[e + 8 + i] = static_cast<uint8_t>(w >> (8 * i));
        }
    }
    return b;
}

// A row holds either a status the library must give exactly or zero, where the damage may be
// noticed in more than one way.
struct BadCase {
    const char *name;
    std::function<Bytes()> make;  // empty: no file at all
    uint16_t status;              // 0: any refusal
    // the header is sound: the file opens, and the read that reaches the
    // damage gives the status
    bool late = false;
};
std::ostream &operator<<(std::ostream &os, const BadCase &c) { return os << c.name; }

class SrcOpenBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(SrcOpenBad, GivesAStatusAndNoImage) {
    NEED_FILES();
    const BadCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("bad");
    // With an empty make nothing is written, so the path names a file that does not exist.
    if (c.make) writeFile(path, c.make());
    // Both counts are taken after the bad file is written, so that only what the open and read
    // leave behind can change them.
    const int fds = countOpenFds();
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    const uint16_t st = refusedOpenOrRead(path, c.late);
    if (c.status) {
        EXPECT_EQ(st, c.status);
    } else {
        EXPECT_NE(st, SRC_OK);
    }
    EXPECT_EQ(countOpenFds(), fds);
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

// Sides are refused by two different rules. Bounds are int16_t, so 32768 is the first side that
// does not fit and gives TOO_LARGE, while 30000 fits and the file fails for holding too little
// data. PpmWide brings its full 40000 * 3 = 120000 bytes, so only its width can be at fault.
// PngNoEnd loses exactly the 12 bytes of the empty end chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, SrcOpenBad,
    ::testing::Values(
        BadCase{"Missing", nullptr, SRC_ERR_OPEN}, BadCase{"Empty", [] { return Bytes{}; }, SRC_ERR_CORRUPT},
        BadCase{"Unknown", [] { return text("hello, world\n"); }, SRC_ERR_UNKNOWN_FILE},
        BadCase{"PngSignatureOnly", [] { return cut(fileBytes("rgb.png"), 8); }, SRC_ERR_CORRUPT},
        BadCase{"PngHalf", [] { return cut(fileBytes("rgb.png"), fileBytes("rgb.png").size() / 2); },
                SRC_ERR_CORRUPT},
        BadCase{"PngNoEnd", [] { return cut(fileBytes("rgb.png"), fileBytes("rgb.png").size() - 12); },
                SRC_ERR_CORRUPT},
        BadCase{"PngDataCrc", pngIdatFlipped, SRC_ERR_CORRUPT, true},
        BadCase{"PngWide", [] { return pngWithSides(40000, 23); }, SRC_ERR_TOO_LARGE},
        BadCase{"PngTall", [] { return pngWithSides(37, 32768); }, SRC_ERR_TOO_LARGE},
        BadCase{"PngClaimsHuge", [] { return pngWithSides(30000, 30000); }, SRC_ERR_CORRUPT},
        BadCase{"PngLargestSides", [] { return pngWithSides(0x7FFFFFFF, 0x7FFFFFFF); }, SRC_ERR_TOO_LARGE},
        BadCase{"PngZeroWidth", [] { return pngWithSides(0, 23); }, SRC_ERR_CORRUPT},
        BadCase{"PngPaletteHalf", [] { return cut(fileBytes("pal.png"), fileBytes("pal.png").size() / 2); },
                SRC_ERR_CORRUPT},
        BadCase{"JpegHeaderOnly", [] { return cut(fileBytes("rgb.jpg"), 200); }, SRC_ERR_CORRUPT},
        BadCase{"JpegHalf", [] { return cut(fileBytes("rgb.jpg"), fileBytes("rgb.jpg").size() / 2); },
                SRC_ERR_CORRUPT},
        BadCase{"JpegProgressiveHalf",
                [] { return cut(fileBytes("progressive.jpg"), fileBytes("progressive.jpg").size() / 2); },
                SRC_ERR_CORRUPT, true},
        BadCase{"JpegWide", [] { return jpegWithSides(40000, 23); }, SRC_ERR_TOO_LARGE},
        BadCase{"JpegClaimsHuge", [] { return jpegWithSides(30000, 30000); }, SRC_ERR_CORRUPT},
        BadCase{"JpegZeroHeight", [] { return jpegWithSides(37, 0); }, SRC_ERR_CORRUPT},
        BadCase{"TiffHeaderOnly", [] { return cut(fileBytes("rgb.tif"), 8); }, SRC_ERR_CORRUPT},
        BadCase{"TiffHalf", [] { return cut(fileBytes("rgb.tif"), fileBytes("rgb.tif").size() / 2); },
                SRC_ERR_CORRUPT, true},
        BadCase{"TiffLzwHalf", [] { return cut(fileBytes("lzw.tif"), fileBytes("lzw.tif").size() / 2); }, 0},
        BadCase{"TiffWide", [] { return tiffWithWidth(40000); }, SRC_ERR_TOO_LARGE},
        BadCase{"TiffClaimsHuge", [] { return tiffWithWidth(30000); }, SRC_ERR_CORRUPT, true},
        BadCase{"PpmHalf", [] { return cut(fileBytes("rgb.ppm"), fileBytes("rgb.ppm").size() / 2); },
                SRC_ERR_CORRUPT},
        BadCase{"PpmClaimsHuge", [] { return text("P6\n30000 30000\n255\n" + std::string(100, 'x')); },
                SRC_ERR_CORRUPT},
        BadCase{"PpmWide", [] { return text("P6 40000 1 255\n" + std::string(120000, 'x')); }, SRC_ERR_TOO_LARGE},
        BadCase{"PpmHugeNumber", [] { return text("P5 99999999999999999999999 1 255\n"); }, SRC_ERR_CORRUPT},
        BadCase{"PpmMaxvalZero", [] { return text("P5 1 1 0\nx"); }, SRC_ERR_CORRUPT},
        BadCase{"PpmMaxvalTooBig", [] { return text("P5 1 1 65536\nxx"); }, SRC_ERR_CORRUPT},
        BadCase{"PpmNoSides", [] { return text("P6\n"); }, SRC_ERR_CORRUPT},
        BadCase{"Pam", [] { return text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n..."); },
                SRC_ERR_UNSUPPORTED}),
    [](const ::testing::TestParamInfo<BadCase> &p) { return p.param.name; });

// Changed bytes anywhere in a valid file: whatever the status, the open
// neither crashes nor leaks, and an image it does hand out reads whole or
// fails the read with the damaged-file status.
class SrcOpenMutated : public ::testing::TestWithParam<const char *> {};

// Each of the 150 rounds changes one to four bytes of a good file, opens it and, if that works,
// reads all its rows. The counts are compared once after the loop, so a leak in one round shows
// but not which round it was.
TEST_P(SrcOpenMutated, NeverCrashesOrLeaks) {
    NEED_FILES();
    const Bytes base = fileBytes(GetParam());
    // An empty base would make the remainders by b.size() below divide by zero.
    ASSERT_FALSE(base.empty());
    ScratchDir dir;
    const std::string path = dir.file("mutant");
    const int fds = countOpenFds();
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    // The fixed seed gives the same mutants on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, the lowest simply alternating, so eight
        // are dropped before the callers take remainders or test a single bit.
        return seed >> 8;
    };
    int opened = 0;
    for (int k = 0; k < 150; ++k) {
        Bytes b = base;
        // headers are where damage matters most: half the changes fall in the first 64 bytes
        const int changes = 1 + static_cast<int>(next() % 4);
        for (int c = 0; c < changes; ++c) {
            const size_t span = (next() & 1) ? std::min<size_t>(64, b.size()) : b.size();
            // Both sides draw from the generator; since C++17 the new value is drawn first and the
            // position second. A new value may equal the old byte, so a round can leave the file
            // unchanged.
            b[next() % span] = static_cast<uint8_t>(next());
        }
        // Every fifth round, 30 of the 150, also cuts the file, possibly to nothing. This comes
        // after the byte changes because they need a non-empty buffer.
        if (k % 5 == 4) b.resize(next() % b.size());
        writeFile(path, b);
        // Declared inside the loop so that each round starts with an empty guard and no image is
        // carried into the next.
        ImageGuard g;
        if (SrcOpenImage(path.c_str(), &g.image) != SRC_OK) {
            ASSERT_EQ(g.image, nullptr);
            continue;
        }
        ++opened;
        int16_t t, l, bo, r;
        ASSERT_EQ(SrcGetBounds(g.image, &t, &l, &bo, &r), SRC_OK);
        ASSERT_GT(bo, 0);
        ASSERT_GT(r, 0);
        // Three bytes for each pixel, because the image is switched to RGB before the read
        // whatever its own format is.
        std::vector<uint8_t> px(static_cast<size_t>(r) * bo * 3);
        ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_RGB), SRC_OK);
        const uint16_t st = SrcReadBlock(g.image, 0, 0, bo, r, px.data(), r * 3);
        ASSERT_TRUE(st == SRC_OK || st == SRC_ERR_CORRUPT) << st;
    }
    EXPECT_EQ(countOpenFds(), fds);
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    // The number of mutants that opened goes into the test report only; no particular count is
    // required.
    RecordProperty("opened", opened);
}

INSTANTIATE_TEST_SUITE_P(Files, SrcOpenMutated,
                         ::testing::Values("rgb.png", "pal4.png", "interlaced.png", "rgb.jpg", "progressive.jpg",
                                           "rgb.tif", "lzw.tif", "pal.tif", "tiled.tif", "rgb16.ppm", "meta.png",
                                           "meta.jpg", "meta.tif"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             std::string n = p.param;
                             for (char &ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

TEST(SrcOpenBad, OnlyRegularFilesAreRead) {
    ScratchDir dir;
    // Starts from a non-null value so that the check below proves a failed open writes null to the
    // pointer.
    SrcImage im = reinterpret_cast<SrcImage>(1);
    EXPECT_EQ(SrcOpenImage(dir.path().c_str(), &im), SRC_ERR_OPEN);
    EXPECT_EQ(im, nullptr);
    // The file is missing as well, so this status shows that a null result pointer is reported
    // ahead of the failure to open.
    EXPECT_EQ(SrcOpenImage("/nonexistent/none.png", nullptr), SRC_ERR_ARGUMENT);
    // a FIFO with no writer: refused at once, not waited on
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(runCommand("mkfifo " + shellQuote(fifo)).exitCode, 0);
    EXPECT_EQ(SrcOpenImage(fifo.c_str(), &im), SRC_ERR_OPEN);
    EXPECT_EQ(im, nullptr);
}

}  // namespace
