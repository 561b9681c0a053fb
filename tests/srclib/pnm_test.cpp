// PNM files beyond P5 and P6: bilevel P4, and the plain-text P1, P2 and P3.
// Hand-written files show the reading rules (comments, P1 digits without
// white space, black and white, rounding, files that end early or hold a
// sample above maxval); netpbm's own tools then give the reference for
// larger files: pnmtoplainpnm writes the plain form of a binary file, and
// pamdepth 255 its 8-bit samples, which both forms must open as.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Opens the bytes as a file: the status, and on success the image's rows
// top row first (samples as the library holds them: grey, or blue, green,
// red) and its format.
struct OpenResult {
    uint16_t status = 0;
    int32_t format = 0;
    int width = 0, height = 0;
    Bytes pixels;
};
OpenResult openBytes(const Bytes &file) {
    ScratchDir dir;
    const std::string path = dir.file("image.pnm");
    writeFile(path, file);
    OpenResult r;
    ImageGuard g;
    r.status = SrcOpenImage(path.c_str(), &g.image);
    if (r.status != SRC_OK) return r;
    SrcGetFormat(g.image, &r.format);
    int16_t t, l, b, rr;
    SrcGetBounds(g.image, &t, &l, &b, &rr);
    r.width = rr;
    r.height = b;
    const int bpp = r.format == SRC_FORMAT_RGB ? 3 : 1;
    Bytes band(static_cast<size_t>(r.width) * r.height * bpp);
    EXPECT_EQ(SrcReadBlock(g.image, 0, 0, b, rr, band.data(), r.width * bpp), SRC_OK);
    // bands come bottom row first
    r.pixels.resize(band.size());
    const size_t row = static_cast<size_t>(r.width) * bpp;
    for (int y = 0; y < r.height; ++y)
        std::memcpy(&r.pixels[y * row], &band[(r.height - 1 - y) * row], row);
    return r;
}

struct TextCase {
    const char *name;
    std::string file;
    uint16_t status;
    int32_t format;
    Bytes pixels;  // top row first, as the library holds them
};
std::ostream &operator<<(std::ostream &os, const TextCase &c) { return os << c.name; }

class SrcPnmFiles : public ::testing::TestWithParam<TextCase> {};

TEST_P(SrcPnmFiles, OpenAsNetpbmDefinesThem) {
    const TextCase &c = GetParam();
    const OpenResult r = openBytes(bytesOf(c.file));
    ASSERT_EQ(r.status, c.status);
    if (c.status != SRC_OK) return;
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.pixels, c.pixels);
}

const Bytes kBits = {255, 0, 255, 0, 0, 255};  // 0 1 0 / 1 1 0

INSTANTIATE_TEST_SUITE_P(
    Cases, SrcPnmFiles,
    ::testing::Values(
        // P1: 1 is black; comments where white space may stand, even in the raster
        TextCase{"P1", "P1\n# made by hand\n3 2\n0 1 0\n1 1 0\n", SRC_OK, SRC_FORMAT_GREY, kBits},
        TextCase{"P1CommentsInRaster", "P1 3 2 # sides\n01# row end\n0\n1#\n10", SRC_OK, SRC_FORMAT_GREY, kBits},
        TextCase{"P1DigitsRunTogether", "P1 3 2\n010110", SRC_OK, SRC_FORMAT_GREY, kBits},
        // P4: rows padded to whole bytes, the first pixel in the high bit
        TextCase{"P4", std::string("P4\n10 2\n\xA0\x40\xFF\xC0", 12), SRC_OK, SRC_FORMAT_GREY,
                 {0, 255, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        TextCase{"P4Comment", std::string("P4 # one row\n3 1\n\x40", 19), SRC_OK, SRC_FORMAT_GREY, {255, 0, 255}},
        // P2 and P3: scaled from maxval with rounding (2 of 4 is 127.5: 128)
        TextCase{"P2", "P2 3 1 # maxval next\n 4\n0 2 4 # end\n", SRC_OK, SRC_FORMAT_GREY, {0, 128, 255}},
        TextCase{"P2Maxval255", "P2\n2 2\n255\n0 1\n254 255\n", SRC_OK, SRC_FORMAT_GREY, {0, 1, 254, 255}},
        TextCase{"P2Maxval1", "P2 2 1 1 1 0", SRC_OK, SRC_FORMAT_GREY, {255, 0}},
        // red 65535, green 0, blue 32768 (127.5: 128), held blue first
        TextCase{"P3Sixteen", "P3 1 1 65535\n65535 0 32768\n", SRC_OK, SRC_FORMAT_RGB, {128, 0, 255}},
        TextCase{"P3", "P3\n2 1\n# comment\n10\n10 0 5 0 10 5\n", SRC_OK, SRC_FORMAT_RGB, {128, 0, 255, 128, 255, 0}},
        // damaged: 6004
        TextCase{"P2AboveMaxval", "P2 2 1 10\n3 11\n", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P3AboveMaxval", "P3 1 1 65535\n1 2 65536\n", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P1NotABit", "P1 2 1\n0 2\n", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P1EndsEarly", "P1 3 2\n010 11", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P2EndsEarly", "P2 3 2 255\n1 2 3\n4 5 ", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P3EndsInAComment", "P3 1 1 255 1 2 # 3", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P2NotANumber", "P2 1 1 255 x\n", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P2Negative", "P2 1 1 255 -1\n", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P2MaxvalZero", "P2 1 1 0 0\n", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P2MaxvalTooBig", "P2 1 1 65536 0\n", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P4EndsEarly", std::string("P4 9 2\n\x00\x00\x00", 10), SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P1NoSides", "P1\n", SRC_ERR_CORRUPT, 0, {}},
        // the sizes are checked as for the binary forms, before memory is taken
        TextCase{"P1Wide", "P1 40000 1\n" + std::string(40000, '0'), SRC_ERR_TOO_LARGE, 0, {}},
        TextCase{"P4Tall", "P4 1 40000\n" + std::string(40000, '\0'), SRC_ERR_TOO_LARGE, 0, {}},
        TextCase{"P2ClaimsHuge", "P2 30000 30000 255\n0 0 0\n", SRC_ERR_CORRUPT, 0, {}},
        TextCase{"P4ClaimsHuge", "P4 30000 30000\n" + std::string(100, 'x'), SRC_ERR_CORRUPT, 0, {}},
        // PAM stays a kind the library does not decode
        TextCase{"Pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\nx", SRC_ERR_UNSUPPORTED, 0, {}}),
    [](const ::testing::TestParamInfo<TextCase> &p) { return p.param.name; });

// ---- netpbm as the reference --------------------------------------------------------------

bool haveNetpbm() { return runCommand("command -v pnmtoplainpnm >/dev/null && command -v pamdepth >/dev/null").exitCode == 0; }

struct NetpbmCase {
    char kind;  // binary kind: '4', '5' or '6'
    int maxval;
    int width, height;
};
std::ostream &operator<<(std::ostream &os, const NetpbmCase &c) {
    return os << "P" << c.kind << "_" << c.maxval << "_" << c.width << "x" << c.height;
}

// A binary PNM of pseudo-random samples.
Bytes binaryPnm(const NetpbmCase &c) {
    std::string head = std::string("P") + c.kind + "\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
    if (c.kind != '4') head += std::to_string(c.maxval) + "\n";
    Bytes b(head.begin(), head.end());
    uint32_t seed = 2463534242u + static_cast<uint32_t>(c.maxval * 31 + c.width);
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    if (c.kind == '4') {
        for (int i = 0; i < (c.width + 7) / 8 * c.height; ++i) b.push_back(static_cast<uint8_t>(next()));
        return b;
    }
    const int samples = c.width * c.height * (c.kind == '6' ? 3 : 1);
    for (int i = 0; i < samples; ++i) {
        const uint32_t v = next() % (static_cast<uint32_t>(c.maxval) + 1);
        if (c.maxval > 255) b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    return b;
}

class SrcPnmNetpbm : public ::testing::TestWithParam<NetpbmCase> {};

TEST_P(SrcPnmNetpbm, PlainAndBinaryOpenAsNetpbmsEightBitSamples) {
    if (!haveNetpbm()) GTEST_SKIP() << "netpbm not available";
    const NetpbmCase &c = GetParam();
    ScratchDir dir;
    const std::string bin = dir.file("binary.pnm"), plain = dir.file("plain.pnm"), ref = dir.file("ref.pnm");
    writeFile(bin, binaryPnm(c));
    ASSERT_EQ(runCommand("pnmtoplainpnm " + shellQuote(bin) + " > " + shellQuote(plain)).exitCode, 0);
    ASSERT_EQ(runCommand("pamdepth 255 " + shellQuote(bin) + " > " + shellQuote(ref)).exitCode, 0);
    const Bytes plainBytes = readFile(plain);
    ASSERT_GE(plainBytes.size(), 2u);
    // P1, P2 or P3 (netpbm writes a grey map of maxval 1 as P1)
    ASSERT_TRUE(plainBytes[1] >= '1' && plainBytes[1] <= '3') << plainBytes[1];

    // the reference: pamdepth's 8-bit binary samples after its header
    // (three lines: magic, sides, maxval 255), red first for colour
    const Bytes refBytes = readFile(ref);
    size_t at = 0;
    for (int lines = 0; lines < 3 && at < refBytes.size(); ++at)
        if (refBytes[at] == '\n') ++lines;
    const int channels = c.kind == '6' ? 3 : 1;
    Bytes want(refBytes.begin() + static_cast<long>(at), refBytes.end());
    ASSERT_EQ(want.size(), static_cast<size_t>(c.width) * c.height * channels);
    if (channels == 3)
        for (size_t i = 0; i < want.size(); i += 3) std::swap(want[i], want[i + 2]);

    for (const std::string &path : {bin, plain}) {
        const OpenResult r = openBytes(readFile(path));
        ASSERT_EQ(r.status, SRC_OK) << path;
        EXPECT_EQ(r.format, channels == 3 ? SRC_FORMAT_RGB : SRC_FORMAT_GREY);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.pixels, want) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SrcPnmNetpbm,
                         ::testing::Values(NetpbmCase{'4', 1, 61, 17}, NetpbmCase{'5', 1, 40, 9},
                                           NetpbmCase{'5', 7, 33, 20}, NetpbmCase{'5', 255, 64, 30},
                                           NetpbmCase{'5', 1000, 37, 23}, NetpbmCase{'5', 65535, 50, 11},
                                           NetpbmCase{'6', 3, 19, 21}, NetpbmCase{'6', 255, 37, 23},
                                           // rows of whole, part and one 16-pixel step of the exchange
                                           NetpbmCase{'6', 255, 16, 5}, NetpbmCase{'6', 255, 1, 3},
                                           NetpbmCase{'6', 255, 97, 6},
                                           NetpbmCase{'6', 4095, 29, 13}, NetpbmCase{'6', 65535, 31, 7}));

}  // namespace
