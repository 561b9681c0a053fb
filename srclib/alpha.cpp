// Alpha over a background colour (alpha.h). Built into the library and
// into its codec module, whose decoders both use it.
#include "alpha.h"

#include <algorithm>
#include <vector>

#include "lmvlib32.h"

namespace srclib {

// Blends rows of pixels with alpha over one fixed background colour and writes them without alpha.
// compositing() wraps a row source in an adapter that takes ownership of it; each read pulls
// batches of rows from the inner source into a buffer and passes them one by one through
// compositeRow. The layout must describe the inner rows exactly, since it sets both their byte
// length and the blending formula.
void compositeRow(const uint8_t *src, const AlphaLayout &layout, int32_t count, const uint8_t background[3],
                  bool grey, uint8_t *dst) {
    const unsigned bgR = background[0], bgG = background[1], bgB = background[2];
    // Over white with alpha 128, a straight sample of 200 and a premultiplied one of 100 both give
    // 227.
    auto over = layout.premultiplied ? overPremultiplied : overStraight;
    if (layout.channels == 2) {
        for (int32_t x = 0; x < count; ++x, src += 2) {
            const unsigned v = src[0], a = src[1];
            if (grey) {
                // One background level serves here, so a grey result needs red, green and blue to
                // be equal, which staysGrey checks.
                dst[x] = over(v, a, bgR);
            } else {
                dst[3 * x] = over(v, a, bgB);
                dst[3 * x + 1] = over(v, a, bgG);
                dst[3 * x + 2] = over(v, a, bgR);
            }
        }
        return;
    }
    // Red first gives r = 0 and b = 2, blue first the reverse; green is at 1 either way.
    const int r = layout.redFirst ? 0 : 2, b = 2 - r;
    for (int32_t x = 0; x < count; ++x, src += 4) {
        const unsigned a = src[3];
        dst[3 * x] = over(src[b], a, bgB);
        dst[3 * x + 1] = over(src[1], a, bgG);
        dst[3 * x + 2] = over(src[r], a, bgR);
    }
}

namespace {

class CompositingSource : public RowSource {
public:
    CompositingSource(std::unique_ptr<RowSource> inner, const AlphaLayout &layout, int32_t width,
                      const uint8_t background[3], bool grey)
        : inner_(std::move(inner)), layout_(layout), width_(width), grey_(grey),
          innerRow_(static_cast<size_t>(width) * static_cast<size_t>(layout.channels)) {
        background_[0] = background[0];
        background_[1] = background[1];
        background_[2] = background[2];
    }
    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        *done = 0;
        // a few rows at a time, so the buffer stays small whatever the step
        const int32_t batch = static_cast<int32_t>(std::max<size_t>(1, (size_t{256} << 10) / innerRow_));
        for (int32_t at = 0; at < count;) {
            const int32_t n = std::min(batch, count - at);
            buffer_.resize(innerRow_ * static_cast<size_t>(n));
            int32_t got = 0;
            const uint16_t st = inner_->read(buffer_.data(), innerRow_, n, &got);
            // Rows that arrived before a failure are still composited and counted in done; only
            // then is the status returned.
            for (int32_t i = 0; i < got; ++i)
                compositeRow(buffer_.data() + static_cast<size_t>(i) * innerRow_, layout_, width_, background_, grey_,
                             dst + static_cast<size_t>(at + i) * stride);
            *done += got;
            if (st != SRC_OK) return st;
            at += n;
        }
        return SRC_OK;
    }
    // Nothing to reset here, as the read position lives in inner_ and buffer_ is refilled for each
    // batch.
    uint16_t rewind() override { return inner_->rewind(); }
    bool intact() const override { return inner_->intact(); }

private:
    const std::unique_ptr<RowSource> inner_;
    const AlphaLayout layout_;
    const int32_t width_;
    const bool grey_;
    const size_t innerRow_;
    // A copy, so the caller's array need not outlive the source.
    uint8_t background_[3];
    std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<RowSource> compositing(std::unique_ptr<RowSource> inner, const AlphaLayout &layout, int32_t width,
                                       const uint8_t background[3], bool grey) {
    return std::make_unique<CompositingSource>(std::move(inner), layout, width, background, grey);
}

}  // namespace srclib
