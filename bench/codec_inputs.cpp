// Makes the benchmark's compressed inputs, deterministically, row by row (so
// a large picture never sits in memory whole):
//
//   lmvbench_codecs WIDTH HEIGHT OUT_PREFIX
//       OUT_PREFIX.png (RGB, zlib's default level), OUT_PREFIX.jpg (quality
//       90) and OUT_PREFIX-pal.png (8-bit palette) of the photo-like picture
//       that lmvbench_inputs writes as PPM;
//   lmvbench_codecs WIDTH HEIGHT OUT_PREFIX smooth
//       OUT_PREFIX.png only, of smooth gradients without grain, which
//       compress to a small file however large the picture (as scans of
//       flat artwork do);
//   lmvbench_codecs WIDTH HEIGHT OUT_PREFIX jpeg
//       OUT_PREFIX.jpg only: the photo-like picture at a camera's size
//       (8256 x 5504 for the camera case) without the PNGs beside it.
#include "picture.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lmvbench;

namespace {

// One PNG being written a row at a time.
class PngOut {
public:
    PngOut(const std::string &path, int width, int height, bool palette) {
        file_ = std::fopen(path.c_str(), "wb");
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (!file_ || !info_ || setjmp(png_jmpbuf(png_))) return;
        png_init_io(png_, file_);
        png_set_IHDR(png_, info_, width, height, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (palette) {
            png_color colours[kPaletteColours];
            for (int i = 0; i < kPaletteColours; ++i) {
                uint8_t c[3];
                paletteColour(i, c);
                colours[i] = {c[0], c[1], c[2]};
            }
            png_set_PLTE(png_, info_, colours, kPaletteColours);
        }
        png_write_info(png_, info_);
        ok_ = true;
    }
    ~PngOut() {
        if (png_) png_destroy_write_struct(&png_, &info_);
        if (file_) std::fclose(file_);
    }
    bool row(const uint8_t *data) {
        if (!ok_ || setjmp(png_jmpbuf(png_))) return ok_ = false;
        png_write_row(png_, data);
        return true;
    }
    bool finish() {
        if (!ok_ || setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return std::fflush(file_) == 0;
    }

private:
    FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool ok_ = false;
};

// One baseline JPEG, quality 90, being written a row at a time.
class JpegOut {
public:
    JpegOut(const std::string &path, int width, int height) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) return;
        jpeg_.err = jpeg_std_error(&err_);
        jpeg_create_compress(&jpeg_);
        jpeg_stdio_dest(&jpeg_, file_);
        jpeg_.image_width = static_cast<JDIMENSION>(width);
        jpeg_.image_height = static_cast<JDIMENSION>(height);
        jpeg_.input_components = 3;
        jpeg_.in_color_space = JCS_RGB;
        jpeg_set_defaults(&jpeg_);
        jpeg_set_quality(&jpeg_, 90, TRUE);
        jpeg_start_compress(&jpeg_, TRUE);
        ok_ = true;
    }
    ~JpegOut() {
        if (ok_) jpeg_destroy_compress(&jpeg_);
        if (file_) std::fclose(file_);
    }
    bool row(const uint8_t *data) {
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(data)};
        return ok_ && jpeg_write_scanlines(&jpeg_, rows, 1) == 1;
    }
    bool finish() {
        if (!ok_) return false;
        jpeg_finish_compress(&jpeg_);
        return std::fflush(file_) == 0;
    }

private:
    FILE *file_ = nullptr;
    jpeg_compress_struct jpeg_{};
    jpeg_error_mgr err_{};
    bool ok_ = false;
};

// Gradients that change slowly across the picture and repeat every 256
// pixels, with no grain.
void smoothRow(int width, int height, int y, uint8_t *rgb) {
    const int g = static_cast<int>(static_cast<int64_t>(y) * 255 / height);
    for (int x = 0; x < width; ++x) {
        rgb[3 * x + 0] = static_cast<uint8_t>(static_cast<int64_t>(x) * 255 / width);
        rgb[3 * x + 1] = static_cast<uint8_t>(g);
        rgb[3 * x + 2] = static_cast<uint8_t>((x + y) & 0xFF);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT_PREFIX [smooth|jpeg]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const bool smooth = argc == 5 && std::string(argv[4]) == "smooth";
    const bool jpegOnly = argc == 5 && std::string(argv[4]) == "jpeg";
    if (width <= 0 || height <= 0 || (argc == 5 && !smooth && !jpegOnly)) {
        std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[3];
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(width)), index(width);
    if (smooth) {
        PngOut png(prefix + ".png", width, height, false);
        for (int y = 0; y < height; ++y) {
            smoothRow(width, height, y, rgb.data());
            if (!png.row(rgb.data())) return 1;
        }
        return png.finish() ? 0 : 1;
    }
    if (jpegOnly) {
        JpegOut jpeg(prefix + ".jpg", width, height);
        Grain grain;
        for (int y = 0; y < height; ++y) {
            makeRow(width, height, y, grain, rgb.data());
            if (!jpeg.row(rgb.data())) return 1;
        }
        return jpeg.finish() ? 0 : 1;
    }
    PngOut png(prefix + ".png", width, height, false);
    PngOut pal(prefix + "-pal.png", width, height, true);
    JpegOut jpeg(prefix + ".jpg", width, height);
    Grain grain;
    for (int y = 0; y < height; ++y) {
        makeRow(width, height, y, grain, rgb.data());
        for (int x = 0; x < width; ++x) index[x] = paletteIndex(&rgb[3 * x]);
        if (!png.row(rgb.data()) || !pal.row(index.data()) || !jpeg.row(rgb.data())) {
            std::fprintf(stderr, "%s: write failed\n", argv[0]);
            return 1;
        }
    }
    return png.finish() && pal.finish() && jpeg.finish() ? 0 : 1;
}
