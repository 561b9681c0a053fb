// Independent readers for the files the TIFF modules describe: libtiff
// (tags, every decoded row, the RGBA interface for YCbCr), tiffinfo and
// Pillow.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"

namespace tifftest {

// Warnings and errors libtiff reports while a reader is open.
class LibtiffMessages {
public:
    LibtiffMessages() {
        text().clear();
        oldWarning_ = TIFFSetWarningHandler(&LibtiffMessages::collect);
        oldError_ = TIFFSetErrorHandler(&LibtiffMessages::collect);
    }
    ~LibtiffMessages() {
        TIFFSetWarningHandler(oldWarning_);
        TIFFSetErrorHandler(oldError_);
    }
    static std::string &text() {
        static std::string t;
        return t;
    }

private:
    static void collect(const char *module, const char *fmt, va_list ap) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        text() += std::string(module ? module : "") + ": " + buf + "\n";
    }
    TIFFErrorHandler oldWarning_, oldError_;
};

struct TiffContent {
    bool ok = false;
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, photometric = 0, planar = 0, compression = 0;
    uint32_t rowsPerStrip = 0, strips = 0;
    std::vector<uint8_t> rows;  // every scanline as stored, top row first
    std::vector<uint16_t> red, green, blue;  // ColorMap, when there is one
    float referenceBlackWhite[6] = {};       // as libtiff reads them (YCbCr)
    float ycbcrCoefficients[3] = {};
    std::string messages;
};

inline TiffContent readTiff(const std::string &path) {
    TiffContent c;
    LibtiffMessages messages;
    // "c": the strips as the file has them, not chopped into smaller ones.
    TIFF *tif = TIFFOpen(path.c_str(), "rc");
    if (!tif) {
        c.messages = LibtiffMessages::text();
        return c;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &c.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &c.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &c.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &c.bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &c.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &c.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &c.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &c.rowsPerStrip);
    c.strips = TIFFNumberOfStrips(tif);
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        const size_t n = size_t{1} << c.bits;
        c.red.assign(r, r + n);
        c.green.assign(g, g + n);
        c.blue.assign(b, b + n);
    }
    if (c.photometric == PHOTOMETRIC_YCBCR) {
        float *ref = nullptr, *coeffs = nullptr;
        if (TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &ref) && ref)
            for (int i = 0; i < 6; ++i) c.referenceBlackWhite[i] = ref[i];
        if (TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &coeffs) && coeffs)
            for (int i = 0; i < 3; ++i) c.ycbcrCoefficients[i] = coeffs[i];
    }
    const tmsize_t line = TIFFScanlineSize(tif);
    c.rows.resize(static_cast<size_t>(line) * c.height);
    c.ok = true;
    for (uint32_t y = 0; y < c.height; ++y) {
        if (TIFFReadScanline(tif, c.rows.data() + static_cast<size_t>(line) * y, y, 0) < 0) {
            c.ok = false;
            break;
        }
    }
    TIFFClose(tif);
    c.messages = LibtiffMessages::text();
    return c;
}

// The YCbCr to RGB conversion of TIFF 6.0 in floating point, from the
// ReferenceBlackWhite and YCbCrCoefficients of the file: one stored pixel
// (luma, Cb, Cr) to red, green, blue rounded to codes.
inline void ycbcrToRgb(const TiffContent &c, const uint8_t ycc[3], int rgb[3]) {
    const float *ref = c.referenceBlackWhite;
    const float kr = c.ycbcrCoefficients[0], kg = c.ycbcrCoefficients[1], kb = c.ycbcrCoefficients[2];
    const double y = (ycc[0] - ref[0]) * 255.0 / (ref[1] - ref[0]);
    const double cb = (ycc[1] - ref[2]) * 127.0 / (ref[3] - ref[2]);
    const double cr = (ycc[2] - ref[4]) * 127.0 / (ref[5] - ref[4]);
    const double r = y + cr * (2 - 2 * kr);
    const double b = y + cb * (2 - 2 * kb);
    const double g = (y - kr * r - kb * b) / kg;
    const double v[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) rgb[i] = v[i] < 0 ? 0 : v[i] > 255 ? 255 : static_cast<int>(v[i] + 0.5);
}

// Decodes through libtiff's RGBA interface (colour conversion included),
// top row first, 4 bytes per pixel.
inline std::vector<uint8_t> readTiffRgba(const std::string &path, uint32_t *width, uint32_t *height,
                                         std::string *messages) {
    LibtiffMessages collect;
    std::vector<uint8_t> out;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, height);
        std::vector<uint32_t> raster(static_cast<size_t>(*width) * *height);
        if (TIFFReadRGBAImageOriented(tif, *width, *height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            out.resize(raster.size() * 4);
            for (size_t i = 0; i < raster.size(); ++i) {
                out[4 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
                out[4 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
                out[4 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
                out[4 * i + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
            }
        }
        TIFFClose(tif);
    }
    *messages = LibtiffMessages::text();
    return out;
}

// tiffinfo -D on the file; what it writes to standard error.
inline lmvtest::CommandResult tiffinfo(const std::string &path) {
    return lmvtest::runCommand(std::string(LMV_TIFFINFO) + " -D " + lmvtest::shellQuote(path) + " >/dev/null");
}

// Pillow's view of the file as RGB bytes, top row first; libtiff: force
// Pillow's libtiff decoder.
inline std::vector<uint8_t> readWithPillow(const std::string &path, bool libtiff, std::string *mode) {
    lmvtest::ScratchDir dir;
    const std::string out = dir.file("rgb"), script = dir.file("read.py");
    lmvtest::writeFile(script, std::string("import sys\n"
                                           "from PIL import Image, TiffImagePlugin\n"
                                           "TiffImagePlugin.READ_LIBTIFF = sys.argv[3] == '1'\n"
                                           "im = Image.open(sys.argv[1])\n"
                                           "print(im.mode)\n"
                                           "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\n"));
    lmvtest::CommandResult r = lmvtest::runCommand(std::string(LMV_PYTHON) + " " + lmvtest::shellQuote(script) + " " +
                                                   lmvtest::shellQuote(path) + " " + lmvtest::shellQuote(out) +
                                                   (libtiff ? " 1" : " 0"));
    *mode = r.out;
    while (!mode->empty() && (mode->back() == '\n' || mode->back() == '\r')) mode->pop_back();
    if (r.exitCode != 0) {
        *mode = "error: " + r.err;
        return {};
    }
    return lmvtest::readFile(out);
}

}  // namespace tifftest
