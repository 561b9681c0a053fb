// Fuzz target: the YCC TIFF module's entries, called directly. Each input
// gives a 360-byte image information record (or none), a region, the
// colour-map count, the resolution and the copyright settings: the
// directory (a scratch folder, null, empty, with a trailing slash) and a
// copyright file name, either as the record holds it or one of the names a
// hostile record would carry ("..", "/", "\", absolute, a FIFO, a folder).
//
// Checked on every run: the header is as long as announced and its entries
// ascend; a handed-over copyright file is an open regular file inside the
// copyright folder; no descriptor is left behind.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_util.h"
#include "lmvlib32.h"

namespace {

lmvfuzz::Module g_module;
std::string g_root;       // scratch folder; holds OUTSIDE.TXT and the copyright folder
std::string g_copyrDir;   // the copyright folder
std::string g_copyrReal;  // its resolved path with a trailing slash

void removeScratch() {
    if (!g_root.empty()) {
        std::string cmd = "rm -rf '" + g_root + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
}

void writeBytes(const std::string &path, size_t n) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    for (size_t i = 0; i < n; ++i) std::fputc(static_cast<int>('A' + i % 26), f);
    std::fclose(f);
}

const char *const kNames[] = {
    "COPY.TXT",        "EMPTY.TXT",        "TINY.TXT",         "..\\OUTSIDE.TXT",
    "../OUTSIDE.TXT",  "SUB\\X.TXT",       "SUB/X.TXT",        "/etc/hostname",
    "\\etc\\hostname", "FIFO",             "SUB",              "",
    ".",               "..",               "C:\\COPYR\\COPY.TXT", "COPY.TXT/..",
    "SUB\\..\\..\\OUTSIDE.TXT", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_root = lmvfuzz::makeScratchDir("lmvfuzz-ytif");
    std::atexit(removeScratch);
    g_copyrDir = g_root + "/copyr";
    mkdir(g_copyrDir.c_str(), 0755);
    mkdir((g_copyrDir + "/SUB").c_str(), 0755);
    writeBytes(g_root + "/OUTSIDE.TXT", 77);
    writeBytes(g_copyrDir + "/COPY.TXT", 1000);
    writeBytes(g_copyrDir + "/EMPTY.TXT", 0);
    writeBytes(g_copyrDir + "/TINY.TXT", 3);
    writeBytes(g_copyrDir + "/SUB/X.TXT", 10);
    mkfifo((g_copyrDir + "/FIFO").c_str(), 0644);
    char real[PATH_MAX];
    if (!realpath(g_copyrDir.c_str(), real)) std::abort();
    g_copyrReal = std::string(real) + "/";
    if (!g_module.bind("LMV4YTIF.DLL")) {
        std::fprintf(stderr, "fuzz_ytif: lmv4ytif cannot be bound\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lmvfuzz::Reader in(data, size);
    uint8_t sel = in.u8();
    uint8_t nameSel = in.u8();
    uint8_t fmtSel = in.u8();
    bool wide = in.flag();
    ImageRect region;
    if (sel & 0x10) {  // any 32-bit values, as a caller may pass them
        region.left = in.i32();
        region.top = in.i32();
        region.right = in.i32();
        region.bottom = in.i32();
    } else {  // what fits an image of the source library
        region.left = in.u16() & 0x7fff;
        region.top = in.u16() & 0x7fff;
        region.right = region.left + (in.u16() & 0x7fff);
        region.bottom = region.top + (in.u16() & 0x7fff);
    }
    uint32_t colorMapCount = in.u32();
    int32_t resolution = in.i32();
    uint8_t record[SRCINFO_SIZE];
    in.bytes(record, sizeof record);
    if (nameSel < 2 * (sizeof kNames / sizeof kNames[0])) {
        const char *name = kNames[nameSel / 2];
        std::memset(record + SRCINFO_COPYRIGHT_FILE, 0, SRCINFO_COPYRIGHT_FILE_LEN);
        std::memcpy(record + SRCINFO_COPYRIGHT_FILE, name,
                    std::min<size_t>(std::strlen(name), SRCINFO_COPYRIGHT_FILE_LEN - 1));
        if (nameSel & 1) record[SRCINFO_COPYRIGHT_FLAG] = 1;
    }

    const int32_t formats[] = {SRC_FORMAT_YCC, SRC_FORMAT_RGB, SRC_FORMAT_GREY, SRC_FORMAT_PALETTE};
    int32_t format = formats[fmtSel % 4];
    uint8_t pixels[4 * 4 * 3] = {0};
    SrcImage image = nullptr;
    if (SrcCreateImage(4, 4, format, pixels, format == SRC_FORMAT_YCC || format == SRC_FORMAT_RGB ? 12 : 4,
                       &image) != 0)
        return 0;
    SrcSetImageInfo(image, (sel & 1) ? record : nullptr);
    if (wide) SrcSetPixelStride(image, 1, 4);

    std::string dir;
    const char *copyrightDir = nullptr;
    switch ((sel >> 1) & 3) {
    case 0: dir = g_copyrDir; break;
    case 1: break;  // null
    case 2: dir = ""; break;
    default: dir = g_copyrDir + "/"; break;
    }
    if (((sel >> 1) & 3) != 1) copyrightDir = dir.c_str();

    int fdsBefore = lmvfuzz::openFds();
    g_module.resetState();
    int32_t appendFile = -1;
    StartExportParams params{copyrightDir, &appendFile, resolution};
    bool nullParams = (sel & 0x60) == 0x60;  // the two-argument call of a word other than "TIF"
    uint16_t status = nullParams ? g_module.startExport4(image, &region, 0, nullptr)
                                 : g_module.startExport4((sel & 0x80) && !(sel & 0x20) ? nullptr : image, &region,
                                                   colorMapCount, &params);
    if (appendFile >= 0) {
        LMVFUZZ_CHECK(!nullParams, "a file handed over without a params record");
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", appendFile);
        ssize_t n = readlink(link, target, sizeof target - 1);
        LMVFUZZ_CHECK(n > 0, "handed-over handle %d is not open", appendFile);
        target[n] = '\0';
        struct stat st;
        LMVFUZZ_CHECK(fstat(appendFile, &st) == 0 && S_ISREG(st.st_mode), "handed-over file is not a regular file");
        LMVFUZZ_CHECK(std::strncmp(target, g_copyrReal.c_str(), g_copyrReal.size()) == 0,
                      "copyright file read outside the copyright folder: %s", target);
        lmv_lclose(appendFile);
    }
    if (status == 0) {
        BITMAPINFO info;
        std::memset(&info, 0, sizeof info);
        info.bmiHeader.biSize = 40;
        info.bmiHeader.biBitCount = 24;
        uint16_t hs = g_module.getHeaderSize(&info);
        // 2382 bytes while the 64 fixed strip slots hold the strips; past
        // them the tables grow to the strip count, 8 bytes a strip.
        LMVFUZZ_CHECK(hs == 2382 || (hs > 2382 && (hs - 1870) % 8 == 0 && hs <= 1870 + 8 * 2731), "header size %u", hs);
        std::vector<uint8_t> block(hs);
        uint16_t got = g_module.getHeader(&info, block.data());
        LMVFUZZ_CHECK(got == hs, "header count %u of %u", got, hs);
        LMVFUZZ_CHECK(block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[4] == 8, "file header");
        unsigned n = block[8] | (block[9] << 8);
        LMVFUZZ_CHECK(n >= 25 && n <= 28, "entry count %u", n);
        unsigned last = 0;
        for (unsigned i = 0; i < n; ++i) {
            unsigned tag = block[10 + 12 * i] | (block[11 + 12 * i] << 8);
            LMVFUZZ_CHECK(tag > last, "tag %u after %u", tag, last);
            last = tag;
        }
        uint16_t fs = g_module.getFooterSize(&info);
        if (fs) {
            std::vector<uint8_t> foot(fs);
            g_module.getFooter(&info, foot.data());
        }
    }
    SrcCloseImage(image);
    LMVFUZZ_CHECK(lmvfuzz::openFds() == fdsBefore, "descriptors left open");
    return 0;
}
