#include "codecs.h"

#include <libdeflate.h>

#include <cstring>

namespace lmvc {

void predictHorizontal(uint8_t *rows, size_t rowCount, size_t rowBytes, size_t samples) {
    for (size_t r = 0; r < rowCount; ++r) {
        uint8_t *row = rows + r * rowBytes;
        // From the right, so each sample still sees its neighbour's value.
        for (size_t i = rowBytes; i-- > samples;) row[i] = static_cast<uint8_t>(row[i] - row[i - samples]);
    }
}

// ---- LZW ----------------------------------------------------------------------------

namespace {

constexpr unsigned kClear = 256, kEndOfInformation = 257, kFirstCode = 258;
constexpr unsigned kMinBits = 9, kMaxBits = 12;
// libtiff clears when the next code would be 4094, the largest it decodes
// being 4093 (12-bit codes up to MAXCODE - 1).
constexpr unsigned kTableFull = 4094;

// The string table as a hash of (prefix code, byte) -> code. Entries carry
// a generation, so a Clear costs no sweep of the table.
constexpr unsigned kHashBits = 13;
constexpr unsigned kHashSize = 1u << kHashBits;  // twice the 4096 codes

struct BitWriter {
    uint8_t *out;
    size_t at = 0;
    uint32_t data = 0;
    unsigned bits = 0;
    void put(unsigned code, unsigned width) {
        data = (data << width) | code;
        bits += width;
        while (bits >= 8) {
            bits -= 8;
            out[at++] = static_cast<uint8_t>(data >> bits);
        }
    }
    void flush() {
        if (bits > 0) out[at++] = static_cast<uint8_t>(data << (8 - bits));
        bits = 0;
    }
};

}  // namespace

size_t lzwBound(size_t n) {
    // At most one 12-bit code per byte, a Clear every 3836 codes, the first
    // Clear, the EOI and the last partial byte.
    return n + n / 2 + n / 1024 + 16;
}

size_t lzwEncode(const uint8_t *in, size_t n, uint8_t *out) {
    uint32_t keys[kHashSize];   // generation << 20 | prefix << 8 | byte
    uint16_t codes[kHashSize];
    std::memset(keys, 0, sizeof keys);
    uint32_t generation = 1;
    BitWriter w{out};
    unsigned width = kMinBits;
    unsigned next = kFirstCode;
    w.put(kClear, width);
    if (n == 0) {
        w.put(kEndOfInformation, width);
        w.flush();
        return w.at;
    }
    unsigned prefix = in[0];
    for (size_t i = 1; i < n; ++i) {
        const unsigned c = in[i];
        const uint32_t key = generation << 20 | prefix << 8 | c;
        unsigned h = ((prefix << 8 | c) * 2654435761u) >> (32 - kHashBits);
        bool found = false;
        // A slot of an earlier generation is free: everything since the
        // last Clear was put in the first free slot of its chain.
        while ((keys[h] >> 20) == generation) {
            if (keys[h] == key) {
                found = true;
                break;
            }
            h = (h + 1) & (kHashSize - 1);
        }
        if (found) {
            prefix = codes[h];
            continue;
        }
        w.put(prefix, width);
        keys[h] = key;
        codes[h] = static_cast<uint16_t>(next);
        ++next;
        prefix = c;
        if (next == kTableFull) {
            w.put(kClear, width);
            width = kMinBits;
            next = kFirstCode;
            if (++generation == 1u << 12) {
                std::memset(keys, 0, sizeof keys);
                generation = 1;
            }
        } else if (next > (1u << width) - 1) {
            ++width;
        }
    }
    // The last string, and the width the decoder will have for EOI after
    // adding its entry.
    w.put(prefix, width);
    ++next;
    if (next == kTableFull) {
        w.put(kClear, width);
        width = kMinBits;
    } else if (next > (1u << width) - 1 && width < kMaxBits) {
        ++width;
    }
    w.put(kEndOfInformation, width);
    w.flush();
    return w.at;
}

// ---- PackBits -----------------------------------------------------------------------

size_t packBitsBound(size_t rowCount, size_t rowBytes) {
    return rowCount * (rowBytes + (rowBytes + 127) / 128) + 1;
}

namespace {

// One row: runs of three or more equal bytes as repeats, the rest as
// literals of up to 128 bytes.
size_t packRow(const uint8_t *in, size_t n, uint8_t *out) {
    size_t o = 0, i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3 || (run == 2 && i + run == n)) {
            out[o++] = static_cast<uint8_t>(257 - run);
            out[o++] = in[i];
            i += run;
            continue;
        }
        // A literal up to the next run of three.
        size_t start = i, len = 0;
        while (i < n && len < 128) {
            if (i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
            ++i;
            ++len;
        }
        out[o++] = static_cast<uint8_t>(len - 1);
        std::memcpy(out + o, in + start, len);
        o += len;
    }
    return o;
}

}  // namespace

size_t packBitsEncode(const uint8_t *in, size_t rowCount, size_t rowBytes, uint8_t *out, bool endOfData) {
    size_t o = 0;
    for (size_t r = 0; r < rowCount; ++r) o += packRow(in + r * rowBytes, rowBytes, out + o);
    if (endOfData) out[o++] = 128;
    return o;
}

// ---- Deflate ------------------------------------------------------------------------

size_t deflateBound(size_t n) {
    // libdeflate's own bound needs a compressor; this one is its formula
    // for the stored-block fallback with room for the zlib wrapper.
    return n + n / 16 + 64 + 6;
}

size_t deflateEncode(const uint8_t *in, size_t n, uint8_t *out, size_t room, int level) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    if (!c) return 0;
    const size_t written = libdeflate_zlib_compress(c, in, n, out, room);
    libdeflate_free_compressor(c);
    return written;
}

// ---- ASCII85 ------------------------------------------------------------------------

namespace {
constexpr size_t kLineLength = 64;

struct TextWriter {
    char *out;
    size_t at = 0;
    size_t column = 0;
    void put(char c) {
        if (column == kLineLength) {
            out[at++] = '\n';
            column = 0;
        }
        if (column == 0 && c == '%') {
            out[at++] = ' ';
            ++column;
        }
        out[at++] = c;
        ++column;
    }
};
}  // namespace

size_t ascii85Bound(size_t n) {
    const size_t chars = (n + 3) / 4 * 5 + 2;
    // A line feed per line, a space in front of some lines, the last line feed.
    return chars + 2 * (chars / (kLineLength - 1) + 1) + 1;
}

size_t ascii85Encode(const uint8_t *in, size_t n, char *out) {
    TextWriter w{out};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t v = static_cast<uint32_t>(in[i]) << 24 | static_cast<uint32_t>(in[i + 1]) << 16 |
                           static_cast<uint32_t>(in[i + 2]) << 8 | in[i + 3];
        if (v == 0) {
            w.put('z');
            continue;
        }
        char digits[5];
        uint32_t x = v;
        for (int d = 4; d >= 0; --d) {
            digits[d] = static_cast<char>('!' + x % 85);
            x /= 85;
        }
        for (char d : digits) w.put(d);
    }
    if (i < n) {
        // A last group of k bytes, padded with zeros, gives its first k + 1 digits.
        const size_t k = n - i;
        uint8_t group[4] = {0, 0, 0, 0};
        std::memcpy(group, in + i, k);
        uint32_t x = static_cast<uint32_t>(group[0]) << 24 | static_cast<uint32_t>(group[1]) << 16 |
                     static_cast<uint32_t>(group[2]) << 8 | group[3];
        char digits[5];
        for (int d = 4; d >= 0; --d) {
            digits[d] = static_cast<char>('!' + x % 85);
            x /= 85;
        }
        for (size_t d = 0; d <= k; ++d) w.put(digits[d]);
    }
    // The end marker stays whole on one line: a line feed between its two
    // characters is no end marker.
    if (w.column + 2 > kLineLength) {
        out[w.at++] = '\n';
        w.column = 0;
    }
    out[w.at++] = '~';
    out[w.at++] = '>';
    out[w.at++] = '\n';
    return w.at;
}

}  // namespace lmvc
