// The band read of liblmvlib32 (SrcReadBlock): the stored rows of a band
// come from the image's pixels in memory, from the window of decoded rows
// (rowcache.cpp) or, for an 8-bit binary PNM, straight from the file, and
// are converted by convert.cpp into the format the read asks for, each into
// its place in the caller's band, in slices across worker threads for a
// large read.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "convert.h"
#include "imagerec.h"
#include "lmvbgr.h"
#include "messages.h"
#include "workers.h"

namespace {

using srclib::bytesPerPixel;

// Rows read straight from a file are converted from buffers of about this
// many bytes (under the allocator's threshold for a mapping of its own).
constexpr size_t kSliceBufferBytes = size_t{96} << 10;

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

// Runs convert(k0, k1) over rows [0, rows), in slices of 64 Ki pixels
// shared among the library's workers and the caller when there are at
// least two of them, enough pixels to repay waking the workers (measured:
// four slices of a 1 MiB CMYK band paid, eight did not); each row is
// converted by exactly one thread, so the result is the same byte for byte. One job runs at a time: reads of two images on two
// threads take turns on the workers.
constexpr unsigned kMaxThreads = 8;
constexpr lmv::Slicing kSlicing{uint64_t{2} << 16, uint64_t{1} << 16};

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
    const unsigned slices = computes(conv) ? kSlicing.slices(static_cast<uint64_t>(rows),
                                                             static_cast<uint64_t>(pixelsPerRow))
                                           : 1;
    // the pool is made only for a read that shares
    if (slices == 1) {
        convert(0, rows);
        return;
    }
    pool().runSlices(static_cast<uint32_t>(rows), slices, [&](uint32_t k0, uint32_t k1) {
        convert(static_cast<int32_t>(k0), static_cast<int32_t>(k1));
    });
}

// One read's band: the stored rows first .. end - 1 it takes, where each of
// them goes in the caller's buffer, and how its pixels become the band's.
struct Band {
    const SrcImageRec &im;
    const srclib::RowConversion &conv;
    int32_t first, end;  // stored rows, top to bottom whatever the orientation
    int16_t bottom;      // the read's bottom row (exclusive)
    uint8_t *out;
    size_t rowStride;
    size_t colOffset;  // bytes into a stored row of the read's first pixel
    long step;         // bytes from one stored pixel to the next (negative right to left)
    int spacing;       // bytes between delivered pixels
    int cols;

    int32_t rows() const { return end - first; }
    // The place in the band of stored row r: the band's top row goes last,
    // as rows are stored bottom row first.
    uint8_t *placeOf(int32_t r) const {
        const int32_t y = (im.orientation & 1) != 0 ? im.height - 1 - r : r;  // the row of the read
        return out + static_cast<size_t>(bottom - 1 - y) * rowStride;
    }
    // Converts stored row r, whose bytes begin at stored, into its place.
    void convert(const uint8_t *stored, int32_t r) const {
        srclib::convertRow(conv, stored + colOffset, step, placeOf(r), spacing, cols);
    }
    // Whole rows in the stored format: the stored bytes are the band's.
    bool asStored() const {
        return step > 0 && colOffset == 0 && cols == im.width && spacing == bytesPerPixel(im.storedFormat) &&
               im.storedFormat == im.format;
    }
};

// Rows of a file whose raster stands as stored (an 8-bit binary PNM), read
// on the caller's thread without the window; row 0 at offset start. A read
// of whole rows in the stored format goes from the file straight into its
// places in the band, in one gathered read, and a PPM's red-first pixels
// are turned blue first where they lie. Any other read converts the rows
// into the band from buffers of a few rows, in slices across the workers
// for a large read.
uint16_t readRawRows(const Band &band, const srclib::FileReader &file, uint64_t start) {
    const SrcImageRec &im = band.im;
    const int32_t first = band.first, rows = band.rows();
    QuarterReports reports{im, rows};
    if (band.asStored()) {
        std::unique_ptr<uint8_t *[]> dst(new (std::nothrow) uint8_t *[static_cast<size_t>(rows)]);
        if (!dst) return SRC_ERR_MEMORY;
        for (int32_t r = first; r < band.end; ++r) dst[r - first] = band.placeOf(r);
        if (!srclib::readRowsGathered(file, start + static_cast<uint64_t>(first) * im.rowBytes, im.rowBytes,
                                      dst.get(), rows))
            return SRC_ERR_CORRUPT;
        const bool swap = im.redFirst != im.deliverRedFirst && im.format == SRC_FORMAT_RGB;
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
                for (int32_t i = 0; i < n; ++i) band.convert(buffer.data() + static_cast<size_t>(i) * im.rowBytes, r + i);
            }
        } catch (...) {
            failed.store(SRC_ERR_MEMORY);
        }
    };
    convertAcross(band.conv, rows, band.cols, slice);
    if (const uint16_t st = failed.load()) return st;
    for (int32_t k = 0; k < rows; ++k) reports.rowDone();
    return SRC_OK;
}

// The RGB pixels of a band's rows turned from blue first to red first where
// they lie.
void redFirstInPlace(void *buffer, int32_t rowStride, int rows, int cols, int spacing) {
    for (int y = 0; y < rows; ++y) {
        uint8_t *row = static_cast<uint8_t *>(buffer) + static_cast<size_t>(y) * static_cast<size_t>(rowStride);
        if (spacing == 3) {
            lmv::exchangeBlueRedInPlace(row, static_cast<size_t>(cols) * 3);
        } else {
            for (int x = 0; x < cols; ++x) std::swap(row[x * spacing], row[x * spacing + 2]);
        }
    }
}

uint16_t readRows(const SrcImageRec &im, const srclib::RowConversion &conv, int16_t top, int16_t left, int16_t bottom,
                  int16_t right, void *buffer, int32_t rowStride);

uint16_t readBlock(SrcImage image, int16_t top, int16_t left, int16_t bottom, int16_t right, void *buffer,
                   int32_t rowStride) {
    if (!srclib::valid(image) || !buffer) return SRC_ERR_ARGUMENT;
    const SrcImageRec &im = *image;
    if (top < 0 || left < 0 || bottom > im.height || right > im.width || top >= bottom ||
        left >= right)
        return SRC_ERR_RECT;
    // Rows read straight from a file: the file must still hold them.
    if (im.rows && !im.rows->intact()) return SRC_ERR_CORRUPT;
    // a file image whose window could not be made anew has no rows
    if (!im.rows && im.pixels.empty()) return SRC_ERR_MEMORY;
    const int spacing = srclib::spacingOf(im);
    const int cols = right - left;
    const int rows = bottom - top;
    if (rowStride < static_cast<int64_t>(cols) * spacing) return SRC_ERR_RECT;

    srclib::IndexTable tab;
    const bool indexed = bytesPerPixel(im.storedFormat) == 1;
    if (indexed) srclib::buildIndexTable(im.storedFormat, im.format, srclib::paletteOf(im), tab);
    // Stored RGB read as RGB is exchanged when the stored order is not the
    // one asked for; any other conversion into RGB gives blue first, and a
    // read that asked for red first has its pixels exchanged after it.
    const bool rgbAsRgb = im.storedFormat == SRC_FORMAT_RGB && im.format == SRC_FORMAT_RGB;
    const bool redFirst = rgbAsRgb ? im.redFirst != im.deliverRedFirst : im.redFirst;
    const srclib::RowConversion conv{im.storedFormat, im.format, redFirst, indexed ? &tab : nullptr,
                                     im.cmyk.get()};
    const bool exchangeAfter = im.deliverRedFirst && im.format == SRC_FORMAT_RGB && !rgbAsRgb;
    const uint16_t st = readRows(im, conv, top, left, bottom, right, buffer, rowStride);
    if (st == SRC_OK && exchangeAfter) redFirstInPlace(buffer, rowStride, rows, cols, spacing);
    return st;
}

// The rows of a read into the band, in the format and order conv gives.
uint16_t readRows(const SrcImageRec &im, const srclib::RowConversion &conv, int16_t top, int16_t left, int16_t bottom,
                  int16_t right, void *buffer, int32_t rowStride) {
    const int spacing = srclib::spacingOf(im);
    const int cols = right - left;
    const int rows = bottom - top;

    const int sbpp = bytesPerPixel(im.storedFormat);
    const bool flipRows = (im.orientation & 1) != 0;
    const bool flipCols = (im.orientation & 2) != 0;
    // the stored rows of the band, taken top to bottom whatever the orientation
    const int32_t first = flipRows ? im.height - bottom : top;
    const Band band{im,
                    conv,
                    first,
                    first + rows,
                    bottom,
                    static_cast<uint8_t *>(buffer),
                    static_cast<size_t>(rowStride),
                    static_cast<size_t>(flipCols ? im.width - 1 - left : left) * sbpp,
                    flipCols ? -sbpp : sbpp,
                    spacing,
                    cols};
    if (im.rows) {
        const srclib::FileReader *file = nullptr;
        uint64_t start = 0;
        if (im.rows->rawRows(&file, &start)) return readRawRows(band, *file, start);
        if (uint16_t st = im.rows->beginRead(band.first, band.end)) return st;
    }

    QuarterReports reports{im, rows};
    for (int32_t r = band.first; r < band.end;) {
        const uint8_t *base;
        int32_t count;
        if (im.rows) {
            if (uint16_t st = im.rows->acquire(r, band.end, &base, &count)) return st;
        } else {
            base = im.pixels.data() + static_cast<size_t>(r) * im.rowBytes;
            count = band.end - r;
        }
        // a long run of rows is converted in slices across the workers
        const int32_t runStart = r;
        convertAcross(conv, count, cols, [&](int32_t k0, int32_t k1) {
            for (int32_t k = k0; k < k1; ++k) band.convert(base + static_cast<size_t>(k) * im.rowBytes, runStart + k);
        });
        for (int32_t k = 0; k < count; ++k, ++r) reports.rowDone();
    }
    return SRC_OK;
}

}  // namespace

uint16_t SrcReadBlock(SrcImage image, int16_t top, int16_t left, int16_t bottom, int16_t right,
                      void *buffer, int32_t rowStride) {
    srclib::WarningQueue *own = srclib::valid(image) ? &image->warnings : nullptr;
    uint16_t st;
    {
        srclib::WarningScope scope(own);
        st = readBlock(image, top, left, bottom, right, buffer, rowStride);
    }
    srclib::deliverWarnings(own);
    return st;
}
