// SrcOpenImage: recognises a file by its first bytes and hands it to the
// decoder of its kind, PNM here and the others through the codec module,
// which the first such file loads (codecs.h).
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "codecs.h"
#include "lmvfolder.h"
#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

// The absolute folder of this library, resolved when it is loaded
// (lmvfolder.h); empty when it cannot be told.
const std::string &libraryFolder() {
    static const std::string folder = lmv::resolvedFolderOf(reinterpret_cast<void *>(&SrcOpenImage));
    return folder;
}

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

// A kind whose decoder is in the codec module; a module that cannot be
// loaded leaves the kind undecodable.
uint16_t viaModule(srclib::DecodeFn srclib::CodecTable::*decoder, const char *path, srclib::Decoded *d) {
    const srclib::CodecTable *table = srclib::codecs();
    return table ? (table->*decoder)(path, d) : static_cast<uint16_t>(SRC_ERR_UNSUPPORTED);
}

uint16_t openImage(const char *path, SrcImage *image) {
    if (!image) return SRC_ERR_ARGUMENT;
    *image = nullptr;
    if (!path) return SRC_ERR_ARGUMENT;
    // Only a regular file is read: the open does not wait on a FIFO or a
    // device, and a folder is refused here.
    unsigned char head[8] = {};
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
        uint16_t st;
        if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
            st = viaModule(&srclib::CodecTable::decodePng, path, &d);
        } else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
            st = viaModule(&srclib::CodecTable::decodeJpeg, path, &d);
        } else if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                                (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42) ||
                                (head[0] == 'I' && head[1] == 'I' && head[2] == 43 && head[3] == 0) ||
                                (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 43))) {
            st = viaModule(&srclib::CodecTable::decodeTiff, path, &d);
        } else if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
            st = srclib::decodePnm(path, &d);
        } else if (got >= 2 && head[0] == 'P' && head[1] == '7') {
            return SRC_ERR_UNSUPPORTED;  // PAM
        } else if (got == 0) {
            return SRC_ERR_CORRUPT;
        } else {
            return SRC_ERR_UNKNOWN_FILE;
        }
        if (st != SRC_OK) return st;
        return srclib::makeImage(std::move(d), image);
    } catch (...) {
        return SRC_ERR_MEMORY;
    }
}

}  // namespace

uint16_t SrcOpenImage(const char *path, SrcImage *image) {
    // what the decoders say while the header is read belongs to this open
    srclib::WarningQueue opening;
    uint16_t st;
    {
        srclib::WarningScope scope(&opening);
        st = openImage(path, image);
    }
    srclib::deliverWarnings(&opening);
    return st;
}
