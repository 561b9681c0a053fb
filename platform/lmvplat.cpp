// The platform layer over POSIX: files, global memory blocks and library
// loading, each behind the fault seam and the counters that tests read.
#include "lmvplat.h"

#include "lmvfolder.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// These four settings are atomics because a service may read them on one thread while another
// thread changes them; each can be read alone, so no lock is needed. The redirect map below cannot
// be read that way and has its own mutex.
std::atomic<LmvFaultHook> g_hook{nullptr};
std::atomic<void *> g_hookContext{nullptr};
std::atomic<int> g_keepMapped{0};
std::atomic<int32_t> g_cpuLimit{LMV_CPU_ALL};
std::mutex g_redirectLock;
// Read and changed only under g_redirectLock. Keys and values have both been through
// lmv_MapLibraryName, so "LMV4TIF.DLL" and "lmv4tif.so" reach the same entry.
std::map<std::string, std::string> g_redirects;  // mapped name -> mapped name

// Event counts and live totals, kept as separate atomics so that the services can update them
// without a lock. liveBytes holds the sizes callers asked for, without the headers.
struct Counters {
    std::atomic<long> allocs{0}, frees{0}, locks{0}, unlocks{0};
    std::atomic<long> loads{0}, unloads{0}, opens{0}, closes{0}, writes{0};
    std::atomic<size_t> liveBytes{0}, peakBytes{0};
    std::atomic<long> liveBlocks{0};
} g_count;

// Answers LMV_FAULT_PASS when no hook is set. The allocation, lock, create and load services take
// any other answer as failure; only reads and writes give a meaning to a count of 0 or more.
long askHook(LmvFaultPoint point, size_t size, const char *name) {
    LmvFaultHook hook = g_hook.load();
    return hook ? hook(point, size, name, g_hookContext.load()) : LMV_FAULT_PASS;
}

// A block is a header followed by its bytes; the magic catches a handle that
// is not a block, or one freed twice.
constexpr uint32_t kLiveMagic = 0x4C4D5642;  // "BVML"
// Written over the live magic just before a block is released, so a header that has been through
// lmv_GlobalFree no longer passes the check for a live one.
constexpr uint32_t kDeadMagic = 0xDEADB10C;

// The handle given to callers is the address of this header, not of the data, so the bytes are
// reached only through lmv_GlobalLock. With an 8-byte size_t the fields before data take 4 + 4 + 8
// = 16 bytes, and the alignas keeps data on a 16-byte boundary relative to the header.
struct BlockHeader {
    uint32_t magic;
    int32_t lockCount;
    size_t bytes;
    alignas(16) unsigned char data[1];
};

BlockHeader *headerOf(LMVHGLOBAL block) { return reinterpret_cast<BlockHeader *>(block); }

// Raises the peak to live if it is higher. A failed exchange reloads peak with the current value,
// so the loop ends as soon as this thread has stored its figure or another has stored one at least
// as high.
void notePeak(size_t live) {
    size_t peak = g_count.peakBytes.load();
    while (live > peak && !g_count.peakBytes.compare_exchange_weak(peak, live)) {
    }
}

// The absolute folder that holds this library, with a trailing slash,
// resolved when the library is loaded (lmvfolder.h); empty when it cannot be
// told, and then no module is looked for beside it.
const std::string &ownFolder() {
    static const std::string folder = lmv::resolvedFolderOf(reinterpret_cast<void *>(&lmv_LoadLibrary));
    return folder;
}
// Runs while the library is being loaded, which fills the static in ownFolder before a later chdir
// could change what a relative library path means.
__attribute__((constructor)) void resolveOwnFolderAtLoad() { ownFolder(); }

}  // namespace

// ---- Files ---------------------------------------------------------------------------

int32_t lmv_OpenFile(const char *path, uint32_t mode) {
    if (!path) return LMV_HFILE_ERROR;
    int flags = O_CLOEXEC | O_NOCTTY;
    if (mode & LMV_OF_CREATE) {
        if (askHook(LMV_FAULT_CREATE, 0, path) != LMV_FAULT_PASS) return LMV_HFILE_ERROR;
        // Emptied below only when it holds bytes: truncating a file that is
        // already empty (the tool's fresh temporary file, reached through
        // /proc/self/fd) would make ext4 start writing the whole export back
        // on close, on the caller's time, for nothing.
        flags |= O_WRONLY | O_CREAT;
    } else {
        flags |= O_RDONLY;
    }
    // The mode 0666 matters only when O_CREAT makes the file, and the process umask is taken off
    // it.
    int fd = open(path, flags, 0666);
    if (fd < 0) return LMV_HFILE_ERROR;
    if (mode & LMV_OF_CREATE) {
        struct stat st;
        // Only a regular file with bytes in it is truncated; a device or pipe opened for writing
        // is accepted as it is. When a step fails the descriptor is closed here directly, and
        // neither opens nor closes is counted.
        if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0)) {
            close(fd);
            return LMV_HFILE_ERROR;
        }
    }
    g_count.opens++;
    return fd;
}

// Opens first and checks the type on the descriptor itself with fstat, so the file that was
// checked is the file that is returned. O_NONBLOCK keeps the open of a FIFO without a writer from
// waiting.
int32_t lmv_lopen(const char *path, int32_t /*mode*/) {
    if (!path) return LMV_HFILE_ERROR;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return LMV_HFILE_ERROR;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return LMV_HFILE_ERROR;
    }
    // O_NONBLOCK was wanted only for the open, so it is cleared and the caller gets a descriptor
    // in ordinary blocking mode.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    g_count.opens++;
    return fd;
}

// Loops because read may deliver fewer bytes than asked; only an end of file, or the hook's count,
// makes the result short. An error gives LMV_HFILE_ERROR even when earlier passes had already read
// bytes.
uint32_t lmv_lread(int32_t file, void *buffer, uint32_t count) {
    long limit = askHook(LMV_FAULT_READ, count, nullptr);
    if (limit == LMV_FAULT_FAIL) return static_cast<uint32_t>(LMV_HFILE_ERROR);
    // With count 100 and a hook answer of 10, at most 10 bytes are read and reported; an answer of
    // 0 looks to the caller like the end of the file. LMV_FAULT_PASS is negative and leaves count
    // alone.
    if (limit >= 0 && static_cast<unsigned long>(limit) < count) count = static_cast<uint32_t>(limit);
    uint32_t done = 0;
    auto *p = static_cast<unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = read(file, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return static_cast<uint32_t>(LMV_HFILE_ERROR);
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

// The call is counted before the hook is asked, so a write made to fail still shows in writes.
uint32_t lmv_lwrite(int32_t file, const void *buffer, uint32_t count) {
    g_count.writes++;
    long limit = askHook(LMV_FAULT_WRITE, count, nullptr);
    if (limit == LMV_FAULT_FAIL) return static_cast<uint32_t>(LMV_HFILE_ERROR);
    uint32_t want = count;
    if (limit >= 0 && static_cast<unsigned long>(limit) < count) want = static_cast<uint32_t>(limit);
    uint32_t done = 0;
    const auto *p = static_cast<const unsigned char *>(buffer);
    while (done < want) {
        ssize_t n = write(file, p + done, want - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already written are reported as a short count, and the error value is returned
            // only when nothing was written. A caller therefore has to compare the result with
            // count, not just test for the error.
            return done ? done : static_cast<uint32_t>(LMV_HFILE_ERROR);
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

// Gathers the unwritten spans into pieces, writes them, then moves (span, into) past what the
// kernel took, until want bytes are out. A failure after some bytes gives the short count, as in
// lmv_lwrite.
int64_t lmv_lwritev(int32_t file, const LmvWriteSpan *spans, uint32_t count) {
    g_count.writes++;
    if (!spans && count != 0) return -1;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += spans[i].bytes;
    long limit = askHook(LMV_FAULT_WRITE, static_cast<size_t>(total), nullptr);
    if (limit == LMV_FAULT_FAIL) return -1;
    uint64_t want = total;
    if (limit >= 0 && static_cast<uint64_t>(limit) < total) want = static_cast<uint64_t>(limit);
    // The kernel takes at most IOV_MAX pieces a call and may take fewer bytes
    // than asked; (span, into) is the first byte not yet written.
    constexpr int kPieces = IOV_MAX < 1024 ? IOV_MAX : 1024;
    struct iovec pieces[kPieces];
    uint64_t done = 0;
    uint32_t span = 0;
    size_t into = 0;
    while (done < want) {
        int n = 0;
        uint64_t asked = 0;
        for (uint32_t i = span; i < count && n < kPieces && done + asked < want; ++i) {
            // Only the first span of a round can be partly written already; those after it start
            // at their first byte.
            const size_t skip = i == span ? into : 0;
            uint64_t len = spans[i].bytes - skip;
            // Cuts the last piece so that a round never asks for more than want, which matters
            // when the hook allows only part of the total. Empty spans take up no piece.
            if (len > want - done - asked) len = want - done - asked;
            if (len == 0) continue;
            pieces[n].iov_base = const_cast<unsigned char *>(static_cast<const unsigned char *>(spans[i].data) + skip);
            pieces[n].iov_len = static_cast<size_t>(len);
            asked += len;
            ++n;
        }
        if (n == 0) break;
        ssize_t w = writev(file, pieces, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<int64_t>(done) : -1;
        }
        if (w == 0) break;
        done += static_cast<uint64_t>(w);
        size_t left = static_cast<size_t>(w);
        // Moves the position past the w bytes written. With spans of 10, 0 and 6 bytes and w = 12,
        // the first span leaves 2, the empty one is stepped over, and the position becomes span 2,
        // into 2.
        while (span < count) {
            const size_t rest = spans[span].bytes - into;
            if (left < rest) {
                into += left;
                break;
            }
            left -= rest;
            ++span;
            into = 0;
        }
    }
    return static_cast<int64_t>(done);
}

int64_t lmv_llseek(int32_t file, int64_t offset, int32_t origin) {
    // An origin other than LMV_FILE_END or LMV_FILE_CURRENT counts from the beginning of the file.
    int whence = origin == LMV_FILE_END ? SEEK_END : origin == LMV_FILE_CURRENT ? SEEK_CUR : SEEK_SET;
    off_t pos = lseek(file, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int32_t lmv_lclose(int32_t file) {
    // Lets a caller pass on the error handle of a failed open without a system call; closes counts
    // only the closes that succeed.
    if (file < 0) return LMV_HFILE_ERROR;
    if (close(file) != 0) return LMV_HFILE_ERROR;
    g_count.closes++;
    return 0;
}

// ---- Global memory ---------------------------------------------------------------------

LMVHGLOBAL lmv_GlobalAlloc(uint32_t flags, size_t bytes) {
    if (askHook(LMV_FAULT_ALLOC, bytes, nullptr) != LMV_FAULT_PASS) return nullptr;
    // Refusing sizes above half the address range keeps the addition of the header below from
    // wrapping round to a small total.
    if (bytes > (SIZE_MAX >> 1)) return nullptr;
    // Counts from the offset of data rather than sizeof(BlockHeader), which would add the padding
    // after data[1]. A request for 0 bytes still gets one byte of storage, so its lock address
    // lies inside the block, while lmv_GlobalSize reports 0.
    size_t total = offsetof(BlockHeader, data) + (bytes ? bytes : 1);
    void *raw = (flags & LMV_GMEM_ZEROINIT) ? std::calloc(1, total) : std::malloc(total);
    if (!raw) return nullptr;
    auto *h = static_cast<BlockHeader *>(raw);
    h->magic = kLiveMagic;
    h->lockCount = 0;
    h->bytes = bytes;
    g_count.allocs++;
    g_count.liveBlocks++;
    // The atomic += yields the new total, so the peak is judged by the value this allocation
    // produced, even when other threads allocate at the same time.
    notePeak(g_count.liveBytes += bytes);
    return reinterpret_cast<LMVHGLOBAL>(h);
}

void *lmv_GlobalLock(LMVHGLOBAL block) {
    if (!block) return nullptr;
    BlockHeader *h = headerOf(block);
    // The header is checked before the hook is asked, since the size passed to the hook comes from
    // it.
    if (h->magic != kLiveMagic) std::abort();
    if (askHook(LMV_FAULT_LOCK, h->bytes, nullptr) != LMV_FAULT_PASS) return nullptr;
    h->lockCount++;
    g_count.locks++;
    return h->data;
}

int32_t lmv_GlobalUnlock(LMVHGLOBAL block) {
    if (!block) return 0;
    BlockHeader *h = headerOf(block);
    if (h->magic != kLiveMagic) std::abort();
    // An unlock without a matching lock leaves the count at 0 and is not counted, so the count
    // never goes negative.
    if (h->lockCount > 0) {
        h->lockCount--;
        g_count.unlocks++;
    }
    return h->lockCount;
}

LMVHGLOBAL lmv_GlobalFree(LMVHGLOBAL block) {
    if (!block) return nullptr;
    BlockHeader *h = headerOf(block);
    if (h->magic != kLiveMagic) std::abort();  // not a block, or freed twice
    h->magic = kDeadMagic;
    g_count.frees++;
    g_count.liveBlocks--;
    // The size is taken from the header, so this has to come before the free. The lock count is
    // not consulted: a block that is still locked is released too, and pointers from its locks end
    // with it.
    g_count.liveBytes -= h->bytes;
    std::free(h);
    return nullptr;
}

size_t lmv_GlobalSize(LMVHGLOBAL block) {
    if (!block) return 0;
    BlockHeader *h = headerOf(block);
    // A handle without the live magic gives 0 here, where lock, unlock and free abort.
    return h->magic == kLiveMagic ? h->bytes : 0;
}

// ---- Loading -----------------------------------------------------------------------------

int32_t lmv_MapLibraryName(const char *fileName, char *out, size_t outSize) {
    if (!fileName || !out || outSize == 0) return 0;
    size_t len = std::strlen(fileName);
    size_t stem = len;
    // Setting bit 0x20 folds the letters to lower case, so ".DLL", ".dll" and mixed forms all
    // match. "LMV4TIF.DLL" has length 11 and stem 7, and needs 7 + 3 + 1 = 11 bytes of output.
    if (len >= 4 && fileName[len - 4] == '.' && (fileName[len - 3] | 0x20) == 'd' &&
        (fileName[len - 2] | 0x20) == 'l' && (fileName[len - 1] | 0x20) == 'l')
        stem = len - 4;
    const char *suffix = stem < len ? ".so" : "";
    size_t need = stem + std::strlen(suffix) + 1;
    if (need > outSize) return 0;
    for (size_t i = 0; i < stem; ++i) {
        char c = fileName[i];
        // Folds only A to Z, whatever the locale. A name without the .dll ending is lowered whole
        // and gets no suffix.
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::strcpy(out + stem, suffix);
    return 1;
}

LMVHMODULE lmv_LoadLibrary(const char *fileName) {
    if (!fileName || !*fileName || std::strchr(fileName, '/') || std::strchr(fileName, '\\'))
        return nullptr;
    // The hook sees the name as the caller wrote it, before mapping and redirection.
    if (askHook(LMV_FAULT_LOAD, 0, fileName) != LMV_FAULT_PASS) return nullptr;
    char mapped[256];
    if (!lmv_MapLibraryName(fileName, mapped, sizeof mapped)) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_redirectLock);
        auto it = g_redirects.find(mapped);
        // Copied while the lock is held, because another thread may erase the entry once it is
        // released. The map is consulted once, so a redirect to a name that is itself redirected
        // is not followed further.
        if (it != g_redirects.end()) std::snprintf(mapped, sizeof mapped, "%s", it->second.c_str());
    }
    int flags = RTLD_NOW | RTLD_LOCAL | (g_keepMapped.load() ? RTLD_NODELETE : 0);
    void *handle = nullptr;
    const std::string beside = ownFolder() + mapped;
    // The empty test has to come first: without a folder, beside is the bare name, and access
    // would look for it in the current folder. When the file exists beside the library but dlopen
    // refuses it, the load fails and the ordinary search is not tried.
    if (!ownFolder().empty() && access(beside.c_str(), F_OK) == 0)
        handle = dlopen(beside.c_str(), flags);
    else
        handle = dlopen(mapped, flags);
    if (!handle) return nullptr;
    g_count.loads++;
    return static_cast<LMVHMODULE>(handle);
}

void *lmv_GetProcAddress(LMVHMODULE module, const char *entry) {
    if (!module || !entry) return nullptr;
    return dlsym(static_cast<void *>(module), entry);
}

int32_t lmv_FreeLibrary(LMVHMODULE module) {
    if (!module) return 0;
    g_count.unloads++;
    return dlclose(static_cast<void *>(module)) == 0 ? 1 : 0;
}

// Read at each load, so it affects libraries loaded after the call and not those already open.
void lmv_SetKeepLibrariesMapped(int32_t keep) { g_keepMapped = keep ? 1 : 0; }

// Values out of range are brought to the nearest end: -3 becomes LMV_CPU_ALL and 9 becomes
// LMV_CPU_SCALAR.
void lmv_SetCpuLimit(int32_t limit) { g_cpuLimit = std::clamp<int32_t>(limit, LMV_CPU_ALL, LMV_CPU_SCALAR); }

int32_t lmv_GetCpuLimit(void) { return g_cpuLimit.load(); }

int32_t lmv_SetLoadRedirect(const char *requestedName, const char *fileName) {
    std::lock_guard<std::mutex> lock(g_redirectLock);
    if (!requestedName) {
        g_redirects.clear();
        return 1;
    }
    char from[256], to[256];
    if (!lmv_MapLibraryName(requestedName, from, sizeof from)) return 0;
    // A null fileName removes the redirect for this one name, and succeeds even when there was
    // none.
    if (!fileName) {
        g_redirects.erase(from);
        return 1;
    }
    // A slash is refused because dlopen would take such a name as a path instead of searching for
    // it.
    if (std::strchr(fileName, '/') || !lmv_MapLibraryName(fileName, to, sizeof to)) return 0;
    g_redirects[from] = to;
    return 1;
}

// ---- Seams -------------------------------------------------------------------------------

void lmv_SetFaultHook(LmvFaultHook hook, void *context) {
    // The context is stored before the hook, so a thread that sees a newly installed hook also
    // finds its context in place.
    g_hookContext = context;
    g_hook = hook;
}

// Each counter is read on its own, so the figures agree with one another only while no other
// thread is using the services.
void lmv_GetPlatStats(LmvPlatStats *s) {
    if (!s) return;
    s->allocs = g_count.allocs;
    s->frees = g_count.frees;
    s->liveBlocks = g_count.liveBlocks;
    s->locks = g_count.locks;
    s->unlocks = g_count.unlocks;
    s->liveBytes = g_count.liveBytes;
    s->peakBytes = g_count.peakBytes;
    s->loads = g_count.loads;
    s->unloads = g_count.unloads;
    s->opens = g_count.opens;
    s->closes = g_count.closes;
    s->writes = g_count.writes;
}

void lmv_ResetPlatStats(void) {
    g_count.allocs = 0;
    g_count.frees = 0;
    g_count.locks = 0;
    g_count.unlocks = 0;
    g_count.loads = 0;
    g_count.unloads = 0;
    g_count.opens = 0;
    g_count.closes = 0;
    g_count.writes = 0;
    // The live totals are kept because blocks allocated before the reset are still freed after it;
    // from zero, liveBytes would wrap. With 100 bytes live, the new peak starts at 100.
    g_count.peakBytes = g_count.liveBytes.load();
}
