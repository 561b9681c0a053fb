// Hostile inputs: corrupt and truncated images of every decoded kind, image
// sizes whose pixel count would overflow, information records whose text
// fields fill their width with no NUL, copyright file names that try to leave
// the copyright folder or name something that is not a file, and export
// arguments at their limits. Each gives a clear status within seconds, no
// crash, and hands everything back.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "rel_util.h"

using lmvrel::ExportKind;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSecondsEach = 5.0;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string seedPath(const std::string &name) { return std::string(LMV_SOURCE_DIR) + "/fuzz/corpus/fuzz_decode/" + name; }

// Opens the file; when it opens, exports it whole as an RGB TIFF. Returns
// the open status.
uint16_t openAndExport(const std::string &path, const std::string &out) {
    LmvPlatStats before;
    lmv_GetPlatStats(&before);
    int fds = lmvtest::countOpenFds();
    SrcImage image = nullptr;
    uint16_t status = SrcOpenImage(path.c_str(), &image);
    if (status == 0) {
        EXPECT_NE(image, nullptr);
        ExportOptions o{};
        o.resolution = 72;
        uint16_t e = LMVIexport(image, nullptr, "TIF", out.c_str(), &o);
        EXPECT_TRUE(e == 0 || (e >= SRC_ERR_ARGUMENT && e <= SRC_ERR_UNSUPPORTED) || e == LMV_ERR_ARGUMENT)
            << "export status " << e;
        SrcCloseImage(image);
    } else {
        EXPECT_EQ(image, nullptr);
        EXPECT_TRUE(status >= SRC_ERR_ARGUMENT && status <= SRC_ERR_UNSUPPORTED) << "open status " << status;
    }
    LmvPlatStats after;
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(lmvtest::countOpenFds(), fds);
    return status;
}

class DamagedImages : public ::testing::TestWithParam<const char *> {};

// Every prefix length that matters (empty, inside the signature, inside the
// first header, halfway, all but one byte), and single corrupted bytes
// spread over the file.
TEST_P(DamagedImages, TruncatedOrCorruptGiveAStatus) {
    std::vector<uint8_t> good = lmvtest::readFile(seedPath(GetParam()));
    ASSERT_GT(good.size(), 30u);
    lmvtest::ScratchDir dir;
    std::string in = dir.file("in"), out = dir.file("out.tif");
    ASSERT_EQ(openAndExport(seedPath(GetParam()), out), 0) << "the undamaged file must open";

    std::vector<size_t> cuts = {0, 1, 4, 8, 16, 24, 33, good.size() / 3, good.size() / 2, good.size() - 9,
                                good.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(::testing::Message() << "first " << cut << " bytes");
        lmvtest::writeFile(in, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
        Clock::time_point t = Clock::now();
        uint16_t s = openAndExport(in, out);
        if (cut < 8) {
            EXPECT_NE(s, 0);
        }
        EXPECT_LT(secondsSince(t), kSecondsEach);
    }
    for (size_t i = 1; i < 24; ++i) {
        size_t at = good.size() * i / 24;
        for (uint8_t x : {0xFF, 0x80, 0x01}) {
            SCOPED_TRACE(::testing::Message() << "byte " << at << " xor " << int(x));
            std::vector<uint8_t> bad = good;
            bad[at] ^= x;
            lmvtest::writeFile(in, bad);
            Clock::time_point t = Clock::now();
            openAndExport(in, out);
            EXPECT_LT(secondsSince(t), kSecondsEach);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reliability, DamagedImages,
                         ::testing::Values("rgb.png", "grey.png", "palette.png", "rgba.png", "grey16.png", "rgb.jpg",
                                           "grey.jpg", "progressive.jpg", "rgb.tif", "grey.tif", "palette.tif",
                                           "strips.tif", "rgb.ppm", "grey.pgm"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n = i.param;
                             for (char &c : n)
                                 if (c == '.') c = '_';
                             return n;
                         });

// ---- Sizes that overflow ---------------------------------------------------------------------

uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void be32(std::vector<uint8_t> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

std::vector<uint8_t> pngChunk(const char *type, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> c;
    be32(c, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    c.insert(c.end(), body.begin(), body.end());
    be32(c, crc32(body.data(), body.size()));
    return c;
}

// A PNG with a valid header chunk of the given size and a few bytes of data.
std::vector<uint8_t> pngOfSize(uint32_t w, uint32_t h) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    auto a = pngChunk("IHDR", ihdr);
    f.insert(f.end(), a.begin(), a.end());
    auto d = pngChunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    f.insert(f.end(), d.begin(), d.end());
    auto e = pngChunk("IEND", {});
    f.insert(f.end(), e.begin(), e.end());
    return f;
}

void le16v(std::vector<uint8_t> &v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void le32v(std::vector<uint8_t> &v, uint32_t x) {
    le16v(v, static_cast<uint16_t>(x));
    le16v(v, static_cast<uint16_t>(x >> 16));
}

// An uncompressed RGB TIFF claiming w x h with one strip of 16 bytes.
std::vector<uint8_t> tiffOfSize(uint32_t w, uint32_t h) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0};
    le32v(f, 8);
    const uint16_t n = 9;
    le16v(f, n);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        le16v(f, tag);
        le16v(f, type);
        le32v(f, count);
        le32v(f, value);
    };
    uint32_t data = 8 + 2 + 12 * n + 4;
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, data);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, h);
    entry(279, 4, 1, 16);
    le32v(f, 0);
    f.insert(f.end(), 16, 0x55);
    return f;
}

// A baseline JPEG whose frame header claims w x h (16-bit each).
std::vector<uint8_t> jpegOfSize(uint16_t w, uint16_t h) {
    std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(h >> 8),
                              static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 3,
                              1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xD9};
    return f;
}

struct Oversized {
    const char *name;
    std::vector<uint8_t> bytes;
};

void PrintTo(const Oversized &o, std::ostream *os) { *os << o.name; }

class OversizedImages : public ::testing::TestWithParam<Oversized> {};

// Sizes past what the library serves, or whose pixel count overflows 32 bits:
// a status, quickly, and no image.
TEST_P(OversizedImages, RefusedQuickly) {
    lmvtest::ScratchDir dir;
    std::string in = dir.file("in");
    lmvtest::writeFile(in, GetParam().bytes);
    Clock::time_point t = Clock::now();
    EXPECT_NE(openAndExport(in, dir.file("out.tif")), 0);
    EXPECT_LT(secondsSince(t), kSecondsEach);
}

std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

INSTANTIATE_TEST_SUITE_P(
    Reliability, OversizedImages,
    ::testing::Values(Oversized{"PpmWide", text("P6\n40000 2\n255\n" + std::string(64, 'x'))},
                      Oversized{"PpmHuge", text("P6\n4294967297 4294967297\n255\n" + std::string(64, 'x'))},
                      Oversized{"PgmMaxSides", text("P5\n32767 32767\n255\n" + std::string(64, 'x'))},
                      Oversized{"PgmNegative", text("P5\n-4 -4\n255\n" + std::string(64, 'x'))},
                      Oversized{"PpmMaxval", text("P6\n4 4\n99999999999\n" + std::string(64, 'x'))},
                      Oversized{"PngMax", pngOfSize(0x7FFFFFFF, 0x7FFFFFFF)},
                      Oversized{"PngWide", pngOfSize(100000, 1)},
                      Oversized{"PngManyPixels", pngOfSize(32767, 32767)},
                      Oversized{"TiffMax", tiffOfSize(0xFFFFFFFF, 0xFFFFFFFF)},
                      Oversized{"TiffManyPixels", tiffOfSize(65536, 65536)},
                      Oversized{"JpegMax", jpegOfSize(65535, 65535)}),
    [](const ::testing::TestParamInfo<Oversized> &i) { return std::string(i.param.name); });

// ---- Information records -------------------------------------------------------------------

using lmvrel::kindNamed;

// Every byte of the record non-zero: every text fills its field, the
// copyright flag is set and the copyright file name has no NUL within the
// record. The texts are read to their widths and no further.
TEST(ReliabilityRecords, FieldsWithoutNulAreBounded) {
    std::vector<uint8_t> rec(SRCINFO_SIZE, 'A');
    rec[SRCINFO_SPS] = 0x12;
    rec[SRCINFO_SPS + 1] = 0x34;
    for (const char *name : {"TifRgb", "TifCmyk", "TifYcc"}) {
        SCOPED_TRACE(name);
        lmvrel::Job job(kindNamed(name), 16, 8);
        SrcSetImageInfo(job.image(), rec.data());
        std::string out = job.scratch("out.tif");
        lmvrel::Snapshot before = lmvrel::snapshot(job.image());
        ASSERT_EQ(job.run(out), 0);
        EXPECT_TRUE(lmvrel::handedBack(before, lmvrel::snapshot(job.image())));
        std::vector<uint8_t> f = lmvtest::readFile(out);
        lmvrel::TiffDir d = lmvrel::readTiffDir(f);
        ASSERT_TRUE(d.ok);
        const lmvrel::TiffEntry *make = d.find(271), *model = d.find(272);
        ASSERT_TRUE(make && model);
        if (std::strcmp(name, "TifYcc") == 0) {
            EXPECT_EQ(lmvrel::tiffText(f, *make), std::string(18, 'A'));
            EXPECT_EQ(lmvrel::tiffText(f, *model).size(), 104u);
            const lmvrel::TiffEntry *copyright = d.find(33432);
            ASSERT_TRUE(copyright);
            EXPECT_EQ(lmvrel::tiffText(f, *copyright), "No copyright file found, but copyright specified.");
            EXPECT_EQ(f.size(), 2382u + 3 * 16 * 8) << "nothing may be appended";
        } else {
            // Make from 105..124 starts with the two SPS bytes of the other view.
            EXPECT_EQ(lmvrel::tiffText(f, *make), std::string("\x12\x34") + std::string(18, 'A'));
            EXPECT_EQ(lmvrel::tiffText(f, *model), std::string(16, 'A') + " version " + std::string(4, 'A'));
        }
    }
}

// ---- Copyright file names ------------------------------------------------------------------

struct CopyrightCase {
    const char *name;  // test name
    std::string file;  // the record's copyright file name ("@" stands for the scratch folder)
};

void PrintTo(const CopyrightCase &c, std::ostream *os) { *os << c.name; }

long largestAllocation(LmvFaultPoint p, size_t size, const char *, void *ctx) {
    auto *largest = static_cast<size_t *>(ctx);
    if (p == LMV_FAULT_ALLOC && size > *largest) *largest = size;
    return LMV_FAULT_PASS;
}

class CopyrightNames : public ::testing::TestWithParam<CopyrightCase> {};

// Names that leave the copyright folder, or name a FIFO or a folder: the
// export succeeds, nothing is appended, the Copyright text says no file was
// found, and nothing outside the folder is opened.
TEST_P(CopyrightNames, NothingOutsideTheFolderIsRead) {
    lmvrel::Job job(kindNamed("TifYcc"), 16, 8);
    std::string dir = job.copyrightDir();
    std::string parent = dir.substr(0, dir.rfind('/'));
    lmvtest::writeFile(parent + "/OUTSIDE.TXT", std::string(300, 'o'));
    lmvtest::runCommand("mkdir -p " + lmvtest::shellQuote(dir + "/SUB"));
    lmvtest::writeFile(dir + "/SUB/INNER.TXT", std::string(200, 'i'));
    mkfifo((dir + "/FIFO").c_str(), 0644);
    std::string file = GetParam().file;
    if (file.find('@') != std::string::npos) file.replace(file.find('@'), 1, parent);
    if (file.size() >= SRCINFO_COPYRIGHT_FILE_LEN) GTEST_SKIP() << "the scratch path is too long for the field";
    std::vector<uint8_t> rec = lmvrel::infoRecord(true, file.c_str());
    SrcSetImageInfo(job.image(), rec.data());

    std::string out = job.scratch("out.tif");
    lmvrel::Snapshot before = lmvrel::snapshot(job.image());
    Clock::time_point t = Clock::now();
    size_t largest = 0;
    {
        lmvtest::FaultScope scope(largestAllocation, &largest);
        ASSERT_EQ(job.run(out), 0);
    }
    EXPECT_LT(secondsSince(t), kSecondsEach);
    // Nothing is sized from what the name points at: the largest block is
    // the header block.
    EXPECT_LE(largest, 2382u);
    EXPECT_TRUE(lmvrel::handedBack(before, lmvrel::snapshot(job.image())));
    std::vector<uint8_t> f = lmvtest::readFile(out);
    EXPECT_EQ(f.size(), 2382u + 3 * 16 * 8) << "a file was appended";
    lmvrel::TiffDir d = lmvrel::readTiffDir(f);
    ASSERT_TRUE(d.ok);
    const lmvrel::TiffEntry *copyright = d.find(33432);
    ASSERT_TRUE(copyright);
    EXPECT_EQ(lmvrel::tiffText(f, *copyright), "No copyright file found, but copyright specified.");
}

INSTANTIATE_TEST_SUITE_P(Reliability, CopyrightNames,
                         ::testing::Values(CopyrightCase{"DotDotBackslash", "..\\OUTSIDE.TXT"},
                                           CopyrightCase{"DotDotSlash", "../OUTSIDE.TXT"},
                                           CopyrightCase{"DotDot", ".."},
                                           CopyrightCase{"Dot", "."},
                                           CopyrightCase{"SubBackslashUp", "SUB\\..\\..\\OUTSIDE.TXT"},
                                           CopyrightCase{"Absolute", "@/OUTSIDE.TXT"},
                                           CopyrightCase{"AbsoluteSystem", "/etc/hostname"},
                                           CopyrightCase{"Fifo", "FIFO"},
                                           CopyrightCase{"Folder", "SUB"},
                                           CopyrightCase{"Missing", "NOSUCH.TXT"},
                                           CopyrightCase{"Empty", ""}),
                         [](const ::testing::TestParamInfo<CopyrightCase> &i) { return std::string(i.param.name); });

// A copyright folder so deep that folder, separator and name pass 260
// characters: no overflow, a clear result (nothing appended, the no-file
// text), and the export succeeds.
TEST(ReliabilityCopyright, PathOver260Characters) {
    lmvrel::Job job(kindNamed("TifYcc"), 16, 8);
    std::string deep = job.copyrightDir();
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    lmvtest::writeFile(deep + "/" + lmvrel::kCopyrightFile, std::string(100, 'c'));
    ExportOptions &o = job.options();
    o.copyrightDir = deep.c_str();
    std::string out = job.scratch("out.tif");
    lmvrel::Snapshot before = lmvrel::snapshot(job.image());
    ASSERT_EQ(job.run(out), 0);
    EXPECT_TRUE(lmvrel::handedBack(before, lmvrel::snapshot(job.image())));
    std::vector<uint8_t> f = lmvtest::readFile(out);
    lmvrel::TiffDir d = lmvrel::readTiffDir(f);
    ASSERT_TRUE(d.ok);
    const lmvrel::TiffEntry *copyright = d.find(33432);
    ASSERT_TRUE(copyright);
    if (f.size() == 2382u + 3 * 16 * 8) {
        EXPECT_EQ(lmvrel::tiffText(f, *copyright), "No copyright file found, but copyright specified.");
    } else {  // served through a larger buffer: then the file is appended whole
        EXPECT_EQ(f.size(), 2382u + 100 + 3 * 16 * 8);
        EXPECT_EQ(copyright->count, 100u);
    }
}

// ---- Export arguments at their limits --------------------------------------------------------

struct ArgumentCase {
    const char *name;
    ImageRect region;
    bool useRegion;
    const char *word;
    uint32_t blockLimit;
    bool mayServe;  // a sound driver may also serve it: then the file is the ordinary one
};

void PrintTo(const ArgumentCase &c, std::ostream *os) { *os << c.name; }

class ExportArguments : public ::testing::TestWithParam<ArgumentCase> {};

// Regions outside the image or empty, a block limit smaller than one row, a
// format word too long for the module name: a status within seconds and
// everything handed back. (What each status is belongs to the driver's own
// tests; here it must only be an error, or a success with a complete file.)
TEST_P(ExportArguments, ClearStatus) {
    const ArgumentCase &c = GetParam();
    lmvrel::Job job(kindNamed("TifRgb"), 32, 16);
    SrcSetBlockLimit(c.blockLimit);
    ImageRect region = c.region;
    std::string out = job.scratch("out");
    lmvrel::Snapshot before = lmvrel::snapshot(job.image());
    Clock::time_point t = Clock::now();
    uint16_t status = LMVIexport(job.image(), c.useRegion ? &region : nullptr, c.word, out.c_str(), &job.options());
    SrcSetBlockLimit(1u << 20);
    EXPECT_LT(secondsSince(t), kSecondsEach);
    EXPECT_TRUE(lmvrel::handedBack(before, lmvrel::snapshot(job.image()))) << "status " << status;
    if (c.mayServe && status == 0) {
        std::string plain = job.scratch("plain");
        ASSERT_EQ(job.run(plain), 0);
        EXPECT_EQ(lmvtest::readFile(out), lmvtest::readFile(plain));
    } else {
        EXPECT_NE(status, 0) << "an export that cannot be served reports success";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, ExportArguments,
    ::testing::Values(ArgumentCase{"NegativeRegion", {-8, -4, 8, 4}, true, "TIF", 1u << 20, false},
                      ArgumentCase{"BeyondRight", {24, 0, 40, 8}, true, "TIF", 1u << 20, false},
                      ArgumentCase{"BeyondBottom", {0, 12, 8, 20}, true, "TIF", 1u << 20, false},
                      ArgumentCase{"Huge", {0, 0, 0x7FFFFFFC, 0x7FFFFFFC}, true, "TIF", 1u << 20, false},
                      ArgumentCase{"Inverted", {16, 8, 8, 0}, true, "TIF", 1u << 20, false},
                      ArgumentCase{"BlockLimitBelowOneRow", {0, 0, 32, 16}, false, "TIF", 10, true},
                      ArgumentCase{"BlockLimitZero", {0, 0, 32, 16}, false, "TIF", 0, true},
                      ArgumentCase{"LongFormatWord", {0, 0, 32, 16}, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1u << 20, false},
                      ArgumentCase{"FormatWordWithSlash", {0, 0, 32, 16}, false, "../TIF", 1u << 20, false},
                      ArgumentCase{"EmptyFormatWord", {0, 0, 32, 16}, false, "", 1u << 20, false}),
    [](const ::testing::TestParamInfo<ArgumentCase> &i) { return std::string(i.param.name); });

// A null options record: refused, not read.
TEST(ReliabilityArguments, NullOptionsRefused) {
    lmvrel::Job job(kindNamed("TifRgb"), 16, 8);
    lmvrel::Snapshot before = lmvrel::snapshot(job.image());
    std::string out = job.scratch("out");
    EXPECT_NE(LMVIexport(job.image(), nullptr, "TIF", out.c_str(), nullptr), 0);
    EXPECT_TRUE(lmvrel::handedBack(before, lmvrel::snapshot(job.image())));
}

}  // namespace

namespace {

struct WideCase {
    const char *kind;
    int width;
    bool served;  // exported whole (false: refused with a status)
};

void PrintTo(const WideCase &c, std::ostream *os) { *os << c.kind << " " << c.width; }

class WideRows : public ::testing::TestWithParam<WideCase> {};

// Rows at and past the 16-bit limit of the contract's row sizes: the
// system's own modules serve wide rows (servesWideRows), so rows on either
// side of the limit are exported whole, never written short or cut to 16
// bits.
TEST_P(WideRows, ServedWholeOrRefused) {
    const WideCase &c = GetParam();
    lmvrel::Job job(lmvrel::kindNamed(c.kind), c.width, 4);
    ASSERT_NE(job.image(), nullptr);
    std::string out = job.scratch("out");
    lmvrel::Snapshot before = lmvrel::snapshot(job.image());
    uint16_t status = job.run(out);
    EXPECT_TRUE(lmvrel::handedBack(before, lmvrel::snapshot(job.image())));
    if (!c.served) {
        EXPECT_NE(status, 0);
        return;
    }
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> f = lmvtest::readFile(out);
    if (std::string(c.kind).compare(0, 3, "Eps") == 0) {
        // Two digits a sample, every sample of the four rows, then the trailer.
        const std::string text(f.begin(), f.end());
        size_t digits = 0;
        const size_t start = text.find("colorimage\n") != std::string::npos ? text.find("colorimage\n") + 11
                                                                             : text.find("\nimage\n") + 7;
        for (size_t i = start; i + 19 < text.size(); ++i) digits += text[i] != '\n';
        EXPECT_EQ(digits, static_cast<size_t>(c.width) * 4 * 2 * lmvrel::kindNamed(c.kind).samples);
        EXPECT_EQ(text.substr(text.size() - 19), "\ngrestore\nshowpage\n");
        return;
    }
    lmvrel::TiffDir d = lmvrel::readTiffDir(f);
    ASSERT_TRUE(d.ok);
    const lmvrel::TiffEntry *offs = d.find(273), *counts = d.find(279);
    ASSERT_TRUE(offs && counts);
    std::vector<uint32_t> o = lmvrel::tiffNumbers(f, *offs), n = lmvrel::tiffNumbers(f, *counts);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(n[0], static_cast<uint32_t>(c.width) * 4 * lmvrel::kindNamed(c.kind).samples);
    EXPECT_EQ(o[0] + static_cast<size_t>(n[0]), f.size());
}

INSTANTIATE_TEST_SUITE_P(Reliability, WideRows,
                         ::testing::Values(WideCase{"TifRgb", 21844, true}, WideCase{"TifRgb", 21848, true},
                                           WideCase{"TifYcc", 21844, true}, WideCase{"TifYcc", 21848, true},
                                           WideCase{"TifCmyk", 16380, true}, WideCase{"TifCmyk", 16384, true},
                                           WideCase{"TifGrey", 32764, true}, WideCase{"EpsRgb", 21844, true},
                                           WideCase{"EpsGrey", 32764, true}),
                         [](const ::testing::TestParamInfo<WideCase> &i) {
                             return std::string(i.param.kind) + std::to_string(i.param.width);
                         });

}  // namespace
