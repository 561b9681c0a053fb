// The floor that the RGB TIFF export is measured against: the least work that
// turns a binary PPM into the same TIFF bytes as the RGB TIFF export of it
// (the same 1053-byte front, then the rows as they stand in the PPM, since
// its samples are already red, green, blue), reading and writing one strip
// per call: the least number of calls the file's layout allows.
//
//   lmvbench_floor INPUT.ppm OUTPUT.tif [RESOLUTION]
//
// For the kinds whose bytes are not the input's rows (colour-mapped TIFF,
// hexadecimal EPS), the floor is the bytes of a reference export written
// again, read and written one band per call:
//
//   lmvbench_floor --copy REFERENCE OUTPUT [BAND_BYTES]   (1 MiB)
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBlockLength = 1053;
constexpr uint32_t kStripSlots = 64;
constexpr uint32_t kCountsAt = 541, kOffsetsAt = 797;
constexpr uint32_t kBitsAt = 519, kXResAt = 525, kYResAt = 533;
constexpr uint32_t kStripLimit = 1179648;

void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v & 0xffff);
    put16(p + 2, v >> 16);
}

struct Directory {
    uint8_t *block;
    uint32_t count = 0;
    void add(uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
        uint8_t *e = block + 10 + 12 * count++;
        put16(e, tag);
        put16(e + 2, type);
        put32(e + 4, n);
        put32(e + 8, value);
        put16(block + 8, count);
    }
};

// The RGB front for an image without capture information: empty Make, Model
// and Software texts, strips of at most 1,179,648 bytes.
bool buildFront(uint8_t *block, uint32_t w, uint32_t h, uint32_t resolution) {
    std::memset(block, 0, kBlockLength);
    block[0] = block[1] = 'I';
    put16(block + 2, 42);
    put32(block + 4, 8);
    const uint64_t r = 3ull * w, t = r * h;
    const uint32_t dataStart = kBlockLength;
    Directory d{block};
    d.add(254, 4, 1, 0);
    d.add(256, 3, 1, w);
    d.add(257, 3, 1, h);
    d.add(258, 3, 3, kBitsAt);
    d.add(259, 3, 1, 1);
    d.add(262, 3, 1, 2);
    d.add(271, 2, 1, 0);
    d.add(272, 2, 1, 0);
    if (t <= kStripLimit) {
        d.add(273, 4, 1, dataStart);
        d.add(277, 3, 1, 3);
        d.add(278, 3, 1, h);
        d.add(279, 4, 1, static_cast<uint32_t>(t));
    } else {
        const uint64_t rows = kStripLimit / r, b = rows * r;
        uint64_t strips = t / b;
        const uint64_t rest = t - strips * b;
        if (rest) ++strips;
        if (rows == 0 || strips > kStripSlots) return false;
        for (uint32_t i = 0; i < strips; ++i) {
            put32(block + kCountsAt + 4 * i,
                  static_cast<uint32_t>(rest && i + 1 == strips ? rest : b));
            put32(block + kOffsetsAt + 4 * i, static_cast<uint32_t>(dataStart + i * b));
        }
        d.add(273, 4, static_cast<uint32_t>(strips), kOffsetsAt);
        d.add(277, 3, 1, 3);
        d.add(278, 4, 1, static_cast<uint32_t>(rows));
        d.add(279, 4, static_cast<uint32_t>(strips), kCountsAt);
    }
    d.add(282, 5, 1, kXResAt);
    d.add(283, 5, 1, kYResAt);
    d.add(284, 3, 1, 1);
    d.add(296, 3, 1, 2);
    d.add(305, 2, 1, 0);
    for (int i = 0; i < 3; ++i) put16(block + kBitsAt + 2 * i, 8);
    put32(block + kXResAt, resolution);
    put32(block + kXResAt + 4, 1);
    put32(block + kYResAt, resolution);
    put32(block + kYResAt + 4, 1);
    return true;
}

// Reads the P6 header "P6 w h 255" with its single whitespace byte after the
// maximum; returns the number of header bytes, or 0.
size_t parsePpmHeader(const uint8_t *p, size_t n, uint32_t &w, uint32_t &h) {
    size_t i = 2;
    uint32_t v[3] = {0, 0, 0};
    if (n < 2 || p[0] != 'P' || p[1] != '6') return 0;
    for (int k = 0; k < 3; ++k) {
        while (i < n && (p[i] == ' ' || p[i] == '\n' || p[i] == '\r' || p[i] == '\t' || p[i] == '#')) {
            if (p[i] == '#')
                while (i < n && p[i] != '\n') ++i;
            else
                ++i;
        }
        if (i >= n || p[i] < '0' || p[i] > '9') return 0;
        while (i < n && p[i] >= '0' && p[i] <= '9') v[k] = v[k] * 10 + (p[i++] - '0');
    }
    if (i >= n || v[2] != 255) return 0;
    w = v[0];
    h = v[1];
    return i + 1;
}

bool writeAll(int fd, const uint8_t *p, size_t n) {
    while (n) {
        const ssize_t k = ::write(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

int copyInBands(const char *from, const char *to, size_t band) {
    const int in = ::open(from, O_RDONLY);
    const int out = in < 0 ? -1 : ::open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror(in < 0 ? from : to);
        return 1;
    }
    std::vector<uint8_t> buf(band);
    for (;;) {
        size_t have = 0;
        while (have < band) {
            const ssize_t k = ::read(in, buf.data() + have, band - have);
            if (k < 0) return 1;
            if (k == 0) break;
            have += static_cast<size_t>(k);
        }
        if (have == 0) break;
        if (!writeAll(out, buf.data(), have)) return 1;
        if (have < band) break;
    }
    ::close(in);
    return ::close(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--copy") == 0) {
        const long band = argc > 4 ? std::atol(argv[4]) : 1L << 20;
        return band > 0 ? copyInBands(argv[2], argv[3], static_cast<size_t>(band)) : 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT.ppm OUTPUT.tif [RESOLUTION]\n"
                             "       %s --copy REFERENCE OUTPUT [BAND_BYTES]\n", argv[0], argv[0]);
        return 2;
    }
    const uint32_t resolution = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 300;
    const int in = ::open(argv[1], O_RDONLY);
    if (in < 0) {
        std::perror(argv[1]);
        return 1;
    }
    // The first read takes the header and the start of the first strip.
    uint8_t first[4096];
    ssize_t got = ::read(in, first, sizeof first);
    uint32_t w = 0, h = 0;
    const size_t head = got > 0 ? parsePpmHeader(first, static_cast<size_t>(got), w, h) : 0;
    uint8_t front[kBlockLength];
    if (!head || !buildFront(front, w, h, resolution)) {
        std::fprintf(stderr, "%s: not a PPM this writer serves\n", argv[1]);
        return 1;
    }
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || !writeAll(out, front, kBlockLength)) {
        std::perror(argv[2]);
        return 1;
    }
    // The strips of the front: whole rows up to the strip limit, or the whole
    // image in one.
    const uint64_t row = 3ull * w, total = row * h;
    const uint64_t strip = total <= kStripLimit ? total : (kStripLimit / row) * row;
    std::vector<uint8_t> buf(static_cast<size_t>(strip));
    size_t carried = static_cast<size_t>(got) - head;
    std::memcpy(buf.data(), first + head, std::min<size_t>(carried, buf.size()));
    if (carried > buf.size()) {
        std::fprintf(stderr, "%s: a strip shorter than the first read is not served\n", argv[1]);
        return 1;
    }
    for (uint64_t done = 0; done < total;) {
        const size_t want = static_cast<size_t>(std::min(strip, total - done));
        size_t have = carried;
        carried = 0;
        while (have < want) {
            const ssize_t k = ::read(in, buf.data() + have, want - have);
            if (k <= 0) {
                std::fprintf(stderr, "%s: truncated\n", argv[1]);
                return 1;
            }
            have += static_cast<size_t>(k);
        }
        if (!writeAll(out, buf.data(), want)) return 1;
        done += want;
    }
    ::close(in);
    return ::close(out) == 0 ? 0 : 1;
}
