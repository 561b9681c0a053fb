// The record behind an image handle of liblmvlib32, shared by the handle
// API (srcimage.cpp) and the band read (readblock.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "convert.h"
#include "lmvplat.h"
#include "messages.h"
#include "orient.h"
#include "rowcache.h"
#include "srcimage.h"

struct SrcImageRec {
    uint32_t magic = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t storedFormat = 0;   // format of pixels
    int32_t format = 0;         // format delivered by reads and bitmap info
    std::vector<uint8_t> pixels;    // the stored rows of an image held in memory
    srclib::WarningQueue warnings;  // this image's, until its next call hands them over
    std::unique_ptr<srclib::RowCache> rows;  // or those of a file, decoded on demand
    bool redFirst = false;      // stored 24-bit rows are red, green, blue
    size_t rowBytes = 0;        // stored row length
    int32_t orientation = 0;
    bool wide = false;          // pixels 4 bytes apart (SrcSetPixelStride 1, 4)
    bool deliverRedFirst = false;  // RGB reads give red, green, blue (SrcSetSampleOrder)
    SrcProgressProc progress = nullptr;
    uintptr_t progressUser = 0;
    int32_t paletteCount = 0;
    int32_t paletteRgb = 1;
    uint8_t palette[256][4] = {};
    bool hasInfo = false;
    SrcImageInfo info = {};
    std::vector<uint8_t> icc;   // embedded ICC profile, empty: none
    int32_t pages = 1;          // pages (frames) of the file it was opened from
    LMVHGLOBAL bitmapInfo = nullptr;  // one block per image, owned by it
    // How the file says its rows stand (1..8), whether reads deliver them
    // upright (SrcSetAutoOrient), and the source over the decoder's that
    // turns them (in rows, when the file is not stored upright).
    int32_t storedOrientation = 1;
    bool upright = false;
    srclib::OrientedSource *oriented = nullptr;
    double xDpi = 0, yDpi = 0;  // of the stored image; 0: none stated
    std::unique_ptr<srclib::CmykTransform> cmyk;  // stored CMYK: its samples into RGB
};

namespace srclib {

constexpr uint32_t kImageMagic = 0x4C4D5649u;  // live image

inline bool valid(SrcImage image) { return image != nullptr && image->magic == kImageMagic; }

// Bytes from one delivered pixel to the next.
inline int spacingOf(const SrcImageRec &im) { return im.wide ? 4 : bytesPerPixel(im.format); }

inline PaletteRef paletteOf(const SrcImageRec &im) { return {im.paletteCount, im.paletteRgb, im.palette}; }

}  // namespace srclib
