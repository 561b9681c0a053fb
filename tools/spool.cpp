/*
 * Makes nameless temporary files and moves bytes through descriptors. A spool from
 * unlinkedTemporaryFile can be reopened by path through descriptorName, and copyOut sends its
 * contents on through writeAll.
 */
#include "spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lmvcli {

int unlinkedTemporaryFile(std::string *why) {
    const char *tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.lmvexport-spool-XXXXXX";
    // mkostemp replaces the X's inside the string itself, so the unlink below gets the real name.
    fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) {
        *why = "no temporary file in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    // The open descriptor keeps the file's data alive after its name is gone.
    unlink(name.c_str());
    return fd;
}

std::string descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool writeAll(int fd, const void *p, size_t n) {
    const char *at = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t w = write(fd, at, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller to report.
            errno = EIO;
            return false;
        }
        at += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool copyOut(int fd, int out) {
    std::vector<char> buf(1 << 20);
    off_t at = 0;
    for (;;) {
        // Reading at an explicit offset starts from byte 0 wherever earlier writes left the
        // descriptor's position, and does not move it.
        ssize_t n = pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(out, buf.data(), static_cast<size_t>(n))) return false;
        at += n;
    }
}

}  // namespace lmvcli
