// Files read at explicit offsets (filereader.cpp): how the decoders and
// the band read take bytes from a file. Built into the library and into its
// codec module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace srclib {

// A file read at explicit offsets (pread), so no read shares a file offset
// with another, and a file cut short gives a short read, never a fault.
struct FileReader {
    int fd = -1;
    uint64_t size = 0;  // measured when opened
    FileReader() = default;
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;
    ~FileReader();
    // Up to n bytes at offset; the bytes read (fewer only at the end of the
    // file or on an error).
    size_t readSome(void *dst, size_t n, uint64_t offset) const;
    // Exactly n bytes at offset, or false.
    bool readAt(void *dst, size_t n, uint64_t offset) const { return readSome(dst, n, offset) == n; }
    // True while the file is at least as long as it was when opened.
    bool intact() const;
};

// Opens path for reading and measures it; SRC_OK or SRC_ERR_OPEN.
uint16_t openReader(const char *path, FileReader *file);

// Reads rows rowBytes long, consecutive in the file from offset on, into
// the count destinations dst[0..count-1] (one gathered read per 1024 rows).
// False when the file ends before the last of them.
bool readRowsGathered(const FileReader &file, uint64_t offset, size_t rowBytes, uint8_t *const *dst, int32_t count);

}  // namespace srclib
