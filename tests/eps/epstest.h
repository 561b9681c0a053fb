// Helpers of the EPS tests: loading an EPS module and binding its entries,
// rendering an EPS file with Ghostscript and reading the raster back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lmv4bind.h"
#include "lmvplat.h"

namespace epstest {

// One EPS module loaded by its file name, with its entries bound
// (lmv4bind.h). Freed with the object, so that each test starts from the
// zero state of a fresh load.
struct EpsModule : LmvModuleEntries {
    LMVHMODULE handle = nullptr;

    explicit EpsModule(const char *fileName);
    ~EpsModule();
    EpsModule(const EpsModule &) = delete;
    EpsModule &operator=(const EpsModule &) = delete;
    bool ok() const;

    // getHeaderSize then getHeader, as the driver calls them.
    std::string header(const BITMAPINFO *info = nullptr) const;
    std::string footer(const BITMAPINFO *info = nullptr) const;
    // One row through convertImageBytes into an 8 x row buffer; the text it
    // reports (empty when it returns 0). Checks nothing is written past the
    // reported count.
    std::string convert(const BITMAPINFO *info, const std::vector<uint8_t> &row) const;
};

// A raster read from a binary PNM or PAM file: P5 (grey), P6 (RGB), P7 with
// depth 4 (CMYK). Rows top first.
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> data;
    const uint8_t *at(int x, int y) const {
        return &data[(static_cast<size_t>(y) * width + x) * channels];
    }
};
bool readRaster(const std::string &path, Raster *raster);

// Renders an EPS file with Ghostscript (-dSAFER -dEPSCrop) at dpi into the
// given device (ppmraw, pgmraw, pamcmyk32); false with the messages in
// *error when Ghostscript fails or its output cannot be read.
bool renderEps(const std::string &epsPath, const std::string &device, int dpi, Raster *raster,
               std::string *error);

// The text of a file split at line feeds (the final piece included).
std::vector<std::string> splitLines(const std::string &text);

}  // namespace epstest
