#include "input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lmvlib32.h"
#include "status_words.h"

namespace lmvcli {

bool spoolStandardInput(std::string *path) {
    int fd = memfd_create("lmvexport-stdin", MFD_CLOEXEC);
    if (fd < 0) {
        reportStatus("standard input", SRC_ERR_OPEN, std::string(": no in-memory file for it: ") + std::strerror(errno));
        return false;
    }
    static char buf[1 << 16];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reportStatus("standard input", SRC_ERR_OPEN, std::string(": ") + std::strerror(errno));
            close(fd);
            return false;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                reportStatus("standard input", SRC_ERR_MEMORY, std::string(": ") + std::strerror(errno));
                close(fd);
                return false;
            }
            done += w;
        }
    }
    *path = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

}  // namespace lmvcli
