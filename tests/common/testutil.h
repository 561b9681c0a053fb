// Shared helpers of the test programs: scratch folders, whole-file reads,
// open-descriptor counts, external readers, and the test chart that shows
// red/blue swaps, flips and strip off-by-ones at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lmvlib32.h"
#include "lmvplat.h"

namespace lmvtest {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
void writeFile(const std::string &path, const std::string &text);
bool fileExists(const std::string &path);
long fileSize(const std::string &path);  // -1 when missing

// Open file descriptors of this process (counted in /proc/self/fd).
int countOpenFds();

// A file that the source-image library refuses: opens path and, with late
// (a sound header over damaged data), reads the whole image as RGB and
// closes it. Returns the status of the open, or of that read; a failure is
// recorded where the open gives an image it should not, or none it should.
uint16_t refusedOpenOrRead(const std::string &path, bool late);

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs a shell command line and gathers its standard output and error.
CommandResult runCommand(const std::string &commandLine);
// Quotes a text for the shell.
std::string shellQuote(const std::string &text);

// Whether the external readers are there (tests skip where not).
bool havePillow();

// A scratch folder filled once by one of the suite's Python scripts (path
// from the source tree's top), called with the folder and then args. Pillow
// must be there, and every argument that is an absolute path names a file
// the script reads, which must exist; otherwise, or when the script fails,
// ok() is false and error() says why. A test program keeps one per script,
// made on first use.
class ScriptFiles {
public:
    explicit ScriptFiles(const std::string &script, const std::vector<std::string> &args = {});
    bool ok() const { return ok_; }
    std::string file(const std::string &name) const { return dir_.file(name); }
    const std::string &error() const { return error_; }

private:
    ScratchDir dir_;
    bool ok_ = false;
    std::string error_;
};
bool haveGhostscript();
bool haveTiffinfo();

// Pixels of an image in memory, top row first, packed rows.
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 or 3 (3: red, green, blue in that order)
    std::vector<uint8_t> data;
    uint8_t at(int x, int y, int c) const {
        return data[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};

// The test chart: unequal sides, an asymmetric glyph near the top left,
// distinct red and blue, gradients and fine detail. width and height should
// be multiples of 4.
Pixels makeChart(int width, int height);
// The same chart reduced to 8-bit grey, and to 16 colour indices with a
// palette of distinct entries.
Pixels makeGreyChart(int width, int height);
Pixels makeIndexChart(int width, int height, std::vector<RGBQUAD> *palette);

// A source image in memory: format 11 from RGB pixels (given as R, G, B;
// stored in the library's blue, green, red), format 10 from grey, format 13
// from indices with the palette set as RGB entries.
SrcImage createRgbImage(const Pixels &rgb);
SrcImage createGreyImage(const Pixels &grey);
SrcImage createPaletteImage(const Pixels &indices, const std::vector<RGBQUAD> &palette);

// Releases a source image at the end of a scope.
struct ImageGuard {
    SrcImage image = nullptr;
    explicit ImageGuard(SrcImage i = nullptr) : image(i) {}
    ~ImageGuard() { if (image) SrcCloseImage(image); }
    ImageGuard(const ImageGuard &) = delete;
    ImageGuard &operator=(const ImageGuard &) = delete;
};

// Little-endian reads from a byte vector.
uint16_t le16(const std::vector<uint8_t> &b, size_t off);
uint32_t le32(const std::vector<uint8_t> &b, size_t off);

// Installs a fault hook for the life of the object and takes it away after.
class FaultScope {
public:
    FaultScope(LmvFaultHook hook, void *context) { lmv_SetFaultHook(hook, context); }
    ~FaultScope() { lmv_SetFaultHook(nullptr, nullptr); }
    FaultScope(const FaultScope &) = delete;
    FaultScope &operator=(const FaultScope &) = delete;
};

// Fails the n-th call (1-based) at the given fault point, or every call from
// the n-th on when sticky; counts the calls seen.
struct NthFault {
    LmvFaultPoint point;
    long failAt;
    bool sticky = false;
    long result = LMV_FAULT_FAIL;  // for WRITE and READ: a byte limit instead
    long seen = 0;
    static long hook(LmvFaultPoint p, size_t size, const char *name, void *ctx);
};

// LMV_CPU_LIMIT in a test's environment ("avx2", "sse41", "ssse3" or
// "none"; set by the test's CMakeLists.txt) set on the platform's seam, so
// that the hot paths for older processors run on a newer one; true when
// the variable names a limit. Call it before the library whose paths the
// test runs asks for the processor's features.
bool limitCpuFromEnvironment();

}  // namespace lmvtest
