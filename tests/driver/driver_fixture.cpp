/*
 * Holds test modules open with dlopen so that their logs can still be read after an export has
 * unloaded its own reference, and checks each test for leaks. SetUp takes a snapshot of the
 * platform counts and open descriptors; TearDown closes the kept images and compares. Recorder and
 * CmsDouble objects must be gone by then, as locals of a test body are, because TearDown also
 * fails on a test module that is still mapped.
 */
#include "driver_fixture.h"

#include <dlfcn.h>

namespace drvtest {

// The closing nullptr stops the loop in TearDown. A module missing from this list is not checked
// for being left mapped.
const char *const kTestModules[] = {"lmv4xrec.so", "lmv4xnost.so", "lmv4xnocv.so", "lmv4xnohs.so",
                                    "lmv4xnohd.so", "lmv4xnofs.so", "lmv4xnoft.so", "qxrec.so",
                                    "qxnoreg.so",  "qxnoact.so",   "qxnoeval.so",  "qxreg3.so",
                                    "qxact7.so",   "qxeval9.so",   "qxevalm1.so",  "lmv4tif.so",
                                    "lmv4tifk.so", "lmv4ytif.so",  "lmv4eps.so",   "lmv4epsk.so",
                                    "qxapi32.so",  "lmv4xstrip.so", "lmv4xsnolay.so", "lmv4xsnopat.so",
                                    "lmv4xsnosiz.so", "lmv4xrcopy.so", nullptr};

namespace {
std::string libPath(const std::string &fileName) { return std::string(LMV_LIB_DIR) + "/" + fileName; }
}  // namespace

HeldModule::HeldModule(const std::string &fileName) {
    handle_ = dlopen(libPath(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load is only recorded, as a constructor cannot use ASSERT; handle_ stays null and
    // entry then returns null.
    EXPECT_NE(handle_, nullptr) << dlerror();
}

HeldModule::~HeldModule() { close(); }

void HeldModule::close() {
    if (handle_) dlclose(handle_);
    // Cleared so that an explicit close followed by the destructor closes the handle once.
    handle_ = nullptr;
}

void *HeldModule::entry(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

Recorder::Recorder(const std::string &fileName, const XrecConfig &config) : module_(fileName) {
    log_ = reinterpret_cast<XrecLogFn>(module_.entry("xrecLog"));
    EXPECT_NE(log_, nullptr);
    configure(config);
}

void Recorder::configure(const XrecConfig &config) {
    auto fn = reinterpret_cast<XrecConfigureFn>(module_.entry("xrecConfigure"));
    ASSERT_NE(fn, nullptr);
    XrecConfig c = config;
    // A config with neither a handle nor a path is passed on with -1, so a handle of 0 reaches the
    // module only together with an appendPath.
    if (c.reportHandle == 0 && c.appendPath[0] == '\0') c.reportHandle = -1;
    fn(&c);
}

std::vector<int32_t> Recorder::entries() const {
    std::vector<int32_t> e;
    for (uint32_t i = 0; i < log().count; ++i) e.push_back(log().calls[i].entry);
    return e;
}

// Copies the records, so they stay usable after the module is closed.
std::vector<XrecCall> Recorder::calls(int32_t entry) const {
    std::vector<XrecCall> c;
    for (uint32_t i = 0; i < log().count; ++i)
        if (log().calls[i].entry == entry) c.push_back(log().calls[i]);
    return c;
}

CmsDouble::CmsDouble(const std::string &fileName) : module_(fileName) {
    log_ = reinterpret_cast<QxrecLogFn>(module_.entry("qxrecLog"));
    EXPECT_NE(log_, nullptr);
}

ImageSettings settingsOf(SrcImage image) {
    ImageSettings s;
    SrcGetFormat(image, &s.format);
    SrcGetOrientation(image, &s.orientation);
    SrcGetProgress(image, &s.progress, &s.progressUser);
    return s;
}

std::vector<uint8_t> libraryRows(SrcImage image, const ImageRect &region, int bytesPerPixel) {
    const int width = region.right - region.left;
    const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> row(rowBytes);
    for (int y = region.top; y < region.bottom; ++y) {
        // Reads row y as the range y to y + 1, end excluded. Coordinates pass through int16_t, so
        // they must not exceed 32767.
        EXPECT_EQ(SrcReadBlock(image, static_cast<int16_t>(y), static_cast<int16_t>(region.left),
                               static_cast<int16_t>(y + 1), static_cast<int16_t>(region.right), row.data(),
                               static_cast<int32_t>(rowBytes)),
                  0);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

void DriverTest::SetUp() {
    SrcSetBlockLimit(1u << 20);
    lmv_GetPlatStats(&before_);
    fdsBefore_ = lmvtest::countOpenFds();
}

void DriverTest::TearDown() {
    lmv_SetFaultHook(nullptr, nullptr);
    lmv_SetLoadRedirect(nullptr, nullptr);
    SrcSetBlockLimit(1u << 20);
    for (SrcImage image : images_) SrcCloseImage(image);
    images_.clear();

    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    // liveBlocks is a level and must match exactly. The pairs below are running totals, so only
    // their growth is compared: 3 more loads need 3 more unloads.
    EXPECT_EQ(after.liveBlocks, before_.liveBlocks) << "a block was not released";
    EXPECT_EQ(after.locks - before_.locks, after.unlocks - before_.unlocks) << "a lock was not matched";
    EXPECT_EQ(after.loads - before_.loads, after.unloads - before_.unloads) << "a library stayed loaded";
    EXPECT_EQ(after.opens - before_.opens, after.closes - before_.closes) << "a file stayed open";
    EXPECT_EQ(lmvtest::countOpenFds(), fdsBefore_);
    // Every test module is gone from the process once the tests let go of it,
    // so the next export finds its static storage at zero.
    for (const char *const *name = kTestModules; *name; ++name) {
        // RTLD_NOLOAD gives a handle only if the library is already mapped, and that takes a
        // reference, which the dlclose below gives back.
        void *h = dlopen(libPath(*name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(h, nullptr) << *name << " is still mapped";
        if (h) dlclose(h);
    }
}

SrcImage DriverTest::keep(SrcImage image) {
    EXPECT_NE(image, nullptr);
    if (image) images_.push_back(image);
    return image;
}

SrcImage DriverTest::rgbImage(int width, int height) {
    return keep(lmvtest::createRgbImage(lmvtest::makeChart(width, height)));
}

SrcImage DriverTest::yccImage(int width, int height, std::vector<uint8_t> *pixels) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
    // A repeatable pattern, cut to a byte: the first pixel is 0, 37, 74 and the second 122, 159,
    // 196.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + (i / 3) * 11);
    SrcImage image = nullptr;
    EXPECT_EQ(SrcCreateImage(width, height, SRC_FORMAT_YCC, p.data(), width * 3, &image), 0);
    if (pixels) *pixels = p;
    return keep(image);
}

}  // namespace drvtest
