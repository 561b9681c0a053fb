// GIF, WebP and BMP inputs, alpha composited over a background, and pages
// and frames: files written at test time by Pillow, ImageMagick and by hand
// (make_input_files.py) open with the format asked for and the pixels
// Pillow sees, composited by Pillow's alpha_composite over white and over
// another colour; every page and frame is there; hostile BMP headers, files
// cut short and kinds that are not read are refused with the status (and
// words) that name them, leaving nothing open or allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

constexpr int kW = 37, kH = 23;  // the sides make_input_files.py uses
const uint8_t kBackground[3] = {40, 90, 200};

ScriptFiles &files() {
    static ScriptFiles made("tests/srclib/make_input_files.py");
    return made;
}

#define NEED_FILES()                                        \
    do {                                                    \
        if (!files().ok()) GTEST_SKIP() << files().error(); \
    } while (0)

SrcOpenOptions options(uint32_t flags, int32_t page = 0, const uint8_t *bg = nullptr) {
    SrcOpenOptions o{};
    o.size = sizeof o;
    o.flags = flags;
    o.page = page;
    if (bg) std::memcpy(o.background, bg, 3);
    return o;
}

// The whole image as RGB, red first, top row first.
std::vector<uint8_t> readRgb(SrcImage im) {
    EXPECT_EQ(SrcSetFormat(im, SRC_FORMAT_RGB), SRC_OK);
    std::vector<uint8_t> band(static_cast<size_t>(kW) * kH * 3);
    EXPECT_EQ(SrcReadBlock(im, 0, 0, kH, kW, band.data(), kW * 3), SRC_OK);
    std::vector<uint8_t> out(band.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(y) * kW + x) * 3 + c] = band[(static_cast<size_t>(kH - 1 - y) * kW + x) * 3 + 2 - c];
    return out;
}

int worstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    return worst;
}

struct InputCase {
    const char *file;
    int32_t format;  // opened over white
    int tolerance;   // largest sample difference from Pillow's pixels
};
std::ostream &operator<<(std::ostream &os, const InputCase &c) { return os << c.file; }

class SrcInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(SrcInput, MatchesPillowOverWhiteAndOverAnotherColour) {
    NEED_FILES();
    const InputCase &c = GetParam();
    const std::string path = files().file(c.file);
    const std::vector<uint8_t> white = readFile(path + ".white.raw"), coloured = readFile(path + ".bg.raw");
    ASSERT_EQ(white.size(), static_cast<size_t>(kW) * kH * 3);
    {
        ImageGuard g;
        ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
        int16_t t, l, b, r;
        ASSERT_EQ(SrcGetBounds(g.image, &t, &l, &b, &r), SRC_OK);
        ASSERT_EQ(b, kH);
        ASSERT_EQ(r, kW);
        int32_t format = 0;
        SrcGetFormat(g.image, &format);
        EXPECT_EQ(format, c.format);
        EXPECT_LE(worstDifference(readRgb(g.image), white), c.tolerance) << "over white";
    }
    {
        ImageGuard g;
        const SrcOpenOptions o = options(SRC_OPEN_BACKGROUND, 0, kBackground);
        ASSERT_EQ(SrcOpenImageWith(path.c_str(), &o, &g.image), SRC_OK);
        EXPECT_LE(worstDifference(readRgb(g.image), coloured), c.tolerance) << "over 40,90,200";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SrcInput,
    ::testing::Values(
        // BMP: every bit count, RLE4 and RLE8, top down, OS/2 1.x, alpha
        InputCase{"rgb24.bmp", SRC_FORMAT_RGB, 0}, InputCase{"pal8.bmp", SRC_FORMAT_PALETTE, 0},
        InputCase{"grey8.bmp", SRC_FORMAT_PALETTE, 0}, InputCase{"bw1.bmp", SRC_FORMAT_PALETTE, 0},
        InputCase{"pal4.bmp", SRC_FORMAT_PALETTE, 0}, InputCase{"rle8.bmp", SRC_FORMAT_PALETTE, 0},
        InputCase{"rle4.bmp", SRC_FORMAT_PALETTE, 0}, InputCase{"rgb555.bmp", SRC_FORMAT_RGB, 0},
        InputCase{"rgb565.bmp", SRC_FORMAT_RGB, 0}, InputCase{"rgbx32.bmp", SRC_FORMAT_RGB, 0},
        InputCase{"topdown.bmp", SRC_FORMAT_RGB, 0}, InputCase{"core.bmp", SRC_FORMAT_RGB, 0},
        InputCase{"alpha32.bmp", SRC_FORMAT_RGB, 1},
        // WebP: both libwebp, so lossy too is expected exact (the goal allows 2)
        InputCase{"lossless.webp", SRC_FORMAT_RGB, 0}, InputCase{"lossy.webp", SRC_FORMAT_RGB, 2},
        InputCase{"alpha_lossless.webp", SRC_FORMAT_RGB, 1}, InputCase{"alpha_lossy.webp", SRC_FORMAT_RGB, 2},
        // GIF: still, interlaced, transparent; an animation's first frame
        InputCase{"still.gif", SRC_FORMAT_RGB, 0}, InputCase{"interlaced.gif", SRC_FORMAT_RGB, 0},
        InputCase{"transparent.gif", SRC_FORMAT_RGB, 1}, InputCase{"anim.gif", SRC_FORMAT_RGB, 0},
        // alpha in PNG and TIFF
        InputCase{"rgba.png", SRC_FORMAT_RGB, 1}, InputCase{"rgba16.png", SRC_FORMAT_RGB, 1},
        InputCase{"greyalpha.png", SRC_FORMAT_GREY, 1}, InputCase{"paltrns.png", SRC_FORMAT_PALETTE, 1},
        InputCase{"rgbtrns.png", SRC_FORMAT_RGB, 1}, InputCase{"unassoc.tif", SRC_FORMAT_RGB, 1},
        InputCase{"greyalpha.tif", SRC_FORMAT_GREY, 1}, InputCase{"assoc.tif", SRC_FORMAT_RGB, 1},
        InputCase{"assoc_tiled.tif", SRC_FORMAT_RGB, 1}, InputCase{"unassoc_tiled.tif", SRC_FORMAT_RGB, 1}),
    [](const ::testing::TestParamInfo<InputCase> &p) {
        std::string n = p.param.file;
        for (char &ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

TEST(SrcInputAlpha, GreyWithAlphaOverAColourOpensAsColour) {
    NEED_FILES();
    for (const char *name : {"greyalpha.png", "greyalpha.tif"}) {
        ImageGuard g;
        const SrcOpenOptions o = options(SRC_OPEN_BACKGROUND, 0, kBackground);
        ASSERT_EQ(SrcOpenImageWith(files().file(name).c_str(), &o, &g.image), SRC_OK) << name;
        int32_t format = 0;
        SrcGetFormat(g.image, &format);
        EXPECT_EQ(format, SRC_FORMAT_RGB) << name;
        const uint8_t grey[3] = {128, 128, 128};
        ImageGuard h;
        const SrcOpenOptions og = options(SRC_OPEN_BACKGROUND, 0, grey);
        ASSERT_EQ(SrcOpenImageWith(files().file(name).c_str(), &og, &h.image), SRC_OK) << name;
        SrcGetFormat(h.image, &format);
        EXPECT_EQ(format, SRC_FORMAT_GREY) << name;
    }
}

// ---- pages and frames ------------------------------------------------------------------

std::vector<std::string> gWarnings;
void collectWarning(const char *text, uintptr_t) { gWarnings.emplace_back(text); }

struct PageCase {
    const char *file;
    int32_t pages;
    const char *counted;  // the warning an open without a page gives
    const char *pastEnd;  // SrcGetRefusal's words for the page after the last
};
std::ostream &operator<<(std::ostream &os, const PageCase &c) { return os << c.file; }
class SrcPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(SrcPages, EachIsPillowsAndThePageAfterTheLastIsRefusedByNumber) {
    NEED_FILES();
    const PageCase &c = GetParam();
    const std::string path = files().file(c.file);
    gWarnings.clear();
    SrcSetMessageHandler(collectWarning, 0);
    {
        ImageGuard g;
        ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
        int32_t count = 0;
        ASSERT_EQ(SrcGetPageCount(g.image, &count), SRC_OK);
        EXPECT_EQ(count, c.pages);
    }
    EXPECT_EQ(gWarnings, std::vector<std::string>{c.counted});
    gWarnings.clear();
    for (int32_t k = 0; k < c.pages; ++k) {
        ImageGuard g;
        const SrcOpenOptions o = options(SRC_OPEN_PAGE, k);
        ASSERT_EQ(SrcOpenImageWith(path.c_str(), &o, &g.image), SRC_OK) << "page " << k;
        EXPECT_EQ(worstDifference(readRgb(g.image), readFile(path + ".p" + std::to_string(k) + ".raw")), 0)
            << "page " << k;
    }
    EXPECT_TRUE(gWarnings.empty()) << gWarnings.front();  // a page chosen: no count
    const int fds = countOpenFds();
    SrcImage im = reinterpret_cast<SrcImage>(1);
    const SrcOpenOptions o = options(SRC_OPEN_PAGE, c.pages);
    EXPECT_EQ(SrcOpenImageWith(path.c_str(), &o, &im), SRC_ERR_PAGE);
    EXPECT_EQ(im, nullptr);
    char words[128];
    EXPECT_EQ(SrcGetRefusal(words, sizeof words), SRC_OK);
    EXPECT_STREQ(words, c.pastEnd);
    EXPECT_EQ(countOpenFds(), fds);
    SrcSetMessageHandler(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, SrcPages,
                         ::testing::Values(PageCase{"pages.tif", 3, "the file holds 3 pages; the first is read",
                                                    "page 3; the file holds 3, 0 to 2"},
                                           PageCase{"anim.gif", 5, "the file holds 5 frames; the first is read",
                                                    "frame 5; the file holds 5, 0 to 4"}),
                         [](const ::testing::TestParamInfo<PageCase> &p) {
                             return std::string(p.param.file).substr(0, std::strlen(p.param.file) - 4);
                         });

TEST(SrcPagesOneOnly, AFileOfOnePageHasPageZeroOnly) {
    NEED_FILES();
    for (const char *name : {"rgb24.bmp", "lossless.webp", "still.gif", "rgba.png", "unassoc.tif"}) {
        ImageGuard g;
        const SrcOpenOptions zero = options(SRC_OPEN_PAGE, 0);
        EXPECT_EQ(SrcOpenImageWith(files().file(name).c_str(), &zero, &g.image), SRC_OK) << name;
        SrcImage im = nullptr;
        const SrcOpenOptions one = options(SRC_OPEN_PAGE, 1);
        EXPECT_EQ(SrcOpenImageWith(files().file(name).c_str(), &one, &im), SRC_ERR_PAGE) << name;
        char words[128];
        SrcGetRefusal(words, sizeof words);
        EXPECT_EQ(std::string(words).rfind(std::strstr(name, ".gif") ? "frame 1; the file holds 1" : "page 1; the file holds 1", 0), 0u)
            << words;
    }
}

TEST(SrcOpenWith, RefusesOptionsItCannotRead) {
    NEED_FILES();
    const std::string path = files().file("rgb24.bmp");
    SrcImage im = nullptr;
    SrcOpenOptions o = options(SRC_OPEN_PAGE, -1);
    EXPECT_EQ(SrcOpenImageWith(path.c_str(), &o, &im), SRC_ERR_ARGUMENT);
    o = options(0x80);
    EXPECT_EQ(SrcOpenImageWith(path.c_str(), &o, &im), SRC_ERR_ARGUMENT);
    o = options(SRC_OPEN_BACKGROUND, 0, kBackground);
    o.size = 12;  // a caller that knows no background
    EXPECT_EQ(SrcOpenImageWith(path.c_str(), &o, &im), SRC_ERR_ARGUMENT);
    o = options(0);
    o.size = 8;
    EXPECT_EQ(SrcOpenImageWith(path.c_str(), &o, &im), SRC_ERR_ARGUMENT);
    EXPECT_EQ(im, nullptr);
    ImageGuard g;
    EXPECT_EQ(SrcOpenImageWith(path.c_str(), nullptr, &g.image), SRC_OK);
    int32_t count = 0;
    EXPECT_EQ(SrcGetPageCount(nullptr, &count), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetPageCount(g.image, nullptr), SRC_ERR_ARGUMENT);
}

// ---- refusals in words -----------------------------------------------------------------

using Bytes = std::vector<uint8_t>;
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct RefusalCase {
    const char *name;
    std::function<Bytes()> make;
    uint16_t status;
    const char *words;  // "" : SrcGetRefusal has none
};
std::ostream &operator<<(std::ostream &os, const RefusalCase &c) { return os << c.name; }
class SrcRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SrcRefusal, NamesWhatIsRefused) {
    NEED_FILES();
    const RefusalCase &c = GetParam();
    ScratchDir dir;
    writeFile(dir.file("in"), c.make());
    SrcImage im = nullptr;
    EXPECT_EQ(SrcOpenImage(dir.file("in").c_str(), &im), c.status);
    char words[128] = "x";
    EXPECT_EQ(SrcGetRefusal(words, sizeof words), *c.words ? SRC_OK : SRC_ERR_NO_INFO);
    EXPECT_STREQ(words, c.words);
    // a successful open leaves no words behind; a short buffer gets a NUL
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(files().file("rgb24.bmp").c_str(), &g.image), SRC_OK);
    EXPECT_EQ(SrcGetRefusal(words, sizeof words), SRC_ERR_NO_INFO);
    EXPECT_STREQ(words, "");
    EXPECT_EQ(SrcGetRefusal(nullptr, 10), SRC_ERR_ARGUMENT);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SrcRefusal,
    ::testing::Values(
        RefusalCase{"Pam", [] { return text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n..."); },
                    SRC_ERR_UNSUPPORTED, "PAM"},
        RefusalCase{"FloatTiff", [] { return readFile(files().file("float32.tif")); }, SRC_ERR_UNSUPPORTED,
                    "32-bit float samples"},
        RefusalCase{"Pdf", [] { return text("%PDF-1.7\n%\xe2\xe3\n"); }, SRC_ERR_UNKNOWN_FILE, "PDF"},
        RefusalCase{"Psd", [] { return text(std::string("8BPS\0\1", 6)); }, SRC_ERR_UNKNOWN_FILE, "Photoshop (PSD)"},
        RefusalCase{"Text", [] { return text("hello, world\n"); }, SRC_ERR_UNKNOWN_FILE, ""},
        RefusalCase{"AnimatedWebp",
                    [] {
                        // a VP8X header with the animation flag and an ANIM chunk
                        Bytes b = text(std::string("RIFF\x24\0\0\0WEBPVP8X\x0a\0\0\0", 20));
                        const uint8_t vp8x[10] = {0x02, 0, 0, 0, 36, 0, 0, 22, 0, 0};
                        b.insert(b.end(), vp8x, vp8x + 10);
                        const Bytes anim = text(std::string("ANIM\6\0\0\0\0\0\0\0\0\0", 14));
                        b.insert(b.end(), anim.begin(), anim.end());
                        return b;
                    },
                    SRC_ERR_UNSUPPORTED, "animated WebP"},
        RefusalCase{"BmpHoldingPng", [] {
                        Bytes b(54, 0);
                        b[0] = 'B'; b[1] = 'M'; b[10] = 54; b[14] = 40; b[18] = 4; b[22] = 4; b[26] = 1;
                        b[28] = 0; b[30] = 5;
                        return b;
                    },
                    SRC_ERR_UNSUPPORTED, "BMP holding a PNG image"}),
    [](const ::testing::TestParamInfo<RefusalCase> &p) { return p.param.name; });

// ---- hostile and damaged files ---------------------------------------------------------

void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// rgb24.bmp (a 40-byte header) with one field changed
Bytes bmpWith(size_t at, uint32_t v, int bytes = 4) {
    Bytes b = readFile(files().file("rgb24.bmp"));
    if (bytes == 2) put16(b, at, v);
    else put32(b, at, v);
    return b;
}
Bytes cut(Bytes b, size_t n) {
    b.resize(std::min(n, b.size()));
    return b;
}
Bytes fileCut(const char *name, double share) {
    const Bytes b = readFile(files().file(name));
    return cut(b, static_cast<size_t>(b.size() * share));
}
// rgb565.bmp with other masks
Bytes masks(uint32_t r, uint32_t g, uint32_t b) {
    Bytes f = readFile(files().file("rgb565.bmp"));
    put32(f, 54, r);
    put32(f, 58, g);
    put32(f, 62, b);
    return f;
}

struct BadCase {
    const char *name;
    std::function<Bytes()> make;
    uint16_t status;
    bool late = false;  // opens; the read that reaches the damage fails
};
std::ostream &operator<<(std::ostream &os, const BadCase &c) { return os << c.name; }
class SrcInputBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(SrcInputBad, GivesItsStatusAndLeavesNothingBehind) {
    NEED_FILES();
    const BadCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("bad");
    writeFile(path, c.make());
    const int fds = countOpenFds();
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    const uint16_t st = refusedOpenOrRead(path, c.late);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(countOpenFds(), fds);
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SrcInputBad,
    ::testing::Values(
        BadCase{"BmpZeroWidth", [] { return bmpWith(18, 0); }, SRC_ERR_CORRUPT},
        BadCase{"BmpNegativeWidth", [] { return bmpWith(18, 0xFFFFFFF0u); }, SRC_ERR_CORRUPT},
        BadCase{"BmpZeroHeight", [] { return bmpWith(22, 0); }, SRC_ERR_CORRUPT},
        BadCase{"BmpMostNegativeHeight", [] { return bmpWith(22, 0x80000000u); }, SRC_ERR_CORRUPT},
        BadCase{"BmpWide", [] { return bmpWith(18, 40000); }, SRC_ERR_TOO_LARGE},
        BadCase{"BmpTallTopDown", [] { return bmpWith(22, static_cast<uint32_t>(-40000)); }, SRC_ERR_TOO_LARGE},
        BadCase{"BmpClaimsHuge", [] { return bmpWith(18, 30000); }, SRC_ERR_CORRUPT},
        BadCase{"BmpHeaderSizeZero", [] { return bmpWith(14, 0); }, SRC_ERR_CORRUPT},
        BadCase{"BmpHeaderSizeHuge", [] { return bmpWith(14, 0xFFFFFFF0u); }, SRC_ERR_CORRUPT},
        BadCase{"BmpHeaderSizeUnknown", [] { return bmpWith(14, 44); }, SRC_ERR_UNSUPPORTED},
        BadCase{"BmpSevenBits", [] { return bmpWith(28, 7, 2); }, SRC_ERR_CORRUPT},
        BadCase{"BmpZeroBits", [] { return bmpWith(28, 0, 2); }, SRC_ERR_CORRUPT},
        BadCase{"BmpRle8OfTwentyFourBits", [] { return bmpWith(30, 1); }, SRC_ERR_CORRUPT},
        BadCase{"BmpUnknownCompression", [] { return bmpWith(30, 77); }, SRC_ERR_CORRUPT},
        BadCase{"BmpDataPastTheEnd", [] { return bmpWith(10, 0x7FFFFFF0u); }, SRC_ERR_CORRUPT},
        BadCase{"BmpRasterShort", [] { return fileCut("rgb24.bmp", 0.6); }, SRC_ERR_CORRUPT},
        BadCase{"BmpHeaderOnly", [] { return fileCut("rgb24.bmp", 0.01); }, SRC_ERR_CORRUPT},
        BadCase{"BmpPaletteShort", [] { return cut(readFile(files().file("pal8.bmp")), 200); }, SRC_ERR_CORRUPT},
        BadCase{"BmpMasksOverlap", [] { return masks(0xF800, 0x0FE0, 0x001F); }, SRC_ERR_CORRUPT},
        BadCase{"BmpMaskWithAHole", [] { return masks(0xF800, 0x07E0, 0x0015); }, SRC_ERR_CORRUPT},
        BadCase{"BmpMaskPastSixteenBits", [] { return masks(0xF8000, 0x07E0, 0x001F); }, SRC_ERR_CORRUPT},
        BadCase{"BmpRle8Half", [] { return fileCut("rle8.bmp", 0.7); }, SRC_ERR_CORRUPT, true},
        BadCase{"BmpRle4Half", [] { return fileCut("rle4.bmp", 0.6); }, SRC_ERR_CORRUPT, true},
        BadCase{"GifHeaderOnly", [] { return fileCut("still.gif", 0.02); }, SRC_ERR_CORRUPT},
        // still.gif's colour table takes most of it: cut inside its pixel data
        BadCase{"GifDataCut", [] { return fileCut("still.gif", 0.9); }, SRC_ERR_CORRUPT, true},
        BadCase{"GifInterlacedHalf", [] { return fileCut("interlaced.gif", 0.6); }, SRC_ERR_CORRUPT, true},
        BadCase{"GifClaimsHuge",
                [] {
                    Bytes b = readFile(files().file("still.gif"));
                    put16(b, 6, 30000);
                    put16(b, 8, 30000);
                    return b;
                },
                SRC_ERR_CORRUPT},
        BadCase{"WebpHeaderOnly", [] { return cut(readFile(files().file("lossless.webp")), 20); }, SRC_ERR_CORRUPT},
        BadCase{"WebpLosslessHalf", [] { return fileCut("lossless.webp", 0.5); }, SRC_ERR_CORRUPT, true},
        BadCase{"WebpLossyHalf", [] { return fileCut("lossy.webp", 0.6); }, SRC_ERR_CORRUPT, true}),
    [](const ::testing::TestParamInfo<BadCase> &p) { return p.param.name; });

// Changed bytes anywhere in a valid file: whatever the status, the open
// neither crashes nor leaks, and an image it hands out reads whole or
// fails the read with the damaged-file status.
class SrcInputMutated : public ::testing::TestWithParam<const char *> {};

TEST_P(SrcInputMutated, NeverCrashesOrLeaks) {
    NEED_FILES();
    const Bytes base = readFile(files().file(GetParam()));
    ASSERT_FALSE(base.empty());
    ScratchDir dir;
    const std::string path = dir.file("mutant");
    const int fds = countOpenFds();
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    uint32_t seed = 2718;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int k = 0; k < 120; ++k) {
        Bytes b = base;
        const int changes = 1 + static_cast<int>(next() % 4);
        for (int c = 0; c < changes; ++c) {
            const size_t span = (next() & 1) ? std::min<size_t>(64, b.size()) : b.size();
            b[next() % span] = static_cast<uint8_t>(next());
        }
        if (k % 5 == 4) b.resize(next() % b.size());
        writeFile(path, b);
        ImageGuard g;
        if (SrcOpenImage(path.c_str(), &g.image) != SRC_OK) {
            ASSERT_EQ(g.image, nullptr);
            continue;
        }
        int16_t t, l, bo, r;
        ASSERT_EQ(SrcGetBounds(g.image, &t, &l, &bo, &r), SRC_OK);
        if (static_cast<int64_t>(bo) * r > (int64_t{1} << 22)) continue;  // a huge claim that happens to open
        ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_RGB), SRC_OK);
        std::vector<uint8_t> px(static_cast<size_t>(r) * bo * 3);
        const uint16_t st = SrcReadBlock(g.image, 0, 0, bo, r, px.data(), r * 3);
        EXPECT_TRUE(st == SRC_OK || st == SRC_ERR_CORRUPT) << st;
    }
    EXPECT_EQ(countOpenFds(), fds);
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

INSTANTIATE_TEST_SUITE_P(Files, SrcInputMutated,
                         ::testing::Values("pal8.bmp", "rle8.bmp", "rle4.bmp", "rgb565.bmp", "alpha32.bmp",
                                           "anim.gif", "interlaced.gif", "lossless.webp", "lossy.webp"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             std::string n = p.param;
                             for (char &ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

}  // namespace

namespace {

// An RLE8 BMP of 4 x 2 pixels with a 16-entry grey palette and the stream given.
Bytes rle8(const Bytes &stream) {
    Bytes b(14 + 40 + 64, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 10, static_cast<uint32_t>(b.size()));
    put32(b, 14, 40);
    put32(b, 18, 4);
    put32(b, 22, 2);
    put16(b, 26, 1);
    put16(b, 28, 8);
    put32(b, 30, 1);
    put32(b, 46, 16);
    for (int i = 0; i < 16; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<uint8_t>(i * 16);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

TEST(SrcInputBmp, AnRleRunPastItsRowIsClippedWithAWarning) {
    ScratchDir dir;
    // bottom row: a run of 6 in a row of 4; top row: 4 of index 2; the end
    writeFile(dir.file("clip.bmp"), rle8({6, 1, 0, 0, 4, 2, 0, 1}));
    gWarnings.clear();
    SrcSetMessageHandler(collectWarning, 0);
    {
        ImageGuard g;
        ASSERT_EQ(SrcOpenImage(dir.file("clip.bmp").c_str(), &g.image), SRC_OK);
        uint8_t px[8];
        ASSERT_EQ(SrcReadBlock(g.image, 0, 0, 2, 4, px, 4), SRC_OK);
        // stored bottom row first: the bottom row's indices, then the top row's
        EXPECT_EQ(Bytes(px, px + 8), (Bytes{1, 1, 1, 1, 2, 2, 2, 2}));
    }
    SrcSetMessageHandler(nullptr, 0);
    EXPECT_EQ(gWarnings, std::vector<std::string>{
                             "the image data is damaged or incomplete; some pixels may be wrong or missing"});
}

TEST(SrcInputBmp, AJumpLeavesIndexZeroAndTheEndOfTheRasterEndsIt) {
    ScratchDir dir;
    // two pixels of 3, a jump of one column and one row, one pixel of 5, the end
    writeFile(dir.file("jump.bmp"), rle8({2, 3, 0, 2, 1, 1, 1, 5, 0, 1}));
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(dir.file("jump.bmp").c_str(), &g.image), SRC_OK);
    uint8_t px[8];
    ASSERT_EQ(SrcReadBlock(g.image, 0, 0, 2, 4, px, 4), SRC_OK);
    EXPECT_EQ(Bytes(px, px + 8), (Bytes{3, 3, 0, 0, 0, 0, 0, 5}));
}

}  // namespace
