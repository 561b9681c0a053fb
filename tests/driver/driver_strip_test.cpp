// The optional strip and patch entries of the module contract, through the
// strip stand-in module (xstrip.h): strips gathered top row first, written
// in order behind the header whatever thread encoded them, their places
// reported and patched in, and every misuse ending with its status.
#include <cstring>

#include "driver_fixture.h"
#include "xstrip.h"

namespace drvtest {
namespace {

// Keeps the strip module loaded around an export. Its configuration and log are static storage
// inside the library, so they are only good for as long as the library stays loaded.
class StripModule {
public:
    explicit StripModule(const std::string &file, const XstripConfig &config = XstripConfig{}) : module_(file) {
        // The entries are found by name alone, so the casts carry the signatures and must agree
        // with the function types in xstrip.h.
        auto configure = reinterpret_cast<XstripConfigureFn>(module_.entry("xstripConfigure"));
        log_ = reinterpret_cast<XstripLogFn>(module_.entry("xstripLog"));
        // ASSERT_NE returns from the enclosing function and cannot be used in a constructor, so a
        // missing entry is recorded here and the call below is guarded separately.
        EXPECT_NE(configure, nullptr);
        EXPECT_NE(log_, nullptr);
        if (configure) configure(&config);
    }
    // xstripLog copies its atomic counters into the log when it is called, so the log is asked for
    // again at each use instead of being kept from before the export.
    const XstripLog &log() const { return *log_(); }

private:
    HeldModule module_;
    XstripLogFn log_ = nullptr;
};

using DriverStripTest = DriverTest;

TEST_F(DriverStripTest, StripsFollowTheHeaderInOrderAndThePatchFillsTheirTable) {
    // 203 rows in strips of 7: 29 strips, the last of 0 rows short of full
    // (203 = 29 x 7); and 200 rows: 28 full strips and one of 4.
    for (const int height : {203, 200}) {
        SCOPED_TRACE(height);
        // Made inside the loop because the module does not reset its log in startExport: the exact
        // counts expected for the second height need a freshly loaded module.
        StripModule strip("lmv4xstrip.so");
        SrcImage image = rgbImage(24, height);
        options_.resolution = 123;
        ASSERT_EQ(run(image, nullptr, "XSTRIP", out()), 0);
        const auto file = lmvtest::readFile(out());
        const uint32_t strips = (height + 6) / 7;
        const std::vector<uint8_t> rows = libraryRows(image, ImageRect{0, 0, 24, height}, 3);
        ASSERT_EQ(lmvtest::le32(file, 0), strips);
        const size_t header = 4 + 8 * strips;
        // For 203 rows of 72 bytes: header 236, strip numbers 4 x 29 = 116, rows 14616 and the
        // trailer 3, together 14971 bytes.
        ASSERT_EQ(file.size(), header + 4 * strips + rows.size() + 3);
        size_t at = header;
        for (uint32_t i = 0; i < strips; ++i) {
            // The last strip takes what the full ones leave: 200 - 7 x 28 = 4 rows.
            const uint32_t rowCount = i + 1 < strips ? 7 : static_cast<uint32_t>(height) - 7 * i;
            const uint32_t bytes = 4 + rowCount * 24 * 3;
            // The table was zero when the header was written, so a match with the running offset
            // shows that the patch landed. Strip 0 starts at 236 and strip 1 at 236 + 508 = 744.
            EXPECT_EQ(lmvtest::le32(file, 4 + 8 * i), at) << "strip " << i;
            EXPECT_EQ(lmvtest::le32(file, 8 + 8 * i), bytes) << "strip " << i;
            EXPECT_EQ(lmvtest::le32(file, at), i);
            EXPECT_EQ(0, std::memcmp(&file[at + 4], &rows[static_cast<size_t>(i) * 7 * 72], rowCount * 72u))
                << "strip " << i;
            EXPECT_EQ(strip.log().rowCounts[i], rowCount);
            EXPECT_EQ(strip.log().writtenOrder[i], i);
            at += bytes;
        }
        EXPECT_EQ(std::string(file.end() - 3, file.end()), "END");
        EXPECT_EQ(strip.log().strips, strips);
        EXPECT_EQ(strip.log().written, strips);
        EXPECT_EQ(strip.log().resolution, 123);
        EXPECT_EQ(strip.log().patchCalls, 2u);  // the patch, then the 0 that ends them
    }
}

TEST_F(DriverStripTest, CmykStripsComeThroughTheTransform) {
    options_.variant = LMV_VARIANT_CMYK;
    ASSERT_TRUE(lmv_SetLoadRedirect("LMV4XSTRIPK.DLL", "lmv4xstrip.so"));
    ASSERT_TRUE(lmv_SetLoadRedirect("QXAPI32.DLL", "qxrec.so"));
    CmsDouble cms("qxrec.so");
    StripModule strip("lmv4xstrip.so");
    // The status is kept and checked only after the redirects are cleared: a failing ASSERT_EQ
    // returns at once and would leave them set for later tests.
    const uint16_t s = run(yccImage(16, 40), nullptr, "XSTRIP", out());
    lmv_SetLoadRedirect(nullptr, nullptr);
    ASSERT_EQ(s, 0);
    const auto file = lmvtest::readFile(out());
    // 6 strips of 4-byte pixels, 16 a row.
    EXPECT_EQ(lmvtest::le32(file, 0), 6u);
    // 452 bytes for the first strip; rows still at three bytes a pixel would give 4 + 7 x 48 =
    // 340.
    EXPECT_EQ(lmvtest::le32(file, 8), 4u + 7 * 16 * 4);
}

// One misuse and the status the whole export must end with. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct Misuse {
    const char *name;
    const char *module;
    const char *word;
    XstripConfig config;
    uint16_t status;
};

void PrintTo(const Misuse &m, std::ostream *os) { *os << m.name; }

// Changes single fields while the rest keep their defaults. The parameter is a plain function
// pointer, so the lambdas passed in cannot capture anything.
XstripConfig with(void (*set)(XstripConfig &)) {
    XstripConfig c;
    set(c);
    return c;
}

class DriverStripMisuseTest : public DriverTest, public ::testing::WithParamInterface<Misuse> {};

TEST_P(DriverStripMisuseTest, EndsTheExportWithItsStatus) {
    const Misuse &m = GetParam();
    StripModule strip(m.module, m.config);
    // 100 rows make 15 strips, 14 full and one of 2 rows, so the strips 3, 9 and 12 that the cases
    // name are really reached.
    EXPECT_EQ(run(rgbImage(24, 100), nullptr, m.word, out()), m.status);
}

// Three kinds of outcome: a module lacking an entry that another needs gives LMV_ERR_ENTRY, a
// status of the module's own (3001, 777, 778) comes back unchanged, and an answer the driver
// cannot use gives LMV_ERR_CONVERT.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverStripMisuseTest,
    ::testing::Values(
        Misuse{"NoLayout", "lmv4xsnolay.so", "XSNOLAY", XstripConfig{}, LMV_ERR_ENTRY},
        Misuse{"PatchWithoutItsSize", "lmv4xsnosiz.so", "XSNOSIZ", XstripConfig{}, LMV_ERR_ENTRY},
        Misuse{"SizeWithoutItsPatch", "lmv4xsnopat.so", "XSNOPAT", XstripConfig{}, LMV_ERR_ENTRY},
        Misuse{"LayoutRefused", "lmv4xstrip.so", "XSTRIP", with([](XstripConfig &c) { c.layoutStatus = 3001; }),
               3001},
        Misuse{"NoRows", "lmv4xstrip.so", "XSTRIP", with([](XstripConfig &c) { c.rowsPerStrip = 0; }),
               LMV_ERR_CONVERT},
        Misuse{"NoRoom", "lmv4xstrip.so", "XSTRIP", with([](XstripConfig &c) { c.zeroRoom = true; }),
               LMV_ERR_CONVERT},
        Misuse{"StripFails", "lmv4xstrip.so", "XSTRIP",
               with([](XstripConfig &c) { c.failStrip = 9, c.failStatus = 777; }), 777},
        Misuse{"StripOverflows", "lmv4xstrip.so", "XSTRIP", with([](XstripConfig &c) { c.overflowStrip = 3; }),
               LMV_ERR_CONVERT},
        Misuse{"PlaceRefused", "lmv4xstrip.so", "XSTRIP", with([](XstripConfig &c) { c.writtenFailStrip = 12; }),
               778},
        Misuse{"PatchBeyondTheFile", "lmv4xstrip.so", "XSTRIP",
               with([](XstripConfig &c) { c.patchOffsetDelta = 1 << 20; }), LMV_ERR_CONVERT},
        Misuse{"PatchShort", "lmv4xstrip.so", "XSTRIP", with([](XstripConfig &c) { c.patchCountDelta = -1; }),
               LMV_ERR_CONVERT}),
    [](const ::testing::TestParamInfo<Misuse> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace drvtest
