// The encoders on their own: the predictor's differences, PackBits runs and
// literals, and ASCII85 text that Python's own decoder reads back.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs.h"
#include "testutil.h"

namespace {

TEST(Codecs, PredictorTakesEachSampleLessTheOneAPixelBefore) {
    std::vector<uint8_t> rows = {10, 20, 30, 11, 22, 33, 5, 0, 255,  // row 1
                                 1, 2, 3, 1, 2, 3, 0, 0, 0};         // row 2
    lmvc::predictHorizontal(rows.data(), 2, 9, 3);
    EXPECT_EQ(rows, (std::vector<uint8_t>{10, 20, 30, 1, 2, 3, 250, 234, 222, 1, 2, 3, 0, 0, 0, 255, 254, 253}));
}

struct PackCase {
    std::vector<uint8_t> in;
    size_t rows;
    std::vector<uint8_t> out;
};

TEST(Codecs, PackBitsWritesRunsAndLiteralsRowByRow) {
    const PackCase cases[] = {
        {{7, 7, 7, 7, 1, 2}, 1, {0xFD, 7, 0x01, 1, 2}},
        {{1, 2, 3}, 1, {0x02, 1, 2, 3}},
        {{1, 1}, 1, {0xFF, 1}},
        // Two rows of 3: no run crosses the row boundary (a pair within a
        // literal stays in it).
        {{4, 5, 5, 5, 5, 6}, 2, {0x02, 4, 5, 5, 0x02, 5, 5, 6}},
        {{4, 5, 5, 5, 5, 5}, 2, {0x02, 4, 5, 5, 0xFE, 5}},
    };
    for (const PackCase &c : cases) {
        std::vector<uint8_t> out(lmvc::packBitsBound(c.rows, c.in.size() / c.rows));
        out.resize(lmvc::packBitsEncode(c.in.data(), c.rows, c.in.size() / c.rows, out.data(), false));
        EXPECT_EQ(out, c.out);
    }
    // 300 equal bytes: runs of 128, 128 and 44; with the end-of-data mark.
    std::vector<uint8_t> same(300, 9), out(lmvc::packBitsBound(1, 300));
    out.resize(lmvc::packBitsEncode(same.data(), 1, 300, out.data(), true));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x81, 9, 0x81, 9, 0xD5, 9, 0x80}));
}

TEST(Codecs, PackBitsStaysWithinItsBoundOnNoise) {
    std::mt19937 random(7);
    std::vector<uint8_t> in(4096);
    for (uint8_t &b : in) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(lmvc::packBitsBound(4, 1024));
    EXPECT_LE(lmvc::packBitsEncode(in.data(), 4, 1024, out.data(), true), out.size());
}

TEST(Codecs, Ascii85ReadsBackInPythonsDecoder) {
    if (!lmvtest::havePillow()) GTEST_SKIP() << "no Python";
    std::mt19937 random(11);
    lmvtest::ScratchDir dir;
    // Lengths of every remainder, zeros (the z group) and a long run of text.
    for (const size_t n : {0, 1, 2, 3, 4, 5, 8, 1000, 4099}) {
        std::vector<uint8_t> in(n);
        for (size_t i = 0; i < n; ++i) in[i] = i % 9 < 4 ? 0 : static_cast<uint8_t>(random());
        std::string text(lmvc::ascii85Bound(n), '\0');
        text.resize(lmvc::ascii85Encode(in.data(), n, &text[0]));
        ASSERT_LE(text.size(), lmvc::ascii85Bound(n));
        EXPECT_EQ(text.substr(text.size() - 3), "~>\n");
        size_t lineStart = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\n') {
                EXPECT_LE(i - lineStart, 65u);
                if (i > lineStart) {
                    EXPECT_NE(text[lineStart], '%') << "a line reads as a comment";
                }
                lineStart = i + 1;
            }
        }
        lmvtest::writeFile(dir.file("a85.txt"), text);
        lmvtest::writeFile(dir.file("raw.bin"), in);
        const auto r = lmvtest::runCommand(
            lmvtest::shellQuote(LMV_PYTHON) +
            " -c 'import base64,sys; t=open(sys.argv[1],\"rb\").read(); "
            "sys.exit(0 if base64.a85decode(t.strip(), adobe=True) == open(sys.argv[2],\"rb\").read() else 1)' " +
            lmvtest::shellQuote(dir.file("a85.txt")) + " " + lmvtest::shellQuote(dir.file("raw.bin")));
        EXPECT_EQ(r.exitCode, 0) << "length " << n << ": " << r.err;
    }
}

// Wherever the text ends on its line (every length up to a few lines of
// digits), the end marker "~>" stands whole: a line feed between its two
// characters leaves a decoder without an end.
TEST(Codecs, Ascii85KeepsItsEndMarkerOnOneLine) {
    std::mt19937 random(5);
    for (size_t n = 1; n <= 200; ++n) {
        std::vector<uint8_t> in(n);
        for (auto &b : in) b = static_cast<uint8_t>(1 + random() % 255);  // no all-zero group
        std::string text(lmvc::ascii85Bound(n), '\0');
        text.resize(lmvc::ascii85Encode(in.data(), n, &text[0]));
        ASSERT_LE(text.size(), lmvc::ascii85Bound(n));
        EXPECT_EQ(text.substr(text.size() - 3), "~>\n") << "length " << n;
    }
}

TEST(Codecs, LzwStartsWithClearAndEndsWithEndOfInformation) {
    // "ab" gives Clear, 'a', 'b', EOI in 9-bit codes: 100000000 001100001
    // 001100010 100000001, then zero bits to the byte.
    const uint8_t in[] = {'a', 'b'};
    std::vector<uint8_t> out(lmvc::lzwBound(2));
    out.resize(lmvc::lzwEncode(in, 2, out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x80, 0x18, 0x4C, 0x50, 0x10}));
}

}  // namespace
