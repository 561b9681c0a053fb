// Fuzz target: LMVIexport over a source image made from the input. The input
// decides the image (size, pixel format, pixels, palette, information
// record, orientation), the library's block limit, the region (none, near the
// image, or any 32-bit values), the format word, the variant and transform,
// the copyright folder, a progress callback, the output (a scratch file or
// /dev/null) and one injected platform fault: an allocation, a lock, a write
// that fails or comes up short, a read, the file creation or a load.
//
// Checked on every run: the status is one the system defines; every block is
// released, every library loaded is released, no descriptor stays open, and
// the image's pixel format, orientation and progress callback are set back.
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_util.h"
#include "lmv4exp.h"
#include "lmvlib32.h"

namespace {

// The three paths are filled in once by LLVMFuzzerInitialize and only read by the runs.
std::string g_root;
std::string g_copyrDir;
std::string g_outFile;

// Registered with atexit after g_root is constructed, so it runs before that string is destroyed.
// An empty g_root means there is no directory to remove.
void removeScratch() {
    if (!g_root.empty()) {
        std::string cmd = "rm -rf '" + g_root + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
}

// One planned fault. It lives on the stack of a single run and the hook changes only seen, so each
// input counts its calls from zero.
struct Fault {
    LmvFaultPoint point;
    long failAt;  // 1-based call at that point
    long result;  // LMV_FAULT_FAIL or a byte count for reads and writes
    long seen;
};

// Calls at other points pass uncounted. With failAt 3, the first two calls at the chosen point
// pass, the third gets result, and later ones pass again because seen has moved beyond 3, so a run
// has at most one fault.
long faultHook(LmvFaultPoint p, size_t, const char *, void *ctx) {
    auto *f = static_cast<Fault *>(ctx);
    if (p != f->point) return LMV_FAULT_PASS;
    return ++f->seen == f->failAt ? f->result : LMV_FAULT_PASS;
}

long g_reports = 0;
void progress(uint16_t done, uint16_t total, uintptr_t user) {
    LMVFUZZ_CHECK(user == 0x5eed, "progress user value %lu", static_cast<unsigned long>(user));
    LMVFUZZ_CHECK(done <= total, "progress %u of %u", done, total);
    ++g_reports;
}

bool knownStatus(uint16_t s) {
    if (s == 0 || s == LMV_ERR_PROLOG || s == LMV_ERR_ARGUMENT) return true;
    if (s >= LMV_ERR_MEMORY && s <= LMV_ERR_CONVERT) return true;
    if (s >= SRC_ERR_ARGUMENT && s <= SRC_ERR_UNSUPPORTED) return true;
    return s >= LMV_ERR_CMS && s <= LMV_ERR_CMS + 32;  // 5000 + a colour-management code
}

// The mirrored test at the end of a run compares exact spellings, so another spelling of BMP added
// here needs adding there too.
const char *const kWords[] = {"TIF", "EPS", "BMP", "bmp", "tif", "eps", "TIFF", "", "ABCDEFGH", "T/F"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Modules that stay mapped keep their static data from one input to the next, which is why
    // each run calls resetMappedModules before the export.
    lmv_SetKeepLibrariesMapped(1);
    g_root = lmvfuzz::makeScratchDir("lmvfuzz-export");
    std::atexit(removeScratch);
    g_copyrDir = g_root + "/copyr";
    g_outFile = g_root + "/out.img";
    std::string cmd = "mkdir -p '" + g_copyrDir + "' && printf 'Copyright text of the image.' > '" + g_copyrDir +
                      "/COPY.TXT'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lmvfuzz::Reader in(data, size);
    uint8_t s0 = in.u8(), s1 = in.u8(), s2 = in.u8();
    int width = in.u8() % 48 + 1, height = in.u8() % 48 + 1;
    const int32_t formats[] = {SRC_FORMAT_RGB, SRC_FORMAT_GREY, SRC_FORMAT_PALETTE, SRC_FORMAT_YCC};
    int32_t format = formats[s0 & 3];
    int bpp = (format == SRC_FORMAT_RGB || format == SRC_FORMAT_YCC) ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bpp);
    // The largest image takes 48 * 48 * 3 = 6912 bytes, so only the first 512 come from the input
    // and the rest are derived from them. Byte 513 is byte 1 plus 513, cut to 8 bits: byte 1 plus
    // 1.
    in.bytes(pixels.data(), std::min<size_t>(pixels.size(), 512));
    for (size_t i = 512; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(pixels[i % 512] + i);

    SrcImage image = nullptr;
    if (SrcCreateImage(width, height, format, pixels.data(), width * bpp, &image) != 0) return 0;
    if (s0 & 4) {
        // Counts reach 259, while entries holds 256 of four bytes. The read takes one entry more
        // than count, capped at the buffer: 10 reads 44 bytes, 259 reads 1024.
        int32_t count = in.u16() % 260;
        std::vector<uint8_t> entries(256 * 4);
        in.bytes(entries.data(), std::min<size_t>(entries.size(), static_cast<size_t>(count) * 4 + 4));
        SrcSetPaletteEntries(image, entries.data(), count, in.flag());
    }
    if (s0 & 8) {
        uint8_t record[SRCINFO_SIZE];
        in.bytes(record, sizeof record);
        if (in.flag()) std::memcpy(record + SRCINFO_COPYRIGHT_FILE, "COPY.TXT", 9);
        SrcSetImageInfo(image, record);
    }
    int32_t orientation = (s0 & 0x10) ? in.i32() : in.u8() % 8;
    SrcSetOrientation(image, orientation);
    uint32_t limit = (s0 & 0x20) ? in.u32() : in.u16() % 8192;
    SrcSetBlockLimit(limit);
    SrcProgressProc proc = (s0 & 0x40) ? progress : nullptr;
    SrcSetProgress(image, proc, proc ? 0x5eed : 0);

    ImageRect region{0, 0, 0, 0};
    ImageRect *regionArg = nullptr;
    switch (s1 & 3) {
    case 0: break;
    case 1:  // near the image, multiples of 4 mostly
        // Division truncates toward zero, so -7 becomes -4 and 127 becomes 124. The sides added
        // below are 0 to 64, so an empty region occurs too.
        region.left = static_cast<int8_t>(in.u8()) / 4 * 4;
        region.top = static_cast<int8_t>(in.u8()) / 4 * 4;
        region.right = region.left + in.u8() % 17 * 4;
        region.bottom = region.top + in.u8() % 17 * 4;
        regionArg = &region;
        break;
    default:
        region.left = in.i32();
        region.top = in.i32();
        region.right = in.i32();
        region.bottom = in.i32();
        regionArg = &region;
        break;
    }
    const char *word = kWords[in.u8() % (sizeof kWords / sizeof kWords[0])];
    ExportOptions options;
    std::memset(&options, 0, sizeof options);
    const int16_t variants[] = {0, 1, 2, 3, -1, 0, 1, 2};
    options.variant = variants[(s1 >> 2) & 7];
    options.resolution = in.i32();
    options.transformId = (s1 & 0x20) ? in.u32() : 0;
    options.copyrightDir = (s1 & 0x40) ? nullptr : g_copyrDir.c_str();
    const char *fileName = (s1 & 0x80) ? "/dev/null" : g_outFile.c_str();

    Fault fault{LMV_FAULT_ALLOC, 0, LMV_FAULT_FAIL, 0};
    const LmvFaultPoint points[] = {LMV_FAULT_ALLOC, LMV_FAULT_LOCK, LMV_FAULT_WRITE, LMV_FAULT_READ,
                                    LMV_FAULT_CREATE, LMV_FAULT_LOAD};
    bool inject = (s2 & 7) < 6;
    if (inject) {
        fault.point = points[s2 & 7];
        fault.failAt = in.u8() % 48 + 1;
        // Only reads and writes can get a byte count, here 0 to 255; the other points keep
        // LMV_FAULT_FAIL.
        if ((fault.point == LMV_FAULT_WRITE || fault.point == LMV_FAULT_READ) && (s2 & 8)) fault.result = in.u8();
    }

    int32_t formatBefore = 0, orientationBefore = 0;
    SrcGetFormat(image, &formatBefore);
    SrcGetOrientation(image, &orientationBefore);
    ImageRect regionBefore = region;
    // Taken once the image is set up, so the blocks it holds are in both counts. For the same
    // reason SrcCloseImage comes after the checks.
    LmvPlatStats before;
    lmv_GetPlatStats(&before);
    int fdsBefore = lmvfuzz::openFds();

    lmvfuzz::resetMappedModules();
    if (inject) lmv_SetFaultHook(faultHook, &fault);
    // At most one of image and word is null: 0xC0 in s2 drops the image, 0xA0 drops the word.
    uint16_t status = LMVIexport((s2 & 0x80) && (s2 & 0x40) ? nullptr : image, regionArg,
                                 (s2 & 0x80) && !(s2 & 0x40) && (s2 & 0x20) ? nullptr : word, fileName, &options);
    // The hook comes off before the checks, so that no call they make is failed or counted, and
    // before fault goes out of scope.
    lmv_SetFaultHook(nullptr, nullptr);

    LMVFUZZ_CHECK(knownStatus(status), "status %u", status);
    LmvPlatStats after;
    lmv_GetPlatStats(&after);
    LMVFUZZ_CHECK(after.liveBlocks == before.liveBlocks, "status %u: %ld blocks left", status,
                  after.liveBlocks - before.liveBlocks);
    LMVFUZZ_CHECK(after.loads - before.loads == after.unloads - before.unloads, "status %u: %ld libraries kept",
                  status, (after.loads - before.loads) - (after.unloads - before.unloads));
    LMVFUZZ_CHECK(after.locks - before.locks == after.unlocks - before.unlocks, "status %u: locks not undone",
                  status);
    LMVFUZZ_CHECK(lmvfuzz::openFds() == fdsBefore, "status %u: descriptors left open", status);
    int32_t formatAfter = 0, orientationAfter = 0;
    SrcGetFormat(image, &formatAfter);
    SrcGetOrientation(image, &orientationAfter);
    LMVFUZZ_CHECK(formatAfter == formatBefore, "status %u: format %d not set back to %d", status, formatAfter,
                  formatBefore);
    LMVFUZZ_CHECK(orientationAfter == orientationBefore, "status %u: orientation %d not set back to %d", status,
                  orientationAfter, orientationBefore);
    SrcProgressProc procAfter = nullptr;
    uintptr_t userAfter = 0;
    SrcGetProgress(image, &procAfter, &userAfter);
    LMVFUZZ_CHECK(procAfter == proc && userAfter == (proc ? 0x5eed : 0), "status %u: progress not set back", status);
    // Only the two BMP words may change the caller's region in place. In other runs, and when no
    // region was passed, it must stay the same byte for byte.
    bool mirrored = regionArg && (std::strcmp(word, "BMP") == 0 || std::strcmp(word, "bmp") == 0);
    if (!mirrored)
        LMVFUZZ_CHECK(std::memcmp(&region, &regionBefore, sizeof region) == 0, "status %u: region changed", status);
    SrcCloseImage(image);
    // The limit is not tied to an image and would last into the next input, whose SrcCreateImage
    // runs before it sets its own.
    SrcSetBlockLimit(1u << 20);
    return 0;
}
