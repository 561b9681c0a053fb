// Whole exports through LMVIexport into the three TIFF kinds, read back by
// libtiff (tags and every decoded row), tiffinfo and Pillow and compared
// with the source pixels: RGB, grey and palette images whole and as a region
// off the origin, an image that needs several strips, and YCC with and
// without an appended copyright file, and images the source library decodes
// from PNG and TIFF files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "lmv4exp.h"
#include "tiffcheck.h"
#include "tiffread.h"

namespace {

using namespace tifftest;
using lmvtest::Pixels;

// Kinds of source image. Grey and Palette are both expected back as palette TIFFs of one byte a
// pixel, Rgb as three bytes a pixel.
enum class Kind { Rgb, Grey, Palette };

// Width and height describe the source image; the exported size comes from the region when whole
// is false.
struct ExportCase {
    const char *name;
    Kind kind;
    int width, height;
    bool whole;
    ImageRect region;  // when not whole
    // Strip count expected for the exported area, not for the source: PaletteSeveralStripsRegion
    // cuts 1384 x 888 = 1,228,992 bytes out of a 1400 x 1000 image and needs two.
    uint32_t strips;
};

// RGB bytes of the region of a chart, top row first.
std::vector<uint8_t> regionRgb(const Pixels &rgb, const ImageRect &r) {
    // Right and bottom are exclusive: the region {12, 8, 76, 48} gives 64 x 40 pixels, 7,680
    // bytes. Three channels are read whatever the chart holds, so one-channel charts go through
    // regionBytes instead.
    std::vector<uint8_t> out;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(rgb.at(x, y, c));
    return out;
}

// Like regionRgb, but takes as many bytes a pixel as the chart has channels, so for a grey or
// index chart it gives the raw samples that the palette TIFF's rows must match.
std::vector<uint8_t> regionBytes(const Pixels &p, const ImageRect &r) {
    std::vector<uint8_t> out;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int c = 0; c < p.channels; ++c) out.push_back(p.at(x, y, c));
    return out;
}

// Where the last strip ends, checking on the way that each strip starts
// where the one before it ended, the first at dataStart.
size_t stripsEnd(const std::vector<uint8_t> &file, uint32_t dataStart) {
    // Tag 273 holds the strip offsets and 279 their byte counts. If either is missing or their
    // lengths differ the result is 0, which cannot equal the size of a file with content, so the
    // caller's comparison fails.
    const auto dir = directory(file);
    const Entry *offsets = findTag(dir, 273), *counts = findTag(dir, 279);
    if (!offsets || !counts || offsets->count != counts->count) return 0;
    uint64_t next = dataStart;
    for (uint32_t i = 0; i < offsets->count; ++i) {
        // TIFF keeps a single 32-bit value in the entry itself; with two or more, the entry holds
        // the offset of an array of 4-byte values. Reading a lone offset as an array position
        // would land in the pixel rows.
        const uint32_t at = offsets->count == 1 ? offsets->value : le32(file, offsets->value + 4 * i);
        const uint32_t n = counts->count == 1 ? counts->value : le32(file, counts->value + 4 * i);
        EXPECT_EQ(at, next) << "strip " << i;
        // Continues from where the strip really is, not from where it was expected, so one gap is
        // reported once and not again for every later strip.
        next = uint64_t{at} + n;
    }
    return static_cast<size_t>(next);
}

class TiffExport : public ::testing::TestWithParam<ExportCase> {
protected:
    // Googletest builds a new fixture object for each case, so the cases can share the name
    // out.tif.
    lmvtest::ScratchDir dir;
};

// Builds a source image of the case's kind, exports it, then checks the file in layers: size,
// strip layout, tags and rows through libtiff, tiffinfo's silence, and last the colours Pillow
// shows.
TEST_P(TiffExport, ReadsBackAsTheSourcePixels) {
    const ExportCase &c = GetParam();
    Pixels source;           // what the image holds (RGB, grey or indices)
    Pixels colours;          // the RGB colours a viewer shows
    std::vector<RGBQUAD> palette;
    lmvtest::ImageGuard img;
    switch (c.kind) {
    case Kind::Rgb:
        source = colours = lmvtest::makeChart(c.width, c.height);
        img.image = lmvtest::createRgbImage(source);
        break;
    case Kind::Grey:
        source = lmvtest::makeGreyChart(c.width, c.height);
        img.image = lmvtest::createGreyImage(source);
        break;
    case Kind::Palette:
        source = lmvtest::makeIndexChart(c.width, c.height, &palette);
        img.image = lmvtest::createPaletteImage(source, palette);
        break;
    }
    ASSERT_TRUE(img.image);
    // For RGB the shown colours are the source itself. Grey repeats each value three times, and a
    // palette index is looked up, which needs each index in the chart to lie below palette.size().
    if (c.kind != Kind::Rgb) {
        colours.width = source.width;
        colours.height = source.height;
        colours.channels = 3;
        for (uint8_t v : source.data) {
            if (c.kind == Kind::Grey) {
                colours.data.insert(colours.data.end(), {v, v, v});
            } else {
                colours.data.insert(colours.data.end(), {palette[v].rgbRed, palette[v].rgbGreen, palette[v].rgbBlue});
            }
        }
    }
    const ImageRect rect = c.whole ? ImageRect{0, 0, c.width, c.height} : c.region;
    // The export gets a pointer to this copy, so nothing done through that pointer can alter rect,
    // from which the expected sizes and pixels are computed.
    ImageRect callerRect = rect;
    const std::string path = dir.file("out.tif");
    ExportOptions opts{};
    opts.variant = LMV_VARIANT_PLAIN;
    opts.resolution = 300;
    // A null rectangle stands for the whole image. The reads below need the file, so a failed
    // export ends the test here.
    ASSERT_EQ(LMVIexport(img.image, c.whole ? nullptr : &callerRect, "TIF", path.c_str(), &opts), 0);

    const uint32_t w = static_cast<uint32_t>(rect.right - rect.left), h = static_cast<uint32_t>(rect.bottom - rect.top);
    // Eight-bit output carries a colour map of 3 x 256 16-bit values, 1,536 bytes. GreyWhole is
    // thus 1053 + 1536 + 6144 = 8,733 bytes and RgbWhole 1053 + 18,432 = 19,485.
    const bool eightBit = c.kind != Kind::Rgb;
    // Nothing but header, colour map and rows.
    EXPECT_EQ(lmvtest::fileSize(path), static_cast<long>(1053 + (eightBit ? 1536 : 0) + w * h * (eightBit ? 1 : 3)));

    // The strips follow one another from the end of the map to the end of the file.
    const std::vector<uint8_t> bytes = lmvtest::readFile(path);
    // The rows start at 1053, or at 1053 + 1536 = 2589 behind a colour map. Ending exactly at the
    // file's size shows that no bytes lie between the strips or after the last.
    EXPECT_EQ(stripsEnd(bytes, eightBit ? 2589u : 1053u), bytes.size());

    TiffContent t = readTiff(path);
    ASSERT_TRUE(t.ok) << t.messages;
    EXPECT_EQ(t.messages, "");
    EXPECT_EQ(t.width, w);
    EXPECT_EQ(t.height, h);
    EXPECT_EQ(t.bits, 8);
    EXPECT_EQ(t.compression, COMPRESSION_NONE);
    EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(t.strips, c.strips);
    if (eightBit) {
        EXPECT_EQ(t.samples, 1);
        EXPECT_EQ(t.photometric, PHOTOMETRIC_PALETTE);
        // Compares indices, not colours: a writer that reordered the palette would fail here even
        // if the picture looked the same.
        EXPECT_TRUE(t.rows == regionBytes(source, rect)) << "indices differ";
        // The loop below indexes 256 entries, so a shorter map has to stop the test first.
        ASSERT_EQ(t.red.size(), 256u);
        // The map holds the source's colours, scaled to 16 bits.
        for (size_t i = 0; i < 256; ++i) {
            // The grey ramp is what a grey image's map must hold, entry i being (i, i, i). A
            // palette image replaces it with its own colour, and the loop stops at the palette's
            // end, leaving later map entries unchecked.
            RGBQUAD q{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
            if (c.kind == Kind::Palette) {
                if (i >= palette.size()) break;
                q = palette[i];
            }
            // The scale is times 256, not 257: 255 becomes 65,280 and not 65,535.
            EXPECT_EQ(t.red[i], q.rgbRed * 256) << i;
            EXPECT_EQ(t.green[i], q.rgbGreen * 256) << i;
            EXPECT_EQ(t.blue[i], q.rgbBlue * 256) << i;
        }
    } else {
        EXPECT_EQ(t.samples, 3);
        EXPECT_EQ(t.photometric, PHOTOMETRIC_RGB);
        EXPECT_TRUE(t.rows == regionRgb(source, rect)) << "pixels differ";
    }
    lmvtest::CommandResult info = tiffinfo(path);
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.err, "");

    std::string mode;
    // Pillow applies the map itself, so this compares final colours and catches a wrong map even
    // where the indices are right.
    const std::vector<uint8_t> shown = readWithPillow(path, false, &mode);
    EXPECT_EQ(mode, eightBit ? "P" : "RGB");
    EXPECT_TRUE(shown == regionRgb(colours, rect)) << "Pillow shows other colours";
}

// The lambda turns each case's name into the test's name, so names must be unique and made of
// letters, digits and underscores. RgbSeveralStrips has 640 x 640 x 3 = 1,228,800 bytes of rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffExport,
    ::testing::Values(ExportCase{"RgbWhole", Kind::Rgb, 96, 64, true, {}, 1},
                      ExportCase{"RgbRegion", Kind::Rgb, 96, 64, false, {12, 8, 76, 48}, 1},
                      ExportCase{"GreyWhole", Kind::Grey, 96, 64, true, {}, 1},
                      ExportCase{"GreyRegion", Kind::Grey, 96, 64, false, {20, 4, 60, 52}, 1},
                      ExportCase{"PaletteWhole", Kind::Palette, 96, 64, true, {}, 1},
                      ExportCase{"PaletteRegion", Kind::Palette, 96, 64, false, {4, 16, 92, 40}, 1},
                      ExportCase{"RgbSeveralStrips", Kind::Rgb, 640, 640, true, {}, 2},
                      ExportCase{"PaletteSeveralStripsRegion", Kind::Palette, 1400, 1000, false, {8, 12, 1392, 900}, 2}),
    [](const ::testing::TestParamInfo<ExportCase> &i) { return std::string(i.param.name); });

// ---- YCC -----------------------------------------------------------------------------

class YccExport : public ::testing::Test {
protected:
    // One level above the 3 allowed for the direct conversion; used for libtiff's RGBA interface
    // and for Pillow.
    static constexpr int kRgbaTolerance = 4;
    lmvtest::ScratchDir dir;
    // Each test fills this before calling exportAndCompare, which attaches its bytes to the image
    // before the export.
    Record rec;

    // Exports the chart as YCC TIFF and checks every pixel decoded through
    // libtiff's RGBA interface within 3 levels of the source.
    void exportAndCompare(int width, int height, const ImageRect *region, const char *copyrightDir,
                          uint32_t appended, const std::vector<std::string> &tolerated = {"34766"}) {
        // A failing ASSERT in this helper returns from the helper alone and the test body goes on,
        // so tests that slice the file afterwards check its size first.
        const Pixels chart = lmvtest::makeChart(width, height);
        lmvtest::ImageGuard img(lmvtest::createRgbImage(chart));
        ASSERT_TRUE(img.image);
        ASSERT_EQ(SrcSetImageInfo(img.image, rec.bytes), 0);
        ImageRect rect = region ? *region : ImageRect{0, 0, width, height};
        ImageRect callerRect = rect;
        const std::string path = dir.file("ycc.tif");
        ExportOptions opts{};
        opts.variant = LMV_VARIANT_YCC;
        opts.resolution = 240;
        opts.copyrightDir = copyrightDir;
        // Counted before the export and compared after it, so a descriptor left open shows as a
        // difference.
        const int fds = lmvtest::countOpenFds();
        ASSERT_EQ(LMVIexport(img.image, region ? &callerRect : nullptr, "TIF", path.c_str(), &opts), 0);
        EXPECT_EQ(lmvtest::countOpenFds(), fds) << "the copyright file is closed";
        const uint32_t w = static_cast<uint32_t>(rect.right - rect.left), h = static_cast<uint32_t>(rect.bottom - rect.top);
        EXPECT_EQ(lmvtest::fileSize(path), static_cast<long>(2382 + appended + 3 * w * h));
        file = lmvtest::readFile(path);

        const std::vector<uint8_t> want = regionRgb(chart, rect);
        // The stored samples through the conversion the file's tags declare.
        TiffContent t = readTiff(path);
        ASSERT_TRUE(t.ok) << t.messages;
        EXPECT_EQ(t.photometric, PHOTOMETRIC_YCBCR);
        EXPECT_EQ(t.samples, 3);
        // Guards the loop below, which reads both buffers in step, three bytes a pixel.
        ASSERT_EQ(t.rows.size(), want.size());
        int worst = 0;
        for (size_t i = 0; i < want.size(); i += 3) {
            int rgb[3];
            ycbcrToRgb(t, &t.rows[i], rgb);
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(rgb[k] - int{want[i + k]}));
        }
        EXPECT_LE(worst, 3) << "largest difference from the source";

        // libtiff's RGBA interface builds integer tables that truncate the
        // luma and chroma steps toward zero, which costs up to one more level.
        uint32_t rw = 0, rh = 0;
        std::string messages;
        const std::vector<uint8_t> rgba = readTiffRgba(path, &rw, &rh, &messages);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        ASSERT_EQ(rgba.size(), static_cast<size_t>(w) * h * 4) << messages;
        int rgbaWorst = 0;
        // The RGBA buffer advances four bytes a pixel and the wanted one three; the alpha byte is
        // not compared.
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
            for (int k = 0; k < 3; ++k)
                rgbaWorst = std::max(rgbaWorst, std::abs(int{rgba[4 * i + k]} - int{want[3 * i + k]}));
        EXPECT_LE(rgbaWorst, kRgbaTolerance) << "largest difference through TIFFReadRGBAImage";
        // The only complaint any reader has: the private tag it does not know.
        for (const std::string &line : splitLines(messages)) EXPECT_TRUE(isTolerated(line, tolerated)) << line;

        lmvtest::CommandResult info = tiffinfo(path);
        EXPECT_EQ(info.exitCode, 0);
        for (const std::string &line : splitLines(info.err)) EXPECT_TRUE(isTolerated(line, tolerated)) << line;

        std::string mode;
        const std::vector<uint8_t> shown = readWithPillow(path, true, &mode);
        ASSERT_EQ(shown.size(), want.size()) << mode;
        int pillowWorst = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            pillowWorst = std::max(pillowWorst, std::abs(int{shown[i]} - int{want[i]}));
        // Pillow decodes through the same libtiff RGBA interface.
        EXPECT_LE(pillowWorst, kRgbaTolerance) << "Pillow's colours, mode " << mode;
    }

    // A plain substring match: a line passes if one of the listed texts stands anywhere in it, and
    // an empty list tolerates nothing.
    static bool isTolerated(const std::string &line, const std::vector<std::string> &tolerated) {
        for (const std::string &t : tolerated)
            if (line.find(t) != std::string::npos) return true;
        return false;
    }

    // Drops empty lines and keeps a last line that has no newline: "a\n\nb" gives "a" and "b".
    // Empty output gives no lines, so the callers' loops check nothing.
    static std::vector<std::string> splitLines(const std::string &s) {
        std::vector<std::string> lines;
        size_t from = 0;
        while (from < s.size()) {
            size_t to = s.find('\n', from);
            if (to == std::string::npos) to = s.size();
            if (to > from) lines.push_back(s.substr(from, to - from));
            from = to + 1;
        }
        return lines;
    }

    // The last export's bytes; still empty if exportAndCompare stopped before reading the file
    // back.
    std::vector<uint8_t> file;
};

TEST_F(YccExport, WholeImageWithoutInformationRecord) {
    // A record with no copyright: the texts are there, no file is appended.
    rec.put(SRCINFO_VENDOR, "Vendor");
    exportAndCompare(96, 64, nullptr, nullptr, 0);
}

TEST_F(YccExport, RegionOffTheOriginSeveralStrips) {
    const ImageRect region{16, 8, 16 + 720, 8 + 600};  // 1,296,000 bytes: two strips
    exportAndCompare(768, 640, &region, nullptr, 0);
    ASSERT_GE(file.size(), 2382u);
    // Hands over the first 2,382 bytes alone, so the directory has to be found within the header
    // block.
    const auto d = directory(std::vector<uint8_t>(file.begin(), file.begin() + 2382));
    EXPECT_EQ(findTag(d, 273)->count, 2u);
}

// A copyright file that ends in a NUL, as a TIFF text value does.
TEST_F(YccExport, CopyrightFileStandsBehindTheHeader) {
    std::string copyright = "Copyright (c) the picture's owner.";
    while (copyright.size() < 999) copyright += " All rights reserved.";
    // Cuts the text to 999 bytes, and the NUL makes it exactly 1,000, the count expected in the
    // tag.
    copyright.resize(999);
    copyright += '\0';
    lmvtest::writeFile(dir.file("IMG0001.TXT"), copyright);
    rec.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
    // The NUL is added by hand because a std::string built from a literal leaves out the literal's
    // terminator.
    rec.put(SRCINFO_COPYRIGHT_FILE, std::string("IMG0001.TXT") + '\0');
    exportAndCompare(96, 64, nullptr, dir.path().c_str(), 1000);
    ASSERT_GE(file.size(), 3382u);
    EXPECT_EQ(std::string(file.begin() + 2382, file.begin() + 3382), copyright);
    const auto d = directory(std::vector<uint8_t>(file.begin(), file.begin() + 2382));
    EXPECT_EQ(findTag(d, 33432)->count, 1000u);
    // A 1,000-byte text does not fit in the entry's four-byte value field, so the value is an
    // offset, directly behind the header. The rows move back by the same amount, to 2382 + 1000 =
    // 3382, held in the entry itself as there is one strip.
    EXPECT_EQ(findTag(d, 33432)->value, 2382u);
    EXPECT_EQ(findTag(d, 273)->value, 3382u);
}

// The file's bytes are the Copyright value as they stand: without a final
// NUL readers say so, and read the text all the same.
TEST_F(YccExport, CopyrightFileWithoutFinalNul) {
    const std::string copyright = "(c) 2026 Owner";
    lmvtest::writeFile(dir.file("C.TXT"), copyright);
    rec.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
    rec.put(SRCINFO_COPYRIGHT_FILE, std::string("C.TXT") + '\0');
    // The text is 14 bytes, so the file should be 2382 + 14 + 3072 = 5,468 bytes. The complaint
    // about the missing NUL joins the tolerated ones for this test.
    exportAndCompare(32, 32, nullptr, dir.path().c_str(), static_cast<uint32_t>(copyright.size()),
                     {"34766", "does not end in null byte"});
    EXPECT_EQ(std::string(file.begin() + 2382, file.begin() + 2382 + copyright.size()), copyright);
}

TEST_F(YccExport, MaliciousCopyrightNameAppendsNothing) {
    lmvtest::ScratchDir outside;
    lmvtest::writeFile(outside.file("secret"), std::string("top secret"));
    const std::string inner = outside.path() + "/inner";
    // The directory has to exist: otherwise inner/../secret would not resolve, and the test would
    // pass without the name having been refused.
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    rec.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
    rec.put(SRCINFO_COPYRIGHT_FILE, std::string("../secret") + '\0');
    exportAndCompare(32, 32, nullptr, inner.c_str(), 0);
    const std::string all(file.begin(), file.end());
    EXPECT_EQ(all.find("top secret"), std::string::npos);
    EXPECT_NE(all.find("No copyright file found, but copyright specified."), std::string::npos);
}

// ---- Images opened from files --------------------------------------------------------

struct FileCase {
    const char *name;
    const char *pillowMode;  // how the source file is saved: RGB, L or P
    const char *extension;
    bool whole;
};

class DecodedFileExport : public ::testing::TestWithParam<FileCase> {};

// A file the source library decodes, exported and shown by Pillow: the TIFF
// shows the same colours as the source file, region for region.
TEST_P(DecodedFileExport, ShowsTheSourceFilesColours) {
    const FileCase &c = GetParam();
    lmvtest::ScratchDir dir;
    const Pixels chart = lmvtest::makeChart(120, 88);
    // The PPM header's size has to match the chart's 120 x 88, with 31,680 bytes of pixels behind
    // it.
    std::string ppm = "P6\n120 88\n255\n";
    ppm.append(chart.data.begin(), chart.data.end());
    lmvtest::writeFile(dir.file("chart.ppm"), ppm);
    const std::string source = dir.file(std::string("source.") + c.extension);
    // Quantizing to 40 colours or converting to grey changes the pixels, which is why the export
    // is later compared with this saved file and not with the chart.
    lmvtest::writeFile(dir.file("save.py"),
                       std::string("import sys\nfrom PIL import Image\n"
                                   "im = Image.open(sys.argv[1])\n"
                                   "im = im.quantize(colors=40) if sys.argv[3] == 'P' else im.convert(sys.argv[3])\n"
                                   "im.save(sys.argv[2])\n"));
    lmvtest::CommandResult saved = lmvtest::runCommand(std::string(LMV_PYTHON) + " " + lmvtest::shellQuote(dir.file("save.py")) + " " +
                                                       lmvtest::shellQuote(dir.file("chart.ppm")) + " " + lmvtest::shellQuote(source) + " " + c.pillowMode);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;

    lmvtest::ImageGuard img;
    ASSERT_EQ(SrcOpenImage(source.c_str(), &img.image), 0);
    ImageRect region{8, 12, 100, 72};
    // Copied before the export is given a pointer to region, so the crop box used later stays as
    // chosen here.
    const ImageRect rect = c.whole ? ImageRect{0, 0, 120, 88} : region;
    const std::string out = dir.file("out.tif");
    ExportOptions opts{};
    opts.resolution = 96;
    ASSERT_EQ(LMVIexport(img.image, c.whole ? nullptr : &region, "TIF", out.c_str(), &opts), 0);
    lmvtest::CommandResult info = tiffinfo(out);
    EXPECT_EQ(info.err, "");

    // The box crops the source alone, since the export already holds just the region. The mode is
    // printed before conversion to show how the TIFF is stored, and differing sizes give False
    // without comparing bytes.
    lmvtest::writeFile(dir.file("compare.py"),
                       std::string("import sys\nfrom PIL import Image\n"
                                   "box = tuple(int(v) for v in sys.argv[3:7])\n"
                                   "a = Image.open(sys.argv[1]).convert('RGB').crop(box)\n"
                                   "b = Image.open(sys.argv[2])\n"
                                   "print(b.mode, b.size == a.size and b.convert('RGB').tobytes() == a.tobytes())\n"));
    lmvtest::CommandResult cmp = lmvtest::runCommand(
        std::string(LMV_PYTHON) + " " + lmvtest::shellQuote(dir.file("compare.py")) + " " + lmvtest::shellQuote(source) +
        " " + lmvtest::shellQuote(out) + " " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
        std::to_string(rect.right) + " " + std::to_string(rect.bottom));
    ASSERT_EQ(cmp.exitCode, 0) << cmp.err;
    // A grey source (L) is also expected as P, because grey is exported with a colour map.
    const std::string expectMode = std::string(c.pillowMode) == "RGB" ? "RGB" : "P";
    EXPECT_EQ(cmp.out, expectMode + " True\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodedFileExport,
                         ::testing::Values(FileCase{"RgbPngWhole", "RGB", "png", true},
                                           FileCase{"RgbPngRegion", "RGB", "png", false},
                                           FileCase{"GreyPngRegion", "L", "png", false},
                                           FileCase{"PalettePngWhole", "P", "png", true},
                                           FileCase{"PaletteTiffRegion", "P", "tif", false}),
                         [](const ::testing::TestParamInfo<FileCase> &i) { return std::string(i.param.name); });

}  // namespace
