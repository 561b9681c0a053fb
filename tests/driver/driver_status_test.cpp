// Every status LMVIexport can return, one case per way of reaching it: the
// status, what the output file holds afterwards, how many libraries were
// loaded (each released again, checked by the fixture), which module entry
// came last, and that the source image's format, progress callback and
// orientation are as the caller left them.
#include <functional>

#include "driver_fixture.h"

namespace drvtest {
namespace {

using lmvtest::fileExists;
using lmvtest::fileSize;
using lmvtest::readFile;

// The case image: 24 x 16 RGB, rows of 72 bytes; the recording module's
// header is 20 bytes and its trailer 12.
constexpr int kWidth = 24;
constexpr int kHeight = 16;
constexpr long kStride = kWidth * 3;
constexpr long kHeader = 20;
constexpr long kFooter = 12;
constexpr long kWhole = kHeader + kHeight * kStride + kFooter;
// The output buffer of a band: 2 1/16 times the band's bytes (its text in
// hexadecimal digits and line feeds) and the room of one row's
// conversion, eight rows.
constexpr long outputBlock(long bandBytes, long stride) { return 2 * bandBytes + bandBytes / 16 + 8 * stride; }
constexpr long kOutputBlock = outputBlock(kHeight * kStride, kStride);

enum class Args { Normal, NullImage, NullWord, NullFile, NullOptions };
enum class Source { Rgb, Grey };

// What the output file is left as.
constexpr long kAbsent = -1;     // never created
constexpr long kUntouched = -2;  // an existing file of that name keeps its bytes
constexpr long kNotChecked = -3;

// Makes the matching call of a platform service fail, or move only `result`
// bytes: the nth one (1-based) that matches, or every one from the nth on.
struct Fault {
    LmvFaultPoint point = static_cast<LmvFaultPoint>(0);
    size_t size = 0;      // only calls of this size (0: any)
    size_t multiple = 0;  // only sizes that are multiples of this (0: any)
    long nth = 1;
    bool sticky = false;
    long result = LMV_FAULT_FAIL;
    long seen = 0;
    static long hook(LmvFaultPoint p, size_t size, const char *, void *ctx) {
        auto *f = static_cast<Fault *>(ctx);
        if (p != f->point || (f->size && size != f->size) || (f->multiple && size % f->multiple != 0))
            return LMV_FAULT_PASS;
        ++f->seen;
        return f->seen == f->nth || (f->sticky && f->seen > f->nth) ? f->result : LMV_FAULT_PASS;
    }
};

struct StatusCase {
    std::string name;
    uint16_t status = 0;
    long fileBytes = kAbsent;
    long loads = 0;
    int32_t lastEntry = 0;  // the last module entry called (0: none checked)

    Args args = Args::Normal;
    Source source = Source::Rgb;
    std::string word = "XREC";
    int16_t variant = 0;
    bool existing = false;       // a file of the output name is there before
    std::string outName;         // empty: the scratch file; else used as the path as given
    ImageRect region{0, 0, 0, 0};
    bool hasRegion = false;
    uint32_t blockLimit = 0;
    std::string heldModule = "lmv4xrec.so";  // empty: no recording module
    std::vector<std::pair<std::string, std::string>> redirects;
    std::function<void(XrecConfig &)> tweak;
    Fault fault;
    bool appended = false;  // the module hands over a 333-byte file
    bool noEntries = false;  // the module was loaded, but none of its entries called

    StatusCase(std::string n, uint16_t s) : name(std::move(n)), status(s) {}
    StatusCase &file(long bytes) { fileBytes = bytes; return *this; }
    StatusCase &loaded(long n) { loads = n; return *this; }
    StatusCase &last(int32_t e) { lastEntry = e; return *this; }
    StatusCase &with(Args a) { args = a; return *this; }
    StatusCase &grey() { source = Source::Grey; return *this; }
    StatusCase &w(std::string s) { word = std::move(s); return *this; }
    StatusCase &var(int16_t v) { variant = v; return *this; }
    StatusCase &onExisting() { existing = true; fileBytes = kUntouched; return *this; }
    StatusCase &to(std::string path) { outName = std::move(path); return *this; }
    StatusCase &rect(int32_t l, int32_t t, int32_t r, int32_t b) { region = {l, t, r, b}; hasRegion = true; return *this; }
    StatusCase &limit(uint32_t bytes) { blockLimit = bytes; return *this; }
    StatusCase &held(std::string m) { heldModule = std::move(m); return *this; }
    StatusCase &redirect(std::string from, std::string to) { redirects.emplace_back(std::move(from), std::move(to)); return *this; }
    StatusCase &config(std::function<void(XrecConfig &)> f) { tweak = std::move(f); return *this; }
    StatusCase &fails(LmvFaultPoint p, long n = 1, long result = LMV_FAULT_FAIL) {
        fault.point = p; fault.nth = n; fault.result = result; return *this;
    }
    StatusCase &ofSize(size_t s) { fault.size = s; return *this; }
    StatusCase &ofMultiple(size_t m) { fault.multiple = m; return *this; }
    StatusCase &always() { fault.sticky = true; return *this; }
    StatusCase &appendsFile() { appended = true; return *this; }
    // Refused at the argument check after the module was asked whether it
    // serves wide rows: loaded once, no entry called, nothing created.
    StatusCase &probed() { loads = 1; noEntries = true; return *this; }
    // CMYK through the recording module and a colour-management stand-in.
    StatusCase &cmyk(const std::string &cms) {
        variant = LMV_VARIANT_CMYK;
        return redirect("LMV4XRECK.DLL", "lmv4xrec.so").redirect("QXAPI32.DLL", cms);
    }
    // YCC TIFF through the recording module.
    StatusCase &yccTif() {
        variant = LMV_VARIANT_YCC;
        word = "TIF";
        return redirect("LMV4YTIF.DLL", "lmv4xrec.so");
    }
};

std::vector<StatusCase> statusCases() {
    const long cmykStride = kWidth * 4;
    std::vector<StatusCase> c;
    // 3001 at the argument check: nothing is created, loaded or changed.
    c.push_back(StatusCase("NullImage", 3001).with(Args::NullImage));
    c.push_back(StatusCase("NullFormatWord", 3001).with(Args::NullWord));
    c.push_back(StatusCase("NullFileName", 3001).with(Args::NullFile));
    c.push_back(StatusCase("NullOptions", 3001).with(Args::NullOptions));
    c.push_back(StatusCase("RegionWidthSix", 3001).rect(0, 0, 6, 8).onExisting());
    c.push_back(StatusCase("RegionHeightTen", 3001).rect(0, 0, 8, 10));
    c.push_back(StatusCase("RegionNegativeWidth", 3001).rect(8, 0, 0, 8));
    c.push_back(StatusCase("RegionNegativeHeight", 3001).rect(0, 8, 8, 0).onExisting());
    c.push_back(StatusCase("RegionZeroWidth", 3001).rect(4, 0, 4, 8));
    c.push_back(StatusCase("RegionZeroHeight", 3001).rect(0, 4, 8, 4).onExisting());
    c.push_back(StatusCase("RegionTooHighForProgressCount", 3001).rect(0, 0, 8, 65528));
    c.push_back(StatusCase("RegionWiderThanARow", 3001).rect(0, 0, 65536, 8));
    // Rows longer than a 16-bit count, for a module without servesWideRows.
    c.push_back(StatusCase("CmykRegionRowTooLong", 3001).rect(0, 0, 16384, 8).cmyk("qxrec.so").onExisting().probed());
    c.push_back(StatusCase("YccTifRegionRowTooLong", 3001).rect(0, 0, 21848, 8).yccTif().probed());
    c.push_back(StatusCase("RegionCornersFarApart", 3001).rect(INT32_MIN, 0, INT32_MAX - 3, 8));
    // Corners beyond the library's 16-bit coordinates name rows no image has;
    // cut to 16 bits they would be rows 4 to 7 (or columns 0 to 7).
    c.push_back(StatusCase("RegionRowsBeyond16Bits", 3001).rect(0, 65540, 8, 65544));
    c.push_back(StatusCase("RegionRowsBelow16Bits", 3001).rect(0, -65532, 8, -65528).onExisting());
    c.push_back(StatusCase("RegionColumnsBeyond16Bits", 3001).rect(65536, 0, 65544, 8));
    c.push_back(StatusCase("RegionBottomJustBeyond16Bits", 3001).rect(0, 32764, 8, 32768));
    c.push_back(StatusCase("RegionLeftJustBelow16Bits", 3001).rect(-32772, 0, -32764, 8));
    // The BMP word's mirror of a region near the 32-bit limits: refused
    // before anything is mirrored.
    c.push_back(StatusCase("BmpRegionNearInt32Min", 3001)
                    .w("BMP").redirect("LMV4BMP.DLL", "lmv4xrec.so").rect(0, INT32_MIN, 8, INT32_MIN + 8));
    c.push_back(StatusCase("BmpRegionNearInt32Max", 3001)
                    .w("BMP").redirect("LMV4BMP.DLL", "lmv4xrec.so").rect(0, INT32_MAX - 7, 8, INT32_MAX - 3));
    // Corners that fit but lie outside the image, mirrored or not: the
    // library's own 6007 from the first read, after the header.
    c.push_back(StatusCase("RegionAtThe16BitLimitOutsideTheImage", SRC_ERR_RECT)
                    .rect(0, 32760, 8, 32764).file(kHeader).loaded(1).last(XREC_HEADER));
    c.push_back(StatusCase("BmpRegionMirroredBeyond16Bits", SRC_ERR_RECT)
                    .w("BMP").redirect("LMV4BMP.DLL", "lmv4xrec.so").rect(0, -32768, 8, -32764)
                    .file(kHeader).loaded(1).last(XREC_HEADER));
    c.push_back(StatusCase("EmptyWord", 3001).w(""));
    c.push_back(StatusCase("WordWithDot", 3001).w("X.Y"));
    c.push_back(StatusCase("WordWithSlash", 3001).w("../X").onExisting());
    c.push_back(StatusCase("WordWithSpace", 3001).w("X Y"));
    c.push_back(StatusCase("WordWithHighByte", 3001).w("X\xC3\xA9"));
    c.push_back(StatusCase("EightLettersPlain", 3001).w("ABCDEFGH"));
    c.push_back(StatusCase("SevenLettersCmyk", 3001).w("ABCDEFG").cmyk("qxrec.so"));
    c.push_back(StatusCase("SevenLettersYcc", 3001).w("ABCDEFG").var(LMV_VARIANT_YCC));
    // The longest words that fit are formed and looked for.
    c.push_back(StatusCase("SevenLettersPlainFit", 4002).w("ABCDEFG").file(0).held(""));
    c.push_back(StatusCase("SixLettersCmykFit", 4002).w("ABCDEF").cmyk("qxrec.so").file(0).held("").loaded(1));

    // 5000 + n: colour management, bound before the output file exists.
    c.push_back(StatusCase("NoColourManagementLibrary", 5000).cmyk("qxnone.so").onExisting());
    c.push_back(StatusCase("ColourManagementLoadFails", 5000).cmyk("qxrec.so").fails(LMV_FAULT_LOAD));
    c.push_back(StatusCase("NoRegisterProgressEntry", 5000).cmyk("qxnoreg.so").loaded(1));
    c.push_back(StatusCase("NoActivateEntry", 5000).cmyk("qxnoact.so").loaded(1));
    c.push_back(StatusCase("NoEvaluateEntry", 5000).cmyk("qxnoeval.so").loaded(1).onExisting());
    c.push_back(StatusCase("RegisterProgressReturns3", 5003).cmyk("qxreg3.so").loaded(1));
    c.push_back(StatusCase("ActivateReturns7", 5007).cmyk("qxact7.so").loaded(1).onExisting());
    c.push_back(StatusCase("EvaluateReturns9OnTheSecondBand", 5009)
                    .cmyk("qxeval9.so").limit(4 * cmykStride).loaded(2)
                    .file(kHeader + 4 * cmykStride).last(XREC_CONVERT));
    c.push_back(StatusCase("EvaluateStatusTakenAsSigned", 4999)
                    .cmyk("qxevalm1.so").loaded(2).file(kHeader).last(XREC_HEADER));

    // 4001: the output file cannot be created.
    c.push_back(StatusCase("CreateFails", 4001).fails(LMV_FAULT_CREATE).onExisting());
    c.push_back(StatusCase("CreateInMissingFolder", 4001).to("missing/out.bin"));

    // 4002: no module by that name; the file is created empty.
    c.push_back(StatusCase("NoModule", 4002).w("NOSUCH").held("").file(0).onExisting().file(0));
    c.push_back(StatusCase("BmpWithoutModule", 4002).w("BMP").held("").file(0));
    c.push_back(StatusCase("YccEpsLooksForLmv4yeps", 4002).w("EPS").var(LMV_VARIANT_YCC).held("").file(0));
    c.push_back(StatusCase("ModuleLoadFails", 4002).fails(LMV_FAULT_LOAD).file(0));

    // 4003: a required entry is missing; nothing is written.
    for (const char *word : {"XNOHS", "XNOHD", "XNOFS", "XNOFT"}) {
        std::string module = std::string("lmv4") + word + ".so";
        for (char &ch : module) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        c.push_back(StatusCase(std::string("Missing") + word, 4003).w(word).held(module).file(0).loaded(1));
    }

    // The module's own status from startExport.
    c.push_back(StatusCase("StartExportRefuses", 3001)
                    .config([](XrecConfig &x) { x.startStatus = 3001; }).file(0).loaded(1).last(XREC_START));
    c.push_back(StatusCase("StartExportOwnCode", 1234)
                    .config([](XrecConfig &x) { x.startStatus = 1234; }).file(0).loaded(1).last(XREC_START));

    // The library's own codes.
    c.push_back(StatusCase("BitmapInfoCannotBeLocked", SRC_ERR_MEMORY)
                    .fails(LMV_FAULT_LOCK).file(0).loaded(1).last(XREC_START));
    c.push_back(StatusCase("ReadOutsideTheImage", SRC_ERR_RECT)
                    .rect(0, 8, kWidth, 24).file(kHeader).loaded(1).last(XREC_HEADER));

    // 4000: a block cannot be had, or the header count is wrong.
    c.push_back(StatusCase("HeaderCountShort", 4000)
                    .config([](XrecConfig &x) { x.headerDelta = -1; }).file(0).loaded(1).last(XREC_HEADER));
    c.push_back(StatusCase("HeaderCountLong", 4000)
                    .config([](XrecConfig &x) { x.headerDelta = 1; }).file(0).loaded(1).last(XREC_HEADER));
    c.push_back(StatusCase("HeaderBlock", 4000).fails(LMV_FAULT_ALLOC).ofSize(kHeader).file(0).loaded(1));
    c.push_back(StatusCase("BitmapInfoLockOfTheDriver", 4000).fails(LMV_FAULT_LOCK, 2).file(0).loaded(1));
    c.push_back(StatusCase("ColourMapBlock", 4000)
                    .grey().w("TIF").redirect("LMV4TIF.DLL", "lmv4xrec.so")
                    .fails(LMV_FAULT_ALLOC).ofSize(1536).file(0).loaded(1));
    c.push_back(StatusCase("BandBufferAtEveryHalving", 4000)
                    .fails(LMV_FAULT_ALLOC).ofMultiple(kStride).always().file(kHeader).loaded(1));
    c.push_back(StatusCase("RowOutputBlock", 4000)
                    .fails(LMV_FAULT_ALLOC).ofSize(kOutputBlock).file(kHeader).loaded(1).last(XREC_HEADER));
    // A CMYK export of several bands takes a second band buffer and output buffer.
    c.push_back(StatusCase("SecondBandBuffer", 4000)
                    .cmyk("qxrec.so").limit(4 * cmykStride).fails(LMV_FAULT_ALLOC, 2).ofSize(4 * cmykStride)
                    .file(kHeader).loaded(2).last(XREC_HEADER));
    c.push_back(StatusCase("SecondOutputBlock", 4000)
                    .cmyk("qxrec.so").limit(4 * cmykStride).fails(LMV_FAULT_ALLOC, 2)
                    .ofSize(outputBlock(4 * cmykStride, cmykStride)).file(kHeader).loaded(2).last(XREC_HEADER));
    c.push_back(StatusCase("SpanTable", 4000)
                    .w("XNOCV").held("lmv4xnocv.so").fails(LMV_FAULT_ALLOC).ofSize(kHeight * sizeof(LmvWriteSpan))
                    .file(kHeader).loaded(1).last(XREC_HEADER));
    c.push_back(StatusCase("TrailerBlock", 4000)
                    .fails(LMV_FAULT_ALLOC).ofSize(kFooter).file(kWhole - kFooter).loaded(1)
                    .last(XREC_FOOTER_SIZE));
    c.push_back(StatusCase("AppendedFileBlock", 4000)
                    .yccTif().appendsFile().fails(LMV_FAULT_ALLOC).ofSize(333).file(kHeader).loaded(1));

    // 4004: a write shorter than asked, or the appended file not read whole.
    c.push_back(StatusCase("HeaderWriteShort", 4004).fails(LMV_FAULT_WRITE, 1, 5).file(5).loaded(1));
    c.push_back(StatusCase("HeaderWriteFails", 4004).fails(LMV_FAULT_WRITE).file(0).loaded(1));
    c.push_back(StatusCase("ColourMapWriteShort", 4004)
                    .grey().w("TIF").redirect("LMV4TIF.DLL", "lmv4xrec.so")
                    .fails(LMV_FAULT_WRITE, 2, 100).file(kHeader + 100).loaded(1));
    c.push_back(StatusCase("FirstRowWriteFails", 4004)
                    .fails(LMV_FAULT_WRITE, 2).file(kHeader).loaded(1).last(XREC_CONVERT));
    c.push_back(StatusCase("LastRowWriteShort", 4004)
                    .fails(LMV_FAULT_WRITE, 2, 15 * kStride + 10).file(kHeader + 15 * kStride + 10).loaded(1)
                    .last(XREC_CONVERT));
    c.push_back(StatusCase("TrailerWriteShort", 4004)
                    .fails(LMV_FAULT_WRITE, 3, 3).file(kWhole - kFooter + 3).loaded(1).last(XREC_FOOTER));
    // Bands of four rows: the second band's write fails while the third is
    // read; nothing is written after it and the export stops there.
    c.push_back(StatusCase("SecondBandWriteFails", 4004)
                    .limit(4 * kStride).fails(LMV_FAULT_WRITE, 3).file(kHeader + 4 * kStride).loaded(1)
                    .last(XREC_CONVERT));
    c.push_back(StatusCase("LastBandWriteShort", 4004)
                    .limit(4 * kStride).fails(LMV_FAULT_WRITE, 5, 7).file(kHeader + 12 * kStride + 7).loaded(1)
                    .last(XREC_CONVERT));
    // The same while a second thread writes the bands of a CMYK export.
    c.push_back(StatusCase("CmykSecondBandWriteFails", 4004)
                    .cmyk("qxrec.so").limit(4 * cmykStride).fails(LMV_FAULT_WRITE, 3)
                    .file(kHeader + 4 * cmykStride).loaded(2).last(XREC_CONVERT));
    c.push_back(StatusCase("CmykLastBandWriteShort", 4004)
                    .cmyk("qxrec.so").limit(4 * cmykStride).fails(LMV_FAULT_WRITE, 5, 7)
                    .file(kHeader + 12 * cmykStride + 7).loaded(2).last(XREC_CONVERT));
    c.push_back(StatusCase("BandWriteOfAModuleWithoutConversionShort", 4004)
                    .w("XNOCV").held("lmv4xnocv.so").limit(4 * kStride).fails(LMV_FAULT_WRITE, 3, 100)
                    .file(kHeader + 4 * kStride + 100).loaded(1));
    c.push_back(StatusCase("AppendedFileWriteShort", 4004)
                    .yccTif().appendsFile().fails(LMV_FAULT_WRITE, 2, 50).file(kHeader + 50).loaded(1));
    c.push_back(StatusCase("AppendedFileReadFails", 4004)
                    .yccTif().appendsFile().fails(LMV_FAULT_READ).file(kHeader).loaded(1));
    c.push_back(StatusCase("AppendedFileReadShort", 4004)
                    .yccTif().appendsFile().fails(LMV_FAULT_READ, 1, 10).file(kHeader).loaded(1));
    c.push_back(StatusCase("DeviceFull", 4004).to("/dev/full").file(kNotChecked).loaded(1));

    // 4005: a conversion gave 0 or more than its buffer, or the trailer count is wrong.
    c.push_back(StatusCase("ConvertFailsAtThirdRow", 4005)
                    .config([](XrecConfig &x) { x.convertFailAt = 3; }).file(kHeader + 2 * kStride).loaded(1)
                    .last(XREC_CONVERT));
    c.push_back(StatusCase("ConvertBeyondItsBuffer", 4005)
                    .config([](XrecConfig &x) { x.convertResult = 8 * kStride + 1; }).file(kHeader).loaded(1)
                    .last(XREC_CONVERT));
    c.push_back(StatusCase("TrailerCountShort", 4005)
                    .config([](XrecConfig &x) { x.footerDelta = -1; }).file(kWhole - kFooter).loaded(1)
                    .last(XREC_FOOTER));
    c.push_back(StatusCase("TrailerCountLong", 4005)
                    .config([](XrecConfig &x) { x.footerDelta = 1; }).file(kWhole - kFooter).loaded(1)
                    .last(XREC_FOOTER));
    return c;
}

void callerProgress(uint16_t, uint16_t, uintptr_t) {}

class Statuses : public DriverTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, LeaveTheFileAndTheSourceSettingsRight) {
    const StatusCase &c = GetParam();
    SrcImage image = c.source == Source::Grey
                         ? keep(lmvtest::createGreyImage(lmvtest::makeGreyChart(kWidth, kHeight)))
                         : rgbImage(kWidth, kHeight);
    ASSERT_NE(image, nullptr);
    SrcSetProgress(image, callerProgress, 0x1234);
    SrcSetOrientation(image, 2);
    const ImageSettings settings = settingsOf(image);

    const std::string path = c.outName.empty() ? out() : (c.outName[0] == '/' ? c.outName : scratch_.file(c.outName));
    if (c.existing) lmvtest::writeFile(path, std::string("an existing file"));
    const std::string appendPath = scratch_.file("copyright.bin");
    lmvtest::writeFile(appendPath, std::vector<uint8_t>(333, 0xC5));
    for (const auto &r : c.redirects) ASSERT_TRUE(lmv_SetLoadRedirect(r.first.c_str(), r.second.c_str()));
    if (c.blockLimit) SrcSetBlockLimit(c.blockLimit);

    XrecConfig config{};
    config.headerSize = kHeader;
    config.footerSize = kFooter;
    if (c.appended) {
        std::snprintf(config.appendPath, sizeof config.appendPath, "%s", appendPath.c_str());
        config.leaveAtEnd = 1;
    }
    if (c.tweak) c.tweak(config);
    std::unique_ptr<Recorder> rec;
    if (!c.heldModule.empty()) rec = std::make_unique<Recorder>(c.heldModule, config);

    options_.variant = c.variant;
    ImageRect region = c.region;
    Fault fault = c.fault;
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    uint16_t status;
    {
        lmvtest::FaultScope scope(c.fault.point ? Fault::hook : nullptr, &fault);
        status = LMVIexport(c.args == Args::NullImage ? nullptr : image, c.hasRegion ? &region : nullptr,
                            c.args == Args::NullWord ? nullptr : c.word.c_str(),
                            c.args == Args::NullFile ? nullptr : path.c_str(),
                            c.args == Args::NullOptions ? nullptr : &options_);
    }
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    EXPECT_EQ(status, c.status);
    if (c.fault.point) {
        EXPECT_GE(fault.seen, fault.nth) << "the fault was never reached";
    }

    if (c.fileBytes == kAbsent) {
        EXPECT_FALSE(fileExists(path));
    }
    if (c.fileBytes == kUntouched) {
        const std::vector<uint8_t> bytes = readFile(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "an existing file");
    }
    if (c.fileBytes >= 0) {
        EXPECT_EQ(fileSize(path), c.fileBytes);
    }
    EXPECT_EQ(after.loads - before.loads, c.loads);
    EXPECT_EQ(settingsOf(image), settings) << "format, progress callback or orientation not set back";

    if (rec) {
        const std::vector<int32_t> entries = rec->entries();
        for (int32_t e : entries) EXPECT_NE(e, XREC_FINISH) << "finishExport after a failure";
        if (c.lastEntry) {
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back(), c.lastEntry);
        }
        if (c.noEntries) {
            EXPECT_TRUE(entries.empty()) << "no entry of a module that was only asked about wide rows";
        }
        if (c.name == "ConvertFailsAtThirdRow") {
            EXPECT_EQ(rec->calls(XREC_CONVERT).size(), 3u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, Statuses, ::testing::ValuesIn(statusCases()),
                         [](const ::testing::TestParamInfo<StatusCase> &i) { return i.param.name; });

}  // namespace
}  // namespace drvtest
