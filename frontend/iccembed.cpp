#include "iccembed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace lmvcli {

namespace {

// The TIFF layout this step reads and writes.
constexpr size_t kHeaderSize = 8;
constexpr size_t kFirstDirectoryAt = 4;  // header offset of the first directory's offset
constexpr size_t kEntrySize = 12;
constexpr size_t kEntryCount = 2;  // bytes of a directory's entry count
constexpr size_t kNextDirectory = 4;  // bytes of the offset that ends a directory
constexpr uint16_t kIccTag = 34675;
constexpr uint16_t kTypeUndefined = 7;
constexpr size_t kIccHeaderSize = 128;
constexpr size_t kColourSpaceAt = 16;

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

bool readAt(int fd, void *buf, size_t n, uint64_t at) {
    auto *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got, n -= static_cast<size_t>(got), at += static_cast<uint64_t>(got);
    }
    return true;
}

bool writeAt(int fd, const void *buf, size_t n, uint64_t at) {
    const auto *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        const ssize_t put = pwrite(fd, p, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put, n -= static_cast<size_t>(put), at += static_cast<uint64_t>(put);
    }
    return true;
}

// TIFF values start on a word boundary.
uint64_t toWord(uint64_t at) { return at + (at & 1u); }

bool refuse(std::string *why, const std::string &words) {
    *why = words;
    return false;
}

}  // namespace

uint32_t iccColourSpace(const void *profile, size_t size) {
    if (!profile || size < kIccHeaderSize) return 0;
    const auto *p = static_cast<const uint8_t *>(profile) + kColourSpaceAt;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

bool embedIccProfile(int fd, const void *profile, size_t size, std::string *why) {
    if (!profile || size <= 4) return refuse(why, "the profile is empty");
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(why, "the file cannot be read back");
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t header[kHeaderSize];
    if (!readAt(fd, header, sizeof header, 0) || std::memcmp(header, "II*\0", 4) != 0)
        return refuse(why, "not a little-endian TIFF file");
    const uint32_t directoryAt = get32(header + kFirstDirectoryAt);
    uint8_t countBytes[kEntryCount];
    if (directoryAt < kHeaderSize || !readAt(fd, countBytes, sizeof countBytes, directoryAt))
        return refuse(why, "the TIFF directory lies outside the file");
    const uint16_t count = get16(countBytes);
    const size_t oldSize = count * kEntrySize + kNextDirectory;
    std::vector<uint8_t> old(oldSize);
    if (count == 0 || !readAt(fd, old.data(), old.size(), directoryAt + uint64_t{kEntryCount}))
        return refuse(why, "the TIFF directory lies outside the file");

    // The new directory: the old entries, a profile entry already there
    // left out, and the profile's entry where its tag falls.
    std::vector<const uint8_t *> entries;
    for (uint16_t i = 0; i < count; ++i)
        if (get16(&old[i * kEntrySize]) != kIccTag) entries.push_back(&old[i * kEntrySize]);
    if (entries.size() >= 0xFFFF) return refuse(why, "the TIFF directory has no room for another entry");
    const uint64_t profileAt = toWord(fileSize);
    const uint64_t newDirectoryAt = toWord(profileAt + size);
    const uint64_t newSize = kEntryCount + (entries.size() + 1) * kEntrySize + kNextDirectory;
    if (newDirectoryAt + newSize > UINT32_MAX) return refuse(why, "the file would outgrow TIFF's 4 GiB offsets");

    uint8_t iccEntry[kEntrySize];
    put16(iccEntry, kIccTag);
    put16(iccEntry + 2, kTypeUndefined);
    put32(iccEntry + 4, static_cast<uint32_t>(size));
    put32(iccEntry + 8, static_cast<uint32_t>(profileAt));
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [](const uint8_t *e) { return get16(e) > kIccTag; });
    entries.insert(at, iccEntry);

    std::vector<uint8_t> tail(static_cast<size_t>(newDirectoryAt + newSize - fileSize), 0);
    std::memcpy(&tail[profileAt - fileSize], profile, size);
    uint8_t *d = &tail[newDirectoryAt - fileSize];
    put16(d, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(d + kEntryCount + i * kEntrySize, entries[i], kEntrySize);
    std::memcpy(d + kEntryCount + entries.size() * kEntrySize, &old[count * kEntrySize], kNextDirectory);

    // The appended bytes first; the header points at them only once they
    // are all there.
    if (!writeAt(fd, tail.data(), tail.size(), fileSize))
        return refuse(why, std::string("writing the profile: ") + std::strerror(errno));
    uint8_t pointer[4];
    put32(pointer, static_cast<uint32_t>(newDirectoryAt));
    if (!writeAt(fd, pointer, sizeof pointer, kFirstDirectoryAt))
        return refuse(why, std::string("writing the TIFF header: ") + std::strerror(errno));
    return true;
}

}  // namespace lmvcli
