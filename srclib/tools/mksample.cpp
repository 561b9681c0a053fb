// lmvmksample: draws the shipped sample image, a photo-like test chart of
// 768 x 512 RGB pixels, and writes it as a PNG.
//
//   lmvmksample OUTPUT.png
//
// Top left, a small landscape (sky, sun, hills, water) for smooth tones;
// top right, a zone plate for fine detail and aliasing; then two rows of
// colour patches, a hue sweep from full colour to grey, a 16-step neutral
// ramp, and a smooth grey ramp beside bars of 1 to 4 pixels. The chart is
// asymmetric, so flips and red/blue swaps show at a glance.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 768, kHeight = 512;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;  // 0..1
};

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
double smooth(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

Rgb hue(double h) {  // h in 0..1, full saturation
    const double r = clamp01(std::fabs(h * 6 - 3) - 1);
    const double g = clamp01(2 - std::fabs(h * 6 - 2));
    const double b = clamp01(2 - std::fabs(h * 6 - 4));
    return {r, g, b};
}

// The landscape, 512 x 256.
Rgb scene(double x, double y) {
    const double w = 512, h = 256;
    const double horizon = 150;
    const Rgb skyTop{0.16, 0.32, 0.62}, skyLow{0.78, 0.84, 0.90};
    Rgb c = mix(skyTop, skyLow, smooth(0, horizon, y));
    // the sun, upper left, with a soft glow
    const double sx = 110, sy = 60, d = std::hypot(x - sx, y - sy);
    c = mix(c, Rgb{1.0, 0.93, 0.70}, 0.55 * std::exp(-d / 45));
    c = mix(c, Rgb{1.0, 0.97, 0.86}, 1 - smooth(20, 23, d));
    // two ranges of hills, the far one bluish
    const double far = horizon - 28 - 14 * std::sin(x / w * 2 * kPi * 1.3 + 0.7) - 8 * std::sin(x / 23.0);
    if (y > far) c = mix(c, mix(Rgb{0.36, 0.46, 0.52}, Rgb{0.30, 0.40, 0.44}, (y - far) / 40), smooth(far, far + 1.5, y));
    const double near = horizon - 6 - 22 * std::sin(x / w * 2 * kPi * 0.8 + 2.2);
    if (y > near) {
        const double shade = 0.75 + 0.25 * std::sin(x / 17.0) * std::cos(y / 9.0);
        c = mix(c, Rgb{0.20 * shade, 0.42 * shade, 0.16 * shade}, smooth(near, near + 1.5, y));
    }
    // water below the horizon, reflecting the sky with ripples
    if (y > horizon + 20) {
        const double depth = (y - horizon - 20) / (h - horizon - 20);
        const double ripple = 0.04 * std::sin(y * 1.7 + std::sin(x / 11.0) * 2);
        Rgb water = mix(Rgb{0.40, 0.55, 0.66}, Rgb{0.08, 0.20, 0.34}, depth);
        water = {water.r + ripple, water.g + ripple, water.b + ripple};
        c = mix(c, water, smooth(horizon + 20, horizon + 22, y));
    }
    return c;
}

// The zone plate, 256 x 256: rings of rising frequency.
Rgb zone(double x, double y) {
    const double dx = x - 128, dy = y - 128;
    const double v = 0.5 + 0.5 * std::cos(kPi * (dx * dx + dy * dy) / 256.0 * 0.5);
    return {v, v, v};
}

// Colour patches: skin tones, primaries, secondaries, pastels, deep shades.
const Rgb kPatches[24] = {
    {0.45, 0.32, 0.26}, {0.76, 0.58, 0.50}, {0.36, 0.48, 0.61}, {0.35, 0.42, 0.26}, {0.51, 0.50, 0.69},
    {0.40, 0.74, 0.67}, {0.84, 0.48, 0.17}, {0.29, 0.36, 0.65}, {0.76, 0.33, 0.38}, {0.36, 0.24, 0.42},
    {0.62, 0.73, 0.25}, {0.88, 0.63, 0.18}, {0.16, 0.24, 0.59}, {0.27, 0.58, 0.29}, {0.69, 0.19, 0.22},
    {0.93, 0.78, 0.13}, {0.73, 0.33, 0.58}, {0.00, 0.53, 0.65}, {1.00, 0.00, 0.00}, {0.00, 1.00, 0.00},
    {0.00, 0.00, 1.00}, {0.00, 1.00, 1.00}, {1.00, 0.00, 1.00}, {1.00, 1.00, 0.00},
};

Rgb pixel(int x, int y) {
    if (y < 256) return x < 512 ? scene(x, y) : zone(x - 512, y);
    if (y < 352) {  // 12 x 2 patches of 64 x 48 with a 4-pixel grey border
        const int px = x % 64, py = (y - 256) % 48;
        if (px < 2 || px >= 62 || py < 2 || py >= 46) return {0.2, 0.2, 0.2};
        return kPatches[((y - 256) / 48) * 12 + x / 64];
    }
    if (y < 416) {  // hue sweep, full colour at the top to grey at the bottom
        const Rgb c = hue(x / static_cast<double>(kWidth));
        return mix(c, Rgb{0.5, 0.5, 0.5}, (y - 352) / 63.0);
    }
    if (y < 464) {  // 16 neutral steps, black to white
        const double v = (x / 48) / 15.0;
        return {v, v, v};
    }
    if (x < 384) {  // smooth grey ramp
        const double v = x / 383.0;
        return {v, v, v};
    }
    // bars 1, 2, 3 and 4 pixels wide, black on white, 96 pixels each
    const int group = (x - 384) / 96, width = group + 1;
    const double v = ((x - 384) / width) % 2 ? 1.0 : 0.0;
    return {v, v, v};
}

uint8_t code(double v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255)); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lmvmksample OUTPUT.png\n");
        return 2;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = pixel(x, y);
            uint8_t *p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
            p[0] = code(c.r);
            p[1] = code(c.g);
            p[2] = code(c.b);
        }
    // a mark in the top-left corner: red across, blue down
    for (int i = 0; i < 24; ++i)
        for (int t = 0; t < 3; ++t) {
            uint8_t *across = &pixels[(static_cast<size_t>(4 + t) * kWidth + 4 + i) * 3];
            across[0] = 255, across[1] = 0, across[2] = 0;
            uint8_t *down = &pixels[(static_cast<size_t>(4 + i) * kWidth + 4 + t) * 3];
            if (i >= 3) down[0] = 0, down[1] = 0, down[2] = 255;
        }

    FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::fprintf(stderr, "lmvmksample: cannot write %s\n", argv[1]);
        return 1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, &pixels[static_cast<size_t>(y) * kWidth * 3]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
