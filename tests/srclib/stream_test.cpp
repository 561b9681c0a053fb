// Files decoded on demand: every sequence of reads (bands down the image, a
// region, another above it, the image flipped, a second pass, reads in other
// formats) gives the pixels of one whole read of a freshly opened image,
// whether the image's rows are held whole or pass through a window of a few
// rows that must be decoded again from the top; an image closed in the
// middle of a pass lets everything go. Then files damaged at the header, in
// the first band and in the last: a clean status where the damage is
// reached, nothing leaked, and a file cut short under an open image, in a
// child process, gives a status, never a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "srctest.h"
#include "testutil.h"

using namespace lmvtest;

namespace {

using Bytes = std::vector<uint8_t>;

// The files of make_stream_files.py, made once for the whole program.
ScriptFiles &streamFiles() {
    static ScriptFiles made("tests/srclib/make_stream_files.py");
    return made;
}

#define NEED_STREAM_FILES()                                                    \
    do {                                                                       \
        if (!streamFiles().ok()) GTEST_SKIP() << streamFiles().error();        \
    } while (0)

// Images opened while it lives keep a window of `bytes` (0: the default,
// which holds these small images whole; negative: a ring of -bytes that
// grows to the whole image when a read goes back before it, as a larger
// image's does).
class Window {
public:
    explicit Window(long bytes) { SrcTestSetWindow(static_cast<uint64_t>(bytes < 0 ? -bytes : bytes), bytes < 0); }
    ~Window() { SrcTestSetWindow(0, 0); }
};

int bytesOf(int32_t format) { return format == SRC_FORMAT_RGB || format == SRC_FORMAT_YCC ? 3 : 1; }

struct Read {
    int16_t top, left, bottom, right;  // bottom, right: 0 for the image's
    int32_t orientation;
    int32_t format;                    // 0: the format the file opened as
};

// The image as one read of a fresh image gives it, top row first, per format.
struct Whole {
    int width = 0, height = 0;
    int32_t native = 0;
    std::vector<Bytes> rows[14];  // by format code
};

Whole wholeOf(const std::string &path) {
    Whole w;
    ImageGuard g;
    EXPECT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
    if (!g.image) return w;
    int16_t t, l, b, r;
    SrcGetBounds(g.image, &t, &l, &b, &r);
    w.width = r;
    w.height = b;
    SrcGetFormat(g.image, &w.native);
    for (int32_t f : {w.native, int32_t{SRC_FORMAT_RGB}, int32_t{SRC_FORMAT_GREY}, int32_t{SRC_FORMAT_YCC}}) {
        EXPECT_EQ(SrcSetFormat(g.image, f), SRC_OK);
        const int bpp = bytesOf(f);
        Bytes band(static_cast<size_t>(w.width) * w.height * bpp);
        EXPECT_EQ(SrcReadBlock(g.image, 0, 0, b, r, band.data(), w.width * bpp), SRC_OK);
        w.rows[f].resize(w.height);
        for (int y = 0; y < w.height; ++y)  // the band comes bottom row first
            w.rows[f][y].assign(band.begin() + static_cast<long>(w.height - 1 - y) * w.width * bpp,
                                band.begin() + static_cast<long>(w.height - y) * w.width * bpp);
    }
    return w;
}

// What read rd must give, bottom row first.
Bytes expected(const Whole &w, const Read &rd, int32_t format) {
    const int bpp = bytesOf(format);
    const int bottom = rd.bottom ? rd.bottom : w.height, right = rd.right ? rd.right : w.width;
    Bytes out;
    for (int y = bottom - 1; y >= rd.top; --y) {
        const int sy = (rd.orientation & 1) ? w.height - 1 - y : y;
        for (int x = rd.left; x < right; ++x) {
            const int sx = (rd.orientation & 2) ? w.width - 1 - x : x;
            const uint8_t *p = w.rows[format][sy].data() + static_cast<size_t>(sx) * bpp;
            out.insert(out.end(), p, p + bpp);
        }
    }
    return out;
}

// Reads rd from the open image and compares it with the whole decode.
void checkRead(SrcImage im, const Whole &w, const Read &rd, int step) {
    const int32_t format = rd.format ? rd.format : w.native;
    ASSERT_EQ(SrcSetFormat(im, format), SRC_OK);
    ASSERT_EQ(SrcSetOrientation(im, rd.orientation), SRC_OK);
    const int bottom = rd.bottom ? rd.bottom : w.height, right = rd.right ? rd.right : w.width;
    const int bpp = bytesOf(format);
    Bytes got(static_cast<size_t>(bottom - rd.top) * (right - rd.left) * bpp);
    ASSERT_EQ(SrcReadBlock(im, rd.top, rd.left, static_cast<int16_t>(bottom), static_cast<int16_t>(right),
                           got.data(), (right - rd.left) * bpp),
              SRC_OK)
        << "read " << step;
    ASSERT_TRUE(got == expected(w, rd, format)) << "read " << step << ": rows " << rd.top << ".." << bottom
                                                << ", orientation " << rd.orientation << ", format " << format;
}

// Reads of 4-row bands down the whole image.
std::vector<Read> bands(int height, int32_t orientation, int32_t format) {
    std::vector<Read> reads;
    for (int y = 0; y < height; y += 4)
        reads.push_back({static_cast<int16_t>(y), 0, static_cast<int16_t>(std::min(y + 4, height)), 0, orientation,
                         format});
    return reads;
}

struct Sequence {
    const char *name;
    std::function<std::vector<Read>(int height)> reads;
};

std::vector<Read> concat(std::vector<Read> a, const std::vector<Read> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Sequence kSequences[] = {
    {"ForwardBands", [](int h) { return bands(h, 0, 0); }},
    {"ForwardBandsAsYcc", [](int h) { return bands(h, 0, SRC_FORMAT_YCC); }},
    {"RegionThenOneAboveIt",
     [](int h) {
         return std::vector<Read>{{static_cast<int16_t>(h - 60), 8, static_cast<int16_t>(h - 20), 40, 0, 0},
                                  {4, 4, 12, 24, 0, SRC_FORMAT_RGB},
                                  {static_cast<int16_t>(h - 8), 0, 0, 0, 0, SRC_FORMAT_GREY}};
     }},
    {"FlippedTopToBottom", [](int h) { return bands(h, 1, 0); }},
    {"FlippedBothWaysAsRgb", [](int h) { return bands(h, 3, SRC_FORMAT_RGB); }},
    {"TwoExports", [](int h) { return concat(bands(h, 0, SRC_FORMAT_RGB), bands(h, 0, 0)); }},
    {"ExportThenFlippedExport", [](int h) { return concat(bands(h, 0, 0), bands(h, 1, SRC_FORMAT_GREY)); }},
    {"WholeThenBands", [](int h) { return concat({{0, 0, 0, 0, 2, SRC_FORMAT_YCC}}, bands(h, 0, 0)); }},
};

const char *const kFiles[] = {"plain.png", "interlaced.png", "palette.png", "photo.jpg", "progressive.jpg",
                              "strips.tif", "palette.tif", "ycbcr.tif", "tiled.tif", "rgb.ppm",
                              "grey.pgm", "grey16.pgm"};

struct SequenceCase {
    const char *file;
    const Sequence *sequence;
    long window;  // bytes; 0: the default
};
std::string caseName(const SequenceCase &c) {
    std::string n = std::string(c.sequence->name) + "_" + c.file +
                    (c.window > 0 ? "_Ring" : c.window < 0 ? "_GrowingRing" : "_Whole");
    for (char &ch : n)
        if (ch == '.') ch = '_';
    return n;
}
std::ostream &operator<<(std::ostream &os, const SequenceCase &c) { return os << caseName(c); }

std::vector<SequenceCase> allSequenceCases() {
    std::vector<SequenceCase> cases;
    for (const char *f : kFiles)
        for (const Sequence &s : kSequences)
            for (long window : {0L, 1L, -1L}) cases.push_back({f, &s, window});
    return cases;
}

class ReadSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ReadSequences, GiveThePixelsOfAWholeRead) {
    NEED_STREAM_FILES();
    const SequenceCase &c = GetParam();
    const std::string path = streamFiles().file(c.file);
    const Whole w = wholeOf(path);
    ASSERT_GT(w.height, 100);
    Window window(c.window);
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
    const std::vector<Read> reads = c.sequence->reads(w.height);
    for (size_t i = 0; i < reads.size(); ++i) ASSERT_NO_FATAL_FAILURE(checkRead(g.image, w, reads[i], static_cast<int>(i)));
}

INSTANTIATE_TEST_SUITE_P(Files, ReadSequences, ::testing::ValuesIn(allSequenceCases()),
                         [](const ::testing::TestParamInfo<SequenceCase> &p) { return caseName(p.param); });

// Closing in the middle of a pass stops the decoder and lets everything go;
// the file then opens and reads again as before.
class CloseMidway : public ::testing::TestWithParam<const char *> {};

TEST_P(CloseMidway, LetsEverythingGo) {
    NEED_STREAM_FILES();
    const std::string path = streamFiles().file(GetParam());
    const Whole w = wholeOf(path);
    const int fds = countOpenFds();
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    for (long window : {0L, 1L, -1L}) {
        Window win(window);
        for (int bandsRead : {0, 1, 5}) {
            SrcImage im = nullptr;
            ASSERT_EQ(SrcOpenImage(path.c_str(), &im), SRC_OK);
            const std::vector<Read> reads = bands(w.height, 0, 0);
            for (int i = 0; i < bandsRead; ++i) ASSERT_NO_FATAL_FAILURE(checkRead(im, w, reads[i], i));
            ASSERT_EQ(SrcCloseImage(im), SRC_OK);
        }
    }
    EXPECT_EQ(countOpenFds(), fds);
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
    ASSERT_NO_FATAL_FAILURE(checkRead(g.image, w, {0, 0, 0, 0, 0, 0}, 0));
}

INSTANTIATE_TEST_SUITE_P(Files, CloseMidway, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             std::string n = p.param;
                             for (char &ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

// Runs body in a child process under a time limit: its exit status, or
// 128 + the signal that ended it.
int inChild(const std::function<int()> &body, unsigned seconds) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A fork at any point of a pass, the decoder thread perhaps in the middle
// of a step: the child, alone with no decoder thread, reads the rest of the
// image it inherited and a file of its own, and ends within its time limit;
// the parent reads on undisturbed.
class ForkDuringAPass : public ::testing::TestWithParam<const char *> {};

TEST_P(ForkDuringAPass, ChildReadsAloneAndParentReadsOn) {
    NEED_STREAM_FILES();
    const std::string path = streamFiles().file(GetParam());
    const std::string other = streamFiles().file("rgb.ppm");
    const Whole w = wholeOf(path);
    const Whole wo = wholeOf(other);
    Window window(1);
    ImageGuard g;
    ASSERT_EQ(SrcOpenImage(path.c_str(), &g.image), SRC_OK);
    const std::vector<Read> reads = bands(w.height, 0, 0);
    for (size_t i = 0; i < reads.size(); i += 3) {
        ASSERT_NO_FATAL_FAILURE(checkRead(g.image, w, reads[i], static_cast<int>(i)));
        const int code = inChild(
            [&]() -> int {
                for (size_t k = i + 1; k < reads.size(); ++k) {
                    checkRead(g.image, w, reads[k], static_cast<int>(k));
                    if (::testing::Test::HasFailure()) return 1;
                }
                ImageGuard mine;
                if (SrcOpenImage(other.c_str(), &mine.image) != SRC_OK) return 2;
                checkRead(mine.image, wo, {0, 0, 0, 0, 1, 0}, 0);
                return ::testing::Test::HasFailure() ? 3 : 0;
            },
            10);
        ASSERT_EQ(code, 0) << "child forked after band " << i << " (128 + signal when killed)";
    }
    for (const Read &rd : reads) ASSERT_NO_FATAL_FAILURE(checkRead(g.image, w, rd, 0));
}

INSTANTIATE_TEST_SUITE_P(Files, ForkDuringAPass, ::testing::Values("plain.png", "photo.jpg", "strips.tif"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             std::string n = p.param;
                             for (char &ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

// Forks while the decoder thread meets damage on every strip and queues a
// warning for each: the fork waits for the step in progress, so no child
// inherits the warning queue locked; each child opens, reads and closes a
// file of its own (which hands warnings over through that queue) in time.
TEST(ForkDuringAPass, WhileTheDecoderQueuesWarnings) {
    NEED_STREAM_FILES();
    Bytes b = readFile(streamFiles().file("strips.tif"));
    for (size_t i = b.size() / 20; i < b.size() * 9 / 10; i += 97) b[i] = static_cast<uint8_t>(~b[i]);
    ScratchDir dir;
    const std::string path = dir.file("damaged.tif");
    writeFile(path, b);
    const std::string other = streamFiles().file("plain.png");
    static int heard = 0;
    SrcSetMessageHandler([](const char *, uintptr_t) { ++heard; }, 0);
    Window window(1);
    for (int round = 0; round < 12; ++round) {
        ImageGuard g;
        if (SrcOpenImage(path.c_str(), &g.image) != SRC_OK) continue;
        int16_t t, l, bo, r;
        ASSERT_EQ(SrcGetBounds(g.image, &t, &l, &bo, &r), SRC_OK);
        ASSERT_EQ(SrcSetFormat(g.image, SRC_FORMAT_RGB), SRC_OK);
        Bytes band(static_cast<size_t>(r) * 4 * 3);
        for (int y = 0; y + 4 <= bo; y += 4) {
            const uint16_t st = SrcReadBlock(g.image, static_cast<int16_t>(y), 0, static_cast<int16_t>(y + 4), r,
                                             band.data(), r * 3);
            ASSERT_TRUE(st == SRC_OK || st == SRC_ERR_CORRUPT) << st;
            if (y % 16 != 0) continue;
            const int code = inChild(
                [&]() -> int {
                    ImageGuard mine;
                    if (SrcOpenImage(other.c_str(), &mine.image) != SRC_OK) return 2;
                    Bytes all(static_cast<size_t>(45) * 157 * 3);
                    SrcSetFormat(mine.image, SRC_FORMAT_RGB);
                    return SrcReadBlock(mine.image, 0, 0, 157, 45, all.data(), 45 * 3) == SRC_OK ? 0 : 3;
                },
                5);
            ASSERT_EQ(code, 0) << "round " << round << ", band " << y << " (128 + signal when killed)";
        }
    }
    SrcSetMessageHandler(nullptr, 0);
    EXPECT_GT(heard, 0) << "the damage was reported";
}

// ---- Damaged files ---------------------------------------------------------------

enum class Where { Header, FirstBand, LastBand };
enum class Damage { Cut, Garble };

struct DamageCase {
    const char *name;
    const char *file;
    Damage damage;
    Where where;
    // what the damage may give: the open refuses the file, or a read of a
    // band fails (from the first band, or only a later one)
    bool openMayRefuse;
};
std::ostream &operator<<(std::ostream &os, const DamageCase &c) { return os << c.name; }

// The offset into the file's pixel data of the damage.
size_t damageAt(const Bytes &b, Where where) {
    switch (where) {
    case Where::Header:
        return 12;
    case Where::FirstBand:
        return b.size() * 3 / 10;
    case Where::LastBand:
    default:
        return b.size() * 97 / 100;
    }
}

class DamagedFiles : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFiles, GiveACleanStatusWhereTheDamageIsReached) {
    NEED_STREAM_FILES();
    const DamageCase &c = GetParam();
    Bytes b = readFile(streamFiles().file(c.file));
    const size_t at = damageAt(b, c.where);
    if (c.damage == Damage::Cut) {
        b.resize(at);
    } else {
        for (size_t i = at; i < std::min(b.size(), at + 24); ++i) b[i] = static_cast<uint8_t>(b[i] * 37 + 11);
    }
    ScratchDir dir;
    const std::string path = dir.file("damaged");
    writeFile(path, b);
    const int fds = countOpenFds();
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    for (long window : {0L, 1L}) {
        Window win(window);
        SrcImage im = nullptr;
        const uint16_t st = SrcOpenImage(path.c_str(), &im);
        if (st != SRC_OK) {
            EXPECT_TRUE(c.openMayRefuse) << "open: " << st;
            EXPECT_TRUE(st == SRC_ERR_CORRUPT || st == SRC_ERR_UNSUPPORTED || st == SRC_ERR_UNKNOWN_FILE) << st;
            EXPECT_EQ(im, nullptr);
            continue;
        }
        int16_t t, l, bo, r;
        ASSERT_EQ(SrcGetBounds(im, &t, &l, &bo, &r), SRC_OK);
        ASSERT_EQ(SrcSetFormat(im, SRC_FORMAT_RGB), SRC_OK);
        std::vector<uint16_t> statuses;
        Bytes band(static_cast<size_t>(r) * 16 * 3);
        for (int y = 0; y < bo; y += 16)
            statuses.push_back(SrcReadBlock(im, static_cast<int16_t>(y), 0, static_cast<int16_t>(std::min(y + 16, int{bo})),
                                            r, band.data(), r * 3));
        EXPECT_EQ(SrcCloseImage(im), SRC_OK);
        int failed = 0;
        for (uint16_t s : statuses) {
            EXPECT_TRUE(s == SRC_OK || s == SRC_ERR_CORRUPT) << s;
            failed += s != SRC_OK;
        }
        EXPECT_GT(failed, 0) << "the damage is reached";
        if (c.where == Where::LastBand) {
            EXPECT_EQ(statuses[0], SRC_OK) << "the first band is sound";
        }
    }
    EXPECT_EQ(countOpenFds(), fds);
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

// PNG's chunk walk finds a file cut short when it is opened, and PNM's
// measure of the file; garbled PNG data fails its checksum on the read.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFiles,
    ::testing::Values(DamageCase{"PngCutInHeader", "plain.png", Damage::Cut, Where::Header, true},
                      DamageCase{"PngCutInFirstBand", "plain.png", Damage::Cut, Where::FirstBand, true},
                      DamageCase{"PngGarbledFirstBand", "plain.png", Damage::Garble, Where::FirstBand, false},
                      DamageCase{"PngGarbledLastBand", "plain.png", Damage::Garble, Where::LastBand, false},
                      DamageCase{"InterlacedPngGarbled", "interlaced.png", Damage::Garble, Where::FirstBand, false},
                      DamageCase{"JpegCutInHeader", "photo.jpg", Damage::Cut, Where::Header, true},
                      DamageCase{"JpegCutInFirstBand", "photo.jpg", Damage::Cut, Where::FirstBand, false},
                      DamageCase{"JpegCutInLastBand", "photo.jpg", Damage::Cut, Where::LastBand, false},
                      DamageCase{"ProgressiveJpegCut", "progressive.jpg", Damage::Cut, Where::FirstBand, false},
                      DamageCase{"TiffCutInHeader", "strips.tif", Damage::Cut, Where::Header, true},
                      DamageCase{"TiffCutInFirstBand", "strips.tif", Damage::Cut, Where::FirstBand, true},
                      DamageCase{"TiledTiffCut", "tiled.tif", Damage::Cut, Where::FirstBand, true},
                      DamageCase{"PnmCutInHeader", "rgb.ppm", Damage::Cut, Where::Header, true},
                      DamageCase{"PnmCutInLastBand", "rgb.ppm", Damage::Cut, Where::LastBand, true}),
    [](const ::testing::TestParamInfo<DamageCase> &p) { return std::string(p.param.name); });

// ---- A file cut short under an open image ------------------------------------------

struct CutUnder {
    const char *name;
    std::function<void(const std::string &)> write;
    int bpp;
};
std::ostream &operator<<(std::ostream &os, const CutUnder &c) { return os << c.name; }

constexpr int kCutW = 1500, kCutH = 1200;

// Rows the progress callback cuts off: at its first report the file loses
// everything but its header.
struct CutState {
    const char *path;
    bool cut;
};
void cutAtFirstReport(uint16_t, uint16_t, uintptr_t user) {
    auto *s = reinterpret_cast<CutState *>(user);
    if (!s->cut && truncate(s->path, 16) == 0) s->cut = true;
}

class CutUnderAnOpenImage : public ::testing::TestWithParam<CutUnder> {};

TEST_P(CutUnderAnOpenImage, GivesAStatusNotASignal) {
    ScratchDir dir;
    const std::string path = dir.file("in");
    for (long window : {0L, 1L << 20}) {
        GetParam().write(path);
        const int code = inChild(
            [&]() -> int {
                Window win(window);
                SrcImage im = nullptr;
                if (SrcOpenImage(path.c_str(), &im) != SRC_OK) return 10;
                CutState state{path.c_str(), false};
                SrcSetProgress(im, cutAtFirstReport, reinterpret_cast<uintptr_t>(&state));
                const int bpp = GetParam().bpp;
                std::vector<uint8_t> band(static_cast<size_t>(kCutW) * kCutH * bpp);
                const uint16_t st = SrcReadBlock(im, 0, 0, kCutH, kCutW, band.data(), kCutW * bpp);
                // once cut, the rows not yet read are gone: a later read fails
                const uint16_t again = SrcReadBlock(im, 0, 0, kCutH, kCutW, band.data(), kCutW * bpp);
                SrcCloseImage(im);
                if (!state.cut) return 11;
                if (st != SRC_OK && st != SRC_ERR_CORRUPT) return 12;
                return again == SRC_ERR_CORRUPT ? 0 : 13;
            },
            20);
        EXPECT_EQ(code, 0) << "window " << window << " (128 + signal when killed)";
    }
}

void writeBigPpm(const std::string &path) {
    std::string body = "P6\n" + std::to_string(kCutW) + " " + std::to_string(kCutH) + "\n255\n";
    body.resize(body.size() + static_cast<size_t>(kCutW) * kCutH * 3, 'x');
    writeFile(path, body);
}
void writeBigPgm(const std::string &path) {
    std::string body = "P5\n" + std::to_string(kCutW) + " " + std::to_string(kCutH) + "\n255\n";
    body.resize(body.size() + static_cast<size_t>(kCutW) * kCutH, 'y');
    writeFile(path, body);
}
// uncompressed 8-bit strips one after another, which were once read in
// place from a mapping of the file
void writeBigPaletteTiff(const std::string &path) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kCutW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kCutH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    std::vector<uint16_t> map(256);
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(i * 257);
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    std::vector<uint8_t> row(kCutW, 7);
    for (int y = 0; y < kCutH; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    TIFFClose(t);
}

// RGB tiles of 64 x 64, uncompressed or deflated, which were once read
// from a mapping of the file (a cut faulted the read)
void writeBigTiledTiff(const std::string &path, uint16_t compression) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kCutW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kCutH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 64);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    std::vector<uint8_t> tile(64 * 64 * 3);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(i * 7 % 251);
    const uint32_t tiles = TIFFNumberOfTiles(t);
    for (uint32_t i = 0; i < tiles; ++i)
        ASSERT_GE(TIFFWriteEncodedTile(t, i, tile.data(), static_cast<tmsize_t>(tile.size())), 0);
    TIFFClose(t);
}
void writeBigTiledRawTiff(const std::string &path) { writeBigTiledTiff(path, COMPRESSION_NONE); }
void writeBigTiledDeflateTiff(const std::string &path) { writeBigTiledTiff(path, COMPRESSION_ADOBE_DEFLATE); }

INSTANTIATE_TEST_SUITE_P(Files, CutUnderAnOpenImage,
                         ::testing::Values(CutUnder{"Ppm", writeBigPpm, 3}, CutUnder{"Pgm", writeBigPgm, 1},
                                           CutUnder{"PaletteTiff", writeBigPaletteTiff, 1},
                                           CutUnder{"TiledTiff", writeBigTiledRawTiff, 3},
                                           CutUnder{"TiledDeflateTiff", writeBigTiledDeflateTiff, 3}),
                         [](const ::testing::TestParamInfo<CutUnder> &p) { return std::string(p.param.name); });

}  // namespace
