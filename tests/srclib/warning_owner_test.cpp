// Warnings belong to the image whose decoding raised them. A decoder thread
// goes on decoding an image ahead of its reads after the read that started
// it has returned; what it says then waits for that image's next call (a
// read or its close), and never comes out with another image's calls.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lmvlib32.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void chunk(Bytes &png, const char *type, const Bytes &data) {
    put32(png, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A grey PNG of kW x kH whose image data holds rows beyond its height, so
// that libpng finds the damage only after the last row: large enough that
// the image's decoder thread, not the first read, gets there.
constexpr uint32_t kW = 256, kH = 16000;
Bytes pngWithExtraRows() {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, kW);
    put32(ihdr, kH);
    for (uint8_t v : {8, 0, 0, 0, 0}) ihdr.push_back(v);
    chunk(png, "IHDR", ihdr);
    Bytes rows;
    for (uint32_t y = 0; y < kH + 6; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < kW; ++x) rows.push_back(static_cast<uint8_t>(x ^ y));
    }
    uLongf n = compressBound(static_cast<uLong>(rows.size()));
    Bytes z(n);
    EXPECT_EQ(compress2(z.data(), &n, rows.data(), static_cast<uLong>(rows.size()), 6), Z_OK);
    z.resize(n);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

struct Heard {
    std::string during;  // the call in progress
    std::vector<std::pair<std::string, std::string>> said;  // (during, text)
};
void hear(const char *text, uintptr_t user) {
    auto *h = reinterpret_cast<Heard *>(user);
    h->said.emplace_back(h->during, text);
}

TEST(SrcWarningOwner, ADecoderThreadsWarningComesWithItsOwnImage) {
    lmvtest::ScratchDir dir;
    const std::string path = dir.file("a.png");
    lmvtest::writeFile(path, pngWithExtraRows());
    Heard heard;
    SrcSetMessageHandler(hear, reinterpret_cast<uintptr_t>(&heard));

    SrcImage a = nullptr;
    heard.during = "A";
    ASSERT_EQ(SrcOpenImage(path.c_str(), &a), SRC_OK);
    std::vector<uint8_t> band(kW * 16);
    ASSERT_EQ(SrcReadBlock(a, 0, 0, 16, kW, band.data(), kW), SRC_OK);
    // the thread decodes the rest of A (4 MB of rows, within its window)
    // and reaches the damage meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    heard.during = "B";
    const std::vector<uint8_t> grey(64, 9);
    SrcImage b = nullptr;
    ASSERT_EQ(SrcCreateImage(8, 8, SRC_FORMAT_GREY, grey.data(), 8, &b), SRC_OK);
    std::vector<uint8_t> small(64);
    EXPECT_EQ(SrcReadBlock(b, 0, 0, 8, 8, small.data(), 8), SRC_OK);
    EXPECT_EQ(SrcCloseImage(b), SRC_OK);

    heard.during = "A";
    EXPECT_EQ(SrcCloseImage(a), SRC_OK);
    SrcSetMessageHandler(nullptr, 0);

    const std::vector<std::pair<std::string, std::string>> want = {
        {"A", "the image data is damaged or incomplete; some pixels may be wrong or missing"}};
    EXPECT_EQ(heard.said, want);
}

}  // namespace
