// SrcOpenImage: recognises a file by its first bytes and hands it to the
// decoder of its kind, PNM and BMP here and the others through the codec
// module, which the first such file loads (codecs.h). A refusal leaves its
// words for SrcGetRefusal, and a file of several pages opened without a
// page chosen says how many it holds.
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "codecs.h"
#include "lmvfolder.h"
#include "messages.h"
#include "srcimage.h"
#include "srctest.h"

namespace srclib {

namespace {

// The absolute folder of this library, resolved when it is loaded
// (lmvfolder.h); empty when it cannot be told.
const std::string &libraryFolder() {
    static const std::string folder = lmv::resolvedFolderOf(reinterpret_cast<void *>(&SrcOpenImage));
    return folder;
}

// The tests' choice of the PNG row path (SrcTestSetPngRowsOnly), handed to
// the module when it loads and at each change after.
std::atomic<bool> gPngRowsOnly{false};
std::atomic<int32_t> gJpegHelpers{-1};  // SrcTestSetJpegHelpers, the same way

const CodecTable *loadCodecs() {
    // the module stands beside this library, whatever the folder the
    // process was started in or is in now; nowhere else is searched
    if (libraryFolder().empty()) return nullptr;
    const std::string path = libraryFolder() + kCodecModule;
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    const auto entry = reinterpret_cast<CodecEntryFn>(dlsym(module, kCodecEntry));
    const CodecTable *t = entry ? entry(&postWarning) : nullptr;
    if (!t || t->size < sizeof(CodecTable)) {
        dlclose(module);
        return nullptr;
    }
    t->setPngRowsOnly(gPngRowsOnly.load());
    t->setJpegHelpers(gJpegHelpers.load());
    return t;
}

// The load happens once, under gLoad. A fork waits for a load under way
// (the handlers are set when the library is loaded, before any thread of
// its can load), so a child never inherits the lock held by a thread it
// does not have.
std::mutex gLoad;
std::atomic<const CodecTable *> gTable{nullptr};
bool gTried = false;  // under gLoad

__attribute__((constructor)) void guardLoadAcrossFork() {
    libraryFolder();
    pthread_atfork([] { gLoad.lock(); }, [] { gLoad.unlock(); }, [] { gLoad.unlock(); });
}

}  // namespace

const CodecTable *codecs() {
    if (const CodecTable *t = gTable.load(std::memory_order_acquire)) return t;
    std::lock_guard<std::mutex> g(gLoad);
    if (!gTried) {
        gTried = true;
        gTable.store(loadCodecs(), std::memory_order_release);
    }
    return gTable.load(std::memory_order_acquire);
}

}  // namespace srclib

namespace {

// What the last failed open on this thread refused (SrcGetRefusal).
thread_local char tRefusal[128];

// A kind whose decoder is in the codec module; a module that cannot be
// loaded leaves the kind undecodable.
uint16_t viaModule(srclib::DecodeFn srclib::CodecTable::*decoder, const char *path, srclib::Decoded *d,
                   const char *kind) {
    const srclib::CodecTable *table = srclib::codecs();
    if (!table) return srclib::refuse(d, SRC_ERR_UNSUPPORTED, kind);
    return (table->*decoder)(path, d);
}

bool startsWith(const unsigned char *head, ssize_t got, const char *magic, size_t n, size_t at = 0) {
    return got >= static_cast<ssize_t>(at + n) && std::memcmp(head + at, magic, n) == 0;
}

// Kinds of file that are not read, recognised so a refusal can name them.
const char *unreadKind(const unsigned char *head, ssize_t got) {
    struct Magic {
        const char *bytes;
        size_t length, at;
        const char *words;
    };
    static const Magic kinds[] = {
        {"%PDF", 4, 0, "PDF"},
        {"%!PS", 4, 0, "PostScript"},
        {"\xC5\xD0\xD3\xC6", 4, 0, "EPS with a binary header"},
        {"\0\0\0\x0CjP  ", 8, 0, "JPEG 2000"},
        {"\xFF\x4F\xFF\x51", 4, 0, "JPEG 2000 codestream"},
        {"\0\0\0\x0CJXL ", 8, 0, "JPEG XL"},
        {"\xFF\x0A", 2, 0, "JPEG XL"},
        {"ftypavif", 8, 4, "AVIF"},
        {"ftypheic", 8, 4, "HEIF"},
        {"ftypmif1", 8, 4, "HEIF"},
        {"8BPS", 4, 0, "Photoshop (PSD)"},
        {"gimp xcf", 8, 0, "GIMP XCF"},
        {"qoif", 4, 0, "QOI"},
        {"\x76\x2F\x31\x01", 4, 0, "OpenEXR"},
        {"#?RADIANCE", 10, 0, "Radiance HDR"},
        {"\0\0\1\0", 4, 0, "Windows icon"},
        {"\0\0\2\0", 4, 0, "Windows cursor"},
        {"BA", 2, 0, "OS/2 bitmap array"},
    };
    for (const Magic &m : kinds)
        if (startsWith(head, got, m.bytes, m.length, m.at)) return m.words;
    return nullptr;
}

uint16_t decodeByKind(const char *path, const unsigned char *head, ssize_t got, srclib::Decoded *d) {
    using T = srclib::CodecTable;
    if (startsWith(head, got, "\x89PNG\r\n\x1a\n", 8)) return viaModule(&T::decodePng, path, d, "PNG");
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return viaModule(&T::decodeJpeg, path, d, "JPEG");
    if (startsWith(head, got, "II*\0", 4) || startsWith(head, got, "MM\0*", 4) ||
        startsWith(head, got, "II+\0", 4) || startsWith(head, got, "MM\0+", 4))
        return viaModule(&T::decodeTiff, path, d, "TIFF");
    if (startsWith(head, got, "GIF87a", 6) || startsWith(head, got, "GIF89a", 6))
        return viaModule(&T::decodeGif, path, d, "GIF");
    if (startsWith(head, got, "RIFF", 4) && startsWith(head, got, "WEBP", 4, 8))
        return viaModule(&T::decodeWebp, path, d, "WebP");
    if (startsWith(head, got, "BM", 2)) return srclib::decodeBmp(path, d);
    if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') return srclib::decodePnm(path, d);
    if (startsWith(head, got, "P7", 2)) return srclib::refuse(d, SRC_ERR_UNSUPPORTED, "PAM");
    if (got == 0) return SRC_ERR_CORRUPT;
    if (const char *kind = unreadKind(head, got)) return srclib::refuse(d, SRC_ERR_UNKNOWN_FILE, kind);
    return SRC_ERR_UNKNOWN_FILE;
}

uint16_t openImage(const char *path, const SrcOpenOptions *options, SrcImage *image) {
    if (!image) return SRC_ERR_ARGUMENT;
    *image = nullptr;
    if (!path) return SRC_ERR_ARGUMENT;
    srclib::OpenRequest request;
    if (options) {
        if (options->size < offsetof(SrcOpenOptions, background) ||
            (options->flags & ~uint32_t{SRC_OPEN_PAGE | SRC_OPEN_BACKGROUND}) != 0)
            return SRC_ERR_ARGUMENT;
        if (options->flags & SRC_OPEN_PAGE) {
            if (options->page < 0) return SRC_ERR_ARGUMENT;
            request.pageGiven = true;
            request.page = options->page;
        }
        if (options->flags & SRC_OPEN_BACKGROUND) {
            if (options->size < sizeof(SrcOpenOptions)) return SRC_ERR_ARGUMENT;
            for (int i = 0; i < 3; ++i) request.background[i] = options->background[i];
        }
    }
    // Only a regular file is read: the open does not wait on a FIFO or a
    // device, and a folder is refused here.
    unsigned char head[16] = {};
    ssize_t got = 0;
    {
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return SRC_ERR_OPEN;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return SRC_ERR_OPEN;
        }
        got = ::read(fd, head, sizeof(head));
        ::close(fd);
        if (got < 0) return SRC_ERR_OPEN;
    }
    try {
        srclib::Decoded d;
        d.request = request;
        uint16_t st = decodeByKind(path, head, got, &d);
        // a kind of one page has page 0 only
        if (st == SRC_OK && request.pageGiven && request.page >= d.pages) st = SRC_ERR_PAGE;
        if (st == SRC_ERR_PAGE && !d.refusal[0])
            std::snprintf(d.refusal, sizeof d.refusal, "%s %d; the file holds %d, %d to %d",
                          d.frames ? "frame" : "page", static_cast<int>(request.page), static_cast<int>(d.pages), 0,
                          static_cast<int>(d.pages) - 1);
        if (st != SRC_OK) {
            std::snprintf(tRefusal, sizeof tRefusal, "%s", d.refusal);
            return st;
        }
        if (d.pages > 1 && !request.pageGiven) {
            char text[128];
            std::snprintf(text, sizeof text, "the file holds %d %s; the first is read", static_cast<int>(d.pages),
                          d.frames ? "frames" : "pages");
            srclib::postWarning(text);
        }
        return srclib::makeImage(std::move(d), image);
    } catch (...) {
        return SRC_ERR_MEMORY;
    }
}

}  // namespace

uint16_t SrcOpenImageWith(const char *path, const SrcOpenOptions *options, SrcImage *image) {
    tRefusal[0] = '\0';
    // what the decoders say while the header is read belongs to this open
    srclib::WarningQueue opening;
    uint16_t st;
    {
        srclib::WarningScope scope(&opening);
        st = openImage(path, options, image);
    }
    srclib::deliverWarnings(&opening);
    return st;
}

uint16_t SrcOpenImage(const char *path, SrcImage *image) { return SrcOpenImageWith(path, nullptr, image); }

uint16_t SrcGetRefusal(char *text, uint32_t size) {
    if (!text || size == 0) return SRC_ERR_ARGUMENT;
    std::snprintf(text, size, "%s", tRefusal);
    return tRefusal[0] ? SRC_OK : SRC_ERR_NO_INFO;
}

void SrcTestSetPngRowsOnly(int32_t rowsOnly) {
    // under the load's lock, so a module loading meanwhile gets the new choice
    std::lock_guard<std::mutex> g(srclib::gLoad);
    srclib::gPngRowsOnly.store(rowsOnly != 0);
    if (const srclib::CodecTable *t = srclib::gTable.load(std::memory_order_acquire)) t->setPngRowsOnly(rowsOnly != 0);
}

void SrcTestSetJpegHelpers(int32_t helpers) {
    std::lock_guard<std::mutex> g(srclib::gLoad);
    const int32_t chosen = helpers < 0 ? -1 : helpers;
    srclib::gJpegHelpers.store(chosen);
    if (const srclib::CodecTable *t = srclib::gTable.load(std::memory_order_acquire)) t->setJpegHelpers(chosen);
}
