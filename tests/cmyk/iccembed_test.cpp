// The ICC profile put into the TIFF files the export library writes
// (tools/iccembed): for RGB, colour-mapped and CMYK files made by
// LMVIexport, libtiff must find the profile's exact bytes under tag 34675
// and every row as it was, the bytes the library wrote must stay where they
// were, Pillow must hand out the same profile, and tiffinfo and exiftool
// must read the file with no warning that the file without the profile does
// not give. Files it must not touch are refused with words and left as they
// were.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "iccembed.h"
#include "lmv4exp.h"
#include "testutil.h"

namespace {

const std::string kIcc = "/usr/share/color/icc/ghostscript/";

// One kind of TIFF the library writes, and the profile it is given.
struct EmbedCase {
    const char *name;
    int16_t variant;
    bool grey;  // the image read as grey: a colour-mapped file
    const char *profile;
};

const EmbedCase kEmbedCases[] = {
    {"Rgb", LMV_VARIANT_PLAIN, false, "a98.icc"},
    {"ColourMapped", LMV_VARIANT_PLAIN, true, "srgb.icc"},
    {"Cmyk", LMV_VARIANT_CMYK, false, "ps_cmyk.icc"},
    {"CmykLargeProfile", LMV_VARIANT_CMYK, false, "default_cmyk.icc"},
};

void PrintTo(const EmbedCase &c, std::ostream *os) { *os << c.name; }

// Every row of the file's first image as libtiff reads it, and its ICC
// profile (empty when none).
struct TiffRead {
    bool ok = false;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> icc;
    std::vector<uint64_t> stripOffsets;
};

TiffRead readTiff(const std::string &path) {
    TiffRead r;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return r;
    uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    r.ok = true;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) < 0) r.ok = false;
        r.rows.push_back(row);
    }
    uint32_t size = 0;
    void *data = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &size, &data) == 1 && data)
        r.icc.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
    const uint64_t *offsets = nullptr;
    if (TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) == 1 && offsets)
        r.stripOffsets.assign(offsets, offsets + TIFFNumberOfStrips(t));
    TIFFClose(t);
    return r;
}

// Exports the chart into path as the case says; the status.
uint16_t exportChart(const EmbedCase &c, const std::string &path) {
    SrcImage image = lmvtest::createRgbImage(lmvtest::makeChart(64, 44));
    if (!image) return 0xFFFF;
    if (c.grey) SrcSetFormat(image, SRC_FORMAT_GREY);
    ExportOptions options{};
    options.variant = c.variant;
    options.resolution = 300;
    const uint16_t s = LMVIexport(image, nullptr, "TIF", path.c_str(), &options);
    SrcCloseImage(image);
    return s;
}

bool embedFile(const std::string &path, const std::vector<uint8_t> &profile, std::string *why) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = lmvcli::embedIccProfile(fd, profile.data(), profile.size(), why);
    close(fd);
    return ok;
}

// exiftool's warnings about the file, one a line.
std::vector<std::string> exiftoolWarnings(const std::string &path) {
    const lmvtest::CommandResult r =
        lmvtest::runCommand("exiftool -q -q -validate -warning -a -s3 " + lmvtest::shellQuote(path));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < r.out.size()) {
        const size_t end = r.out.find('\n', start);
        const std::string line = r.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // the count line ("4 Warnings (3 minor)") follows the others
        if (!line.empty() && !std::isdigit(static_cast<unsigned char>(line[0]))) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

bool haveExiftool() { return lmvtest::runCommand("exiftool -ver").exitCode == 0; }

class IccEmbed : public ::testing::TestWithParam<EmbedCase> {};

TEST_P(IccEmbed, TheProfileTravelsAndNothingMoves) {
    const EmbedCase &c = GetParam();
    const std::string profilePath = kIcc + c.profile;
    if (!lmvtest::fileExists(profilePath)) GTEST_SKIP() << profilePath << " is not installed";
    const std::vector<uint8_t> profile = lmvtest::readFile(profilePath);
    lmvtest::ScratchDir dir;
    const std::string plain = dir.file("plain.tif"), path = dir.file("embedded.tif");
    ASSERT_EQ(0, exportChart(c, plain));
    ASSERT_EQ(0, exportChart(c, path));
    const std::vector<uint8_t> before = lmvtest::readFile(path);
    ASSERT_EQ(before, lmvtest::readFile(plain));

    std::string why;
    ASSERT_TRUE(embedFile(path, profile, &why)) << why;
    const std::vector<uint8_t> after = lmvtest::readFile(path);
    // What the library wrote stays byte for byte, but for the header's
    // pointer to the directory.
    ASSERT_GT(after.size(), before.size() + profile.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));

    const TiffRead original = readTiff(plain), embedded = readTiff(path);
    ASSERT_TRUE(original.ok && embedded.ok);
    EXPECT_TRUE(original.icc.empty());
    EXPECT_EQ(profile, embedded.icc);
    EXPECT_EQ(original.rows, embedded.rows);
    EXPECT_EQ(original.stripOffsets, embedded.stripOffsets);

    // Embedding again replaces the profile: one entry, the new bytes.
    const std::vector<uint8_t> other = lmvtest::readFile(kIcc + (c.variant == LMV_VARIANT_CMYK ? "default_cmyk.icc"
                                                                                                 : "srgb.icc"));
    if (!other.empty()) {
        const std::string again = dir.file("again.tif");
        lmvtest::writeFile(again, after);
        ASSERT_TRUE(embedFile(again, other, &why)) << why;
        const TiffRead twice = readTiff(again);
        EXPECT_EQ(other, twice.icc);
        EXPECT_EQ(original.rows, twice.rows);
    }

    if (lmvtest::haveTiffinfo()) {
        const lmvtest::CommandResult info =
            lmvtest::runCommand(std::string(LMV_TIFFINFO) + " " + lmvtest::shellQuote(path));
        EXPECT_EQ(0, info.exitCode);
        EXPECT_EQ("", info.err);
        EXPECT_NE(std::string::npos, info.out.find("ICC Profile: <present>, " + std::to_string(profile.size()) + " bytes"))
            << info.out;
    }
    if (lmvtest::havePillow()) {
        const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
                                   "sys.stdout.buffer.write(im.info.get('icc_profile') or b'')\n";
        lmvtest::writeFile(dir.file("icc.py"), script);
        const lmvtest::CommandResult py = lmvtest::runCommand(std::string(LMV_PYTHON) + " " +
                                                              lmvtest::shellQuote(dir.file("icc.py")) + " " +
                                                              lmvtest::shellQuote(path));
        EXPECT_EQ(0, py.exitCode) << py.err;
        EXPECT_EQ(std::string(profile.begin(), profile.end()), py.out);
    }
    if (haveExiftool()) {
        EXPECT_EQ(exiftoolWarnings(plain), exiftoolWarnings(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IccEmbed, ::testing::ValuesIn(kEmbedCases),
                         [](const ::testing::TestParamInfo<EmbedCase> &i) { return std::string(i.param.name); });

// ---- Files it refuses --------------------------------------------------------------------

struct RefusalCase {
    const char *name;
    // Writes the file into dir and returns its path.
    std::string (*make)(const lmvtest::ScratchDir &dir);
    const char *words;
};

std::string writeRgbTiff(const lmvtest::ScratchDir &dir) {
    const std::string path = dir.file("rgb.tif");
    if (exportChart(kEmbedCases[0], path) != 0) return "";
    return path;
}

std::string patched(const lmvtest::ScratchDir &dir, size_t at, std::vector<uint8_t> bytes) {
    const std::string path = writeRgbTiff(dir);
    std::vector<uint8_t> file = lmvtest::readFile(path);
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
    lmvtest::writeFile(path, file);
    return path;
}

const RefusalCase kRefusals[] = {
    {"Eps",
     [](const lmvtest::ScratchDir &dir) {
         lmvtest::writeFile(dir.file("x.eps"), std::string("%!PS-Adobe-3.0 EPSF-3.0\n"));
         return dir.file("x.eps");
     },
     "not a little-endian TIFF file"},
    {"BigEndianTiff", [](const lmvtest::ScratchDir &dir) { return patched(dir, 0, {'M', 'M', 0, '*'}); },
     "not a little-endian TIFF file"},
    {"DirectoryPastTheEnd",
     [](const lmvtest::ScratchDir &dir) { return patched(dir, 4, {0xF0, 0xFF, 0xFF, 0x7F}); },
     "the TIFF directory lies outside the file"},
    {"DirectoryInTheHeader", [](const lmvtest::ScratchDir &dir) { return patched(dir, 4, {2, 0, 0, 0}); },
     "the TIFF directory lies outside the file"},
    {"EmptyDirectory", [](const lmvtest::ScratchDir &dir) { return patched(dir, 8, {0, 0}); },
     "the TIFF directory lies outside the file"},
    {"FourGibibytes",
     [](const lmvtest::ScratchDir &dir) {
         // A sparse file just short of TIFF's offsets, its directory where
         // the library puts it.
         const std::string path = writeRgbTiff(dir);
         if (truncate(path.c_str(), static_cast<off_t>(UINT32_MAX) - 1000) != 0) return std::string();
         return path;
     },
     "the file would outgrow TIFF's 4 GiB offsets"},
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class IccEmbedRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(IccEmbedRefusal, LeavesTheFileAsItWas) {
    const std::vector<uint8_t> profile = lmvtest::readFile(kIcc + "ps_cmyk.icc");
    if (profile.empty()) GTEST_SKIP() << "ps_cmyk.icc is not installed";
    lmvtest::ScratchDir dir;
    const std::string path = GetParam().make(dir);
    ASSERT_FALSE(path.empty());
    const long size = lmvtest::fileSize(path);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t head[16];
    ASSERT_EQ(16, pread(fd, head, 16, 0));
    std::string why;
    EXPECT_FALSE(lmvcli::embedIccProfile(fd, profile.data(), profile.size(), &why));
    EXPECT_EQ(GetParam().words, why);
    uint8_t headAfter[16];
    ASSERT_EQ(16, pread(fd, headAfter, 16, 0));
    close(fd);
    EXPECT_EQ(size, lmvtest::fileSize(path));
    EXPECT_EQ(0, std::memcmp(head, headAfter, 16));
}

INSTANTIATE_TEST_SUITE_P(Files, IccEmbedRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

TEST(IccColourSpace, ReadsTheHeader) {
    const struct {
        const char *file;
        uint32_t space;
    } cases[] = {{"a98.icc", lmvcli::kIccRgb}, {"default_gray.icc", lmvcli::kIccGrey}, {"ps_cmyk.icc", lmvcli::kIccCmyk}};
    for (const auto &c : cases) {
        const std::vector<uint8_t> p = lmvtest::readFile(kIcc + c.file);
        if (p.empty()) GTEST_SKIP() << c.file << " is not installed";
        EXPECT_EQ(c.space, lmvcli::iccColourSpace(p.data(), p.size())) << c.file;
        EXPECT_EQ(0u, lmvcli::iccColourSpace(p.data(), 127)) << c.file;
    }
}

}  // namespace
