/*
 * Copies standard input into a memory file, or into an unlinked disk file when no memory file can
 * be made or the input outgrows the limit. On success the descriptor stays open, and the caller
 * gets a name for it; a failure closes it.
 */
#include "input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lmvlib32.h"
#include "spool.h"
#include "status_words.h"

namespace lmvcli {

namespace {

bool failed(int fd, unsigned status, const std::string &detail) {
    reportStatus("standard input", status, detail);
    if (fd >= 0) close(fd);
    return false;
}

}  // namespace

bool spoolStandardInput(std::string *path) {
    std::string why;
    bool inMemory = true;
    int fd = memfd_create("lmvexport-stdin", MFD_CLOEXEC);
    if (fd < 0) {
        inMemory = false;
        fd = unlinkedTemporaryFile(&why);
        if (fd < 0) return failed(-1, SRC_ERR_OPEN, ": nowhere to hold it: " + why);
    }
    static char buf[1 << 16];
    off_t held = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(fd, SRC_ERR_OPEN, std::string(": ") + std::strerror(errno));
        if (n == 0) break;
        // Tested before the write, so memory never holds more than the limit: with exactly 64 MiB
        // held, one more byte starts the move. It happens once, as inMemory is then false.
        if (inMemory && held + n > kStdinMemoryLimit) {
            // Past the limit the spool moves to the disk, with what it holds.
            const int disk = unlinkedTemporaryFile(&why);
            if (disk < 0) return failed(fd, SRC_ERR_MEMORY, ": more than 64 MiB, and " + why);
            if (!copyOut(fd, disk)) {
                // The close below may change errno, so the copy's own error is saved first.
                const int err = errno;
                close(disk);
                return failed(fd, SRC_ERR_MEMORY, std::string(": ") + std::strerror(err));
            }
            close(fd);
            fd = disk;
            inMemory = false;
        }
        if (!writeAll(fd, buf, static_cast<size_t>(n)))
            return failed(fd, SRC_ERR_MEMORY, std::string(": ") + std::strerror(errno));
        held += n;
    }
    *path = descriptorName(fd);
    return true;
}

}  // namespace lmvcli
