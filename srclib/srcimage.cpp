// The core of liblmvlib32: image handles, pixel formats, bands, bitmap
// info, palette objects and the information record.
//
// An image made in memory holds its pixels packed, in the format it was
// made in; an opened file's rows come from its decoder through a window of
// decoded rows (rowcache.cpp), in the format the file opened as (a PPM's in
// red, green, blue order, turned into the order a read asks for), or, for
// an 8-bit binary PNM, straight from the file. Another format is produced
// inside SrcReadBlock by the conversions of convert.cpp, row by row, in
// slices across worker threads for a large read.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "convert.h"
#include "lmvbgr.h"
#include "lmvplat.h"
#include "messages.h"
#include "orient.h"
#include "srcimage.h"
#include "workers.h"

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

namespace {

constexpr uint32_t kMagic = 0x4C4D5649u;  // live image
// Rows read straight from a file are converted from buffers of about this
// many bytes (under the allocator's threshold for a mapping of its own).
constexpr size_t kSliceBufferBytes = size_t{96} << 10;
std::atomic<uint32_t> gBlockLimit{1u << 20};

bool valid(SrcImage image) { return image != nullptr && image->magic == kMagic; }

int spacingOf(const SrcImageRec &im) { return im.wide ? 4 : srclib::bytesPerPixel(im.format); }

srclib::PaletteRef paletteOf(const SrcImageRec &im) { return {im.paletteCount, im.paletteRgb, im.palette}; }


template <typename F>
uint16_t guarded(F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return SRC_ERR_MEMORY;
    } catch (...) {
        return SRC_ERR_MEMORY;
    }
}

}  // namespace

namespace srclib {

// Everything of a new image but its pixels; the bitmap-info block is taken
// here so an image never exists without it.
static uint16_t newImage(int32_t width, int32_t height, int32_t format, SrcImageRec **out) {
    LMVHGLOBAL bmi = lmv_GlobalAlloc(LMV_GMEM_MOVEABLE | LMV_GMEM_ZEROINIT, sizeof(BITMAPINFO));
    if (!bmi) return SRC_ERR_MEMORY;
    SrcImageRec *im = new (std::nothrow) SrcImageRec;
    if (!im) {
        lmv_GlobalFree(bmi);
        return SRC_ERR_MEMORY;
    }
    im->magic = kMagic;
    im->width = width;
    im->height = height;
    im->storedFormat = format;
    im->format = format;
    im->rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel(format));
    im->bitmapInfo = bmi;
    *out = im;
    return SRC_OK;
}

static void deleteImage(SrcImageRec *im) {
    if (im->bitmapInfo) lmv_GlobalFree(im->bitmapInfo);
    im->bitmapInfo = nullptr;
    im->magic = 0;
    delete im;
}

uint16_t makeImage(Decoded &&d, SrcImage *image) {
    const int bpp = bytesPerPixel(d.format);
    if (bpp == 0) return SRC_ERR_UNSUPPORTED;
    if (uint16_t st = checkSize(d.width, d.height, bpp)) return st;
    if (!d.source &&
        d.pixels.size() != static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * bpp)
        return SRC_ERR_CORRUPT;
    SrcImageRec *im = nullptr;
    if (uint16_t st = newImage(d.width, d.height, d.format, &im)) return st;
    if (d.source && d.orientation >= 2 && d.orientation <= 8) {
        // delivered as stored until SrcSetAutoOrient asks for it upright
        auto oriented = std::make_unique<OrientedSource>(std::move(d.source), d.orientation, d.width, d.height, bpp);
        im->oriented = oriented.get();
        im->storedOrientation = d.orientation;
        d.source = std::move(oriented);
    }
    im->xDpi = d.xDpi;
    im->yDpi = d.yDpi;
    if (d.format == kStoredCmyk) {
        if (!d.cmyk) {
            deleteImage(im);
            return SRC_ERR_UNSUPPORTED;
        }
        im->cmyk = std::move(d.cmyk);
        // delivered as RGB unless asked for the ink itself
        im->format = SRC_FORMAT_RGB;
    }
    if (d.source) {
        im->rows.reset(new (std::nothrow) RowCache(std::move(d.source), d.height, im->rowBytes, &im->warnings));
        if (!im->rows) {
            deleteImage(im);
            return SRC_ERR_MEMORY;
        }
    }
    im->pixels = std::move(d.pixels);
    im->redFirst = d.redFirst && d.format == SRC_FORMAT_RGB;
    im->paletteCount = std::clamp(d.paletteCount, 0, 256);
    im->paletteRgb = 1;
    std::memcpy(im->palette, d.palette, sizeof(im->palette));
    im->hasInfo = d.hasInfo;
    im->icc = std::move(d.icc);
    im->info = d.info;
    im->pages = std::max(d.pages, 1);
    *image = im;
    return SRC_OK;
}

}  // namespace srclib

using srclib::bytesPerPixel;

// ---- Making and closing ---------------------------------------------------------------

uint16_t SrcCreateImage(int32_t width, int32_t height, int32_t format, const void *pixels,
                        int32_t rowBytes, SrcImage *image) {
    if (!image) return SRC_ERR_ARGUMENT;
    *image = nullptr;
    const int bpp = bytesPerPixel(format);
    // ink needs the profile it is in, which only a file brings
    if (bpp == 0 || !pixels || format == SRC_FORMAT_CMYK) return SRC_ERR_ARGUMENT;
    if (uint16_t st = srclib::checkSize(width, height, bpp)) return st;
    if (rowBytes < 0 || static_cast<int64_t>(rowBytes) < static_cast<int64_t>(width) * bpp)
        return SRC_ERR_ARGUMENT;
    return guarded([&]() -> uint16_t {
        SrcImageRec *im = nullptr;
        if (uint16_t st = srclib::newImage(width, height, format, &im)) return st;
        try {
            im->pixels.resize(im->rowBytes * static_cast<size_t>(height));
        } catch (...) {
            srclib::deleteImage(im);
            return SRC_ERR_MEMORY;
        }
        const uint8_t *src = static_cast<const uint8_t *>(pixels);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(im->pixels.data() + y * im->rowBytes, src + static_cast<size_t>(y) * rowBytes,
                        im->rowBytes);
        *image = im;
        return SRC_OK;
    });
}

uint16_t SrcCloseImage(SrcImage image) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    // the decoder thread is joined first: what it raised is all there
    image->rows.reset();
    std::vector<std::string> last = image->warnings.take();
    srclib::deleteImage(image);
    srclib::deliverWarnings(std::move(last));
    return SRC_OK;
}

uint16_t SrcSetPaletteEntries(SrcImage image, const void *entries, int32_t count, int32_t rgbFlag) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    if (count < 0 || count > 256 || (count > 0 && !entries)) return SRC_ERR_ARGUMENT;
    std::memset(image->palette, 0, sizeof(image->palette));
    if (count > 0) std::memcpy(image->palette, entries, static_cast<size_t>(count) * 4);
    image->paletteCount = count;
    image->paletteRgb = rgbFlag;
    return SRC_OK;
}

uint16_t SrcSetImageInfo(SrcImage image, const void *record) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    if (record) {
        std::memcpy(image->info.bytes, record, SRCINFO_SIZE);
        image->hasInfo = true;
    } else {
        image->hasInfo = false;
    }
    return SRC_OK;
}

void SrcSetBlockLimit(uint32_t bytes) { gBlockLimit.store(bytes); }

// ---- Operations ---------------------------------------------------------------------------

uint16_t SrcGetBounds(SrcImage image, int16_t *top, int16_t *left, int16_t *bottom, int16_t *right) {
    if (!valid(image) || !top || !left || !bottom || !right) return SRC_ERR_ARGUMENT;
    *top = 0;
    *left = 0;
    *bottom = static_cast<int16_t>(image->height);
    *right = static_cast<int16_t>(image->width);
    return SRC_OK;
}

uint16_t SrcGetFormat(SrcImage image, int32_t *format) {
    if (!valid(image) || !format) return SRC_ERR_ARGUMENT;
    *format = image->format;
    return SRC_OK;
}

uint16_t SrcSetFormat(SrcImage image, int32_t format) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    switch (format) {
    case SRC_FORMAT_GREY:
    case SRC_FORMAT_RGB:
    case SRC_FORMAT_YCC:
        break;
    case SRC_FORMAT_PALETTE:
    case SRC_FORMAT_CMYK:
        // indices exist only for an image stored as indices, ink only for one stored as ink
        if (image->storedFormat != format) return SRC_ERR_FORMAT;
        break;
    default:
        return SRC_ERR_FORMAT;
    }
    image->format = format;
    return SRC_OK;
}

uint16_t SrcGetOrientation(SrcImage image, int32_t *code) {
    if (!valid(image) || !code) return SRC_ERR_ARGUMENT;
    *code = image->orientation;
    return SRC_OK;
}

uint16_t SrcSetOrientation(SrcImage image, int32_t code) {
    if (!valid(image) || code < 0 || code > 7) return SRC_ERR_ARGUMENT;
    image->orientation = code;
    return SRC_OK;
}

uint16_t SrcGetStoredOrientation(SrcImage image, int32_t *orientation) {
    if (!valid(image) || !orientation) return SRC_ERR_ARGUMENT;
    *orientation = image->storedOrientation;
    return SRC_OK;
}

uint16_t SrcSetAutoOrient(SrcImage image, int32_t upright) {
    if (!valid(image) || (upright != 0 && upright != 1)) return SRC_ERR_ARGUMENT;
    SrcImageRec &im = *image;
    if (im.upright == (upright != 0)) return SRC_OK;
    return guarded([&]() -> uint16_t {
        if (!im.oriented) {
            im.upright = upright != 0;  // stored upright: nothing to turn
            return SRC_OK;
        }
        // The window is made anew for the new sides, its rows from the top.
        const int bpp = bytesPerPixel(im.storedFormat);
        int32_t width = im.width, height = im.height;
        if (srclib::turnsQuarter(im.storedOrientation)) std::swap(width, height);
        std::unique_ptr<srclib::RowSource> source = im.rows->releaseSource();
        im.rows.reset();
        im.oriented->setUpright(upright != 0);
        const uint16_t st = source->rewind();
        im.width = width;
        im.height = height;
        im.rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bpp);
        im.upright = upright != 0;
        // without a window (no memory for even its record) reads fail
        im.rows.reset(new (std::nothrow) srclib::RowCache(std::move(source), height, im.rowBytes, &im.warnings));
        return im.rows ? st : static_cast<uint16_t>(SRC_ERR_MEMORY);
    });
}

uint16_t SrcGetCmykProfile(SrcImage image, const void **data, uint32_t *size) {
    if (!valid(image) || !data || !size) return SRC_ERR_ARGUMENT;
    *data = nullptr;
    *size = 0;
    if (!image->cmyk) return SRC_ERR_FORMAT;
    if (image->cmyk->profileSize() == 0) return SRC_ERR_NO_INFO;
    *data = image->cmyk->profile();
    *size = static_cast<uint32_t>(image->cmyk->profileSize());
    return SRC_OK;
}

uint16_t SrcGetResolution(SrcImage image, double *x, double *y) {
    if (!valid(image) || !x || !y) return SRC_ERR_ARGUMENT;
    *x = *y = 0;
    if (!(image->xDpi > 0 && image->yDpi > 0)) return SRC_ERR_NO_INFO;
    const bool swapped = image->upright && srclib::turnsQuarter(image->storedOrientation);
    *x = swapped ? image->yDpi : image->xDpi;
    *y = swapped ? image->xDpi : image->yDpi;
    return SRC_OK;
}

uint16_t SrcGetBitmapInfo(SrcImage image, const void *request, LMVHGLOBAL *info) {
    if (!info) return SRC_ERR_ARGUMENT;
    *info = nullptr;
    if (!valid(image) || !request) return SRC_ERR_ARGUMENT;
    auto *bmi = static_cast<BITMAPINFO *>(lmv_GlobalLock(image->bitmapInfo));
    if (!bmi) return SRC_ERR_MEMORY;
    std::memset(bmi, 0, sizeof(BITMAPINFO));
    const int bits = bytesPerPixel(image->format) * 8;
    BITMAPINFOHEADER &h = bmi->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = image->width;
    h.biHeight = image->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bits);
    h.biCompression = 0;
    // rows padded to 4 bytes, as a device-independent bitmap lays them out
    const uint64_t row = (static_cast<uint64_t>(image->width) * bits + 31) / 32 * 4;
    h.biSizeImage = static_cast<uint32_t>(row * static_cast<uint64_t>(image->height));
    if (bits == 8) {
        h.biClrUsed = 256;
        if (image->format == SRC_FORMAT_GREY) {
            for (int i = 0; i < 256; ++i) {
                bmi->bmiColors[i].rgbBlue = bmi->bmiColors[i].rgbGreen = bmi->bmiColors[i].rgbRed =
                    static_cast<uint8_t>(i);
            }
        } else {
            uint8_t bgr[256][3];
            srclib::paletteBgr(paletteOf(*image), bgr);
            for (int i = 0; i < 256; ++i) {
                bmi->bmiColors[i].rgbBlue = bgr[i][0];
                bmi->bmiColors[i].rgbGreen = bgr[i][1];
                bmi->bmiColors[i].rgbRed = bgr[i][2];
            }
        }
    }
    lmv_GlobalUnlock(image->bitmapInfo);
    *info = image->bitmapInfo;
    return SRC_OK;
}

uint16_t SrcSetPixelStride(SrcImage image, int32_t mode, int32_t bytes) {
    if (!valid(image) || mode != 1) return SRC_ERR_ARGUMENT;
    if (bytes == 4) {
        image->wide = true;
    } else if (bytes == 1) {
        image->wide = false;
    } else {
        return SRC_ERR_ARGUMENT;
    }
    return SRC_OK;
}

uint16_t SrcGetSampleLayout(SrcImage image, int32_t *mode, int16_t *spacing) {
    if (!valid(image) || !mode || !spacing) return SRC_ERR_ARGUMENT;
    *mode = 1;
    *spacing = static_cast<int16_t>(spacingOf(*image));
    return SRC_OK;
}

uint16_t SrcGetBlockLimit(uint32_t *bytes) {
    if (!bytes) return SRC_ERR_ARGUMENT;
    *bytes = gBlockLimit.load();
    return SRC_OK;
}

uint16_t SrcGetProgress(SrcImage image, SrcProgressProc *proc, uintptr_t *user) {
    if (!valid(image) || !proc || !user) return SRC_ERR_ARGUMENT;
    *proc = image->progress;
    *user = image->progressUser;
    return SRC_OK;
}

uint16_t SrcSetProgress(SrcImage image, SrcProgressProc proc, uintptr_t user) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    image->progress = proc;
    image->progressUser = user;
    return SRC_OK;
}

namespace {

// Progress after each quarter of a read's rows, the last report at rows of
// rows, on the caller's thread.
struct QuarterReports {
    const SrcImageRec &im;
    int rows;
    int nextReport = 1;
    int done = 0;
    void rowDone() {
        ++done;
        if (im.progress && static_cast<int64_t>(done) * 4 >= static_cast<int64_t>(nextReport) * rows) {
            while (static_cast<int64_t>(done) * 4 >= static_cast<int64_t>(nextReport) * rows) ++nextReport;
            im.progress(static_cast<uint16_t>(done), static_cast<uint16_t>(rows), im.progressUser);
        }
    }
};

// Runs convert(k0, k1) over rows [0, rows), in slices shared among the
// library's workers and the caller when there are enough pixels to repay
// waking them (measured: four slices of a 1 MiB CMYK band paid, eight did
// not); each row is converted by exactly one thread, so the result is the
// same byte for byte. One job runs at a time: reads of two images on two
// threads take turns on the workers.
constexpr unsigned kMaxThreads = 8;
constexpr int64_t kPixelsPerSlice = int64_t{1} << 16;

lmv::Workers &pool() {
    // never destroyed (the library is not unloaded: linked -z nodelete), so
    // no read still in progress at the end of the process can find it gone
    static lmv::Workers *const workers = new lmv::Workers(nullptr, kMaxThreads);
    return *workers;
}
// Made (without threads) when the library is loaded: made at a first large
// conversion instead, a fork by another thread meanwhile handed the child
// the pool's making in progress, which the child's own first use waited for.
__attribute__((constructor)) void makePoolAtLoad() { pool(); }

// Only conversions that compute (RGB to YCC or grey, YCC to RGB or grey)
// are worth the workers; a copy, an exchange of blue and red or a table
// look-up runs at the speed of memory on one thread, and waking the workers
// for it only costs.
bool computes(const srclib::RowConversion &conv) {
    return srclib::bytesPerPixel(conv.stored) >= 3 && conv.stored != conv.format;
}

template <typename F>
void convertAcross(const srclib::RowConversion &conv, int32_t rows, int64_t pixelsPerRow, F &&convert) {
    if (!computes(conv)) {
        convert(0, rows);
        return;
    }
    const int64_t bySize = static_cast<int64_t>(rows) * pixelsPerRow / kPixelsPerSlice;
    const unsigned slices = static_cast<unsigned>(std::max<int64_t>(1, std::min<int64_t>(bySize, rows)));
    if (slices == 1) {
        convert(0, rows);
        return;
    }
    auto at = [rows, slices](unsigned i) { return static_cast<int32_t>(static_cast<int64_t>(rows) * i / slices); };
    pool().run(slices, [&](unsigned i) { convert(at(i), at(i + 1)); });
}

// Rows of a file whose raster stands as stored (an 8-bit binary PNM), read
// on the caller's thread without the window. A read of whole rows in the
// stored format goes from the file straight into its places in the band,
// in one gathered read, and a PPM's red-first pixels are turned blue first
// where they lie. Any other read converts the rows into the band from
// buffers of a few rows, in slices across the workers for a large read.
uint16_t readRawRows(const SrcImageRec &im, const srclib::FileReader &file, uint64_t start, int32_t first,
                     int32_t end, int16_t bottom, uint8_t *out, size_t rowStride, const srclib::RowConversion &conv,
                     size_t colOffset, long pixelStep, int spacing, int cols) {
    const bool flipRows = (im.orientation & 1) != 0;
    const int32_t rows = end - first;
    // the place in the band of stored row r: the band's top row goes last,
    // as rows are stored bottom row first
    auto placeOf = [&](int32_t r) {
        const int32_t y = flipRows ? im.height - 1 - r : r;  // the row of the read
        return out + static_cast<size_t>(bottom - 1 - y) * rowStride;
    };
    QuarterReports reports{im, rows};
    const bool asStored = pixelStep > 0 && colOffset == 0 && cols == im.width &&
                          spacing == srclib::bytesPerPixel(im.storedFormat) && im.storedFormat == im.format;
    if (asStored) {
        std::unique_ptr<uint8_t *[]> dst(new (std::nothrow) uint8_t *[static_cast<size_t>(rows)]);
        if (!dst) return SRC_ERR_MEMORY;
        for (int32_t r = first; r < end; ++r) dst[r - first] = placeOf(r);
        if (!srclib::readRowsGathered(file, start + static_cast<uint64_t>(first) * im.rowBytes, im.rowBytes,
                                      dst.get(), rows))
            return SRC_ERR_CORRUPT;
        const bool swap = im.redFirst && im.format == SRC_FORMAT_RGB;
        for (int32_t i = 0; i < rows; ++i) {
            if (swap) lmv::exchangeBlueRedInPlace(dst[i], static_cast<size_t>(im.width) * 3);
            reports.rowDone();
        }
        return SRC_OK;
    }
    // Each slice of the rows reads its own rows into a buffer of its own, a
    // few rows at a time, and converts them from there: the copy out of the
    // page cache is shared among the threads along with the conversion.
    std::atomic<uint16_t> failed{0};
    auto slice = [&](int32_t k0, int32_t k1) {
        try {
            const int32_t batch = static_cast<int32_t>(
                std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(k1 - k0), kSliceBufferBytes / im.rowBytes)));
            std::vector<uint8_t> buffer(static_cast<size_t>(batch) * im.rowBytes);
            for (int32_t k = k0; k < k1 && failed.load(std::memory_order_relaxed) == 0; k += batch) {
                const int32_t n = std::min(batch, k1 - k);
                const int32_t r = first + k;
                if (!file.readAt(buffer.data(), static_cast<size_t>(n) * im.rowBytes,
                                 start + static_cast<uint64_t>(r) * im.rowBytes)) {
                    failed.store(SRC_ERR_CORRUPT);
                    return;
                }
                for (int32_t i = 0; i < n; ++i)
                    srclib::convertRow(conv, buffer.data() + static_cast<size_t>(i) * im.rowBytes + colOffset, pixelStep,
                                       placeOf(r + i), spacing, cols);
            }
        } catch (...) {
            failed.store(SRC_ERR_MEMORY);
        }
    };
    convertAcross(conv, rows, cols, slice);
    if (const uint16_t st = failed.load()) return st;
    for (int32_t k = 0; k < rows; ++k) reports.rowDone();
    return SRC_OK;
}

}  // namespace

static uint16_t readBlock(SrcImage image, int16_t top, int16_t left, int16_t bottom, int16_t right,
                          void *buffer, int32_t rowStride) {
    if (!valid(image) || !buffer) return SRC_ERR_ARGUMENT;
    const SrcImageRec &im = *image;
    if (top < 0 || left < 0 || bottom > im.height || right > im.width || top >= bottom ||
        left >= right)
        return SRC_ERR_RECT;
    // Rows read straight from a file: the file must still hold them.
    if (im.rows && !im.rows->intact()) return SRC_ERR_CORRUPT;
    // a file image whose window could not be made anew has no rows
    if (!im.rows && im.pixels.empty()) return SRC_ERR_MEMORY;
    const int spacing = spacingOf(im);
    const int cols = right - left;
    const int rows = bottom - top;
    if (rowStride < static_cast<int64_t>(cols) * spacing) return SRC_ERR_RECT;

    srclib::IndexTable tab;
    const bool indexed = bytesPerPixel(im.storedFormat) == 1;
    if (indexed) srclib::buildIndexTable(im.storedFormat, im.format, paletteOf(im), tab);
    const srclib::RowConversion conv{im.storedFormat, im.format, im.redFirst, indexed ? &tab : nullptr,
                                     im.cmyk.get()};

    const int sbpp = bytesPerPixel(im.storedFormat);
    const bool flipRows = (im.orientation & 1) != 0;
    const bool flipCols = (im.orientation & 2) != 0;
    const long step = flipCols ? -sbpp : sbpp;
    const size_t colOffset = static_cast<size_t>(flipCols ? im.width - 1 - left : left) * sbpp;
    // the stored rows of the band, taken top to bottom whatever the orientation
    const int32_t first = flipRows ? im.height - bottom : top;
    const int32_t end = first + rows;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (im.rows) {
        const srclib::FileReader *file = nullptr;
        uint64_t start = 0;
        if (im.rows->rawRows(&file, &start))
            return readRawRows(im, *file, start, first, end, bottom, out, static_cast<size_t>(rowStride), conv,
                               colOffset, step, spacing, cols);
        if (uint16_t st = im.rows->beginRead(first, end)) return st;
    }

    QuarterReports reports{im, rows};
    for (int32_t r = first; r < end;) {
        const uint8_t *base;
        int32_t count;
        if (im.rows) {
            if (uint16_t st = im.rows->acquire(r, end, &base, &count)) return st;
        } else {
            base = im.pixels.data() + static_cast<size_t>(r) * im.rowBytes;
            count = end - r;
        }
        // a long run of rows is converted in slices across the workers
        const int32_t runStart = r;
        convertAcross(conv, count, cols, [&](int32_t k0, int32_t k1) {
            for (int32_t k = k0; k < k1; ++k) {
                const int32_t row = runStart + k;
                const int32_t y = flipRows ? im.height - 1 - row : row;  // the row of the read
                // the band's top row goes last: rows are stored bottom row first
                uint8_t *dst = out + static_cast<size_t>(bottom - 1 - y) * static_cast<size_t>(rowStride);
                srclib::convertRow(conv, base + static_cast<size_t>(k) * im.rowBytes + colOffset, step, dst, spacing,
                                   cols);
            }
        });
        for (int32_t k = 0; k < count; ++k, ++r) reports.rowDone();
    }
    return SRC_OK;
}

uint16_t SrcReadBlock(SrcImage image, int16_t top, int16_t left, int16_t bottom, int16_t right,
                      void *buffer, int32_t rowStride) {
    srclib::WarningQueue *own = valid(image) ? &image->warnings : nullptr;
    uint16_t st;
    {
        srclib::WarningScope scope(own);
        st = readBlock(image, top, left, bottom, right, buffer, rowStride);
    }
    srclib::deliverWarnings(own);
    return st;
}

uint16_t SrcGetImageInfo(SrcImage image, void *record) {
    if (!valid(image) || !record) return SRC_ERR_ARGUMENT;
    if (!image->hasInfo) return SRC_ERR_NO_INFO;
    std::memcpy(record, image->info.bytes, SRCINFO_SIZE);
    return SRC_OK;
}

uint16_t SrcGetPageCount(SrcImage image, int32_t *count) {
    if (!valid(image) || !count) return SRC_ERR_ARGUMENT;
    *count = image->pages;
    return SRC_OK;
}

uint16_t SrcGetIccProfile(SrcImage image, const void **data, uint32_t *size) {
    if (!valid(image) || !data || !size) return SRC_ERR_ARGUMENT;
    *data = nullptr;
    *size = 0;
    if (image->icc.empty()) return SRC_ERR_NO_INFO;
    *data = image->icc.data();
    *size = static_cast<uint32_t>(image->icc.size());
    return SRC_OK;
}

uint16_t SrcSetIccProfile(SrcImage image, const void *data, uint32_t size) {
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    if (!data || size == 0) {
        image->icc.clear();
        image->icc.shrink_to_fit();
        return SRC_OK;
    }
    return guarded([&]() -> uint16_t {
        const auto *p = static_cast<const uint8_t *>(data);
        image->icc.assign(p, p + size);
        return SRC_OK;
    });
}

uint16_t SrcGetVersion(uint32_t *version) {
    if (!version) return SRC_ERR_ARGUMENT;
    *version = static_cast<uint32_t>(SRC_VERSION_MAJOR) | (static_cast<uint32_t>(SRC_VERSION_MINOR) << 8);
    return SRC_OK;
}

uint16_t SrcGetPalette(SrcImage image, LMVHGLOBAL *palette) {
    if (!palette) return SRC_ERR_ARGUMENT;
    *palette = nullptr;
    if (!valid(image)) return SRC_ERR_ARGUMENT;
    LMVHGLOBAL h = lmv_GlobalAlloc(LMV_GMEM_MOVEABLE | LMV_GMEM_ZEROINIT, sizeof(SrcPalette));
    if (!h) return SRC_ERR_MEMORY;
    auto *p = static_cast<SrcPalette *>(lmv_GlobalLock(h));
    if (!p) {
        lmv_GlobalFree(h);
        return SRC_ERR_MEMORY;
    }
    std::memset(p, 0, sizeof(SrcPalette));
    p->count = image->paletteCount;
    std::memcpy(p->entries, image->palette, sizeof(p->entries));
    p->rgbFlag = image->paletteCount > 0 ? image->paletteRgb : 1;
    lmv_GlobalUnlock(h);
    *palette = h;
    return SRC_OK;
}

uint16_t SrcConvertPixels(const void *src, int32_t srcUnit, int32_t srcSpacing, void *dst,
                          int32_t dstUnit, int32_t dstSpacing, int32_t count) {
    if (!src || !dst || srcUnit != 1 || dstUnit != 1 || srcSpacing < 3 || dstSpacing < 4 || count < 0)
        return SRC_ERR_ARGUMENT;
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dst);
    for (int32_t i = 0; i < count; ++i, s += srcSpacing, d += dstSpacing) {
        // read the whole entry first: source and destination may be the same
        const uint8_t luma = s[2], cb = s[1], cr = s[0];
        uint8_t bgr[3];
        srclib::yccToBgr(luma, cb, cr, bgr);
        d[0] = bgr[0];
        d[1] = bgr[1];
        d[2] = bgr[2];
        d[3] = 0;
    }
    return SRC_OK;
}

uint16_t SrcFreePalette(LMVHGLOBAL palette) {
    if (!palette) return SRC_ERR_ARGUMENT;
    lmv_GlobalFree(palette);
    return SRC_OK;
}
