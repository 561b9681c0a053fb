// The in-memory source image: bounds, pixel formats and their conversions,
// bands, bitmap info, palette objects, the information record, and the
// refusals of bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

// ---- reference arithmetic, written from the formulas, in floating point ----------------

struct Ycc {
    // Codes as the library stores them, one byte each. Luma tops out at 182 for white, and a
    // colour without chroma has cb 156 and cr 137.
    int y, cb, cr;
};

int roundClamp(double v) {
    const double r = std::floor(v + 0.5);
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

// The exact reference for the encoder, taking red, green, blue in that order although images store
// blue first. Pure blue (0, 0, 255) has l = 0.114, so y = 20.73 gives 21, cb = 156 + 99.39 gives
// 255 and cr = 137 - 19.27 gives 118.
Ycc refYcc(int r8, int g8, int b8) {
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double l = 0.299 * r + 0.587 * g + 0.114 * b;
    return {roundClamp(181.883 * l), roundClamp(156 + (b - l) * (255 / 1.772) * (99.0 / 127)),
            roundClamp(137 + (r - l) * (255 / 1.402) * (118.0 / 127))};
}

// The standard TIFF YCbCr decoding with coefficients .299/.587/.114 and
// ReferenceBlackWhite 0/181.883, 156/255, 137/255.
void tiffDecode(int y, int cb, int cr, int rgb[3]) {
    // Undoes the scaling in refYcc. Luma code 181.883 goes back to 255, and the chroma codes go
    // back to a signed range in which 99 steps of Cb, or 118 of Cr, stand for 127.
    const double yy = (y - 0.0) * 255.0 / (181.883 - 0.0);
    const double cbb = (cb - 156.0) * 127.0 / (255.0 - 156.0);
    const double crr = (cr - 137.0) * 127.0 / (255.0 - 137.0);
    const double r = crr * (2 - 2 * 0.299) + yy;
    const double b = cbb * (2 - 2 * 0.114) + yy;
    // Green has no chroma code of its own. It is solved from the luma equation, so red and blue
    // must be worked out first, and they go in unrounded and unclamped to keep rounding errors
    // from adding up.
    const double g = (yy - 0.114 * b - 0.299 * r) / 0.587;
    rgb[0] = roundClamp(r);
    rgb[1] = roundClamp(g);
    rgb[2] = roundClamp(b);
}

// An RGB image (library order blue, green, red) of every colour of a
// coarse cube, 16 levels per channel: 64 x 64 pixels.
std::vector<uint8_t> colourSweep() {
    // Blue runs fastest, so the pixel at index r * 256 + g * 16 + b holds level (r, g, b). The 16
    // * 16 * 16 = 4096 pixels fill the 64 x 64 image exactly.
    std::vector<uint8_t> bgr;
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b) {
                // 17 spreads the 16 levels over the whole byte, since 15 * 17 = 255, so black,
                // white and the pure primaries are all in the sweep.
                bgr.push_back(static_cast<uint8_t>(b * 17));
                bgr.push_back(static_cast<uint8_t>(g * 17));
                bgr.push_back(static_cast<uint8_t>(r * 17));
            }
    return bgr;
}

// Expects packed rows, top row first, with no padding. The caller owns the handle, and the tests
// hand it straight to an ImageGuard. On failure the result may be null, so the next checked call
// on the image reports it.
SrcImage makeImage(int w, int h, int32_t format, const std::vector<uint8_t> &pixels) {
    SrcImage im = nullptr;
    const int bpp = format == SRC_FORMAT_RGB || format == SRC_FORMAT_YCC ? 3 : 1;
    // EXPECT, not ASSERT: a function that returns a value cannot use gtest's ASSERT macros, which
    // return nothing.
    EXPECT_EQ(SrcCreateImage(w, h, format, pixels.data(), w * bpp, &im), SRC_OK);
    return im;
}

// Reads the whole image and turns the band back to top row first, packed.
std::vector<uint8_t> readAll(SrcImage im, int bpp) {
    // bpp must match the image's current pixel format: 3 for RGB and YCC, 1 for grey and palette.
    // It sets both the buffer size and the stride, so a wrong value makes the read fail or
    // misplaces the pixels.
    int16_t t, l, b, r;
    EXPECT_EQ(SrcGetBounds(im, &t, &l, &b, &r), SRC_OK);
    const int w = r - l, h = b - t;
    std::vector<uint8_t> band(static_cast<size_t>(w) * h * bpp);
    EXPECT_EQ(SrcReadBlock(im, t, l, b, r, band.data(), w * bpp), SRC_OK);
    std::vector<uint8_t> top(band.size());
    // The library delivers the bottom row first, so image row y sits at band row h - 1 - y. With h
    // = 4, row 0 is copied from band row 3.
    for (int y = 0; y < h; ++y)
        std::memcpy(&top[static_cast<size_t>(y) * w * bpp], &band[static_cast<size_t>(h - 1 - y) * w * bpp],
                    static_cast<size_t>(w) * bpp);
    return top;
}

// ---- format 12 and the palette conversion --------------------------------------------------

TEST(SrcYcc, EncodesAsTheFormulaGives) {
    // Compares the codes exactly, with no tolerance, so the library's arithmetic must round just
    // as roundClamp does. The source bytes run blue, green, red and the result runs Y, Cb, Cr,
    // hence the reversed indices into bgr.
    const std::vector<uint8_t> bgr = colourSweep();
    ImageGuard g(makeImage(64, 64, SRC_FORMAT_RGB, bgr));
    ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_YCC), SRC_OK);
    const std::vector<uint8_t> ycc = readAll(g.image, 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        const Ycc want = refYcc(bgr[i + 2], bgr[i + 1], bgr[i]);
        ASSERT_EQ(ycc[i], want.y) << "pixel " << i / 3;
        ASSERT_EQ(ycc[i + 1], want.cb) << "pixel " << i / 3;
        ASSERT_EQ(ycc[i + 2], want.cr) << "pixel " << i / 3;
    }
}

// Encodes with the library and decodes with the reference, so a mistake shared by both directions
// of the library cannot hide.
TEST(SrcYcc, StandardTiffDecodingGivesTheColoursBack) {
    const std::vector<uint8_t> bgr = colourSweep();
    ImageGuard g(makeImage(64, 64, SRC_FORMAT_RGB, bgr));
    ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_YCC), SRC_OK);
    const std::vector<uint8_t> ycc = readAll(g.image, 3);
    int worst = 0;
    for (size_t i = 0; i < bgr.size(); i += 3) {
        int rgb[3];
        tiffDecode(ycc[i], ycc[i + 1], ycc[i + 2], rgb);
        // Keeps the largest error of any channel. Blue suffers most: half a luma code is worth
        // 0.70 and half a Cb code 1.14, about 1.84 before the final rounding, which leaves room
        // under the limit of 3.
        worst = std::max({worst, std::abs(rgb[0] - bgr[i + 2]), std::abs(rgb[1] - bgr[i + 1]),
                          std::abs(rgb[2] - bgr[i])});
    }
    EXPECT_LE(worst, 3);
}

// For a grey the luma equals each channel, so both colour differences vanish and only the offsets
// 156 and 137 remain. A single unit off would tint every grey in the file.
TEST(SrcYcc, GreysAreNeutral) {
    std::vector<uint8_t> grey(256);
    for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint8_t>(i);
    ImageGuard g(makeImage(256, 1, SRC_FORMAT_GREY, grey));
    ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_YCC), SRC_OK);
    const std::vector<uint8_t> ycc = readAll(g.image, 3);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(ycc[3 * i], refYcc(i, i, i).y);
        EXPECT_EQ(ycc[3 * i + 1], 156);
        EXPECT_EQ(ycc[3 * i + 2], 137);
    }
    EXPECT_EQ(ycc[3 * 255], 182);  // white: 181.883 rounded
}

// Reads an image as YCC at the given spacing, each row left to right
// (eight pixels at a time) and, with the image flipped left to right, right
// to left (one pixel at a time): both must give every pixel the same bytes,
// and leave the fourth byte of wide pixels alone.
void expectYccAlikeBothWays(SrcImage im, int w, int h, int spacing) {
    // An ASSERT that fails in here leaves only this helper. The caller's loop goes on to its next
    // spacing with the failure recorded.
    ASSERT_EQ(SrcSetFormat(im, SRC_FORMAT_YCC), SRC_OK);
    // Packed pixels are asked for with 1, not 3. SrcGetSampleLayout then reports a spacing of 3
    // for the colour formats.
    ASSERT_EQ(SrcSetPixelStride(im, 1, spacing == 4 ? 4 : 1), SRC_OK);
    const size_t stride = static_cast<size_t>(w) * spacing;
    // The 0xA5 filling is what shows a write to the fourth byte. Both buffers need it, as each
    // reading order is checked for itself.
    std::vector<uint8_t> ahead(stride * h, 0xA5), mirrored(stride * h, 0xA5);
    ASSERT_EQ(SrcSetOrientation(im, 0), SRC_OK);
    ASSERT_EQ(SrcReadBlock(im, 0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w), ahead.data(),
                           static_cast<int32_t>(stride)),
              SRC_OK);
    // Orientation 2 swaps left and right only. The row order is the same in both buffers, so the
    // comparison can use the same y for each.
    ASSERT_EQ(SrcSetOrientation(im, 2), SRC_OK);
    ASSERT_EQ(SrcReadBlock(im, 0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w), mirrored.data(),
                           static_cast<int32_t>(stride)),
              SRC_OK);
    ASSERT_EQ(SrcSetOrientation(im, 0), SRC_OK);
    // Counts mismatches instead of asserting on each pixel. With millions of pixels, one broken
    // step would otherwise flood the log.
    long differ = 0, fourth = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *a = &ahead[y * stride + static_cast<size_t>(x) * spacing];
            // Source pixel x lies at column w - 1 - x of the mirrored read. For a width of 10,
            // pixel 0 is compared with column 9.
            const uint8_t *b = &mirrored[y * stride + static_cast<size_t>(w - 1 - x) * spacing];
            differ += std::memcmp(a, b, 3) != 0;
            // At spacing 3 the fourth byte already belongs to the next pixel, so it is looked at
            // only for wide pixels.
            if (spacing == 4) fourth += (a[3] != 0xA5) + (b[3] != 0xA5);
        }
    EXPECT_EQ(differ, 0) << "pixels encoded differently at spacing " << spacing;
    EXPECT_EQ(fourth, 0) << "fourth bytes written";
}

// Every one of the 2^24 colours, stored blue first.
TEST(SrcYcc, EveryColourEncodesAlikeInEitherReadingOrder) {
    // 4096 * 4096 is 2^24, one pixel for each colour, and the side stays within the 32767 that the
    // 16-bit bounds allow.
    constexpr int kSide = 4096;
    std::vector<uint8_t> bgr(static_cast<size_t>(kSide) * kSide * 3);
    // The counter itself is the colour: blue in the low byte, then green, then red. Colour
    // 0x010203 is stored as 03, 02, 01.
    for (uint32_t c = 0; c < (1u << 24); ++c) {
        bgr[c * 3] = static_cast<uint8_t>(c);
        bgr[c * 3 + 1] = static_cast<uint8_t>(c >> 8);
        bgr[c * 3 + 2] = static_cast<uint8_t>(c >> 16);
    }
    ImageGuard g(makeImage(kSide, kSide, SRC_FORMAT_RGB, bgr));
    // Gives back the 48 MiB of source pixels before the helper allocates two read buffers, each 64
    // MiB at spacing 4. From here on the image has to read from its own copy of the pixels.
    bgr.clear();
    bgr.shrink_to_fit();
    for (int spacing : {3, 4}) expectYccAlikeBothWays(g.image, kSide, kSide, spacing);
}

// A binary PPM's rows, red first and read in place from the file, with row
// lengths that leave every remainder of the eight-pixel steps.
TEST(SrcYcc, PpmRowsEncodeAlikeInEitherReadingOrder) {
    ScratchDir dir;
    for (int w : {1, 9, 10, 17, 203}) {
        SCOPED_TRACE(::testing::Message() << "width " << w);
        // About 40000 pixels for each width, but at most 4000 rows. Width 203 gets 198 rows, while
        // width 1 would get 40001 and is cut to 4000.
        const int h = std::min(40000 / w + 1, 4000);
        std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        // The fixed seed is set again for each width, so a failure comes back with the same pixels
        // on every run.
        uint32_t state = 12345;
        for (int i = 0; i < w * h * 3; ++i) {
            state = state * 1103515245u + 12345u;
            // Takes bits 23 to 30 of the state, because the low bits of a generator modulo 2^32
            // repeat after very short periods.
            ppm += static_cast<char>(state >> 23);
        }
        const std::string path = dir.file("in" + std::to_string(w) + ".ppm");
        writeFile(path, ppm);
        ImageGuard g;
        ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
        for (int spacing : {3, 4}) expectYccAlikeBothWays(g.image, w, h, spacing);
    }
}

// SrcConvertPixels turns YCC palette entries (byte 2 luma, byte 1 Cb, byte
// 0 Cr) into the colours the TIFF decoding shows, and a YCC palette image
// read as RGB gives the same colours.
TEST(SrcYcc, ConvertPixelsInvertsTheEncoding) {
    // Builds 160 encoded colours and three sweeps of 32 codes, 256 entries in all, so that the
    // same table can serve below as one full palette.
    const std::vector<uint8_t> bgr = colourSweep();
    std::vector<uint8_t> entries;
    for (size_t k = 0; k < 160; ++k) {  // 160 colours spread over the cube
        // 97 is odd and so shares no factor with 4096, which means that the 160 picks are all
        // different. For k = 43 the product 4171 wraps round to pixel 75.
        const size_t i = (k * 97 % 4096) * 3;
        const Ycc c = refYcc(bgr[i + 2], bgr[i + 1], bgr[i]);
        // Luma takes the place red has in an RGB entry, so the bytes run Cr, Cb, Y. The 0x5A in
        // the fourth byte lets the check below tell a zero written by the conversion from a byte
        // copied over.
        entries.insert(entries.end(), {static_cast<uint8_t>(c.cr), static_cast<uint8_t>(c.cb),
                                       static_cast<uint8_t>(c.y), 0x5A});
    }
    // every code of each channel once, too
    // and the codes of each channel alone, the others neutral
    for (int v = 0; v < 256; v += 8) entries.insert(entries.end(), {static_cast<uint8_t>(v), 156, 91, 0});
    // Many of these codes lie outside RGB and test the clamping. Cb 0 at luma 91 decodes to a blue
    // of about -227, which must come out as 0.
    for (int v = 0; v < 256; v += 8) entries.insert(entries.end(), {137, static_cast<uint8_t>(v), 91, 0});
    // Neutral chroma with luma up to 248. Codes above 182 lie beyond white: 248 decodes to about
    // 348 and must stop at 255.
    for (int v = 0; v < 256; v += 8) entries.insert(entries.end(), {137, 156, static_cast<uint8_t>(v), 0});
    const int count = static_cast<int>(entries.size() / 4);
    // Filled with 0xEE so that the zero expected in each fourth byte proves a write.
    std::vector<uint8_t> out(entries.size(), 0xEE);
    ASSERT_EQ(SrcConvertPixels(entries.data(), 1, 4, out.data(), 1, 4, count), SRC_OK);
    for (int i = 0; i < count; ++i) {
        int rgb[3];
        tiffDecode(entries[4 * i + 2], entries[4 * i + 1], entries[4 * i], rgb);
        // One unit of slack lets the library round in another way than the floating-point
        // reference does. The output is blue first, so rgb[0] belongs to byte 2.
        EXPECT_NEAR(out[4 * i + 2], rgb[0], 1) << "entry " << i;
        EXPECT_NEAR(out[4 * i + 1], rgb[1], 1) << "entry " << i;
        EXPECT_NEAR(out[4 * i], rgb[2], 1) << "entry " << i;
        EXPECT_EQ(out[4 * i + 3], 0);
    }
    // in place, as a module converts its own palette table
    std::vector<uint8_t> inPlace = entries;
    // Source and destination are the same table, so an entry must be read completely before its
    // first byte is written. The comparison takes in the fourth bytes too.
    ASSERT_EQ(SrcConvertPixels(inPlace.data(), 1, 4, inPlace.data(), 1, 4, count), SRC_OK);
    EXPECT_EQ(inPlace, out);

    // a palette image with these entries as a YCC palette, read as RGB
    const int n = std::min(count, 256);
    // Pixel i holds index i, so reading the single row lists the palette in order and can be
    // compared entry by entry.
    std::vector<uint8_t> idx(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) idx[i] = static_cast<uint8_t>(i);
    ImageGuard g(makeImage(n, 1, SRC_FORMAT_PALETTE, idx));
    // The last argument tells what the entries are: 0 for YCC codes as here, 1 for RGB colours.
    ASSERT_EQ(SrcSetPaletteEntries(g.image, entries.data(), n, 0), SRC_OK);
    ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_RGB), SRC_OK);
    const std::vector<uint8_t> rgbRead = readAll(g.image, 3);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgbRead[3 * i + c], out[4 * i + c]) << "index " << i;
    // and as YCC it keeps the palette's own codes
    ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_YCC), SRC_OK);
    const std::vector<uint8_t> yccRead = readAll(g.image, 3);
    // The codes must come through unchanged. Going through RGB and encoding again would lose the
    // entries outside the RGB range. Pixels hold Y first and entries hold it at byte 2, hence the
    // crossed indices.
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(yccRead[3 * i], entries[4 * i + 2]);
        EXPECT_EQ(yccRead[3 * i + 1], entries[4 * i + 1]);
        EXPECT_EQ(yccRead[3 * i + 2], entries[4 * i]);
    }
}

TEST(SrcYcc, ConvertPixelsRefusesBadArguments) {
    uint8_t a[8] = {}, b[8] = {};
    EXPECT_EQ(SrcConvertPixels(nullptr, 1, 4, b, 1, 4, 1), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcConvertPixels(a, 1, 4, nullptr, 1, 4, 1), SRC_ERR_ARGUMENT);
    // A destination step of 2 cannot hold the three colour bytes.
    EXPECT_EQ(SrcConvertPixels(a, 1, 4, b, 1, 2, 1), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcConvertPixels(a, 1, 4, b, 1, 4, -1), SRC_ERR_ARGUMENT);
    // A count of zero is valid and simply converts nothing, while a negative one is an error.
    EXPECT_EQ(SrcConvertPixels(a, 1, 4, b, 1, 4, 0), SRC_OK);
}

// ---- formats: which conversions exist, and what they deliver ---------------------------

struct FormatCase {
    // The stored format, the format asked for, and the status SrcSetFormat must return. Any status
    // but SRC_OK also means that the image must keep its format.
    int32_t from, to;
    uint16_t status;
};
// Lets gtest print a failing parameter as "11->12" instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const FormatCase &c) {
    return os << c.from << "->" << c.to;
}

class SrcSetFormatTable : public ::testing::TestWithParam<FormatCase> {};

// Each source is given the same colour in its own form, so one set of expected values serves the
// whole table. Grey is the exception, as it cannot hold the colour.
TEST_P(SrcSetFormatTable, ConvertsOrRefuses) {
    const FormatCase c = GetParam();
    // one pixel of each stored format: a reddish colour, its grey, index 1
    std::vector<uint8_t> px;
    if (c.from == SRC_FORMAT_RGB) px = {40, 90, 200};
    if (c.from == SRC_FORMAT_YCC) px = {static_cast<uint8_t>(refYcc(200, 90, 40).y),
                                         static_cast<uint8_t>(refYcc(200, 90, 40).cb),
                                         static_cast<uint8_t>(refYcc(200, 90, 40).cr)};
    // The grey of the colour (200, 90, 40): 59.8 + 52.83 + 4.56 = 117.19, rounded to 117.
    if (c.from == SRC_FORMAT_GREY) px = {117};
    if (c.from == SRC_FORMAT_PALETTE) px = {1};
    ImageGuard g(makeImage(1, 1, c.from, px));
    // Entry 0 is black and entry 1 the colour, so a conversion that ignored the index would show
    // up as black.
    const uint8_t pal[8] = {0, 0, 0, 0, 40, 90, 200, 0};
    if (c.from == SRC_FORMAT_PALETTE) {
        ASSERT_EQ(SrcSetPaletteEntries(g.image, pal, 2, 1), SRC_OK);
    }
    EXPECT_EQ(SrcSetFormat(g.image, c.to), c.status);
    int32_t now = 0;
    ASSERT_EQ(SrcGetFormat(g.image, &now), SRC_OK);
    // A refused conversion must not leave the image half switched.
    EXPECT_EQ(now, c.status == SRC_OK ? c.to : c.from);
    if (c.status != SRC_OK) return;

    // One pixel is read into four bytes, so those still at 0xEE show that nothing was written past
    // the pixel.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(SrcReadBlock(g.image, 0, 0, 1, 1, out, 4), SRC_OK);
    // what every source holds is the colour (200, 90, 40) or, for grey, 117
    const bool fromGrey = c.from == SRC_FORMAT_GREY;
    const int r = fromGrey ? 117 : 200, gr = fromGrey ? 117 : 90, b = fromGrey ? 117 : 40;
    const int tol = c.from == SRC_FORMAT_YCC ? 3 : 0;  // through YCC codes and back
    switch (c.to) {
    case SRC_FORMAT_RGB:
        EXPECT_NEAR(out[0], b, tol);
        EXPECT_NEAR(out[1], gr, tol);
        EXPECT_NEAR(out[2], r, tol);
        EXPECT_EQ(out[3], 0xEE);
        break;
    case SRC_FORMAT_YCC:
        // Exact for a YCC source as well: its stored codes were made with refYcc and must pass
        // through untouched.
        EXPECT_EQ(out[0], refYcc(r, gr, b).y);
        EXPECT_EQ(out[1], refYcc(r, gr, b).cb);
        EXPECT_EQ(out[2], refYcc(r, gr, b).cr);
        break;
    case SRC_FORMAT_GREY:
        // From YCC the luma code has been rounded already, and one code is worth 1.4 grey levels,
        // so one unit of slack is allowed. The other sources must match exactly.
        EXPECT_NEAR(out[0], roundClamp(0.299 * r + 0.587 * gr + 0.114 * b), tol ? 1 : 0);
        EXPECT_EQ(out[1], 0xEE);
        break;
    case SRC_FORMAT_PALETTE:
        EXPECT_EQ(out[0], 1);
        break;
    }
}

// The numbers are the SRC_FORMAT codes. 13 can be reached only from 13, while 13 itself converts
// to each of the others. 9 and 14 lie just outside the valid range and must be refused.
INSTANTIATE_TEST_SUITE_P(
    AllPairs, SrcSetFormatTable,
    ::testing::Values(FormatCase{11, 11, 0}, FormatCase{11, 12, 0}, FormatCase{11, 10, 0},
                      FormatCase{11, 13, SRC_ERR_FORMAT}, FormatCase{12, 11, 0}, FormatCase{12, 12, 0},
                      FormatCase{12, 10, 0}, FormatCase{12, 13, SRC_ERR_FORMAT}, FormatCase{10, 11, 0},
                      FormatCase{10, 12, 0}, FormatCase{10, 10, 0}, FormatCase{10, 13, SRC_ERR_FORMAT},
                      FormatCase{13, 11, 0}, FormatCase{13, 12, 0}, FormatCase{13, 10, 0},
                      FormatCase{13, 13, 0}, FormatCase{11, 9, SRC_ERR_FORMAT},
                      FormatCase{11, 14, SRC_ERR_FORMAT}),
    [](const ::testing::TestParamInfo<FormatCase> &i) {
        // gtest accepts only letters, digits and underscores in these names, and each must be
        // unique, hence "From11To12" and not the text of operator<<.
        return "From" + std::to_string(i.param.from) + "To" + std::to_string(i.param.to);
    });

// ---- bands -------------------------------------------------------------------------------

class SrcBand : public ::testing::Test {
protected:
    // The numbers in the tests that follow come from this size: 72 bytes for a packed row of 24
    // pixels, and 23 and 15 for the last column and row.
    void SetUp() override {
        chart_ = makeChart(24, 16);
        image_.image = createRgbImage(chart_);
        ASSERT_NE(image_.image, nullptr);
    }
    // Kept as the reference the reads are compared with. Its channels run red, green, blue, the
    // reverse of the image's byte order.
    Pixels chart_;
    ImageGuard image_;
};

TEST_F(SrcBand, SubRectangleComesBottomRowFirst) {
    // rows 3..9, columns 5..16, rows padded to 40 bytes
    const int top = 3, left = 5, bottom = 10, right = 17, stride = 40;
    // Seven rows of 40 bytes. The 12 pixels take 36 of them, so four bytes of padding in each row
    // must stay at 0xEE.
    std::vector<uint8_t> buf(stride * 7, 0xEE);
    ASSERT_EQ(SrcReadBlock(image_.image, top, left, bottom, right, buf.data(), stride), SRC_OK);
    for (int i = 0; i < 7; ++i) {
        const int y = top + i;
        const uint8_t *row = &buf[static_cast<size_t>(6 - i) * stride];  // top row last
        for (int x = left; x < right; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(row[(x - left) * 3 + (2 - c)], chart_.at(x, y, c)) << x << "," << y;
        for (int p = 36; p < stride; ++p) ASSERT_EQ(row[p], 0xEE) << "row padding written";
    }
}

TEST_F(SrcBand, WidePixelsLeaveTheFourthByteAlone) {
    ASSERT_EQ(SrcSetPixelStride(image_.image, 1, 4), SRC_OK);
    int32_t mode = 0;
    int16_t spacing = 0;
    ASSERT_EQ(SrcGetSampleLayout(image_.image, &mode, &spacing), SRC_OK);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(spacing, 4);
    for (int32_t format : {SRC_FORMAT_RGB, SRC_FORMAT_YCC}) {
        ASSERT_EQ(SrcSetFormat(image_.image, format), SRC_OK);
        // The buffer is refilled for each format, so a fourth byte overwritten in the first pass
        // cannot be mistaken for one in the second.
        std::vector<uint8_t> buf(24 * 4 * 16, 0xA5);
        ASSERT_EQ(SrcReadBlock(image_.image, 0, 0, 16, 24, buf.data(), 24 * 4), SRC_OK);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint8_t *p = &buf[(static_cast<size_t>(15 - y) * 24 + x) * 4];
                ASSERT_EQ(p[3], 0xA5) << "fourth byte written at " << x << "," << y;
                if (format == SRC_FORMAT_RGB) {
                    ASSERT_EQ(p[0], chart_.at(x, y, 2));
                    ASSERT_EQ(p[2], chart_.at(x, y, 0));
                } else {
                    ASSERT_EQ(p[0], refYcc(chart_.at(x, y, 0), chart_.at(x, y, 1), chart_.at(x, y, 2)).y);
                }
            }
    }
    // a stride of three pixels' worth is too short for wide pixels
    std::vector<uint8_t> small(24 * 3 * 16);
    EXPECT_EQ(SrcReadBlock(image_.image, 0, 0, 16, 24, small.data(), 24 * 3), SRC_ERR_RECT);
    // A request of 1 goes back to the natural packing, which follows the format: 3 bytes here and
    // 1 byte once the image is grey.
    ASSERT_EQ(SrcSetPixelStride(image_.image, 1, 1), SRC_OK);
    ASSERT_EQ(SrcGetSampleLayout(image_.image, &mode, &spacing), SRC_OK);
    EXPECT_EQ(spacing, 3);
    ASSERT_EQ(SrcSetFormat(image_.image, SRC_FORMAT_GREY), SRC_OK);
    ASSERT_EQ(SrcGetSampleLayout(image_.image, &mode, &spacing), SRC_OK);
    EXPECT_EQ(spacing, 1);
}

struct OrientCase {
    // flipRows turns the picture upside down and flipCols swaps left and right.
    int32_t code;
    bool flipRows, flipCols;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the fixture's own.
class SrcOrientation : public SrcBand, public ::testing::WithParamInterface<OrientCase> {};

TEST_P(SrcOrientation, FlipsAsTheCodeSays) {
    const OrientCase c = GetParam();
    ASSERT_EQ(SrcSetOrientation(image_.image, c.code), SRC_OK);
    int32_t back = -1;
    ASSERT_EQ(SrcGetOrientation(image_.image, &back), SRC_OK);
    EXPECT_EQ(back, c.code);
    // a region off the origin: the flip is of the whole image
    const int top = 2, left = 4, bottom = 14, right = 20, w = 16, h = 12;
    std::vector<uint8_t> buf(w * h * 3);
    ASSERT_EQ(SrcReadBlock(image_.image, top, left, bottom, right, buf.data(), w * 3), SRC_OK);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const int vy = top + i, vx = left + j;
            // Coordinates are mirrored in the full 24 x 16 image, not in the region. Under code 3
            // the region's first pixel, at column 4 and row 2, comes from column 19 and row 13.
            const int sy = c.flipRows ? 15 - vy : vy, sx = c.flipCols ? 23 - vx : vx;
            const uint8_t *p = &buf[(static_cast<size_t>(h - 1 - i) * w + j) * 3];
            ASSERT_EQ(p[2], chart_.at(sx, sy, 0)) << vx << "," << vy;
            ASSERT_EQ(p[1], chart_.at(sx, sy, 1)) << vx << "," << vy;
            ASSERT_EQ(p[0], chart_.at(sx, sy, 2)) << vx << "," << vy;
        }
}

// Bit 0 flips the rows and bit 1 the columns. Codes 4, 5 and 7 must give the same pixels as 0, 1
// and 3.
INSTANTIATE_TEST_SUITE_P(Codes, SrcOrientation,
                         ::testing::Values(OrientCase{0, false, false}, OrientCase{1, true, false},
                                           OrientCase{2, false, true}, OrientCase{3, true, true},
                                           OrientCase{4, false, false}, OrientCase{5, true, false},
                                           OrientCase{7, true, true}),
                         [](const ::testing::TestParamInfo<OrientCase> &i) {
                             return "Code" + std::to_string(i.param.code);
                         });

// Records calls in order. The library knows only a plain function and an integer, so proc is
// static and finds its log through the user value.
struct ProgressLog {
    std::vector<std::pair<int, int>> calls;
    static void proc(uint16_t part, uint16_t whole, uintptr_t user) {
        reinterpret_cast<ProgressLog *>(user)->calls.emplace_back(part, whole);
    }
};

TEST_F(SrcBand, ReportsProgressDuringTheRead) {
    // The log is local but the image belongs to the fixture and outlives it, so the callback must
    // not be called once this test has ended.
    ProgressLog log;
    ASSERT_EQ(SrcSetProgress(image_.image, &ProgressLog::proc, reinterpret_cast<uintptr_t>(&log)), SRC_OK);
    SrcProgressProc proc = nullptr;
    uintptr_t user = 0;
    ASSERT_EQ(SrcGetProgress(image_.image, &proc, &user), SRC_OK);
    EXPECT_EQ(proc, &ProgressLog::proc);
    EXPECT_EQ(user, reinterpret_cast<uintptr_t>(&log));

    std::vector<uint8_t> buf(24 * 3 * 16);
    ASSERT_EQ(SrcReadBlock(image_.image, 4, 0, 16, 24, buf.data(), 72), SRC_OK);
    // More than a single report at the end is required. The exact number is left open, so the
    // library may choose its own steps.
    ASSERT_GE(log.calls.size(), 3u);
    for (size_t i = 0; i < log.calls.size(); ++i) {
        // The total is the number of rows in the request, 16 - 4 = 12, not the height of the
        // image.
        EXPECT_EQ(log.calls[i].second, 12);
        if (i) {
            EXPECT_GT(log.calls[i].first, log.calls[i - 1].first);
        }
    }
    EXPECT_EQ(log.calls.back().first, 12);

    // a single row reports once, complete; no callback, no calls
    log.calls.clear();
    ASSERT_EQ(SrcReadBlock(image_.image, 0, 0, 1, 24, buf.data(), 72), SRC_OK);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], std::make_pair(1, 1));
    ASSERT_EQ(SrcSetProgress(image_.image, nullptr, 0), SRC_OK);
    log.calls.clear();
    ASSERT_EQ(SrcReadBlock(image_.image, 0, 0, 16, 24, buf.data(), 72), SRC_OK);
    EXPECT_TRUE(log.calls.empty());
}

struct RectCase {
    const char *name;
    int16_t top, left, bottom, right;
    int32_t stride;
};

class SrcBadRect : public SrcBand, public ::testing::WithParamInterface<RectCase> {};

TEST_P(SrcBadRect, IsRefusedAndNothingWritten) {
    const RectCase c = GetParam();
    // Room for 17 rows, one more than the image has, so that even the request past the bottom edge
    // would stay inside the buffer if it were carried out.
    std::vector<uint8_t> buf(24 * 3 * 17, 0xEE);
    EXPECT_EQ(SrcReadBlock(image_.image, c.top, c.left, c.bottom, c.right, buf.data(), c.stride), SRC_ERR_RECT);
    for (uint8_t v : buf) ASSERT_EQ(v, 0xEE);
}

// Each case breaks one rule and keeps to the others. PastRight has a stride of 78, enough for 25
// pixels, so only the right edge can be the cause. StrideShort is a single byte below the 72
// needed.
INSTANTIATE_TEST_SUITE_P(Cases, SrcBadRect,
                         ::testing::Values(RectCase{"Empty", 4, 4, 4, 8, 72}, RectCase{"Inverted", 8, 4, 4, 8, 72},
                                           RectCase{"NegativeTop", -1, 0, 4, 8, 72},
                                           RectCase{"NegativeLeft", 0, -1, 4, 8, 72},
                                           RectCase{"BelowBottom", 0, 0, 17, 8, 72},
                                           RectCase{"PastRight", 0, 0, 4, 25, 78},
                                           RectCase{"StrideShort", 0, 0, 4, 24, 71},
                                           RectCase{"StrideNegative", 0, 0, 4, 24, -72}),
                         [](const ::testing::TestParamInfo<RectCase> &i) { return i.param.name; });

// ---- bitmap info -------------------------------------------------------------------------

TEST(SrcBitmapInfo, DescribesEachFormat) {
    const uint8_t request[16] = {};
    std::vector<uint8_t> idx(10 * 6, 2);
    ImageGuard g(makeImage(10, 6, SRC_FORMAT_PALETTE, idx));
    // a YCC palette: the colour table shows it in RGB
    const uint8_t pal[12] = {137, 156, 0, 0, 137, 156, 182, 0, 118, 255, 21, 0};  // black, white, blue
    ASSERT_EQ(SrcSetPaletteEntries(g.image, pal, 3, 0), SRC_OK);

    LMVHGLOBAL h = nullptr, first = nullptr;
    ASSERT_EQ(SrcGetBitmapInfo(g.image, request, &first), SRC_OK);
    ASSERT_NE(first, nullptr);
    auto *bmi = static_cast<BITMAPINFO *>(lmv_GlobalLock(first));
    ASSERT_NE(bmi, nullptr);
    EXPECT_EQ(bmi->bmiHeader.biSize, 40u);
    EXPECT_EQ(bmi->bmiHeader.biWidth, 10);
    EXPECT_EQ(bmi->bmiHeader.biHeight, 6);
    EXPECT_EQ(bmi->bmiHeader.biPlanes, 1);
    EXPECT_EQ(bmi->bmiHeader.biBitCount, 8);
    EXPECT_EQ(bmi->bmiHeader.biSizeImage, 12u * 6);  // rows of 10 padded to 12
    // The whole table of 256 is announced although only three entries were set. Those after them
    // must be black.
    EXPECT_EQ(bmi->bmiHeader.biClrUsed, 256u);
    EXPECT_EQ(bmi->bmiColors[1].rgbRed, 255);
    EXPECT_EQ(bmi->bmiColors[1].rgbGreen, 255);
    EXPECT_EQ(bmi->bmiColors[1].rgbBlue, 255);
    // The codes for blue were rounded and decode to about (1, 0, 254) or (1, 0, 255), so an exact
    // match cannot be asked for.
    EXPECT_NEAR(bmi->bmiColors[2].rgbBlue, 255, 3);
    EXPECT_NEAR(bmi->bmiColors[2].rgbRed, 0, 3);
    EXPECT_EQ(bmi->bmiColors[3].rgbRed + bmi->bmiColors[3].rgbGreen + bmi->bmiColors[3].rgbBlue, 0);
    bmi->bmiHeader.biWidth = 4;  // the caller may overwrite it
    lmv_GlobalUnlock(first);

    ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_GREY), SRC_OK);
    ASSERT_EQ(SrcGetBitmapInfo(g.image, request, &h), SRC_OK);
    EXPECT_EQ(h, first);  // the image's one block, rewritten
    bmi = static_cast<BITMAPINFO *>(lmv_GlobalLock(h));
    // Back to 10 after the caller's 4 above, so the header is filled in afresh on each request.
    EXPECT_EQ(bmi->bmiHeader.biWidth, 10);
    EXPECT_EQ(bmi->bmiHeader.biBitCount, 8);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(bmi->bmiColors[i].rgbRed, i);
        ASSERT_EQ(bmi->bmiColors[i].rgbGreen, i);
        ASSERT_EQ(bmi->bmiColors[i].rgbBlue, i);
    }
    lmv_GlobalUnlock(h);

    for (int32_t format : {SRC_FORMAT_RGB, SRC_FORMAT_YCC}) {
        ASSERT_EQ(SrcSetFormat(g.image, format), SRC_OK);
        ASSERT_EQ(SrcGetBitmapInfo(g.image, request, &h), SRC_OK);
        bmi = static_cast<BITMAPINFO *>(lmv_GlobalLock(h));
        EXPECT_EQ(bmi->bmiHeader.biBitCount, 24);
        EXPECT_EQ(bmi->bmiHeader.biClrUsed, 0u);
        EXPECT_EQ(bmi->bmiHeader.biSizeImage, 32u * 6);  // 30 bytes padded to 32
        // A 24-bit image uses no colour table. The block is the one that just held the grey ramp,
        // so zeros here mean that the old entries were cleared.
        for (int i = 0; i < 256; ++i) ASSERT_EQ(bmi->bmiColors[i].rgbRed | bmi->bmiColors[i].rgbBlue, 0);
        lmv_GlobalUnlock(h);
    }
    EXPECT_EQ(SrcGetBitmapInfo(g.image, nullptr, &h), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetBitmapInfo(g.image, request, nullptr), SRC_ERR_ARGUMENT);
}

// ---- palette objects ---------------------------------------------------------------------

TEST(SrcPaletteObject, CarriesTheEntriesAndIsFreedOnce) {
    Pixels idx = makeIndexChart(8, 4, nullptr);
    std::vector<RGBQUAD> pal;
    idx = makeIndexChart(8, 4, &pal);
    ImageGuard g(createPaletteImage(idx, pal));
    ASSERT_NE(g.image, nullptr);
    // Counted once the image exists, so its own blocks do not matter and only the palette object
    // can change the number.
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    LMVHGLOBAL h = nullptr;
    ASSERT_EQ(SrcGetPalette(g.image, &h), SRC_OK);
    ASSERT_NE(h, nullptr);
    auto *p = static_cast<SrcPalette *>(lmv_GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, static_cast<int32_t>(pal.size()));
    EXPECT_NE(p->rgbFlag, 0);
    for (size_t i = 0; i < pal.size(); ++i) {
        EXPECT_EQ(p->entries[i][0], pal[i].rgbBlue);
        EXPECT_EQ(p->entries[i][1], pal[i].rgbGreen);
        EXPECT_EQ(p->entries[i][2], pal[i].rgbRed);
    }
    lmv_GlobalUnlock(h);
    EXPECT_EQ(SrcFreePalette(h), SRC_OK);
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);

    // an image without a palette hands out an empty one
    ImageGuard rgb(createRgbImage(makeChart(8, 4)));
    // Having no palette is not an error: the call succeeds with a count of 0, and the object must
    // still be freed.
    ASSERT_EQ(SrcGetPalette(rgb.image, &h), SRC_OK);
    p = static_cast<SrcPalette *>(lmv_GlobalLock(h));
    EXPECT_EQ(p->count, 0);
    lmv_GlobalUnlock(h);
    EXPECT_EQ(SrcFreePalette(h), SRC_OK);
    EXPECT_EQ(SrcFreePalette(nullptr), SRC_ERR_ARGUMENT);
}

TEST(SrcPaletteObject, AllocationFailureGivesNoHandle) {
    ImageGuard g(createRgbImage(makeChart(8, 4)));
    NthFault fault{LMV_FAULT_ALLOC, 1};
    // Starts as a non-null dummy, so the null expected afterwards proves that the failing call
    // cleared it.
    LMVHGLOBAL h = reinterpret_cast<LMVHGLOBAL>(1);
    {
        FaultScope scope(&NthFault::hook, &fault);
        EXPECT_EQ(SrcGetPalette(g.image, &h), SRC_ERR_MEMORY);
    }
    EXPECT_EQ(h, nullptr);
    // Here the block is allocated but cannot be locked. The unchanged count of live blocks shows
    // that the library released it before returning.
    NthFault lockFault{LMV_FAULT_LOCK, 1};
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    {
        FaultScope scope(&NthFault::hook, &lockFault);
        EXPECT_EQ(SrcGetPalette(g.image, &h), SRC_ERR_MEMORY);
    }
    EXPECT_EQ(h, nullptr);
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);

    // a bitmap-info block that cannot be locked
    NthFault bmiLock{LMV_FAULT_LOCK, 1};
    const uint8_t request[16] = {};
    {
        FaultScope scope(&NthFault::hook, &bmiLock);
        EXPECT_EQ(SrcGetBitmapInfo(g.image, request, &h), SRC_ERR_MEMORY);
    }
    EXPECT_EQ(h, nullptr);

    // an image cannot be made without its bitmap-info block
    SrcImage im = reinterpret_cast<SrcImage>(1);
    const uint8_t px[3] = {};
    NthFault again{LMV_FAULT_ALLOC, 1};
    // This scope lasts to the end of the test. As it is declared after g, it is destroyed first,
    // so the image is closed with the fault no longer armed.
    FaultScope scope(&NthFault::hook, &again);
    EXPECT_EQ(SrcCreateImage(1, 1, SRC_FORMAT_RGB, px, 3, &im), SRC_ERR_MEMORY);
    EXPECT_EQ(im, nullptr);
}

// ---- making images, the information record, process-wide values -------------------------

TEST(SrcCreate, HonoursRowBytesAndRefusesBadSizes) {
    // rows 5 bytes apart for a 3-pixel grey image: the padding is skipped
    const uint8_t px[10] = {1, 2, 3, 99, 99, 4, 5, 6, 99, 99};
    ImageGuard g(nullptr);
    ASSERT_EQ(SrcCreateImage(3, 2, SRC_FORMAT_GREY, px, 5, &g.image), SRC_OK);
    EXPECT_EQ(readAll(g.image, 1), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    // Only four bytes exist here, far fewer than some calls below announce, so the size must be
    // refused before a pixel is read.
    const uint8_t one[4] = {};
    SrcImage im = reinterpret_cast<SrcImage>(1);
    // 32768 is one more than a signed 16-bit bound can carry. Zero and negative sides are reported
    // with the same status.
    EXPECT_EQ(SrcCreateImage(32768, 1, SRC_FORMAT_GREY, one, 32768, &im), SRC_ERR_TOO_LARGE);
    EXPECT_EQ(im, nullptr);
    EXPECT_EQ(SrcCreateImage(1, 32768, SRC_FORMAT_GREY, one, 1, &im), SRC_ERR_TOO_LARGE);
    EXPECT_EQ(SrcCreateImage(0, 1, SRC_FORMAT_GREY, one, 1, &im), SRC_ERR_TOO_LARGE);
    EXPECT_EQ(SrcCreateImage(1, -5, SRC_FORMAT_GREY, one, 1, &im), SRC_ERR_TOO_LARGE);
    EXPECT_EQ(SrcCreateImage(1, 1, 14, one, 1, &im), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcCreateImage(1, 1, SRC_FORMAT_GREY, nullptr, 1, &im), SRC_ERR_ARGUMENT);
    // Two RGB pixels need 6 bytes, so rows 5 bytes apart would overlap.
    EXPECT_EQ(SrcCreateImage(2, 1, SRC_FORMAT_RGB, one, 5, &im), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcCreateImage(1, 1, SRC_FORMAT_GREY, one, 1, nullptr), SRC_ERR_ARGUMENT);
    EXPECT_EQ(im, nullptr);
    // Really holds 257 entries, so the refusal is about the count: an 8-bit index reaches only
    // 256.
    uint8_t entries[257 * 4] = {};
    EXPECT_EQ(SrcSetPaletteEntries(g.image, entries, 257, 1), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetPaletteEntries(g.image, nullptr, 2, 1), SRC_ERR_ARGUMENT);
}

// The largest side the 16-bit bounds carry, read whole and flipped.
TEST(SrcCreate, LargestSideReadsWhole) {
    std::vector<uint8_t> row(32767);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> two(row);
    // Both rows are equal, so the check below need not care that the bottom row is delivered
    // first.
    two.insert(two.end(), row.begin(), row.end());
    ImageGuard g(makeImage(32767, 2, SRC_FORMAT_GREY, two));
    int16_t t, l, b, r;
    ASSERT_EQ(SrcGetBounds(g.image, &t, &l, &b, &r), SRC_OK);
    EXPECT_EQ(r, 32767);
    ASSERT_EQ(SrcSetOrientation(g.image, 2), SRC_OK);
    ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_RGB), SRC_OK);
    std::vector<uint8_t> out(32767u * 3 * 2);
    ASSERT_EQ(SrcReadBlock(g.image, 0, 0, 2, 32767, out.data(), 32767 * 3), SRC_OK);
    // Looks at the green byte of the first row delivered. Grey turned into RGB has three equal
    // bytes, and the flip puts source pixel 32766 at column 0.
    for (int x = 0; x < 32767; ++x) ASSERT_EQ(out[3 * x + 1], row[32766 - x]) << x;
}

TEST(SrcInfo, RecordIsKeptAndCanBeTakenAway) {
    ImageGuard g(createRgbImage(makeChart(8, 4)));
    SrcImageInfo rec;
    std::memset(&rec, 0x77, sizeof rec);
    EXPECT_EQ(SrcGetImageInfo(g.image, &rec), SRC_ERR_NO_INFO);
    for (uint8_t b : rec.bytes) ASSERT_EQ(b, 0x77);  // untouched

    SrcImageInfo set;
    // A pattern that differs from byte to byte, so a record that is shifted or cut short is
    // noticed.
    for (int i = 0; i < SRCINFO_SIZE; ++i) set.bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(SrcSetImageInfo(g.image, &set), SRC_OK);
    set.bytes[0] = 1;  // the library keeps its own copy
    ASSERT_EQ(SrcGetImageInfo(g.image, &rec), SRC_OK);
    for (int i = 0; i < SRCINFO_SIZE; ++i) ASSERT_EQ(rec.bytes[i], static_cast<uint8_t>(i * 7));
    // A null record takes the stored one away, and the image then answers as if it had never had
    // any.
    ASSERT_EQ(SrcSetImageInfo(g.image, nullptr), SRC_OK);
    EXPECT_EQ(SrcGetImageInfo(g.image, &rec), SRC_ERR_NO_INFO);
}

TEST(SrcLibrary, VersionAndBlockLimit) {
    uint32_t v = 0;
    ASSERT_EQ(SrcGetVersion(&v), SRC_OK);
    // The lowest byte holds 2 and the next one 5. The upper half of the value is not checked.
    EXPECT_EQ(v & 0xFF, 2u);
    EXPECT_EQ((v >> 8) & 0xFF, 5u);
    uint32_t limit = 0;
    ASSERT_EQ(SrcGetBlockLimit(&limit), SRC_OK);
    // 1 MiB is the default, so this holds only while no earlier test in the process has left
    // another limit behind.
    EXPECT_EQ(limit, 1u << 20);
    SrcSetBlockLimit(4096);
    ASSERT_EQ(SrcGetBlockLimit(&limit), SRC_OK);
    EXPECT_EQ(limit, 4096u);
    // The limit is shared by the whole process, so the default is put back for the tests that run
    // later.
    SrcSetBlockLimit(1u << 20);
    EXPECT_EQ(SrcGetVersion(nullptr), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetBlockLimit(nullptr), SRC_ERR_ARGUMENT);
}

// In the first half the null image is the fault under test, with the other arguments usable in
// nearly every call. The second half turns this round, with a real image and one bad argument at a
// time.
TEST(SrcLibrary, NullHandlesAndPointersAreRefused) {
    int16_t a = 0;
    int32_t i = 0;
    uintptr_t u = 0;
    SrcProgressProc proc = nullptr;
    LMVHGLOBAL h = nullptr;
    const uint8_t request[16] = {};
    uint8_t buf[16];
    SrcImageInfo rec;
    EXPECT_EQ(SrcGetBounds(nullptr, &a, &a, &a, &a), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetFormat(nullptr, &i), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetFormat(nullptr, 11), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetOrientation(nullptr, &i), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetOrientation(nullptr, 0), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetBitmapInfo(nullptr, request, &h), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetPixelStride(nullptr, 1, 4), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetSampleLayout(nullptr, &i, &a), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetProgress(nullptr, &proc, &u), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetProgress(nullptr, nullptr, 0), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcReadBlock(nullptr, 0, 0, 1, 1, buf, 16), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetImageInfo(nullptr, &rec), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetPalette(nullptr, &h), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetPaletteEntries(nullptr, buf, 1, 1), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetImageInfo(nullptr, &rec), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcCloseImage(nullptr), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcOpenImage(nullptr, nullptr), SRC_ERR_ARGUMENT);

    ImageGuard g(createRgbImage(makeChart(8, 4)));
    EXPECT_EQ(SrcGetBounds(g.image, nullptr, &a, &a, &a), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetFormat(g.image, nullptr), SRC_ERR_ARGUMENT);
    // Valid codes run from 0 to 7, so 8 and -1 are the nearest values outside.
    EXPECT_EQ(SrcSetOrientation(g.image, 8), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetOrientation(g.image, -1), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetPixelStride(g.image, 2, 4), SRC_ERR_ARGUMENT);
    // A spacing of 2 is neither the packed request of 1 nor the wide one of 4.
    EXPECT_EQ(SrcSetPixelStride(g.image, 1, 2), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcReadBlock(g.image, 0, 0, 1, 1, nullptr, 16), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetImageInfo(g.image, nullptr), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetPalette(g.image, nullptr), SRC_ERR_ARGUMENT);
}

}  // namespace
