// Decoder of PNM files: P5 and P2 (grey, open as format 10), P6 and P3
// (colour, open as format 11), P4 and P1 (bilevel, open as format 10 with
// black 0 and white 255). Samples of more than 8 bits (maxval above 255) are
// reduced to 8 bits; other maxvals are scaled to 0..255. The plain-text
// rasters (P1, P2, P3) are read in decode_pnm_text.cpp.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "pnm.h"
#include "srcimage.h"

namespace srclib {

MappedFile::~MappedFile() {
    if (base) munmap(base, length);
    if (fd >= 0) close(fd);
}

bool MappedFile::intact() const {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) >= length;
}

std::shared_ptr<const MappedFile> mapFile(int fd, size_t length) {
    auto file = std::make_shared<MappedFile>();
    file->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file->fd < 0) return nullptr;
    void *base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file->fd, 0);
    if (base == MAP_FAILED) return nullptr;
    file->base = base;
    file->length = length;
    // checked after the mapping, so that bytes cut off since the caller
    // measured the file are never read through it
    if (!file->intact()) return nullptr;
    return file;
}

namespace {

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A P4 raster: rows of (width + 7) / 8 bytes, the first pixel in the high
// bit, a 1 bit black.
uint16_t readBitmap(FILE *f, int64_t width, int64_t height, Decoded *out) {
    const size_t w = static_cast<size_t>(width);
    std::vector<uint8_t> row((w + 7) / 8);
    out->pixels.resize(w * static_cast<size_t>(height));
    for (int64_t y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), f) != row.size()) return SRC_ERR_CORRUPT;
        uint8_t *dst = out->pixels.data() + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) dst[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return SRC_OK;
}

}  // namespace

namespace pnm {

bool skipSpace(FILE *f) {
    for (;;) {
        int c = std::fgetc(f);
        if (c == EOF) return false;
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = std::fgetc(f);
            if (c == EOF) return false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
        std::ungetc(c, f);
        return true;
    }
}

bool readNumber(FILE *f, int64_t limit, int64_t *value) {
    if (!skipSpace(f)) return false;
    int64_t v = 0;
    int n = 0;
    for (;;) {
        int c = std::fgetc(f);
        if (c < '0' || c > '9') {
            if (c != EOF) std::ungetc(c, f);
            break;
        }
        v = v * 10 + (c - '0');
        if (v > limit) return false;
        ++n;
    }
    if (n == 0) return false;
    *value = v;
    return true;
}

std::vector<uint8_t> scaleTable(int64_t maxval) {
    std::vector<uint8_t> scale(static_cast<size_t>(maxval) + 1);
    for (int64_t v = 0; v <= maxval; ++v)
        scale[static_cast<size_t>(v)] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    return scale;
}

}  // namespace pnm

using pnm::readNumber;

uint16_t decodePnm(const char *path, Decoded *out) {
    File f(std::fopen(path, "rb"));
    if (!f) return SRC_ERR_OPEN;
    char magic[2];
    if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
        return SRC_ERR_UNKNOWN_FILE;
    const char kind = magic[1];
    const bool bilevel = kind == '1' || kind == '4';
    const bool plain = kind <= '3';
    const int channels = kind == '3' || kind == '6' ? 3 : 1;
    int64_t width = 0, height = 0, maxval = 1;
    // numbers far past the library's bounds are refused without reading on
    const int64_t sideLimit = int64_t{1} << 40;
    if (!readNumber(f.get(), sideLimit, &width) || !readNumber(f.get(), sideLimit, &height) ||
        (!bilevel && !readNumber(f.get(), 65535, &maxval)))
        return SRC_ERR_CORRUPT;
    if (maxval < 1) return SRC_ERR_CORRUPT;
    // exactly one white-space byte ends a binary header; a plain raster
    // starts after any white space and comments, which its reader skips
    const int sep = plain ? ' ' : std::fgetc(f.get());
    if (sep != ' ' && sep != '\t' && sep != '\n' && sep != '\r' && sep != '\v' && sep != '\f')
        return SRC_ERR_CORRUPT;
    if (width < 1 || height < 1) return SRC_ERR_CORRUPT;
    if (uint16_t st = checkSize(width, height, channels)) return st;

    const int sampleBytes = maxval > 255 ? 2 : 1;
    const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * channels;
    const uint64_t dataBytes = plain     ? pnm::plainRasterBytes(kind, samples)
                               : bilevel ? static_cast<uint64_t>(height) * ((static_cast<uint64_t>(width) + 7) / 8)
                                         : samples * sampleBytes;
    // the file must hold every sample before memory is taken for them
    const long start = std::ftell(f.get());
    if (start < 0 || std::fseek(f.get(), 0, SEEK_END) != 0) return SRC_ERR_OPEN;
    const long end = std::ftell(f.get());
    if (end < start || static_cast<uint64_t>(end - start) < dataBytes) return SRC_ERR_CORRUPT;
    if (std::fseek(f.get(), start, SEEK_SET) != 0) return SRC_ERR_OPEN;

    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->format = channels == 3 ? SRC_FORMAT_RGB : SRC_FORMAT_GREY;
    if (plain) return pnm::readPlainRaster(f.get(), kind, width, height, maxval, out);
    if (bilevel) return readBitmap(f.get(), width, height, out);

    // 8-bit samples are already what the library holds (a PPM's in red,
    // green, blue order): the file is mapped and its rows read in place,
    // which spares a copy of the whole image into fresh memory.
    if (maxval == 255) {
        if (auto file = mapFile(fileno(f.get()), static_cast<size_t>(start) + static_cast<size_t>(dataBytes))) {
            out->mapped = static_cast<const uint8_t *>(file->base) + start;
            out->mapping = std::move(file);
            out->redFirst = channels == 3;
            return SRC_OK;
        }
    }
    out->pixels.resize(static_cast<size_t>(samples));

    // scale table for maxvals other than 255 (8-bit) and 16-bit reduction
    const size_t rowSamples = static_cast<size_t>(width) * channels;
    std::vector<uint8_t> row(rowSamples * sampleBytes);
    std::vector<uint8_t> scale;
    if (maxval != 255) scale = pnm::scaleTable(maxval);
    for (int64_t y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), f.get()) != row.size()) return SRC_ERR_CORRUPT;
        uint8_t *dst = out->pixels.data() + static_cast<size_t>(y) * rowSamples;
        for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
            for (int c = 0; c < channels; ++c) {
                const size_t i = x * channels + c;
                unsigned v = sampleBytes == 2 ? (unsigned{row[2 * i]} << 8) | row[2 * i + 1] : row[i];
                if (v > static_cast<unsigned>(maxval)) v = static_cast<unsigned>(maxval);
                const uint8_t s = scale.empty() ? static_cast<uint8_t>(v) : scale[v];
                // the library's RGB is blue, green, red
                const size_t o = channels == 3 ? x * 3 + (2 - c) : x;
                dst[o] = s;
            }
        }
    }
    return SRC_OK;
}

}  // namespace srclib
