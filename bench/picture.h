// The benchmark's picture: photo-like rows, the same on every run. Shared by
// the input maker and the in-process benchmark, so both measure the same
// pixels.
#ifndef LMV_BENCH_PICTURE_H
#define LMV_BENCH_PICTURE_H

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lmvbench {

// A small xorshift generator: the grain of the picture, the same on every run.
struct Grain {
    uint32_t state = 0x9e3779b9u;
    int next(int spread) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % static_cast<uint32_t>(2 * spread + 1)) - spread;
    }
};

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One row of the picture: a sky-like vertical gradient, a warm horizontal
// sweep, a few soft discs and some grain, so that every sample value and
// every hue occurs and neighbouring pixels differ a little, as in a photo.
inline void makeRow(int width, int height, int y, Grain &grain, uint8_t *rgb) {
    const double fy = static_cast<double>(y) / height;
    struct Disc { double cx, cy, r; int dr, dg, db; };
    static const Disc discs[] = {{0.3, 0.35, 0.18, 90, -40, -60},
                                 {0.7, 0.6, 0.22, -70, 60, -20},
                                 {0.5, 0.85, 0.12, -30, -50, 110}};
    for (int x = 0; x < width; ++x) {
        const double fx = static_cast<double>(x) / width;
        int r = static_cast<int>(40 + 180 * fx * (1 - fy) + 30 * std::sin(fy * 9.0));
        int g = static_cast<int>(60 + 120 * (1 - fy) + 50 * std::sin(fx * 7.0 + fy * 3.0));
        int b = static_cast<int>(200 - 150 * fy + 40 * std::cos(fx * 5.0));
        for (const Disc &d : discs) {
            const double dx = fx - d.cx, dy = (fy - d.cy) * height / width;
            const double w = 1.0 - std::sqrt(dx * dx + dy * dy) / d.r;
            if (w > 0) {
                r += static_cast<int>(d.dr * w);
                g += static_cast<int>(d.dg * w);
                b += static_cast<int>(d.db * w);
            }
        }
        const int n = grain.next(6);
        rgb[3 * x + 0] = clamp255(r + n + grain.next(2));
        rgb[3 * x + 1] = clamp255(g + n + grain.next(2));
        rgb[3 * x + 2] = clamp255(b + n + grain.next(2));
    }
}


// Grey of a red, green, blue pixel, with the weights 77, 150 and 29 of 256.
inline uint8_t greyOf(const uint8_t *rgb) {
    return static_cast<uint8_t>((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8);
}

// The palette picture: 6 x 7 x 6 levels of red, green and blue (252 colours).
constexpr int kPaletteColours = 252;
inline uint8_t paletteIndex(const uint8_t *rgb) {
    const int r = (rgb[0] * 6) >> 8, g = (rgb[1] * 7) >> 8, b = (rgb[2] * 6) >> 8;
    return static_cast<uint8_t>((r * 7 + g) * 6 + b);
}
// Red, green and blue of palette entry i (0 to 251).
inline void paletteColour(int i, uint8_t *rgb) {
    rgb[0] = static_cast<uint8_t>((i / 42) * 255 / 5);
    rgb[1] = static_cast<uint8_t>(((i / 6) % 7) * 255 / 6);
    rgb[2] = static_cast<uint8_t>((i % 6) * 255 / 5);
}

// A fresh scratch folder for the benchmark's files, under LMV_BENCH_DIR or
// /tmp, named prefix.XXXXXX; empty (with the reason printed) on failure.
inline std::string makeScratchDir(const char *prefix) {
    const char *parent = std::getenv("LMV_BENCH_DIR");
    std::string tmpl = std::string(parent && *parent ? parent : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        return std::string();
    }
    return buf.data();
}

} // namespace lmvbench

#endif
