// Files read at explicit offsets (see filereader.h). Built into the library
// and into its codec module, both of which read files this way.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "filereader.h"
#include "lmvlib32.h"

namespace srclib {

FileReader::~FileReader() {
    if (fd >= 0) ::close(fd);
}

size_t FileReader::readSome(void *dst, size_t n, uint64_t offset) const {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, static_cast<uint8_t *>(dst) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool readRowsGathered(const FileReader &file, uint64_t offset, size_t rowBytes, uint8_t *const *dst, int32_t count) {
    constexpr int32_t kMaxSpans = 1024;  // IOV_MAX on Linux
    iovec spans[kMaxSpans];
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(count - done, kMaxSpans);
        for (int32_t i = 0; i < n; ++i) spans[i] = {dst[done + i], rowBytes};
        // a short read (a signal, or the end of the file) goes on from the
        // byte it stopped at
        iovec *at = spans;
        int32_t left = n;
        uint64_t pos = offset + static_cast<uint64_t>(done) * rowBytes;
        while (left > 0) {
            const ssize_t r = ::preadv(file.fd, at, left, static_cast<off_t>(pos));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            pos += static_cast<uint64_t>(r);
            size_t got = static_cast<size_t>(r);
            while (left > 0 && got >= at->iov_len) {
                got -= at->iov_len;
                ++at;
                --left;
            }
            if (left > 0) {
                at->iov_base = static_cast<uint8_t *>(at->iov_base) + got;
                at->iov_len -= got;
            }
        }
        done += n;
    }
    return true;
}

bool FileReader::intact() const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) >= size;
}

uint16_t openReader(const char *path, FileReader *file) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SRC_ERR_OPEN;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return SRC_ERR_OPEN;
    }
    file->fd = fd;
    file->size = static_cast<uint64_t>(st.st_size);
    return SRC_OK;
}

}  // namespace srclib
