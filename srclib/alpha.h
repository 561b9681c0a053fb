// Alpha, composited over a background colour: the one place where the
// decoders' rows with alpha become the library's rows without it. A decoder
// that meets alpha hands its rows with the alpha samples to compositing(),
// which wraps its row source; rows of a file without alpha never pass here,
// so they are delivered byte for byte as before.
#pragma once

#include <cstdint>
#include <memory>

#include "rowsource.h"

namespace srclib {

// How a decoder's rows with alpha are laid out: 2 samples (grey, alpha) or
// 4 (colour, alpha, red first or blue first), the colour straight or
// premultiplied by the alpha (TIFF's associated alpha).
struct AlphaLayout {
    int channels = 4;
    bool redFirst = true;
    bool premultiplied = false;
};

// A colour sample c of alpha a over the background sample bg, to the
// nearest level: (c a + bg (255 - a)) / 255, or c + bg (255 - a) / 255 for
// a premultiplied c (which cannot pass 255 in a sound file; clipped there).
inline uint8_t overStraight(unsigned c, unsigned a, unsigned bg) {
    return static_cast<uint8_t>((c * a + bg * (255u - a) + 127u) / 255u);
}
inline uint8_t overPremultiplied(unsigned c, unsigned a, unsigned bg) {
    const unsigned v = (c * 255u + bg * (255u - a) + 127u) / 255u;
    return static_cast<uint8_t>(v > 255u ? 255u : v);
}

// True when an image with alpha stays grey: a grey image over a grey
// background (red, green and blue equal).
inline bool staysGrey(bool greyImage, const uint8_t background[3]) {
    return greyImage && background[0] == background[1] && background[1] == background[2];
}

// Composites count pixels of src (laid out as layout says) over the
// background (red, green, blue) into dst: grey bytes when grey, else blue,
// green, red as the library stores colour.
void compositeRow(const uint8_t *src, const AlphaLayout &layout, int32_t count, const uint8_t background[3],
                  bool grey, uint8_t *dst);

// A row source that reads the rows of inner (width pixels laid out as
// layout says) and delivers them composited: grey rows when grey, else
// blue, green, red.
std::unique_ptr<RowSource> compositing(std::unique_ptr<RowSource> inner, const AlphaLayout &layout, int32_t width,
                                       const uint8_t background[3], bool grey);

}  // namespace srclib
