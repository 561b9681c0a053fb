// The EPS writer on its own: the row writer against a character-by-character
// reference of the line breaker, the grey weights, the prolog's buffer limit
// and the trailer; and the writer's throughput on a colour row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "epswriter.h"
#include "lmv4exp.h"
#include "lmvplat.h"
#include "testutil.h"

namespace {

// LMV_CPU_LIMIT in the test's environment ("sse41" or "none"; see
// CMakeLists.txt) runs the writer's paths for older processors: the SSSE3
// lines without AVX2, or the plain byte-by-byte writer. The writer asks for
// the processor's features at its first row, so the limit is set before
// any test runs.
[[maybe_unused]] const bool kCpuLimited = lmvtest::limitCpuFromEnvironment();

// The line breaker as a reader states it: before each character, a line feed
// when the line already holds 60 characters.
std::string referenceHex(const std::vector<uint8_t> &samples, int *column) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    auto put = [&](char c) {
        if (*column == 60) {
            out += '\n';
            *column = 0;
        }
        out += c;
        ++*column;
    };
    for (uint8_t s : samples) {
        put(digits[s >> 4]);
        put(digits[s & 15]);
    }
    return out;
}

TEST(EpsHexWriter, RowsMatchTheCharacterBreakerWithTheColumnCarried) {
    std::mt19937 rng(7);
    RGBQUAD table[256];
    uint8_t grey[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        grey[i] = uint8_t(rng());
    }
    // One stream of rows of every kind, widths from 1 to past a chunk, so
    // the column arrives at every even value and runs span chunk borders.
    for (int kind = 0; kind < 5; ++kind) {
        int16_t column = 0;
        int refColumn = 0;
        for (int r = 0; r < 60; ++r) {
            size_t pixels = r < 50 ? 1 + r : 1275 + rng() % 20;
            std::vector<uint8_t> row(pixels * 4);
            for (auto &b : row) b = uint8_t(rng());
            std::vector<uint8_t> samples;
            std::vector<char> out(8 * row.size() + 16, '\x7f');
            size_t n = 0;
            switch (kind) {
            case 0:
                for (size_t i = 0; i < pixels; ++i)
                    samples.insert(samples.end(), {row[3 * i + 2], row[3 * i + 1], row[3 * i]});
                n = lmveps::writeColourRow24(row.data(), pixels, out.data(), &column);
                break;
            case 1:
                for (size_t i = 0; i < pixels; ++i)
                    samples.push_back(uint8_t((77 * row[3 * i + 2] + 150 * row[3 * i + 1] + 29 * row[3 * i]) >> 8));
                n = lmveps::writeGreyRow24(row.data(), pixels, out.data(), &column);
                break;
            case 2:
                for (size_t i = 0; i < pixels; ++i) {
                    const RGBQUAD &e = table[row[i]];
                    samples.insert(samples.end(), {e.rgbRed, e.rgbGreen, e.rgbBlue});
                }
                n = lmveps::writeColourRow8(row.data(), pixels, table, out.data(), &column);
                break;
            case 3:
                for (size_t i = 0; i < pixels; ++i) samples.push_back(grey[row[i]]);
                n = lmveps::writeGreyRow8(row.data(), pixels, grey, out.data(), &column);
                break;
            case 4:
                samples.assign(row.begin(), row.begin() + 4 * pixels);
                n = lmveps::writeCmykRow(row.data(), pixels, out.data(), &column);
                break;
            }
            int before = refColumn;
            std::string want = referenceHex(samples, &refColumn);
            ASSERT_EQ(std::string(out.data(), n), want) << "kind " << kind << " row " << r;
            ASSERT_EQ(out[n], '\x7f') << "wrote past its count";
            ASSERT_EQ(column, refColumn);
            ASSERT_EQ(lmveps::hexTextLength(samples.size(), before), want.size());
        }
    }
}

TEST(EpsHexWriter, LinesHoldSixtyCharactersAndTheTextNeverEndsInALineFeed) {
    std::vector<uint8_t> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i);
    std::vector<char> out(4000);
    int16_t column = 0;
    size_t n = lmveps::writeHexSamples(samples.data(), 30, out.data(), &column);
    EXPECT_EQ(n, 60u);
    EXPECT_EQ(column, 60);
    n = lmveps::writeHexSamples(samples.data(), samples.size(), out.data(), &column);
    std::string text(out.data(), n);
    EXPECT_EQ(text.front(), '\n');  // the full line is closed only in front of more text
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.substr(1, 6), "000102");
    size_t start = 1;
    for (size_t lf = text.find('\n', start); lf != std::string::npos; lf = text.find('\n', start)) {
        EXPECT_EQ(lf - start, 60u);
        start = lf + 1;
    }
    EXPECT_EQ(text.size() - start, 2000u % 60u);
    EXPECT_EQ(lmveps::hexTextLength(0, 40), 0u);
}

TEST(EpsHexWriter, GreyWeightsOfPrimariesWhiteAndBlack) {
    EXPECT_EQ(lmveps::greyOf(0, 0, 255), 0x4c);  // red
    EXPECT_EQ(lmveps::greyOf(0, 255, 0), 0x95);  // green
    EXPECT_EQ(lmveps::greyOf(255, 0, 0), 0x1c);  // blue
    EXPECT_EQ(lmveps::greyOf(255, 255, 255), 0xff);
    EXPECT_EQ(lmveps::greyOf(0, 0, 0), 0x00);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(lmveps::greyOf(uint8_t(v), uint8_t(v), uint8_t(v)), v);
}

TEST(EpsProlog, ALineThatDoesNotFitFailsWithStatus12AndNothingPastTheBuffer) {
    lmveps::PrologFields f{"VELOR Lumavue Access Plus", true, 3072, 768, 512, lmveps::kDrawCmyk};
    char full[lmveps::kHeaderTextSize];
    uint16_t size = 0;
    ASSERT_EQ(lmveps::buildProlog(full, sizeof full, f, &size), LMV_OK);
    ASSERT_EQ(size, std::strlen(full));
    // Every capacity up to the length itself is too small (the zero needs a
    // byte); one more fits.
    for (size_t cap = 0; cap <= size + 1u; ++cap) {
        std::vector<char> buf(cap + 32, '\x7f');
        uint16_t got = 999;
        uint16_t status = lmveps::buildProlog(buf.data(), cap, f, &got);
        if (cap <= size) {
            ASSERT_EQ(status, LMV_ERR_PROLOG) << cap;
            ASSERT_EQ(got, 0);
        } else {
            ASSERT_EQ(status, LMV_OK);
            ASSERT_EQ(got, size);
            ASSERT_EQ(std::memcmp(buf.data(), full, size + 1u), 0);
        }
        for (size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x7f') << "cap " << cap;
        if (cap > 0) {
            ASSERT_LT(std::strlen(buf.data()), cap);
        }
    }
}

TEST(EpsProlog, LongestNumbersStayFarBelowTheLimit) {
    lmveps::PrologFields f{"VELOR Lumavue Access Developer Toolkit", true, -2147483647 - 1, -32768, -32768,
                           lmveps::kDrawColour};
    char text[lmveps::kHeaderTextSize];
    uint16_t size = 0;
    ASSERT_EQ(lmveps::buildProlog(text, sizeof text, f, &size), LMV_OK);
    EXPECT_NE(std::strstr(text, "/picstr -2147483648 string def\n"), nullptr);
    EXPECT_NE(std::strstr(text, "%%BoundingBox: 0 0 -32768 -32768\n"), nullptr);
    EXPECT_LT(size, 500);
}

TEST(EpsTrailer, IsNineteenBytesRebuiltEachTime) {
    char text[lmveps::kFooterTextSize];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(lmveps::buildFooter(text, sizeof text), 19);
    EXPECT_STREQ(text, "\ngrestore\nshowpage\n");
    ASSERT_EQ(lmveps::buildFooter(text, sizeof text), 19);
    EXPECT_STREQ(text, "\ngrestore\nshowpage\n");
}

// Throughput of the per-pixel path: a 4096-pixel colour row (24,576 digits
// plus line feeds) written over and over. Reported, with a floor far below
// the expected figure so that only a gross regression fails.
TEST(EpsHexWriter, ColourRowThroughput) {
    const size_t pixels = 4096;
    std::vector<uint8_t> row(3 * pixels);
    std::mt19937 rng(3);
    for (auto &b : row) b = uint8_t(rng());
    std::vector<char> out(8 * row.size());
    int16_t column = 0;
    size_t total = 0;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    int rows = 0;
    do {
        for (int i = 0; i < 200; ++i, ++rows) total += lmveps::writeColourRow24(row.data(), pixels, out.data(), &column);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.25);
    double gbps = double(total) / seconds / 1e9;
    std::printf("colour row writer: %d rows of %zu pixels, %.2f GB/s of text\n", rows, pixels, gbps);
    RecordProperty("GBps", std::to_string(gbps));
    EXPECT_GT(gbps, 0.05);
}

}  // namespace
