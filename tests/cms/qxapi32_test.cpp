// qxapi32 on its own: the statuses of its entries, the built-in separation,
// ICC transforms against Little CMS applied directly, and bands transformed
// in place with their strides, on the caller's thread and on workers.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <ostream>
#include <thread>

#include "cmstest.h"
#include "testutil.h"

namespace {

using cmstest::driverLayouts;
using cmstest::Layouts;
using cmstest::qxm;

class QxmTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(qxm().ok()) << "qxapi32.so or one of its entries is missing"; }
};

// ---- Statuses ---------------------------------------------------------------------------

struct StatusCase {
    const char *name;
    uint16_t expected;
    std::function<uint16_t()> call;
};

// A band of 2 rows of 4 pixels that the layout cases alter one field of.
uint8_t g_band[2 * 16];

uint16_t evaluateAltered(const std::function<void(Layouts &)> &alter) {
    EXPECT_EQ(QXM_OK, qxm().activate(0));
    Layouts l = driverLayouts(g_band, 16, 2, 4);
    alter(l);
    return qxm().evaluate(0, &l.in, &l.out);
}

// Registers the i-th profile that writeNonCmykOutputProfiles makes.
uint16_t registerWritten(size_t i) {
    lmvtest::ScratchDir dir;
    const std::vector<std::string> paths = cmstest::writeNonCmykOutputProfiles(dir.path());
    if (paths.size() <= i) return 0xFFFF;
    uint32_t id;
    return qxm().registerProfile(paths[i].c_str(), &id);
}

const StatusCase kStatusCases[] = {
    {"ActivateUnknownId", QXM_ERR_UNKNOWN_XFORM, [] { return qxm().activate(17); }},
    {"ActivateHugeId", QXM_ERR_UNKNOWN_XFORM, [] { return qxm().activate(0xFFFFFFFFu); }},
    {"ActivateUnregisteredId", QXM_ERR_UNKNOWN_XFORM, [] { return qxm().activate(16); }},
    {"EvaluateUnknownId", QXM_ERR_UNKNOWN_XFORM,
     [] {
         Layouts l = driverLayouts(g_band, 16, 2, 4);
         return qxm().evaluate(99, &l.in, &l.out);
     }},
    {"EvaluateNullInput", QXM_ERR_ARGUMENT,
     [] {
         Layouts l = driverLayouts(g_band, 16, 2, 4);
         return qxm().evaluate(0, nullptr, &l.out);
     }},
    {"EvaluateNullOutput", QXM_ERR_ARGUMENT,
     [] {
         Layouts l = driverLayouts(g_band, 16, 2, 4);
         return qxm().evaluate(0, &l.in, nullptr);
     }},
    {"EvaluateNullBase", QXM_ERR_ARGUMENT,
     [] { return evaluateAltered([](Layouts &l) { l = driverLayouts(nullptr, 16, 2, 4); }); }},
    {"RegisterNullPath", QXM_ERR_ARGUMENT,
     [] {
         uint32_t id;
         return qxm().registerProfile(nullptr, &id);
     }},
    {"RegisterNullId", QXM_ERR_ARGUMENT,
     [] { return qxm().registerProfile("/usr/share/color/icc/ghostscript/default_cmyk.icc", nullptr); }},
    {"RegisterMissingFile", QXM_ERR_PROFILE,
     [] {
         uint32_t id;
         return qxm().registerProfile("/nonexistent/profile.icc", &id);
     }},
    {"RegisterFolder", QXM_ERR_PROFILE,
     [] {
         uint32_t id;
         return qxm().registerProfile("/tmp", &id);
     }},
    {"RegisterNotAProfile", QXM_ERR_PROFILE,
     [] {
         lmvtest::ScratchDir dir;
         lmvtest::writeFile(dir.file("junk.icc"), std::string(600, 'x'));
         uint32_t id;
         return qxm().registerProfile(dir.file("junk.icc").c_str(), &id);
     }},
    {"RegisterRgbProfile", QXM_ERR_NOT_CMYK, [] { return registerWritten(0); }},
    {"RegisterGreyProfile", QXM_ERR_NOT_CMYK, [] { return registerWritten(1); }},
    {"LayoutKind", QXM_ERR_LAYOUT, [] { return evaluateAltered([](Layouts &l) { l.in.layoutKind = 2; }); }},
    {"LayoutOutputKind", QXM_ERR_LAYOUT,
     [] { return evaluateAltered([](Layouts &l) { l.out.layoutKind = 1; }); }},
    {"LayoutInputChannels", QXM_ERR_LAYOUT, [] { return evaluateAltered([](Layouts &l) { l.in.channels = 4; }); }},
    {"LayoutOutputChannels", QXM_ERR_LAYOUT,
     [] { return evaluateAltered([](Layouts &l) { l.out.channels = 3; }); }},
    {"LayoutBits", QXM_ERR_LAYOUT, [] { return evaluateAltered([](Layouts &l) { l.out.bitsPerSample = 16; }); }},
    {"LayoutSpacing", QXM_ERR_LAYOUT, [] { return evaluateAltered([](Layouts &l) { l.in.pixelSpacing = 3; }); }},
    {"LayoutStrideDiffers", QXM_ERR_LAYOUT,
     [] { return evaluateAltered([](Layouts &l) { l.out.rowStride = 20; }); }},
    {"LayoutStrideShorterThanRow", QXM_ERR_LAYOUT,
     [] { return evaluateAltered([](Layouts &l) { l.in.rowStride = l.out.rowStride = 12; }); }},
    {"LayoutRowsDiffer", QXM_ERR_LAYOUT, [] { return evaluateAltered([](Layouts &l) { l.out.rowCount = 1; }); }},
    {"LayoutColumnsDiffer", QXM_ERR_LAYOUT,
     [] { return evaluateAltered([](Layouts &l) { l.in.columnCount = 3; }); }},
    {"LayoutChannelsNotConsecutive", QXM_ERR_LAYOUT,
     [] { return evaluateAltered([](Layouts &l) { l.in.channel[2].address += 1; }); }},
    {"LayoutOutputChannelOff", QXM_ERR_LAYOUT,
     [] { return evaluateAltered([](Layouts &l) { l.out.channel[3].address -= 1; }); }},
    {"LayoutNotInPlace", QXM_ERR_LAYOUT,
     [] {
         return evaluateAltered([](Layouts &l) {
             for (auto &ch : l.out.channel) ch.address += 4;
         });
     }},
    {"DriverLayoutAccepted", QXM_OK, [] { return evaluateAltered([](Layouts &) {}); }},
    {"EmptyBandAccepted", QXM_OK,
     [] { return evaluateAltered([](Layouts &l) { l.in.rowCount = l.out.rowCount = 0; }); }},
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class QxmStatus : public QxmTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(QxmStatus, Returns) { EXPECT_EQ(GetParam().expected, GetParam().call()); }

INSTANTIATE_TEST_SUITE_P(Entries, QxmStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase> &i) { return std::string(i.param.name); });

TEST_F(QxmTest, RefusedLayoutLeavesBandUntouched) {
    ASSERT_EQ(QXM_OK, qxm().activate(0));
    std::vector<uint8_t> band(64, 0x5A);
    Layouts l = driverLayouts(band.data(), 16, 4, 4);
    l.in.pixelSpacing = 3;
    EXPECT_EQ(QXM_ERR_LAYOUT, qxm().evaluate(0, &l.in, &l.out));
    EXPECT_EQ(std::vector<uint8_t>(64, 0x5A), band);
}

TEST_F(QxmTest, RegisteredProfileIsNotActiveUntilActivated) {
    const auto profiles = cmstest::installedCmykProfiles();
    if (profiles.empty()) GTEST_SKIP() << "no CMYK output profile installed";
    uint32_t id = 0;
    ASSERT_EQ(QXM_OK, qxm().registerProfile(profiles[0].c_str(), &id));
    EXPECT_GE(id, 1u);
    std::vector<uint8_t> band(16, 0x40);
    Layouts l = driverLayouts(band.data(), 16, 1, 4);
    EXPECT_EQ(QXM_ERR_NOT_ACTIVE, qxm().evaluate(id, &l.in, &l.out));
    EXPECT_EQ(std::vector<uint8_t>(16, 0x40), band);
    EXPECT_EQ(QXM_OK, qxm().activate(id));
    EXPECT_EQ(QXM_OK, qxm().activate(id));  // again: the table is kept
    EXPECT_EQ(QXM_OK, qxm().evaluate(id, &l.in, &l.out));
}

// Registers the profile until the registry refuses; 0 when the refusal is
// QXM_ERR_TOO_MANY after identifiers up to 16 were handed out.
int fillRegistry(const std::string &profile) {
    uint32_t id = 0, last = 0;
    uint16_t status = QXM_OK;
    for (int i = 0; i < 100 && status == QXM_OK; ++i) {
        status = qxm().registerProfile(profile.c_str(), &id);
        if (status == QXM_OK) last = id;
    }
    return status == QXM_ERR_TOO_MANY && last == 16 ? 0 : 1;
}

// The registry has a fixed number of places; the one past the last is
// refused. Run in a child process so the places stay free for the others.
TEST_F(QxmTest, RegistryFullIsRefused) {
    const auto profiles = cmstest::installedCmykProfiles();
    if (profiles.empty()) GTEST_SKIP() << "no CMYK output profile installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(fillRegistry(profiles[0])), ::testing::ExitedWithCode(0), "");
}

// ---- The built-in separation ----------------------------------------------------------

uint16_t separateRgb(uint8_t r, uint8_t g, uint8_t b, uint8_t cmyk[4]) {
    uint8_t pixel[4] = {0, 0, 0, 0};
    cmstest::encodeYcc(r, g, b, pixel);
    Layouts l = driverLayouts(pixel, 4, 1, 1);
    const uint16_t s = qxm().evaluate(0, &l.in, &l.out);
    std::memcpy(cmyk, pixel, 4);
    return s;
}

TEST_F(QxmTest, BuiltInWhiteIsNoInkAndBlackIsFullBlack) {
    ASSERT_EQ(QXM_OK, qxm().activate(0));
    uint8_t white[4], black[4];
    ASSERT_EQ(QXM_OK, separateRgb(255, 255, 255, white));
    ASSERT_EQ(QXM_OK, separateRgb(0, 0, 0, black));
    EXPECT_EQ(0, white[0] | white[1] | white[2] | white[3]);
    EXPECT_EQ(255, black[3]);
    // A rich black: equal cyan, magenta and yellow under the black.
    EXPECT_EQ(black[0], black[1]);
    EXPECT_EQ(black[1], black[2]);
    EXPECT_GT(black[0], 0);
}

TEST_F(QxmTest, BuiltInGreysHaveEqualColourInks) {
    ASSERT_EQ(QXM_OK, qxm().activate(0));
    int previousK = -1;
    for (int v = 0; v < 256; ++v) {
        uint8_t ink[4];
        ASSERT_EQ(QXM_OK, separateRgb(v, v, v, ink));
        EXPECT_LE(std::abs(ink[0] - ink[1]), 1) << "grey " << v;
        EXPECT_LE(std::abs(ink[1] - ink[2]), 1) << "grey " << v;
        EXPECT_LE(std::abs(ink[0] - ink[2]), 1) << "grey " << v;
        // Lighter greys never take more black than darker ones.
        if (previousK >= 0) {
            EXPECT_LE(ink[3], previousK) << "grey " << v;
        }
        previousK = ink[3];
    }
}

// Primaries and secondaries land on the ink that makes them, in the sample
// order cyan, magenta, yellow, black.
TEST_F(QxmTest, BuiltInInkOrder) {
    ASSERT_EQ(QXM_OK, qxm().activate(0));
    struct Case {
        uint8_t rgb[3];
        uint8_t cmyk[4];
    } cases[] = {
        {{255, 0, 0}, {0, 255, 255, 0}},   {{0, 255, 0}, {255, 0, 255, 0}}, {{0, 0, 255}, {255, 255, 0, 0}},
        {{0, 255, 255}, {255, 0, 0, 0}},   {{255, 0, 255}, {0, 255, 0, 0}}, {{255, 255, 0}, {0, 0, 255, 0}},
    };
    for (const Case &c : cases) {
        uint8_t ink[4];
        ASSERT_EQ(QXM_OK, separateRgb(c.rgb[0], c.rgb[1], c.rgb[2], ink));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(c.cmyk[i], ink[i], 3) << "rgb " << int(c.rgb[0]) << "," << int(c.rgb[1]) << ","
                                              << int(c.rgb[2]) << " ink " << i;
    }
}

// ---- ICC transforms against Little CMS -----------------------------------------------

class QxmProfile : public QxmTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(QxmProfile, MatchesLittleCmsDirectly) {
    const std::string profile = GetParam();
    if (!lmvtest::fileExists(profile)) GTEST_SKIP() << profile << " is not installed";
    const uint32_t id = cmstest::registerAndActivate(profile);
    ASSERT_NE(0u, id);
    const std::vector<uint8_t> ycc = cmstest::denseYccSample();
    std::vector<uint8_t> expected, actual;
    ASSERT_TRUE(cmstest::referenceCmyk(profile, ycc, &expected));
    ASSERT_EQ(QXM_OK, cmstest::transformPixels(id, ycc, &actual));
    const cmstest::Difference d = cmstest::compareSamples(expected, actual);
    EXPECT_LE(d.worst, 2) << "YCC " << int(ycc[d.worstAt / 4 * 3]) << "," << int(ycc[d.worstAt / 4 * 3 + 1]) << ","
                          << int(ycc[d.worstAt / 4 * 3 + 2]) << " channel " << d.worstAt % 4;
    EXPECT_LT(d.mean, 0.5);
    RecordProperty("max_difference", d.worst);
    RecordProperty("mean_difference_x1000", static_cast<int>(d.mean * 1000));
}

INSTANTIATE_TEST_SUITE_P(Installed, QxmProfile,
                         ::testing::Values("/usr/share/color/icc/ghostscript/default_cmyk.icc",
                                           "/usr/share/color/icc/ghostscript/ps_cmyk.icc"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return i.index == 0 ? std::string("DefaultCmyk") : std::string("PsCmyk");
                         });

// ---- Bands in place ------------------------------------------------------------------

// A band of YCC pixels at 4 bytes each, rows stride bytes apart, the gaps
// between rows and the fourth byte of each pixel filled with a marker.
struct Band {
    uint32_t rows, columns, stride;
    std::vector<uint8_t> bytes;
    Band(uint32_t r, uint32_t c, uint32_t s) : rows(r), columns(c), stride(s), bytes(size_t(r) * s, 0xA5) {
        uint32_t seed = 12345;
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x) {
                seed = seed * 1103515245u + 12345u;
                uint8_t *p = &bytes[size_t(y) * stride + 4 * x];
                // Colours of an RGB image, with a few codes of no real colour.
                if (seed >> 28 == 0) {
                    p[0] = uint8_t(seed >> 8), p[1] = uint8_t(seed >> 16), p[2] = uint8_t(seed >> 20);
                } else {
                    cmstest::encodeYcc(uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 21), p);
                }
            }
    }
    uint16_t transform(uint32_t id, uint32_t firstRow, uint32_t rowCount) {
        Layouts l = driverLayouts(&bytes[size_t(firstRow) * stride], stride, rowCount, columns);
        return qxm().evaluate(id, &l.in, &l.out);
    }
};

TEST_F(QxmTest, StridedBandLeavesGapsAlone) {
    ASSERT_EQ(QXM_OK, qxm().activate(0));
    Band band(5, 7, 4 * 7 + 9);
    const std::vector<uint8_t> before = band.bytes;
    ASSERT_EQ(QXM_OK, band.transform(0, 0, 5));
    for (uint32_t y = 0; y < 5; ++y) {
        const size_t row = size_t(y) * band.stride;
        for (uint32_t g = 4 * 7; g < band.stride; ++g) EXPECT_EQ(0xA5, band.bytes[row + g]) << "row " << y;
        // Each pixel alone, packed, gives the same ink.
        for (uint32_t x = 0; x < 7; ++x) {
            std::vector<uint8_t> ycc(before.begin() + row + 4 * x, before.begin() + row + 4 * x + 3), ink;
            ASSERT_EQ(QXM_OK, cmstest::transformPixels(0, ycc, &ink));
            EXPECT_TRUE(std::equal(ink.begin(), ink.end(), band.bytes.begin() + row + 4 * x))
                << "pixel " << x << " of row " << y;
        }
    }
}

// Every one of the 2^24 YCC codes, real colours and codes of no colour
// alike, in rows of 4096 pixels (taken several at a time) gives exactly what
// the same pixels give one to a row (taken one at a time), for the built-in
// separation and a profile.
TEST_F(QxmTest, WideRowsMatchOnePixelRows) {
    const auto profiles = cmstest::installedCmykProfiles();
    std::vector<uint32_t> ids = {0};
    if (!profiles.empty()) ids.push_back(cmstest::registerAndActivate(profiles[0]));
    constexpr uint32_t kSide = 4096;
    std::vector<uint8_t> codes(size_t(kSide) * kSide * 4);
    for (uint32_t c = 0; c < kSide * kSide; ++c) {
        codes[4 * size_t(c)] = uint8_t(c >> 16);
        codes[4 * size_t(c) + 1] = uint8_t(c >> 8);
        codes[4 * size_t(c) + 2] = uint8_t(c);
        codes[4 * size_t(c) + 3] = 0xA5;
    }
    for (uint32_t id : ids) {
        SCOPED_TRACE(::testing::Message() << "transform " << id);
        ASSERT_EQ(QXM_OK, qxm().activate(id));
        std::vector<uint8_t> wide = codes, narrow = codes;
        Layouts w = driverLayouts(wide.data(), 4 * kSide, kSide, kSide);
        ASSERT_EQ(QXM_OK, qxm().evaluate(id, &w.in, &w.out));
        Layouts n = driverLayouts(narrow.data(), 4, kSide * kSide, 1);
        ASSERT_EQ(QXM_OK, qxm().evaluate(id, &n.in, &n.out));
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < wide.size(); i += 4)
            if (std::memcmp(&wide[i], &narrow[i], 4) != 0 && differ++ == 0) first = i / 4;
        EXPECT_EQ(differ, 0u) << "first at code " << first;
    }
}

std::vector<std::pair<uint16_t, uint16_t>> g_reports;
void recordProgress(uint16_t part, uint16_t whole, uintptr_t) { g_reports.emplace_back(part, whole); }

// A band large enough for the worker threads gives exactly what the same
// rows give a few at a time on the caller's thread, gaps untouched; the
// progress function hears of it and ends at the whole.
TEST_F(QxmTest, LargeBandOnWorkersMatchesSmallBands) {
    const auto profiles = cmstest::installedCmykProfiles();
    const uint32_t id = profiles.empty() ? 0 : cmstest::registerAndActivate(profiles[0]);
    ASSERT_EQ(QXM_OK, qxm().activate(id));
    const uint32_t rows = 301, columns = 1021, stride = 4 * columns + 12;  // 307,321 pixels
    Band large(rows, columns, stride), small(rows, columns, stride);
    ASSERT_EQ(large.bytes, small.bytes);
    g_reports.clear();
    ASSERT_EQ(QXM_OK, qxm().registerProgress(recordProgress));
    const uint16_t status = large.transform(id, 0, rows);
    ASSERT_EQ(QXM_OK, qxm().registerProgress(nullptr));
    ASSERT_EQ(QXM_OK, status);
    for (uint32_t top = 0; top < rows; top += 7) ASSERT_EQ(QXM_OK, small.transform(id, top, std::min(7u, rows - top)));
    EXPECT_TRUE(large.bytes == small.bytes);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t g = 4 * columns; g < stride; ++g) ASSERT_EQ(0xA5, large.bytes[size_t(y) * stride + g]);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back().first, g_reports.back().second);
    EXPECT_GT(g_reports.back().second, 0);
    // Without a progress function, nobody is called.
    g_reports.clear();
    ASSERT_EQ(QXM_OK, small.transform(id, 0, 7));
    EXPECT_TRUE(g_reports.empty());
}

// The worker threads go with the library: after a large band, releasing the
// only handle unmaps qxapi32.so (a thread left running would keep it
// mapped, or crash once its code is gone), and a new load starts afresh with
// no registration left. Run in a fresh child, where no other handle is open.
int threadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int unloadAfterLargeBand() {
    // A thread started and joined first, so that helpers a runtime starts
    // with the first thread (a sanitizer's) are counted in the baseline.
    std::thread([] {}).join();
    const int threadsBefore = threadCount();
    for (int round = 0; round < 2; ++round) {
        LMVHMODULE m = lmv_LoadLibrary("QXAPI32.DLL");
        if (!m) return 10;
        auto activate = reinterpret_cast<uint16_t (*)(uint32_t)>(lmv_GetProcAddress(m, "QxmActivateXform"));
        auto evaluate = reinterpret_cast<uint16_t (*)(uint32_t, const XformLayout *, const XformLayout *)>(
            lmv_GetProcAddress(m, "QxmEvaluateXform"));
        auto registerProfile = reinterpret_cast<uint16_t (*)(const char *, uint32_t *)>(
            lmv_GetProcAddress(m, "QxmRegisterProfileXform"));
        if (!activate || !evaluate || !registerProfile) return 11;
        // Identifier 1 is unknown again in the second round.
        if (activate(1) != QXM_ERR_UNKNOWN_XFORM) return 12;
        const auto profiles = cmstest::installedCmykProfiles();
        uint32_t id = 0;
        if (!profiles.empty() && registerProfile(profiles[0].c_str(), &id) != QXM_OK) return 13;
        if (activate(id) != QXM_OK) return 14;
        std::vector<uint8_t> band(4u * 1024 * 512, 0x80);
        Layouts l = driverLayouts(band.data(), 4 * 1024, 512, 1024);
        if (evaluate(id, &l.in, &l.out) != QXM_OK) return 15;
        lmv_FreeLibrary(m);
        // Joined before the release returns, not merely told to stop.
        if (threadCount() != threadsBefore) return 17;
        const std::string path = std::string(LMV_LIB_DIR) + "/qxapi32.so";
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) return 16;
    }
    return 0;
}

TEST(QxmLifetime, UnloadsWithItsWorkers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(unloadAfterLargeBand()), ::testing::ExitedWithCode(0), "");
}

// A process that forks after the workers started: the child has none of
// them, so it transforms its bands alone and exits without waiting for
// them; the parent's workers go on serving it. Run in a fresh child.
int largeBand(uint16_t (*evaluate)(uint32_t, const XformLayout *, const XformLayout *)) {
    std::vector<uint8_t> band(4u * 1024 * 512, 0x80);
    Layouts l = driverLayouts(band.data(), 4 * 1024, 512, 1024);
    if (evaluate(0, &l.in, &l.out) != QXM_OK) return 1;
    // Every pixel the same grey: every slice must have been done.
    for (size_t i = 4; i < band.size(); ++i)
        if (band[i] != band[i % 4]) return 2;
    return 0;
}

int forkAfterWorkersStarted() {
    LMVHMODULE m = lmv_LoadLibrary("QXAPI32.DLL");
    if (!m) return 10;
    auto activate = reinterpret_cast<uint16_t (*)(uint32_t)>(lmv_GetProcAddress(m, "QxmActivateXform"));
    auto evaluate = reinterpret_cast<uint16_t (*)(uint32_t, const XformLayout *, const XformLayout *)>(
        lmv_GetProcAddress(m, "QxmEvaluateXform"));
    if (!activate || !evaluate || activate(0) != QXM_OK || largeBand(evaluate) != 0) return 11;
    const pid_t child = fork();
    if (child == 0) {
        alarm(30);  // a child that waits for the parent's workers is ended
        std::exit(largeBand(evaluate));  // runs the library's destructors too
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 12;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 13;
    if (largeBand(evaluate) != 0) return 14;
    lmv_FreeLibrary(m);
    return 0;
}

TEST(QxmLifetime, ForkedChildWorksAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(forkAfterWorkersStarted()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// QxmXformKeepsCmyk: the built-in separation keeps any ink; a registered
// transform keeps ink that is in its own output profile, whatever the
// header says of how that copy was used, and no other.
TEST_F(QxmTest, KeepsCmykInItsOwnOutputProfileOnly) {
    const auto keeps =
        reinterpret_cast<decltype(&QxmXformKeepsCmyk)>(lmv_GetProcAddress(qxm().module, "QxmXformKeepsCmyk"));
    ASSERT_NE(keeps, nullptr);
    const std::vector<std::string> installed = cmstest::installedCmykProfiles();
    if (installed.size() < 2) GTEST_SKIP() << "two CMYK profiles are needed";
    const std::vector<uint8_t> own = lmvtest::readFile(installed[0]), other = lmvtest::readFile(installed[1]);
    ASSERT_GT(own.size(), 132u);
    auto answer = [&](uint32_t id, const std::vector<uint8_t> &p) {
        int32_t k = -1;
        EXPECT_EQ(keeps(id, p.empty() ? nullptr : p.data(), static_cast<uint32_t>(p.size()), &k), QXM_OK);
        return k;
    };
    EXPECT_EQ(answer(0, own), 1);
    EXPECT_EQ(answer(0, {}), 1);
    uint32_t id = 0;
    ASSERT_EQ(qxm().registerProfile(installed[0].c_str(), &id), QXM_OK);
    EXPECT_EQ(answer(id, own), 1);
    std::vector<uint8_t> used = own;
    used[47] ^= 1;    // flags
    used[67] ^= 3;    // rendering intent
    used[90] ^= 0xFF; // profile ID
    EXPECT_EQ(answer(id, used), 1);
    std::vector<uint8_t> changed = own;
    changed.back() ^= 1;
    EXPECT_EQ(answer(id, changed), 0);
    changed = own;
    changed[40] ^= 1;  // the primary platform: part of what the profile is
    EXPECT_EQ(answer(id, changed), 0);
    EXPECT_EQ(answer(id, other), 0);
    EXPECT_EQ(answer(id, {}), 0);
    int32_t k = 0;
    EXPECT_EQ(keeps(id + 1, own.data(), static_cast<uint32_t>(own.size()), &k), QXM_ERR_UNKNOWN_XFORM);
    EXPECT_EQ(keeps(0, own.data(), static_cast<uint32_t>(own.size()), nullptr), QXM_ERR_ARGUMENT);
}

}  // namespace
