// Decoder of PNM files: P5 and P2 (grey, open as format 10), P6 and P3
// (colour, open as format 11), P4 and P1 (bilevel, open as format 10 with
// black 0 and white 255). Samples of more than 8 bits (maxval above 255) are
// reduced to 8 bits; other maxvals are scaled to 0..255. The plain-text
// rasters (P1, P2, P3) are read in decode_pnm_text.cpp, and with P4's
// decoded whole when the file is opened. P5 and P6 rows are read from the
// file at their offsets when they are needed (8-bit rows as they stand, a
// PPM's red first), so a file cut short under an open image fails the read.
#include <cstdio>
#include <memory>

#include "pnm.h"
#include "srcimage.h"

namespace srclib {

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

// The samples from a file offset on, row after row.
class PnmSource : public RowSource {
public:
    PnmSource(int32_t width, int channels, int64_t maxval, uint64_t start)
        : width_(width), channels_(channels), maxval_(maxval), sampleBytes_(maxval > 255 ? 2 : 1), start_(start) {
        if (maxval != 255) scale_ = pnm::scaleTable(maxval);
    }
    FileReader file;

    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        const size_t rowSamples = static_cast<size_t>(width_) * channels_;
        const size_t fileRow = rowSamples * sampleBytes_;
        const uint64_t at = start_ + static_cast<uint64_t>(next_) * fileRow;
        *done = 0;
        if (maxval_ == 255) {  // the rows as they stand
            if (stride == fileRow) {
                const size_t got = file.readSome(dst, fileRow * count, at);
                *done = static_cast<int32_t>(got / fileRow);
                if (got != fileRow * count) return SRC_ERR_CORRUPT;
            } else {
                for (int32_t i = 0; i < count; ++i, ++*done)
                    if (!file.readAt(dst + i * stride, fileRow, at + i * fileRow)) return SRC_ERR_CORRUPT;
            }
            next_ += count;
            return SRC_OK;
        }
        row_.resize(fileRow);
        for (int32_t i = 0; i < count; ++i, ++*done) {
            if (!file.readAt(row_.data(), fileRow, at + i * fileRow)) return SRC_ERR_CORRUPT;
            uint8_t *out = dst + i * stride;
            for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
                for (int c = 0; c < channels_; ++c) {
                    const size_t k = x * channels_ + c;
                    unsigned v = sampleBytes_ == 2 ? (unsigned{row_[2 * k]} << 8) | row_[2 * k + 1] : row_[k];
                    if (v > static_cast<unsigned>(maxval_)) v = static_cast<unsigned>(maxval_);
                    // the library's RGB is blue, green, red
                    out[channels_ == 3 ? x * 3 + (2 - c) : x] = scale_[v];
                }
            }
        }
        next_ += count;
        return SRC_OK;
    }
    uint16_t rewind() override {
        next_ = 0;
        return SRC_OK;
    }
    bool intact() const override { return file.intact(); }
    bool rawRows(const FileReader **reader, uint64_t *start) const override {
        if (maxval_ != 255) return false;
        *reader = &file;
        *start = start_;
        return true;
    }

private:
    const int32_t width_;
    const int channels_;
    const int64_t maxval_;
    const int sampleBytes_;
    const uint64_t start_;
    int32_t next_ = 0;
    std::vector<uint8_t> scale_;
    std::vector<uint8_t> row_;
};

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

    auto source = std::make_unique<PnmSource>(out->width, channels, maxval, static_cast<uint64_t>(start));
    if (uint16_t st = openReader(path, &source->file)) return st;
    // the file opened again must be the one measured
    if (source->file.size < static_cast<uint64_t>(start) + dataBytes) return SRC_ERR_CORRUPT;
    out->redFirst = channels == 3 && maxval == 255;
    out->source = std::move(source);
    return SRC_OK;
}

}  // namespace srclib
