// Decoder of BMP files (Windows and OS/2 device-independent bitmaps), read
// by the library itself. 1-, 4- and 8-bit images, uncompressed or RLE4 and
// RLE8, open as format 13 with their colour table; 16-, 24- and 32-bit
// images as format 11, 16- and 32-bit ones through their bit-field masks
// (5-5-5 and 8-8-8 by default). A 32-bit image whose masks give alpha is
// composited over the background, unless every alpha sample is 0 (writers
// that leave the byte unused), where it is opaque as web browsers show it.
// Rows stored bottom up (a positive height) and top down (negative) both
// read top row first.
//
// The header is checked when the file is opened: sides within the library's
// bounds, a known header size, bit count and compression, masks that are
// runs of bits apart from each other, a colour table and an uncompressed
// raster that the file holds. Uncompressed rows are read from the file
// when a read needs them; an RLE raster, whose top row may come last in the
// file, is decoded whole by the first read. A run that passes the end of
// its row or a jump past the image is clipped, with a warning; an RLE
// stream that ends before its rows do fails the read of the first row it
// did not reach.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "alpha.h"
#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6;

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One channel of a bit-field pixel: where its bits lie and how they scale
// to 8 bits (v * 255 / largest, truncated, as Pillow and most readers do).
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t largest = 0;  // mask >> shift
    uint8_t get(uint32_t pixel) const {
        if (largest == 0) return 0;
        return static_cast<uint8_t>(static_cast<uint64_t>((pixel & mask) >> shift) * 255u / largest);
    }
};

// A mask must be one run of set bits; false otherwise.
bool channelOf(uint32_t mask, Channel *c) {
    c->mask = mask;
    if (mask == 0) return true;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0) return false;  // not contiguous
    c->shift = shift;
    c->largest = run;
    return true;
}

struct BmpHeader {
    int32_t width = 0, height = 0;
    bool topDown = false;
    int bits = 0;
    uint32_t compression = kRgb;
    uint64_t dataOffset = 0;
    Channel red, green, blue, alpha;
    size_t stride = 0;  // bytes of a stored uncompressed row
};

class BmpSource : public RowSource {
public:
    BmpSource(const BmpHeader &h, const uint8_t background[3]) : h_(h) {
        std::memcpy(background_, background, 3);
        stored_.resize(h.stride);
    }
    FileReader file;

    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        *done = 0;
        if (h_.compression == kRle8 || h_.compression == kRle4) {
            if (!rleDone_) decodeRle();
            for (int32_t i = 0; i < count; ++i, ++*done) {
                const int32_t y = next_ + i;
                const int32_t s = h_.topDown ? y : h_.height - 1 - y;  // the row's place in the stream
                if (s >= rleRows_) return SRC_ERR_CORRUPT;
                std::memcpy(dst + static_cast<size_t>(i) * stride, whole_.data() + static_cast<size_t>(s) * h_.width,
                            static_cast<size_t>(h_.width));
            }
            next_ += count;
            return SRC_OK;
        }
        if (h_.alpha.mask && !alphaChecked_) checkAlpha();
        for (int32_t i = 0; i < count; ++i, ++*done) {
            const int32_t y = next_ + i;
            if (!readStored(h_.topDown ? y : h_.height - 1 - y)) return SRC_ERR_CORRUPT;
            unpack(dst + static_cast<size_t>(i) * stride);
        }
        next_ += count;
        return SRC_OK;
    }
    uint16_t rewind() override {
        next_ = 0;
        return SRC_OK;
    }
    bool intact() const override { return file.intact(); }

private:
    // Stored row s (0 the first in the file); the last may lack its padding.
    bool readStored(int32_t s) {
        const size_t need = (static_cast<size_t>(h_.width) * h_.bits + 7) / 8;
        const size_t got = file.readSome(stored_.data(), h_.stride, h_.dataOffset + static_cast<uint64_t>(s) * h_.stride);
        return got >= need;
    }

    void unpack(uint8_t *dst) {
        const uint8_t *p = stored_.data();
        const int32_t w = h_.width;
        switch (h_.bits) {
        case 1:
        case 4:
        case 8: {
            const int perByte = 8 / h_.bits;
            const unsigned mask = (1u << h_.bits) - 1;
            for (int32_t x = 0; x < w; ++x) {
                const unsigned shift = static_cast<unsigned>(8 - h_.bits * (1 + x % perByte));
                dst[x] = static_cast<uint8_t>((p[x / perByte] >> shift) & mask);
            }
            return;
        }
        case 24:
            std::memcpy(dst, p, static_cast<size_t>(w) * 3);  // stored blue, green, red, as the library holds it
            return;
        default:
            break;
        }
        const bool composite = h_.alpha.mask && alphaUsed_;
        if (composite) rgba_.resize(static_cast<size_t>(w) * 4);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = h_.bits == 16 ? le16(p + 2 * x) : le32(p + 4 * x);
            uint8_t *o = composite ? &rgba_[4 * static_cast<size_t>(x)] : dst + 3 * static_cast<size_t>(x);
            if (composite) {
                o[0] = h_.red.get(v);
                o[1] = h_.green.get(v);
                o[2] = h_.blue.get(v);
                o[3] = h_.alpha.get(v);
            } else {
                o[0] = h_.blue.get(v);
                o[1] = h_.green.get(v);
                o[2] = h_.red.get(v);
            }
        }
        if (composite) compositeRow(rgba_.data(), AlphaLayout{4, true, false}, w, background_, false, dst);
    }

    // Whether any alpha sample is set: a file whose alpha is all 0 carries
    // none, whatever its mask says.
    void checkAlpha() {
        alphaChecked_ = true;
        alphaUsed_ = false;
        for (int32_t s = 0; s < h_.height && !alphaUsed_; ++s) {
            if (!readStored(s)) return;  // the read of that row fails in its turn
            for (int32_t x = 0; x < h_.width; ++x) {
                const uint32_t v = h_.bits == 16 ? le16(stored_.data() + 2 * x) : le32(stored_.data() + 4 * x);
                if (v & h_.alpha.mask) {
                    alphaUsed_ = true;
                    break;
                }
            }
        }
    }

    // The whole RLE raster into whole_, stream rows first to last; rleRows_
    // rows came out whole (all of them when the stream was complete).
    void decodeRle() {
        rleDone_ = true;
        const size_t w = static_cast<size_t>(h_.width);
        whole_.assign(w * static_cast<size_t>(h_.height), 0);  // pixels a jump passes over: index 0
        std::vector<uint8_t> data(static_cast<size_t>(file.size > h_.dataOffset ? file.size - h_.dataOffset : 0));
        const size_t n = file.readSome(data.data(), data.size(), h_.dataOffset);
        const bool rle4 = h_.compression == kRle4;
        size_t at = 0;
        int64_t x = 0, y = 0;
        bool clipped = false;
        auto put = [&](uint8_t v) {
            if (x < h_.width && y < h_.height) whole_[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = v;
            else clipped = true;
            ++x;
        };
        bool ended = false;
        while (y < h_.height && at + 2 <= n) {
            const unsigned count = data[at], value = data[at + 1];
            at += 2;
            if (count > 0) {  // a run
                for (unsigned i = 0; i < count; ++i)
                    put(rle4 ? static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 15) : static_cast<uint8_t>(value));
            } else if (value == 0) {  // end of the row
                x = 0;
                ++y;
            } else if (value == 1) {  // end of the raster
                ended = true;
                break;
            } else if (value == 2) {  // a jump
                if (at + 2 > n) break;
                x += data[at];
                y += data[at + 1];
                at += 2;
                if (x > h_.width || y > h_.height) clipped = true;
            } else {  // value pixels as they stand, padded to 16 bits
                const size_t bytes = rle4 ? (value + 1) / 2 : value;
                if (at + bytes > n) break;
                for (unsigned i = 0; i < value; ++i)
                    put(rle4 ? static_cast<uint8_t>(i % 2 == 0 ? data[at + i / 2] >> 4 : data[at + i / 2] & 15)
                             : data[at + i]);
                at += (bytes + 1) & ~size_t{1};
            }
        }
        if (ended || y >= h_.height) {
            rleRows_ = h_.height;
        } else {
            // the stream ran out inside row y: the rows before it are whole
            rleRows_ = static_cast<int32_t>(y);
            postWarning(warning::kDamagedData);
        }
        if (clipped) postWarning(warning::kDamagedData);
    }

    const BmpHeader h_;
    uint8_t background_[3];
    int32_t next_ = 0;
    std::vector<uint8_t> stored_;
    std::vector<uint8_t> rgba_;
    bool alphaChecked_ = false;
    bool alphaUsed_ = false;
    bool rleDone_ = false;
    int32_t rleRows_ = 0;
    std::vector<uint8_t> whole_;
};

}  // namespace

uint16_t decodeBmp(const char *path, Decoded *out) {
    auto source = std::make_unique<FileReader>();
    if (uint16_t st = openReader(path, source.get())) return st;
    const FileReader &f = *source;
    uint8_t head[14 + 124 + 16] = {};
    if (!f.readAt(head, 18, 0) || head[0] != 'B' || head[1] != 'M') return SRC_ERR_CORRUPT;
    const uint32_t infoSize = le32(head + 14);
    BmpHeader h;
    const uint8_t *info = head + 14;
    bool core = false;  // OS/2 1.x: 16-bit sides, 3-byte colour entries
    uint32_t colours = 0;
    if (infoSize == 12) {
        core = true;
        if (!f.readAt(head + 18, 8, 18)) return SRC_ERR_CORRUPT;
        h.width = le16(info + 4);
        h.height = le16(info + 6);
        if (le16(info + 10) == 0) return SRC_ERR_CORRUPT;
        h.bits = le16(info + 10);
    } else if (infoSize == 16 || infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 ||
               infoSize == 108 || infoSize == 124) {
        if (!f.readAt(head + 18, infoSize - 4, 18)) return SRC_ERR_CORRUPT;
        const int32_t w = static_cast<int32_t>(le32(info + 4));
        const int32_t ht = static_cast<int32_t>(le32(info + 8));
        h.bits = le16(info + 14);
        if (infoSize > 16) {
            h.compression = le32(info + 16);
            colours = le32(info + 32);
        }
        if (w <= 0 || ht == 0 || ht == INT32_MIN) return SRC_ERR_CORRUPT;
        h.width = w;
        h.topDown = ht < 0;
        h.height = ht < 0 ? -ht : ht;
        // OS/2 2.x numbers its own compressions 3 and 4 (Huffman, RLE24)
        if (infoSize == 64 && (h.compression == 3 || h.compression == 4))
            return refuse(out, SRC_ERR_UNSUPPORTED, "OS/2 BMP with Huffman or RLE24 compression");
    } else {
        return infoSize > 12 && infoSize < 4096
                   ? refuse(out, SRC_ERR_UNSUPPORTED, "BMP with an unknown kind of header")
                   : static_cast<uint16_t>(SRC_ERR_CORRUPT);
    }
    if (h.width < 1 || h.height < 1) return SRC_ERR_CORRUPT;

    switch (h.compression) {
    case kRgb:
        if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
            if (h.bits == 2 || h.bits == 64) {
                char words[40];
                std::snprintf(words, sizeof words, "%d-bit BMP", h.bits);
                return refuse(out, SRC_ERR_UNSUPPORTED, words);
            }
            return SRC_ERR_CORRUPT;
        }
        break;
    case kRle8:
        if (h.bits != 8) return SRC_ERR_CORRUPT;
        break;
    case kRle4:
        if (h.bits != 4) return SRC_ERR_CORRUPT;
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (h.bits != 16 && h.bits != 32) return SRC_ERR_CORRUPT;
        break;
    case kJpeg:
        return refuse(out, SRC_ERR_UNSUPPORTED, "BMP holding a JPEG image");
    case kPng:
        return refuse(out, SRC_ERR_UNSUPPORTED, "BMP holding a PNG image");
    default:
        return SRC_ERR_CORRUPT;
    }
    if (h.width > kMaxSide || h.height > kMaxSide) return SRC_ERR_TOO_LARGE;
    const bool indexed = h.bits <= 8;
    if (uint16_t st = checkSize(h.width, h.height, indexed ? 1 : 3)) return st;

    // the masks: in the header from 52 bytes on, or after a 40-byte one
    uint64_t tableAt = 14 + infoSize;
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        uint8_t m[16] = {};
        const int count = h.compression == kAlphaBitFields ? 4 : 3;
        if (infoSize >= 52) {
            std::memcpy(m, info + 40, static_cast<size_t>(std::min<uint32_t>(infoSize - 40, 16)));
        } else {
            if (!f.readAt(m, 4 * static_cast<size_t>(count), tableAt)) return SRC_ERR_CORRUPT;
            tableAt += 4 * static_cast<uint64_t>(count);
        }
        const uint32_t alphaMask = (infoSize >= 56 || count == 4) ? le32(m + 12) : 0;
        if (!channelOf(le32(m), &h.red) || !channelOf(le32(m + 4), &h.green) || !channelOf(le32(m + 8), &h.blue) ||
            !channelOf(alphaMask, &h.alpha))
            return SRC_ERR_CORRUPT;
        const uint32_t all = h.red.mask | h.green.mask | h.blue.mask | h.alpha.mask;
        const uint64_t sum = uint64_t{h.red.mask} + h.green.mask + h.blue.mask + h.alpha.mask;
        // masks apart from each other, within the pixel
        if (sum != all || (h.bits == 16 && all > 0xFFFFu)) return SRC_ERR_CORRUPT;
    } else if (h.bits == 16) {
        channelOf(0x7C00, &h.red);
        channelOf(0x03E0, &h.green);
        channelOf(0x001F, &h.blue);
    } else if (h.bits == 32) {
        // the fourth byte of an uncompressed 32-bit pixel is unused
        channelOf(0xFF0000, &h.red);
        channelOf(0xFF00, &h.green);
        channelOf(0xFF, &h.blue);
    }

    // the colour table, blue, green, red (and a free byte but in OS/2 1.x)
    if (indexed) {
        const uint32_t most = 1u << h.bits;
        if (colours == 0 || colours > most) colours = most;
        const size_t entry = core ? 3 : 4;
        std::vector<uint8_t> table(entry * colours);
        if (!f.readAt(table.data(), table.size(), tableAt)) return SRC_ERR_CORRUPT;
        out->paletteCount = static_cast<int32_t>(colours);
        for (uint32_t i = 0; i < colours; ++i) {
            out->palette[i][0] = table[entry * i];
            out->palette[i][1] = table[entry * i + 1];
            out->palette[i][2] = table[entry * i + 2];
            out->palette[i][3] = 0;
        }
        tableAt += table.size();
    }
    // the raster where the file header says, or after the table when the
    // offset points into the headers
    h.dataOffset = le32(head + 10);
    if (h.dataOffset < tableAt) h.dataOffset = tableAt;
    if (h.dataOffset >= f.size) return SRC_ERR_CORRUPT;
    h.stride = (static_cast<size_t>(h.width) * h.bits + 31) / 32 * 4;
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if (!rle) {
        // every row in the file, the last one's padding aside
        const uint64_t need = h.dataOffset + static_cast<uint64_t>(h.height - 1) * h.stride +
                              (static_cast<uint64_t>(h.width) * h.bits + 7) / 8;
        if (need > f.size) return SRC_ERR_CORRUPT;
    } else if (static_cast<uint64_t>(h.width) * h.height > (f.size - h.dataOffset) * 1024 + (uint64_t{1} << 20)) {
        // a run of 2 bytes gives at most 255 pixels, an end of row a row; a
        // raster far past that is not believed
        return SRC_ERR_CORRUPT;
    }

    return runDecoder(out, [&]() -> uint16_t {
        auto rows = std::make_unique<BmpSource>(h, out->request.background);
        rows->file.fd = source->fd;
        rows->file.size = source->size;
        source->fd = -1;  // the row source owns the file now
        out->width = h.width;
        out->height = h.height;
        out->format = indexed ? SRC_FORMAT_PALETTE : SRC_FORMAT_RGB;
        out->source = std::move(rows);
        return SRC_OK;
    });
}

}  // namespace srclib
