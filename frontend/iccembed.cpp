#include "iccembed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tiffblock.h"

namespace lmvcli {

namespace {

using lmvtiff::get16;
using lmvtiff::get32;
using lmvtiff::kEntryCountBytes;
using lmvtiff::kEntrySize;
using lmvtiff::kFirstDirectoryPointerAt;
using lmvtiff::kHeaderLength;
using lmvtiff::kNextDirectoryBytes;
using lmvtiff::put16;
using lmvtiff::put32;

// The profile's header, and where in it the colour space stands.
constexpr size_t kIccHeaderSize = 128;
constexpr size_t kColourSpaceAt = 16;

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

namespace {

// Adds one entry to the file's directory without moving a byte of it: its
// value (when more than the entry's four bytes hold) and a copy of the
// directory with the entry in its place in tag order are appended, an entry
// of that tag already there left out, and the header is pointed at the copy.
bool addEntry(int fd, uint16_t tag, lmvtiff::FieldType type, uint32_t count, const void *value, size_t size,
              std::string *why) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(why, "the file cannot be read back");
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t header[kHeaderLength];
    if (!readAt(fd, header, sizeof header, 0) || std::memcmp(header, "II*\0", 4) != 0)
        return refuse(why, "not a little-endian TIFF file");
    const uint32_t directoryAt = get32(header, kFirstDirectoryPointerAt);
    uint8_t countBytes[kEntryCountBytes];
    if (directoryAt < kHeaderLength || !readAt(fd, countBytes, sizeof countBytes, directoryAt))
        return refuse(why, "the TIFF directory lies outside the file");
    const uint16_t entryCount = get16(countBytes, 0);
    const size_t oldSize = entryCount * kEntrySize + kNextDirectoryBytes;
    std::vector<uint8_t> old(oldSize);
    if (entryCount == 0 || !readAt(fd, old.data(), old.size(), directoryAt + uint64_t{kEntryCountBytes}))
        return refuse(why, "the TIFF directory lies outside the file");

    // The new directory: the old entries, one of this tag already there
    // left out, and the new entry where its tag falls.
    std::vector<const uint8_t *> entries;
    for (uint16_t i = 0; i < entryCount; ++i)
        if (get16(old.data(), i * kEntrySize) != tag) entries.push_back(&old[i * kEntrySize]);
    if (entries.size() >= 0xFFFF) return refuse(why, "the TIFF directory has no room for another entry");
    const bool inline4 = size <= 4;
    const uint64_t valueAt = toWord(fileSize);
    const uint64_t newDirectoryAt = inline4 ? valueAt : toWord(valueAt + size);
    const uint64_t newSize = kEntryCountBytes + (entries.size() + 1) * kEntrySize + kNextDirectoryBytes;
    if (newDirectoryAt + newSize > UINT32_MAX) return refuse(why, "the file would outgrow TIFF's 4 GiB offsets");

    uint8_t entry[kEntrySize];
    lmvtiff::putEntry(entry, 0, tag, type, count, value, static_cast<uint32_t>(valueAt));
    const auto at = std::find_if(entries.begin(), entries.end(), [tag](const uint8_t *e) { return get16(e, 0) > tag; });
    entries.insert(at, entry);

    std::vector<uint8_t> tail(static_cast<size_t>(newDirectoryAt + newSize - fileSize), 0);
    if (!inline4) std::memcpy(&tail[valueAt - fileSize], value, size);
    uint8_t *d = &tail[newDirectoryAt - fileSize];
    put16(d, 0, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        std::memcpy(d + kEntryCountBytes + i * kEntrySize, entries[i], kEntrySize);
    std::memcpy(d + kEntryCountBytes + entries.size() * kEntrySize, &old[entryCount * kEntrySize],
                kNextDirectoryBytes);

    // The appended bytes first; the header points at them only once they
    // are all there.
    if (!writeAt(fd, tail.data(), tail.size(), fileSize))
        return refuse(why, std::string(inline4 ? "writing the directory: " : "writing the profile: ") +
                               std::strerror(errno));
    uint8_t pointer[4];
    put32(pointer, 0, static_cast<uint32_t>(newDirectoryAt));
    if (!writeAt(fd, pointer, sizeof pointer, kFirstDirectoryPointerAt))
        return refuse(why, std::string("writing the TIFF header: ") + std::strerror(errno));
    return true;
}

}  // namespace

bool embedIccProfile(int fd, const void *profile, size_t size, std::string *why) {
    if (!profile || size <= 4) return refuse(why, "the profile is empty");
    return addEntry(fd, lmvtiff::kIccProfile, lmvtiff::kUndefined, static_cast<uint32_t>(size), profile, size, why);
}

bool embedOrientation(int fd, uint16_t orientation, std::string *why) {
    uint8_t value[2];
    put16(value, 0, orientation);
    return addEntry(fd, lmvtiff::kOrientation, lmvtiff::kShort, 1, value, sizeof value, why);
}

}  // namespace lmvcli
