// The warning queue of the source-image library and the handlers that turn
// libtiff's and libpng's messages into the library's own words.
#include "messages.h"

#include <png.h>
#include <pthread.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lmvlib32.h"

namespace srclib {

namespace {

// A damaged file can raise a message for every row; the texts are few, so a
// small bound loses nothing a user would read.
constexpr size_t kMaxQueued = 16;

struct MessageState {
    std::mutex lock;
    SrcMessageProc proc = nullptr;
    uintptr_t user = 0;
    std::vector<std::string> queue;
};

MessageState &state() {
    // left to the process's end; a fork waits for a queue operation under
    // way, so that the child never starts with the lock held
    static MessageState *s = [] {
        auto *m = new MessageState;
        pthread_atfork([] { state().lock.lock(); }, [] { state().lock.unlock(); },
                       [] { state().lock.unlock(); });
        return m;
    }();
    return *s;
}

bool contains(const char *text, const char *part) { return std::strstr(text, part) != nullptr; }

// Words of libtiff's codecs (and of libjpeg through them) that mean rows
// came out short, long or made up: "Premature EOL at line 3 of strip 0",
// "Corrupt JPEG data: 12 extraneous bytes", "Application transferred too
// many scanlines", "Not enough data at scanline 9".
bool damageWords(const char *text) {
    static const char *const words[] = {"Premature", "orrupt", "too many scanlines", "Not enough",
                                        "Bad code", "overflow", "mismatch", "runcated"};
    for (const char *w : words)
        if (contains(text, w)) return true;
    return false;
}

}  // namespace

void postWarning(const char *text) {
    if (!text || !*text) return;
    MessageState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.queue.size() >= kMaxQueued) return;
    for (const std::string &q : s.queue)
        if (q == text) return;
    try {
        s.queue.emplace_back(text);
    } catch (...) {
        // a warning lost to a lack of memory
    }
}

void deliverWarnings() {
    std::vector<std::string> pending;
    SrcMessageProc proc;
    uintptr_t user;
    {
        MessageState &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        if (s.queue.empty()) return;
        pending.swap(s.queue);
        proc = s.proc;
        user = s.user;
    }
    // outside the lock: the handler may call into the library
    if (proc)
        for (const std::string &text : pending) proc(text.c_str(), user);
}

int tiffWarningHandler(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    // while the directory is read, warnings are about tags the decoder
    // reads past (unknown or private tags, odd field types, tag order)
    const auto *m = static_cast<const TiffMessages *>(user);
    if (!m || !m->pixelPhase) return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // the fax codecs warn only of rows of the wrong length
    if ((module && std::strncmp(module, "Fax", 3) == 0) || damageWords(text)) postWarning(warning::kDamagedData);
    return 1;
}

int tiffErrorHandler(TIFF *, void *user, const char *, const char *, va_list) {
    // an error while pixels are decoded: the strip or tile is left as far as
    // it got, or the read fails and the open with it
    const auto *m = static_cast<const TiffMessages *>(user);
    if (m && m->pixelPhase) postWarning(warning::kDamagedData);
    return 1;
}

void pngWarningHandler(png_struct *, const char *text) {
    if (!text) return;
    // libpng names the chunk first: "tEXt: CRC error"; an ancillary chunk
    // that fails its checksum is skipped (a critical one is an error)
    if (contains(text, "CRC error")) {
        postWarning(warning::kSkippedChunk);
    } else if (contains(text, "image data") || contains(text, "compressed data")) {
        // "Too much image data", "Extra compressed data": the rows do not
        // match the header
        postWarning(warning::kDamagedData);
    }
    // anything else is about a chunk the decoder does not use, or about the
    // iCCP chunk, which the decoder checks for itself
}

}  // namespace srclib

void SrcSetMessageHandler(SrcMessageProc proc, uintptr_t user) {
    srclib::MessageState &s = srclib::state();
    std::lock_guard<std::mutex> g(s.lock);
    s.proc = proc;
    s.user = user;
}
