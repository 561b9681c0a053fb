// Fuzz target: the image decoders of the source-image library, fed from
// memory. The input is written to an anonymous memory file and opened
// through /proc/self/fd, so every decoder (PNG, JPEG, TIFF, GIF, WebP, BMP,
// PNM) sees an ordinary path. An image that opens is then read: its bounds,
// each pixel format it can be switched to, a band from its top and bottom
// edges, and its embedded colour profile; then the same once more upright.
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "fuzz_util.h"
#include "lmvlib32.h"

namespace {

// The largest band read back, so that a huge declared image does not make
// every run slow.
constexpr int kMaxReadRows = 16;
constexpr int kMaxReadCols = 256;

void readBack(SrcImage image) {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    SrcGetBounds(image, &top, &left, &bottom, &right);
    LMVFUZZ_CHECK(bottom > top && right > left, "an image that opens has pixels (%d %d %d %d)", top, left,
                  bottom, right);
    int32_t format = 0;
    SrcGetFormat(image, &format);
    LMVFUZZ_CHECK(format >= SRC_FORMAT_GREY && format <= SRC_FORMAT_PALETTE, "format %d", format);
    int rows = bottom - top < kMaxReadRows ? bottom - top : kMaxReadRows;
    int cols = right - left < kMaxReadCols ? right - left : kMaxReadCols;
    const int32_t targets[] = {format, SRC_FORMAT_RGB, SRC_FORMAT_YCC, SRC_FORMAT_CMYK, SRC_FORMAT_GREY};
    for (int32_t target : targets) {
        if (SrcSetFormat(image, target) != 0) continue;
        LMVHGLOBAL info = nullptr;
        if (SrcGetBitmapInfo(image, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", &info) == 0 && info) {
            void *p = lmv_GlobalLock(info);
            if (p) lmv_GlobalUnlock(info);
        }
        int bytes = (target == SRC_FORMAT_GREY || target == SRC_FORMAT_PALETTE) ? 1 : target == SRC_FORMAT_CMYK ? 4 : 3;
        int32_t stride = cols * bytes;
        std::vector<uint8_t> band(static_cast<size_t>(stride) * rows);
        SrcReadBlock(image, top, left, static_cast<int16_t>(top + rows), static_cast<int16_t>(left + cols),
                     band.data(), stride);
        SrcReadBlock(image, static_cast<int16_t>(bottom - rows), static_cast<int16_t>(right - cols), bottom,
                     right, band.data(), stride);
    }
    // an embedded profile the open kept is readable to its last byte
    const void *profile = nullptr;
    uint32_t profileSize = 0;
    if (SrcGetIccProfile(image, &profile, &profileSize) == 0) {
        LMVFUZZ_CHECK(profile != nullptr && profileSize >= 132, "profile of %u bytes", profileSize);
        volatile uint8_t last = static_cast<const uint8_t *>(profile)[profileSize - 1];
        (void)last;
    }
    LMVHGLOBAL palette = nullptr;
    if (SrcGetPalette(image, &palette) == 0 && palette) {
        auto *pal = static_cast<const SrcPalette *>(lmv_GlobalLock(palette));
        if (pal) {
            LMVFUZZ_CHECK(pal->count >= 0 && pal->count <= 256, "palette count %d", pal->count);
            lmv_GlobalUnlock(palette);
        }
        SrcFreePalette(palette);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fd = memfd_create("lmvfuzz-image", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    LmvPlatStats before;
    lmv_GetPlatStats(&before);
    int fdsBefore = lmvfuzz::openFds();
    // The last byte also picks the open's options: a page (bit 7, the page
    // in bits 0 and 1) and a background colour (bit 6), so the page
    // selection and the compositing over other colours are fuzzed too.
    SrcOpenOptions options{};
    options.size = sizeof options;
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    if (last & 0x80) {
        options.flags |= SRC_OPEN_PAGE;
        options.page = last & 3;
    }
    if (last & 0x40) {
        options.flags |= SRC_OPEN_BACKGROUND;
        options.background[0] = static_cast<uint8_t>(last * 37);
        options.background[1] = static_cast<uint8_t>(last * 91);
        options.background[2] = static_cast<uint8_t>(last * 13);
    }
    SrcImage image = nullptr;
    uint16_t status = SrcOpenImageWith(path, &options, &image);
    if (status == 0) {
        LMVFUZZ_CHECK(image != nullptr, "open succeeded without an image");
        readBack(image);
        // and turned upright as its stored orientation says
        if (SrcSetAutoOrient(image, 1) == 0) readBack(image);
        SrcCloseImage(image);
    } else {
        LMVFUZZ_CHECK(image == nullptr, "failed open (%u) handed out an image", status);
        LMVFUZZ_CHECK(status >= SRC_ERR_ARGUMENT && status <= SRC_ERR_PAGE, "status %u", status);
        LMVFUZZ_CHECK(status != SRC_ERR_PAGE || (options.flags & SRC_OPEN_PAGE), "no page asked for, yet 6011");
        char words[128];
        SrcGetRefusal(words, sizeof words);
    }
    LmvPlatStats after;
    lmv_GetPlatStats(&after);
    LMVFUZZ_CHECK(after.liveBlocks == before.liveBlocks, "blocks left: %ld", after.liveBlocks - before.liveBlocks);
    LMVFUZZ_CHECK(lmvfuzz::openFds() == fdsBefore, "descriptors left open");
    close(fd);
    return 0;
}
