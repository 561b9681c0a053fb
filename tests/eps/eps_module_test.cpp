// lmv4eps and lmv4epsk loaded by file name and driven entry by entry, over a
// stand-in source library whose format, sample layout and palette each test
// sets: the prologs byte for byte against golden files, the layout
// acceptance table, the colour decision, the row text and line breaking,
// the region limits and the palette failures. A CMYK file built from the
// module's own entries is rendered by Ghostscript and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epstest.h"
#include "standin_source.h"
#include "testutil.h"

namespace {

using epstest::EpsModule;

// Each case struct stores this pointer itself, so a test can tell the modules apart by comparing
// addresses, as EpsLimitTest does with kCmykModule. A case written with its own string literal of
// the same name might not compare equal.
const char kRgbModule[] = "LMV4EPS.DLL";
const char kCmykModule[] = "LMV4EPSK.DLL";

// The emptiness check is a non-fatal EXPECT, so a missing or empty golden file is reported by name
// and the caller then compares against an empty string. The bytes are taken as they stand, which
// keeps carriage returns and line feeds significant.
std::string golden(const std::string &name) {
    std::vector<uint8_t> b = lmvtest::readFile(std::string(LMV_SOURCE_DIR) + "/tests/eps/golden/" + name);
    EXPECT_FALSE(b.empty()) << name;
    return std::string(b.begin(), b.end());
}

// Only the size, depth and plane count are filled in. Width, height and the colour table stay
// zero, so a test that expects non-zero output from an 8-bit row must either fill bmiColors or
// rely on the table the module took from the source palette.
BITMAPINFO bitmapInfo(int bits) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biBitCount = static_cast<uint16_t>(bits);
    info.bmiHeader.biPlanes = 1;
    return info;
}

// Writes the entries in RGBQUAD memory order, which is blue, green, red, reserved, and marks them
// as RGB. Entries past the list keep what they held before, and the list length isn't checked
// against the palette object, so keep it within 256.
void setRgbPalette(std::initializer_list<RGBQUAD> entries) {
    SrcPalette &p = standin::source().palette;
    p.count = static_cast<int32_t>(entries.size());
    p.rgbFlag = 1;
    int i = 0;
    for (const RGBQUAD &e : entries) std::memcpy(p.entries[i++], &e, 4);
}

class EpsModuleTest : public ::testing::Test {
protected:
    // The reset comes before the snapshot so that nothing it does to blocks or locks enters the
    // balance that TearDown checks.
    void SetUp() override {
        standin::reset();
        lmv_GetPlatStats(&before_);
    }
    void TearDown() override {
        LmvPlatStats after;
        lmv_GetPlatStats(&after);
        EXPECT_EQ(after.liveBlocks, before_.liveBlocks) << "a palette object was not given back";
        // The counters are running totals for the process, so the growth since SetUp is compared
        // rather than the absolute values.
        EXPECT_EQ(after.locks - before_.locks, after.unlocks - before_.unlocks) << "a lock without its unlock";
        // This catches what the block count alone can't: each palette handed out must come back
        // through the source library's own free call, on failure paths too.
        EXPECT_EQ(standin::source().handedOut, standin::source().freePaletteCalls);
    }
    // Changes the three layout values only. The palette and the call counters are left alone, so a
    // test may call this several times and still read counts that cover the whole test.
    static void setSource(int32_t format, int32_t mode, int16_t spacing) {
        standin::source().format = format;
        standin::source().mode = mode;
        standin::source().spacing = spacing;
    }
    LmvPlatStats before_{};
};

// The order is left, top, right, bottom, with right and bottom exclusive: 768 - 0 by 512 - 0 gives
// the 768 x 512 named in the golden files.
const ImageRect kRect768{0, 0, 768, 512};

// ---- Prologs ------------------------------------------------------------------------

struct PrologCase {
    const char *module;
    int32_t format, mode;
    int16_t spacing;
    ImageRect rect;
    const char *goldenFile;
};

class EpsPrologTest : public EpsModuleTest, public ::testing::WithParamInterface<PrologCase> {};

TEST_P(EpsPrologTest, MatchesTheGoldenText) {
    const PrologCase &c = GetParam();
    EpsModule m(c.module);
    ASSERT_TRUE(m.ok());
    setSource(c.format, c.mode, c.spacing);
    ASSERT_EQ(m.startExport2(standin::image(), &c.rect), LMV_OK);
    // The whole text is compared, so any change to the prolog, even in white space, needs a new
    // golden file.
    EXPECT_EQ(m.header(), golden(c.goldenFile));
}

// Several cases share one golden file on purpose: RGB and YCC sources must give the same prolog,
// so the text doesn't reveal which of the two the samples came from.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, EpsPrologTest,
    ::testing::Values(
        PrologCase{kRgbModule, SRC_FORMAT_RGB, 1, 3, kRect768, "rgb_768x512.prolog"},
        PrologCase{kRgbModule, SRC_FORMAT_YCC, 1, 3, kRect768, "rgb_768x512.prolog"},
        PrologCase{kRgbModule, SRC_FORMAT_GREY, 1, 1, kRect768, "grey_768x512.prolog"},
        // Only the sides of the region count, not where it stands.
        PrologCase{kRgbModule, SRC_FORMAT_RGB, 1, 3, ImageRect{100, 40, 868, 552}, "rgb_768x512.prolog"},
        PrologCase{kCmykModule, SRC_FORMAT_YCC, 1, 3, kRect768, "cmyk_768x512.prolog"},
        // The CMYK string is 4 x width whatever the layout and format say.
        PrologCase{kCmykModule, SRC_FORMAT_YCC, 1, 4, kRect768, "cmyk_768x512.prolog"},
        PrologCase{kCmykModule, SRC_FORMAT_GREY, 2, 3, kRect768, "cmyk_768x512.prolog"}));

TEST_F(EpsModuleTest, CmykProloguesDrawingLineHasItsCarriageReturn) {
    EpsModule m(kCmykModule);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m.startExport2(standin::image(), &kRect768), LMV_OK);
    std::string h = m.header();
    const std::string last = "false 4\rcolorimage\n";
    ASSERT_EQ(last.size(), 19u);
    ASSERT_GE(h.size(), last.size());
    EXPECT_EQ(h.substr(h.size() - last.size()), last);
    // find returns the first match. Of the 19 closing characters the carriage return is the
    // eighth, at size - 19 + 7 = size - 12, and the check above has fixed everything after it, so
    // this equality rules out any other.
    EXPECT_EQ(h.find('\r'), h.size() - 12);  // the only carriage return
    EXPECT_NE(h.find("\n%%LanguageLevel: 2\n"), std::string::npos);
}

// The string holds one source row: 768 pixels at spacing 4 make 3072 bytes, where spacing 3 would
// make 2304. The CMYK module differs here, as its golden cases show.
TEST_F(EpsModuleTest, PicstrFollowsTheSpacingForRgbSources) {
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    setSource(SRC_FORMAT_RGB, 1, 4);
    ASSERT_EQ(m.startExport2(standin::image(), &kRect768), LMV_OK);
    EXPECT_NE(m.header().find("\n/picstr 3072 string def\n"), std::string::npos);
}

// ---- Layout acceptance --------------------------------------------------------------

struct LayoutCase {
    const char *module;
    int32_t format, mode;
    int16_t spacing;
    // The literal 3001 is the status expected for a refused layout. It is distinct from
    // LMV_ERR_ARGUMENT, which the null pointer test expects.
    uint16_t status;
};

class EpsLayoutTest : public EpsModuleTest, public ::testing::WithParamInterface<LayoutCase> {};

// Runs startExport2 twice on one module, so that a refusal can be told from a half-finished
// update: the second region is 768 x 512 and the first 40 x 36, and their headers can't be
// confused.
TEST_P(EpsLayoutTest, AcceptedOrRefusedWithoutChangingTheModule) {
    const LayoutCase &c = GetParam();
    EpsModule m(c.module);
    ASSERT_TRUE(m.ok());
    // A prolog built first for a 40 x 36 region: a refusal must leave it.
    ImageRect small{0, 0, 40, 36};
    setSource(SRC_FORMAT_RGB, 1, 3);
    ASSERT_EQ(m.startExport2(standin::image(), &small), LMV_OK);
    std::string first = m.header();

    setSource(c.format, c.mode, c.spacing);
    EXPECT_EQ(m.startExport2(standin::image(), &kRect768), c.status);
    if (c.status == LMV_OK) {
        // The new bounding box proves that the second call replaced the 40 x 36 prolog and didn't
        // merely return success over the old one.
        EXPECT_NE(m.header().find("%%BoundingBox: 0 0 768 512\n"), std::string::npos);
    } else {
        EXPECT_EQ(m.header(), first);
    }
}

// The cases pair up around the rule. Formats 11 and 12 take spacing 3 in mode 1 or 2, but spacing
// 4 in mode 1 only. Formats 10 and 13, and the unknown 99, take spacing 1 and refuse 3, and the
// accepted modes there include 2 and 7.
INSTANTIATE_TEST_SUITE_P(
    RgbAndGrey, EpsLayoutTest,
    ::testing::Values(LayoutCase{kRgbModule, 11, 1, 3, LMV_OK}, LayoutCase{kRgbModule, 11, 1, 4, LMV_OK},
                      LayoutCase{kRgbModule, 11, 2, 3, LMV_OK}, LayoutCase{kRgbModule, 11, 2, 4, 3001},
                      LayoutCase{kRgbModule, 12, 1, 4, LMV_OK}, LayoutCase{kRgbModule, 12, 2, 3, LMV_OK},
                      LayoutCase{kRgbModule, 12, 2, 4, 3001}, LayoutCase{kRgbModule, 10, 1, 1, LMV_OK},
                      LayoutCase{kRgbModule, 10, 2, 1, LMV_OK}, LayoutCase{kRgbModule, 10, 1, 3, 3001},
                      LayoutCase{kRgbModule, 13, 7, 1, LMV_OK}, LayoutCase{kRgbModule, 13, 1, 3, 3001},
                      LayoutCase{kRgbModule, 99, 1, 1, LMV_OK}, LayoutCase{kRgbModule, 99, 1, 3, 3001}));

// For this module mode and spacing decide together: mode 1 takes spacing 1, 3 and 4, while mode 2
// takes 3 and refuses both 4 and 1.
INSTANTIATE_TEST_SUITE_P(
    Cmyk, EpsLayoutTest,
    ::testing::Values(LayoutCase{kCmykModule, 12, 1, 3, LMV_OK}, LayoutCase{kCmykModule, 12, 1, 4, LMV_OK},
                      LayoutCase{kCmykModule, 12, 2, 3, LMV_OK}, LayoutCase{kCmykModule, 12, 2, 4, 3001},
                      // The format plays no part.
                      LayoutCase{kCmykModule, 10, 1, 1, LMV_OK}, LayoutCase{kCmykModule, 13, 2, 1, 3001},
                      LayoutCase{kCmykModule, 11, 0, 3, LMV_OK}));

// The good call comes first so that there is a header to lose. A null argument must be caught
// before any of the module's state is touched, and the unchanged size is the sign of it.
TEST_F(EpsModuleTest, NullImageOrRegionIsRefusedAndLeavesTheHeader) {
    for (const char *name : {kRgbModule, kCmykModule}) {
        EpsModule m(name);
        ASSERT_TRUE(m.ok());
        ASSERT_EQ(m.startExport2(standin::image(), &kRect768), LMV_OK);
        uint16_t size = m.getHeaderSize(nullptr);
        EXPECT_EQ(m.startExport2(nullptr, &kRect768), LMV_ERR_ARGUMENT);
        EXPECT_EQ(m.startExport2(standin::image(), nullptr), LMV_ERR_ARGUMENT);
        EXPECT_EQ(m.getHeaderSize(nullptr), size);
    }
}

TEST_F(EpsModuleTest, CmykModuleReadsNeitherFormatNorPalette) {
    EpsModule m(kCmykModule);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m.startExport2(standin::image(), &kRect768), LMV_OK);
    EXPECT_EQ(standin::source().getFormatCalls, 0);
    EXPECT_EQ(standin::source().getPaletteCalls, 0);
}

// ---- Colour decision ----------------------------------------------------------------

struct DecisionCase {
    const char *name;
    int32_t format;
    int32_t rgbFlag;
    // Bytes as they lie in the palette object: blue, green, red for RGB entries, luma third for
    // YCC ones. The fourth byte must not affect the decision, which is why neutral cases set it to
    // 7, 1 or 99.
    std::vector<std::array<uint8_t, 4>> entries;
    int32_t count;  // written to the palette object; may disagree with entries
    bool colour;
};

class EpsDecisionTest : public EpsModuleTest, public ::testing::WithParamInterface<DecisionCase> {};

// Reads the decision back from the prolog text: colour shows as language level 2 with a closing
// colorimage, grey as a closing image and no level 2 line. All three signs are checked, so a
// prolog that mixes the two forms fails.
TEST_P(EpsDecisionTest, ChoosesColourOrGrey) {
    const DecisionCase &c = GetParam();
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    // RGB and YCC sources need three bytes a pixel and the others one. A wrong spacing would be
    // refused as a layout before any colour decision showed.
    bool wide = c.format == SRC_FORMAT_RGB || c.format == SRC_FORMAT_YCC;
    setSource(c.format, 1, wide ? 3 : 1);
    SrcPalette &p = standin::source().palette;
    p.rgbFlag = c.rgbFlag;
    p.count = c.count;
    for (size_t i = 0; i < c.entries.size(); ++i) std::memcpy(p.entries[i], c.entries[i].data(), 4);

    ImageRect rect{0, 0, 8, 4};
    ASSERT_EQ(m.startExport2(standin::image(), &rect), LMV_OK);
    std::string h = m.header();
    bool level2 = h.find("\n%%LanguageLevel: 2\n") != std::string::npos;
    bool colourEnd = h.size() > 19 && h.substr(h.size() - 19) == "false 3\ncolorimage\n";
    // The leading line feed matters: without it the end of "colorimage" would match as well. The
    // suffix is 7 characters long, hence a size above 6.
    bool greyEnd = h.size() > 6 && h.substr(h.size() - 7) == "\nimage\n";
    EXPECT_EQ(level2, c.colour);
    EXPECT_EQ(colourEnd, c.colour);
    EXPECT_EQ(greyEnd, !c.colour);
    // The palette object is asked for once for the decision, and once more
    // for the table of a palette source; each is given back.
    EXPECT_EQ(standin::source().getPaletteCalls, c.format == SRC_FORMAT_PALETTE ? 2 : 1);

    if (c.format == SRC_FORMAT_PALETTE && !c.colour && c.rgbFlag && c.count > 0) {
        // Grey from neutral RGB entries: each pixel is the entry's value.
        BITMAPINFO info = bitmapInfo(8);
        std::vector<uint8_t> row;
        std::string want;
        char hex[3];
        // count and entries may disagree either way, so only indexes that both cover are used: a
        // count of 100000 with one entry gives 1, and so does a count of 1 with two entries.
        size_t n = std::min(static_cast<size_t>(c.count), c.entries.size());
        for (size_t i = 0; i < n; ++i) {
            row.push_back(static_cast<uint8_t>(i));
            // For a neutral entry blue, green and red are equal, so the red byte stands for all
            // three; entry 128,128,128 is expected as "80".
            std::snprintf(hex, sizeof hex, "%02x", c.entries[i][2]);
            want += hex;
        }
        // NeutralRgb must give "0080ff". The colour table in info is all zero, so these values can
        // only come from the table built by startExport2. The rows are far shorter than 60 digits,
        // so no line feed enters the text.
        EXPECT_EQ(m.convert(&info, row), want);
    }
}

// For YCC entries neutral means the first two bytes are exactly 137 and 156. Luma runs from 0 to
// 255 here to show that it has no say.
std::vector<std::array<uint8_t, 4>> yccNeutral() {
    std::vector<std::array<uint8_t, 4>> e;
    for (int luma : {0, 17, 128, 200, 255}) e.push_back({137, 156, static_cast<uint8_t>(luma), 99});
    return e;
}

// The near misses fix the test as exact: 128,128,129 is already colour, and so is a YCC entry with
// 155 for 156. Zero and negative counts mean that no entry is looked at, so the coloured entry
// there still yields grey. The last argument names each case, and gtest needs those names unique
// and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Palettes, EpsDecisionTest,
    ::testing::Values(
        DecisionCase{"Rgb24", SRC_FORMAT_RGB, 1, {}, 0, true},
        DecisionCase{"Ycc24", SRC_FORMAT_YCC, 1, {}, 0, true},
        DecisionCase{"Grey", SRC_FORMAT_GREY, 1, {{0, 0, 255, 0}}, 1, false},
        DecisionCase{"OtherFormat", 42, 1, {{0, 0, 255, 0}}, 1, false},
        DecisionCase{"NeutralRgb", SRC_FORMAT_PALETTE, 1, {{0, 0, 0, 7}, {128, 128, 128, 1}, {255, 255, 255, 0}}, 3,
                     false},
        DecisionCase{"OneOffNeutralRgb", SRC_FORMAT_PALETTE, 1, {{0, 0, 0, 0}, {128, 128, 129, 0}}, 2, true},
        DecisionCase{"OffNeutralPastTheCount", SRC_FORMAT_PALETTE, 1, {{9, 9, 9, 0}, {1, 2, 3, 0}}, 1, false},
        DecisionCase{"NeutralYccAnyLuma", SRC_FORMAT_PALETTE, 0, yccNeutral(), 5, false},
        DecisionCase{"OneOffNeutralYcc", SRC_FORMAT_PALETTE, 0, {{137, 156, 10, 0}, {137, 155, 10, 0}}, 2, true},
        DecisionCase{"YccEqualBytesAreNotNeutral", SRC_FORMAT_PALETTE, 0, {{50, 50, 50, 0}}, 1, true},
        DecisionCase{"CountZero", SRC_FORMAT_PALETTE, 1, {{1, 2, 3, 0}}, 0, false},
        DecisionCase{"CountNegative", SRC_FORMAT_PALETTE, 1, {{1, 2, 3, 0}}, -5, false},
        // A count past 256 is taken as 256: the scan stays inside the object.
        DecisionCase{"CountTooLarge", SRC_FORMAT_PALETTE, 1, {{4, 4, 4, 0}}, 100000, false}),
    [](const ::testing::TestParamInfo<DecisionCase> &i) { return std::string(i.param.name); });

TEST_F(EpsModuleTest, YccPaletteIsConvertedOnceIntoTheTable) {
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    setSource(SRC_FORMAT_PALETTE, 1, 1);
    SrcPalette &p = standin::source().palette;
    p.rgbFlag = 0;
    p.count = 3;
    // The first entry is neutral but the second isn't, so the palette counts as colour and rows
    // carry six digits a pixel.
    const uint8_t entries[3][4] = {{137, 156, 90, 0}, {10, 200, 30, 0}, {0x55, 0x66, 0x77, 0}};
    std::memcpy(p.entries, entries, sizeof entries);
    ImageRect rect{0, 0, 4, 4};
    ASSERT_EQ(m.startExport2(standin::image(), &rect), LMV_OK);
    ASSERT_EQ(standin::source().convertCalls, 1);
    const int32_t args[5] = {1, 4, 1, 4, 3};
    EXPECT_EQ(std::memcmp(standin::source().convertArgs, args, sizeof args), 0);
    // Checks that the conversion was given the palette's own entries as its source.
    EXPECT_TRUE(standin::source().convertSrcWasEntries);

    // Colour rows come from the converted entries, red first; index 3, past
    // the count, is the table's untouched zero entry.
    BITMAPINFO info = bitmapInfo(8);
    std::string want;
    for (int i : {2, 0, 3, 1}) {
        RGBQUAD e = i < 3 ? standin::convertedEntry(entries[i]) : RGBQUAD{0, 0, 0, 0};
        char hex[7];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x", e.rgbRed, e.rgbGreen, e.rgbBlue);
        want += hex;
    }
    EXPECT_EQ(m.convert(&info, {2, 0, 3, 1}), want);
    // Still one after a row has been written: rows use the finished table and never convert again.
    EXPECT_EQ(standin::source().convertCalls, 1);
}

// ---- Palette failures ---------------------------------------------------------------

TEST_F(EpsModuleTest, PaletteWithoutAHandleFailsWithMemoryStatus) {
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    setSource(SRC_FORMAT_PALETTE, 1, 1);
    standin::source().noPaletteHandle = true;
    EXPECT_EQ(m.startExport2(standin::image(), &kRect768), LMV_ERR_MEMORY);
    // Zero because this module has not yet built a prolog; the failed call must not leave part of
    // one behind.
    EXPECT_EQ(m.getHeaderSize(nullptr), 0);
    // Formats that do not look into the palette do not mind.
    setSource(SRC_FORMAT_GREY, 1, 1);
    // The handle is still missing here. A grey source does ask for the palette once, as
    // EpsDecisionTest counts, but its absence must not stop the export.
    EXPECT_EQ(m.startExport2(standin::image(), &kRect768), LMV_OK);
}

class EpsLockFaultTest : public EpsModuleTest, public ::testing::WithParamInterface<int> {};

// A palette source is fetched and locked twice, first for the table and then for the decision. The
// parameter picks which lock fails, and the prolog built earlier must survive either failure.
TEST_P(EpsLockFaultTest, AFailedPaletteLockGivesMemoryStatusAndTheObjectBack) {
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    ImageRect small{0, 0, 40, 36};
    setSource(SRC_FORMAT_RGB, 1, 3);
    ASSERT_EQ(m.startExport2(standin::image(), &small), LMV_OK);
    std::string first = m.header();

    setSource(SRC_FORMAT_PALETTE, 1, 1);
    setRgbPalette({{1, 2, 3, 0}});
    standin::source().failLockAt = GetParam();  // 1: the table, 2: the colour decision
    // Taken after the first export, which has already handed back a palette of its own.
    int freed = standin::source().freePaletteCalls;
    {
        // The hook is confined to this one call, so the module's later calls lock normally.
        lmvtest::FaultScope fault(standin::lockFaultHook, nullptr);
        EXPECT_EQ(m.startExport2(standin::image(), &kRect768), LMV_ERR_MEMORY);
    }
    // The number of failed lock and the number of objects fetched by then are the same: failing at
    // 1 means one palette to give back, failing at 2 means two.
    EXPECT_EQ(standin::source().freePaletteCalls - freed, GetParam());
    EXPECT_EQ(m.header(), first);
}

INSTANTIATE_TEST_SUITE_P(TableOrDecision, EpsLockFaultTest, ::testing::Values(1, 2));

// ---- Rows ---------------------------------------------------------------------------

TEST_F(EpsModuleTest, ColourRowsOfEightPixelsBreakBeforeTheThirteenthCharacter) {
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    ImageRect rect{0, 0, 8, 4};
    ASSERT_EQ(m.startExport2(standin::image(), &rect), LMV_OK);
    BITMAPINFO info = bitmapInfo(24);
    std::vector<uint8_t> row(24);
    for (size_t i = 0; i < 8; ++i) {
        row[3 * i] = 0x10;  // blue, green, red in memory
        row[3 * i + 1] = 0x20;
        row[3 * i + 2] = static_cast<uint8_t>(0x30 + i);
    }
    // 8 pixels of 6 digits make 48 characters, which fit on the first 60-character line, so no
    // line feed appears. The module remembers column 48 for the next call.
    std::string first = m.convert(&info, row);
    ASSERT_EQ(first.size(), 48u);
    EXPECT_EQ(first.substr(0, 12), "302010312010");
    std::string second = m.convert(&info, row);
    // With 12 places left on the line, the break falls after two pixels: 48 digits and one line
    // feed. The break is written only when a further character needs it, so a row never ends with
    // a line feed.
    ASSERT_EQ(second.size(), 49u);
    EXPECT_EQ(second.substr(0, 12), "302010312010");
    EXPECT_EQ(second[12], '\n');
    EXPECT_EQ(second.substr(13), "322010332010342010352010362010372010");
    EXPECT_EQ(m.footer(), "\ngrestore\nshowpage\n");
}

TEST_F(EpsModuleTest, CmykRowsOfFourPixelsBreakBeforeTheTwentyNinthCharacter) {
    EpsModule m(kCmykModule);
    ASSERT_TRUE(m.ok());
    ImageRect rect{0, 0, 4, 4};
    ASSERT_EQ(m.startExport2(standin::image(), &rect), LMV_OK);
    std::vector<uint8_t> row;
    for (int i = 0; i < 4; ++i) row.insert(row.end(), {0x00, 0x40, 0x80, 0xFF});
    // The CMYK module takes its samples as they are and needs no bitmap description, so a null one
    // is passed.
    std::string first = m.convert(nullptr, row);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first, "004080ff004080ff004080ff004080ff");
    std::string second = m.convert(nullptr, row);
    ASSERT_EQ(second.size(), 33u);
    // The line already holds 32 characters, so 28 more fill it. That is three and a half pixels,
    // so the break may fall inside a pixel, though here not inside a byte.
    EXPECT_EQ(second, "004080ff004080ff004080ff0040\n80ff");
    EXPECT_EQ(m.footer(), "\ngrestore\nshowpage\n");
    // A row length that is not whole pixels is not read past its end.
    EXPECT_EQ(m.convert(nullptr, {1, 2, 3, 4, 5, 6}), "01020304");
    EXPECT_EQ(m.convert(nullptr, {1, 2, 3}), "");
}

TEST_F(EpsModuleTest, GreyRowsUseTheWeightedSumOfTheColourTable) {
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    setSource(SRC_FORMAT_GREY, 1, 1);
    ImageRect rect{0, 0, 8, 4};
    ASSERT_EQ(m.startExport2(standin::image(), &rect), LMV_OK);
    BITMAPINFO info = bitmapInfo(8);
    info.bmiColors[1] = RGBQUAD{0, 0, 255, 0};  // red
    info.bmiColors[2] = RGBQUAD{0, 255, 0, 0};  // green
    info.bmiColors[3] = RGBQUAD{255, 0, 0, 0};  // blue
    info.bmiColors[4] = RGBQUAD{255, 255, 255, 0};
    info.bmiColors[5] = RGBQUAD{0, 0, 0, 0};
    // Red, green and blue give 0x4c, 0x95 and 0x1c, which is 76, 149 and 28. They add up to 253,
    // yet white must give 255, so the weighted parts have to be summed before the fraction is
    // dropped, not after.
    EXPECT_EQ(m.convert(&info, {1, 2, 3, 4, 5}), "4c951cff00");
}

TEST_F(EpsModuleTest, ColourPaletteRowWritesSixDigitsForEveryIndexByte) {
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    setSource(SRC_FORMAT_PALETTE, 1, 1);
    setRgbPalette({{0x01, 0x02, 0x03, 0}, {0xa0, 0xb0, 0xc0, 0}});
    ImageRect rect{0, 0, 12, 4};
    ASSERT_EQ(m.startExport2(standin::image(), &rect), LMV_OK);
    BITMAPINFO info = bitmapInfo(8);
    std::vector<uint8_t> row(12);
    // The indexes alternate 0 and 1, so the text repeats "030201" and "c0b0a0", red first although
    // the entries are stored blue first.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i & 1);
    std::string text = m.convert(&info, row);
    // 12 pixels of 6 digits make 72 characters plus one line feed. The module is fresh, so the
    // break stands exactly at position 60.
    ASSERT_EQ(text.size(), 6u * 12u + 1u);
    EXPECT_EQ(text.substr(0, 12), "030201c0b0a0");
    EXPECT_EQ(text[60], '\n');
}

// Zero is also how a failed row is reported, so a caller can't tell an empty row from a failure by
// the result alone.
TEST_F(EpsModuleTest, ARowOfNoBytesGivesZero) {
    for (const char *name : {kRgbModule, kCmykModule}) {
        EpsModule m(name);
        ASSERT_TRUE(m.ok());
        ASSERT_EQ(m.startExport2(standin::image(), &kRect768), LMV_OK);
        BITMAPINFO info = bitmapInfo(24);
        EXPECT_EQ(m.convert(&info, {}), "");
    }
}

// The region is only 4 pixels wide: it is the length of the row handed in, not the region, that
// decides whether the text fits.
TEST_F(EpsModuleTest, ARowWhoseTextOutgrowsTheCountGivesZero) {
    EpsModule m(kRgbModule);
    ASSERT_TRUE(m.ok());
    ImageRect rect{0, 0, 4, 4};
    ASSERT_EQ(m.startExport2(standin::image(), &rect), LMV_OK);
    BITMAPINFO info = bitmapInfo(24);
    // 10,744 pixels: 64,464 digits and 1,074 line feeds.
    std::vector<uint8_t> row(3 * 10744, 0x5a);
    // 64,464 + 1,074 = 65,538, past the 65,535 that a 16-bit count can hold. One pixel fewer gives
    // 64,458 + 1,074 = 65,532, which fits.
    EXPECT_EQ(m.convert(&info, row), "");
    row.resize(3 * 10743);
    EXPECT_EQ(m.convert(&info, row).size(), 64458u + 1074u);
}

// ---- Region limits ------------------------------------------------------------------

struct LimitCase {
    const char *name;
    const char *module;
    int32_t format;
    // True loads one coloured entry. False keeps the palette that the reset left, which the module
    // must judge as grey, so those rows have 2 digits a pixel.
    bool colourPalette;
    ImageRect rect;
    uint16_t status;
};

class EpsLimitTest : public EpsModuleTest, public ::testing::WithParamInterface<LimitCase> {};

// A refused region must leave no header. For an accepted one the test writes three rows, in pieces
// where needed, and predicts their exact length from the digits and the running column.
TEST_P(EpsLimitTest, RegionsWhoseRowsOrSidesDoNotFitAreRefused) {
    const LimitCase &c = GetParam();
    EpsModule m(c.module);
    ASSERT_TRUE(m.ok());
    bool wide = c.format == SRC_FORMAT_RGB || c.format == SRC_FORMAT_YCC;
    setSource(c.format, 1, wide ? 3 : 1);
    if (c.colourPalette) setRgbPalette({{1, 2, 3, 0}});
    ASSERT_EQ(m.startExport2(standin::image(), &c.rect), c.status);
    if (c.status != LMV_OK) {
        EXPECT_EQ(m.getHeaderSize(nullptr), 0);
        return;
    }
    // Accepted rows give their full text, whatever column the previous row
    // left: whole when they fit a 16-bit count, otherwise in the pieces the
    // driver hands a module that serves wide rows (whole pixels, at most
    // LMV_ROW_PIECE_BYTES bytes each), every piece's text within 16 bits.
    ASSERT_NE(m.servesWideRows, nullptr);
    EXPECT_NE(m.servesWideRows(), 0);
    int32_t width = c.rect.right - c.rect.left;
    // Compares addresses, not text, so the case must name kCmykModule itself.
    bool cmyk = c.module == kCmykModule;
    BITMAPINFO info = bitmapInfo(wide && !cmyk ? 24 : 8);
    const size_t pixelBytes = cmyk ? 4 : wide ? 3 : 1;
    size_t bytes = static_cast<size_t>(width) * pixelBytes;
    std::vector<uint8_t> row(bytes, 0);
    // Hex digits a pixel: 8 for four CMYK bytes, 6 for colour, 2 for grey.
    size_t digits = static_cast<size_t>(width) * (cmyk ? 8 : (wide || c.colourPalette) ? 6 : 2);
    // Dividing and multiplying by pixelBytes rounds the limit down to whole pixels, so no pixel is
    // split between two calls. A row within the limit goes over as a single piece.
    const size_t piece = bytes > LMV_ROW_PIECE_BYTES ? LMV_ROW_PIECE_BYTES / pixelBytes * pixelBytes : bytes;
    size_t column = 0;
    for (int r = 0; r < 3; ++r) {
        // column is how many characters stand on the open line. A break comes before each
        // character that would be the 61st, so column 48 and 48 digits give (48 + 48 - 1) / 60 = 1
        // line feed, as in the eight-pixel test above.
        size_t want = digits + (column + digits - 1) / 60;
        size_t got = 0;
        for (size_t at = 0; at < bytes; at += piece) {
            std::vector<uint8_t> part(row.begin() + static_cast<long>(at),
                                      row.begin() + static_cast<long>(std::min(bytes, at + piece)));
            const size_t n = m.convert(&info, part).size();
            // Zero means the module refused the piece, which would otherwise only show as a short
            // total.
            ASSERT_GT(n, 0u);
            ASSERT_LE(n, 65535u);
            got += n;
        }
        ASSERT_EQ(got, want) << "row " << r;
        // Taking one off before the remainder and adding it back keeps a full line at 60 and not
        // 0, since its line feed is still owed. Column 48 and 48 digits give 95 % 60 + 1 = 36, the
        // characters that follow the break.
        column = (column + digits - 1) % 60 + 1;
    }
}

// The limit for either side is 32767. The narrower pairs straddle the point where a whole row's
// text outgrows 16 bits: 32230 grey pixels give 64,460 + 1,074 = 65,534, one more gives 65,536,
// and both are accepted. A height of 65540 would look like 4 if cut to 16 bits, and the extreme
// left and right sides would wrap to a width of -1 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Limits, EpsLimitTest,
    ::testing::Values(
        LimitCase{"Colour10743", kRgbModule, SRC_FORMAT_RGB, false, {0, 0, 10743, 4}, LMV_OK},
        // Past the widths whose text fits one 16-bit count: served in pieces.
        LimitCase{"Colour10744", kRgbModule, SRC_FORMAT_RGB, false, {0, 0, 10744, 4}, LMV_OK},
        LimitCase{"Ycc10744", kRgbModule, SRC_FORMAT_YCC, false, {5, 0, 10749, 4}, LMV_OK},
        LimitCase{"ColourPalette10743", kRgbModule, SRC_FORMAT_PALETTE, true, {0, 0, 10743, 4}, LMV_OK},
        LimitCase{"ColourPalette10744", kRgbModule, SRC_FORMAT_PALETTE, true, {0, 0, 10744, 4}, LMV_OK},
        LimitCase{"Colour32767", kRgbModule, SRC_FORMAT_RGB, false, {0, 0, 32767, 4}, LMV_OK},
        LimitCase{"Colour32768", kRgbModule, SRC_FORMAT_RGB, false, {0, 0, 32768, 4}, 3001},
        LimitCase{"Grey32230", kRgbModule, SRC_FORMAT_GREY, false, {0, 0, 32230, 4}, LMV_OK},
        LimitCase{"Grey32231", kRgbModule, SRC_FORMAT_GREY, false, {0, 0, 32231, 4}, LMV_OK},
        LimitCase{"Grey32767", kRgbModule, SRC_FORMAT_GREY, false, {0, 0, 32767, 4}, LMV_OK},
        LimitCase{"Grey32768", kRgbModule, SRC_FORMAT_GREY, false, {0, 0, 32768, 4}, 3001},
        LimitCase{"GreyPalette32230", kRgbModule, SRC_FORMAT_PALETTE, false, {0, 0, 32230, 4}, LMV_OK},
        LimitCase{"Height32767", kRgbModule, SRC_FORMAT_GREY, false, {0, 0, 4, 32767}, LMV_OK},
        LimitCase{"Height32768", kRgbModule, SRC_FORMAT_GREY, false, {0, 0, 4, 32768}, 3001},
        LimitCase{"HeightOver16Bits", kRgbModule, SRC_FORMAT_GREY, false, {0, 0, 4, 65540}, 3001},
        LimitCase{"NegativeWidth", kRgbModule, SRC_FORMAT_RGB, false, {8, 0, 4, 4}, 3001},
        LimitCase{"NegativeHeight", kRgbModule, SRC_FORMAT_RGB, false, {0, 8, 4, 4}, 3001},
        LimitCase{"WidthOverflowing", kRgbModule, SRC_FORMAT_GREY, false, {-2147483647 - 1, 0, 2147483647, 4},
                  3001},
        LimitCase{"Cmyk8057", kCmykModule, SRC_FORMAT_YCC, false, {0, 0, 8057, 4}, LMV_OK},
        LimitCase{"Cmyk8058", kCmykModule, SRC_FORMAT_YCC, false, {0, 0, 8058, 4}, LMV_OK},
        LimitCase{"Cmyk32767", kCmykModule, SRC_FORMAT_YCC, false, {0, 0, 32767, 4}, LMV_OK},
        LimitCase{"Cmyk32768", kCmykModule, SRC_FORMAT_YCC, false, {0, 0, 32768, 4}, 3001},
        LimitCase{"CmykHeight32768", kCmykModule, SRC_FORMAT_YCC, false, {0, 0, 4, 32768}, 3001},
        LimitCase{"CmykNegativeWidth", kCmykModule, SRC_FORMAT_YCC, false, {4, 0, 0, 4}, 3001}),
    [](const ::testing::TestParamInfo<LimitCase> &i) { return std::string(i.param.name); });

// ---- A CMYK file from the module's entries, rendered --------------------------------

TEST_F(EpsModuleTest, CmykFileRendersItsSamplesInTheLowerLeftCorner) {
    if (!lmvtest::haveGhostscript()) GTEST_SKIP() << "Ghostscript is not installed";
    EpsModule m(kCmykModule);
    ASSERT_TRUE(m.ok());
    const int width = 20, height = 12;
    // The region starts at 4,8, away from the origin, while the image must still land in the
    // corner of the page.
    ImageRect rect{4, 8, 4 + width, 8 + height};
    ASSERT_EQ(m.startExport2(standin::image(), &rect), LMV_OK);
    std::string file = m.header();
    std::vector<std::vector<uint8_t>> rows(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each channel follows its own pattern, so swapped channels, shifted columns or a
            // flipped image all show up as differences. The full black strip, at x = 2 in the
            // first five rows, breaks the symmetry further.
            rows[y].insert(rows[y].end(), {static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 20),
                                           static_cast<uint8_t>((x * 7 + y * 13) & 0xff),
                                           static_cast<uint8_t>(x == 2 && y < 5 ? 255 : 3 * x)});
        }
        file += m.convert(nullptr, rows[y]);
    }
    file += m.footer();
    lmvtest::ScratchDir dir;
    std::string path = dir.file("cmyk.eps");
    lmvtest::writeFile(path, file);

    epstest::Raster r;
    std::string err;
    // pamcmyk32 is Ghostscript's four-channel output, so the samples come back as CMYK bytes with
    // no trip through RGB.
    ASSERT_TRUE(epstest::renderEps(path, "pamcmyk32", 75, &r, &err)) << err;
    ASSERT_EQ(r.channels, 4);
    // The rendered page may be larger than the image; only the corner that the image covers is
    // compared.
    ASSERT_GE(r.width, width);
    ASSERT_GE(r.height, height);
    int bad = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Raster rows run from the top down, so the image's first row lies height rows above
            // the bottom edge.
            const uint8_t *got = r.at(x, r.height - height + y);
            // bad++ is reached only after a mismatch, so it counts every wrong pixel, while the
            // details are printed for the first five only.
            if (std::memcmp(got, &rows[y][4 * x], 4) != 0 && bad++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " "
                              << int(got[2]) << " " << int(got[3]);
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace
