// The driver tests' fixture: every test ends with the platform counts where
// they began (blocks, locks, loads, files), no descriptor left open and no
// test module left mapped; plus the recording module and colour-management
// stand-in held loaded by the test, so their records outlive the export.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lmv4exp.h"
#include "qxdouble.h"
#include "testutil.h"
#include "xrec.h"

namespace drvtest {

using lmvtest::ScratchDir;

// A test module opened by the test itself (the driver's load of the same file
// then shares it), closed when the object goes.
class HeldModule {
public:
    explicit HeldModule(const std::string &fileName);
    ~HeldModule();
    HeldModule(const HeldModule &) = delete;
    HeldModule &operator=(const HeldModule &) = delete;
    void *entry(const char *name) const;
    void close();

private:
    void *handle_ = nullptr;
};

// A recording module (lmv4xrec.so or a sibling) configured for one export.
class Recorder {
public:
    explicit Recorder(const std::string &fileName = "lmv4xrec.so", const XrecConfig &config = XrecConfig{});
    void configure(const XrecConfig &config);
    const XrecLog &log() const { return *log_(); }
    // The calls in order, as entry codes.
    std::vector<int32_t> entries() const;
    // The calls of one entry.
    std::vector<XrecCall> calls(int32_t entry) const;
    void close() { module_.close(); }

private:
    HeldModule module_;
    XrecLogFn log_ = nullptr;
};

// The colour-management stand-in qxrec.so or a sibling, held loaded.
class CmsDouble {
public:
    explicit CmsDouble(const std::string &fileName);
    const QxrecLog &log() const { return *log_(); }
    void close() { module_.close(); }

private:
    HeldModule module_;
    QxrecLogFn log_ = nullptr;
};

// What the driver changes on a source image and must set back.
struct ImageSettings {
    int32_t format = -1;
    int32_t orientation = -1;
    SrcProgressProc progress = nullptr;
    uintptr_t progressUser = 0;
    bool operator==(const ImageSettings &o) const {
        return format == o.format && orientation == o.orientation && progress == o.progress &&
               progressUser == o.progressUser;
    }
};
ImageSettings settingsOf(SrcImage image);

// The rows of a region as the library hands them out in its current format
// (bytesPerPixel each), top row first, read one row at a time.
std::vector<uint8_t> libraryRows(SrcImage image, const ImageRect &region, int bytesPerPixel);

// Every shared object the driver tests build, checked unmapped after each test.
extern const char *const kTestModules[];

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Keeps an image until the end of the test, where it is closed before the
    // counts are compared.
    SrcImage keep(SrcImage image);
    SrcImage rgbImage(int width, int height);
    SrcImage yccImage(int width, int height, std::vector<uint8_t> *pixels = nullptr);

    uint16_t run(SrcImage image, ImageRect *region, const char *word, const std::string &file) {
        return LMVIexport(image, region, word, file.c_str(), &options_);
    }
    std::string out(const std::string &name = "out.bin") const { return scratch_.file(name); }

    ScratchDir scratch_;
    ExportOptions options_{};

private:
    std::vector<SrcImage> images_;
    LmvPlatStats before_{};
    int fdsBefore_ = 0;
};

}  // namespace drvtest
