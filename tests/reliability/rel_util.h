// What the reliability and validation tests share: the table of export
// kinds (one per module and pixel layout), the source image and options for
// each, one export run, and a snapshot of everything an export must hand back
// (blocks, libraries, descriptors, the image's settings).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lmv4exp.h"
#include "lmvlib32.h"
#include "lmvplat.h"
#include "testutil.h"

namespace lmvrel {

struct ExportKind;
void PrintTo(const ExportKind &k, std::ostream *os);

struct ExportKind {
    const char *name;    // test-name part, e.g. "TifRgb"
    const char *word;    // format word
    int16_t variant;     // ExportOptions.variant
    int32_t format;      // the source image's pixel format
    const char *module;  // file of the module the driver loads
    bool appendsFile;    // YCC TIFF: the image names a copyright file that exists
    bool tiff;
    int samples;         // samples per pixel in the file (TIFF), components drawn (EPS)
    bool strips;         // the module encodes strips (one write a batch, not a band)
    bool patches;        // the module's strip tables are written again at the end
};

// RGB, grey and palette TIFF; CMYK TIFF; YCC TIFF with an appended copyright
// file; RGB, grey and CMYK EPS.
const std::vector<ExportKind> &kinds();
// The compressed TIFF and EPS modules' kinds, and both lists together (the
// fault sweeps and the module lifetime run over all).
const std::vector<ExportKind> &compressedKinds();
const std::vector<ExportKind> &allKinds();
std::string kindName(const ::testing::TestParamInfo<ExportKind> &info);
const ExportKind &kindNamed(const char *name);

// The copyright file the YCC kind appends, and its length.
constexpr const char *kCopyrightFile = "COPYR.TXT";
constexpr size_t kCopyrightBytes = 700;

// An information record with every text field in use, the copyright flag
// set and the copyright file named (Make/Model texts of both views).
std::vector<uint8_t> infoRecord(bool copyright, const char *copyrightFile);
// A record filled in the view of the RGB and CMYK TIFF modules (product,
// revision and maker texts at 55, 71 and 105), which overlaps the other.
std::vector<uint8_t> tifViewRecord();

// The record with texts of a given length: "long" fills every text field of
// both views to its width with no NUL, "short" puts one character in each,
// anything else gives infoRecord's texts.
std::vector<uint8_t> textRecord(const std::string &length, bool copyright);

// One export job: a source image of the kind (the test chart at w x h, its
// information record, a progress callback installed), the copyright folder
// with its file, and the options.
class Job {
public:
    Job(const ExportKind &kind, int width, int height);
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    const ExportKind &kind() const { return kind_; }
    SrcImage image() const { return image_; }
    const std::string &copyrightDir() const { return copyrightDir_; }
    ExportOptions &options() { return options_; }
    // Runs LMVIexport on the whole image into path.
    uint16_t run(const std::string &path, ImageRect *region = nullptr);
    std::string scratch(const std::string &name) const { return dir_.file(name); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    ExportKind kind_;
    int width_, height_;
    lmvtest::ScratchDir dir_;
    std::string copyrightDir_;
    SrcImage image_ = nullptr;
    ExportOptions options_{};
};

// The progress callback the jobs install, and its user value.
void jobProgress(uint16_t done, uint16_t total, uintptr_t user);
constexpr uintptr_t kProgressUser = 0x1234abcd;

// What an export must leave as it found it.
struct Snapshot {
    LmvPlatStats stats{};
    int fds = 0;
    int32_t format = 0;
    int32_t orientation = 0;
    SrcProgressProc proc = nullptr;
    uintptr_t user = 0;
};
Snapshot snapshot(SrcImage image);
// Every block released, every library unloaded, every lock undone, no
// descriptor left, and the image's pixel format, orientation and progress
// callback as before.
::testing::AssertionResult handedBack(const Snapshot &before, const Snapshot &after);

// A little-endian TIFF file's first directory, read field by field, without
// libtiff: the tests compare what an outside reader says with this.
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;  // the value field: the value itself or an offset
};
struct TiffDir {
    bool ok = false;
    std::vector<TiffEntry> entries;  // in file order
    const TiffEntry *find(uint16_t tag) const;
};
TiffDir readTiffDir(const std::vector<uint8_t> &file);
// The SHORT or LONG values of an entry (in the entry or at its offset);
// empty when they do not lie inside the file.
std::vector<uint32_t> tiffNumbers(const std::vector<uint8_t> &file, const TiffEntry &e);
// The bytes of an ASCII or UNDEFINED entry, as counted.
std::vector<uint8_t> tiffBytes(const std::vector<uint8_t> &file, const TiffEntry &e);
// The ASCII text of an entry up to its first NUL.
std::string tiffText(const std::vector<uint8_t> &file, const TiffEntry &e);

// Which library made a platform call (found from the call stack): the driver,
// the source-image library, a format module, the colour-management library,
// or something else (the test itself).
enum class Owner { Driver, Library, Module, Cms, Other };
Owner callerOfPlatform();
const char *ownerName(Owner o);

}  // namespace lmvrel
