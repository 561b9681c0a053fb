// Decoder of WebP files (libwebp), lossy and lossless, opened as format
// 11. An image with alpha is decoded with it and composited over the
// background. The open reads the features of the bitstream only; the first
// read decodes the whole image, the file fed to libwebp's incremental
// decoder a block at a time, so a file cut short or damaged leaves the rows
// decoded before the damage readable and fails the read of the first row
// after them. Animated WebP is refused.
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "alpha.h"
#include "srcimage.h"

namespace srclib {

namespace {

class WebpSource : public RowSource {
public:
    FileReader file;
    int32_t width = 0, height = 0;
    bool alpha = false;
    uint8_t background[3] = {255, 255, 255};

    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        *done = 0;
        if (!decoded_) decode();
        const size_t rowBytes = static_cast<size_t>(width) * channels();
        for (int32_t i = 0; i < count; ++i, ++*done) {
            const int32_t y = next_ + i;
            if (y >= goodRows_) return SRC_ERR_CORRUPT;
            const uint8_t *src = pixels_.data() + static_cast<size_t>(y) * rowBytes;
            uint8_t *out = dst + static_cast<size_t>(i) * stride;
            if (alpha) compositeRow(src, AlphaLayout{4, false, false}, width, background, false, out);
            else std::memcpy(out, src, rowBytes);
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
    int channels() const { return alpha ? 4 : 3; }

    void decode() {
        decoded_ = true;
        goodRows_ = 0;
        const size_t rowBytes = static_cast<size_t>(width) * channels();
        pixels_.assign(rowBytes * static_cast<size_t>(height), 0);
        WebPIDecoder *idec = WebPINewRGB(alpha ? MODE_BGRA : MODE_BGR, pixels_.data(), pixels_.size(),
                                         static_cast<int>(rowBytes));
        if (!idec) return;
        std::vector<uint8_t> block(size_t{64} << 10);
        VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;
        for (uint64_t at = 0; at < file.size;) {
            const size_t n = file.readSome(block.data(), block.size(), at);
            if (n == 0) break;
            at += n;
            status = WebPIAppend(idec, block.data(), n);
            if (status != VP8_STATUS_SUSPENDED) break;
        }
        int lastY = 0;
        if (WebPIDecGetRGB(idec, &lastY, nullptr, nullptr, nullptr) == nullptr) lastY = 0;
        goodRows_ = status == VP8_STATUS_OK ? height : std::max(0, std::min(lastY, height));
        WebPIDelete(idec);
    }

    int32_t next_ = 0;
    bool decoded_ = false;
    int32_t goodRows_ = 0;
    std::vector<uint8_t> pixels_;  // blue, green, red (and alpha), top row first
};

}  // namespace

uint16_t decodeWebp(const char *path, Decoded *out) {
    auto source = std::make_unique<WebpSource>();
    if (uint16_t st = openReader(path, &source->file)) return st;
    return runDecoder(out, [&]() -> uint16_t {
        // the features stand in the first chunks of the file
        std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(source->file.size, 64 << 10)));
        if (!source->file.readAt(head.data(), head.size(), 0)) return SRC_ERR_CORRUPT;
        WebPBitstreamFeatures features;
        const VP8StatusCode st = WebPGetFeatures(head.data(), head.size(), &features);
        if (st == VP8_STATUS_UNSUPPORTED_FEATURE) return refuse(out, SRC_ERR_UNSUPPORTED, "WebP feature");
        if (st != VP8_STATUS_OK) return SRC_ERR_CORRUPT;
        if (features.has_animation) return refuse(out, SRC_ERR_UNSUPPORTED, "animated WebP");
        if (uint16_t s = checkSize(features.width, features.height, features.has_alpha ? 4 : 3)) return s;
        // a lossless image of one colour packs about 25,000 pixels into a
        // byte; a header claiming far more than the file could fill is not
        // believed
        if (static_cast<uint64_t>(features.width) * features.height >
            source->file.size * 65536 + (uint64_t{1} << 20))
            return SRC_ERR_CORRUPT;
        source->width = features.width;
        source->height = features.height;
        source->alpha = features.has_alpha != 0;
        std::memcpy(source->background, out->request.background, 3);
        out->width = features.width;
        out->height = features.height;
        out->format = SRC_FORMAT_RGB;
        out->source = std::move(source);
        return SRC_OK;
    });
}

}  // namespace srclib
