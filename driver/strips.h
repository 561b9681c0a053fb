// The strip path of the export driver, for a module that encodes strips
// (encodeStrip, include/lmv4module.h) instead of converting rows: rows come
// in band by band as the driver reads them, are gathered top row first into
// a batch of whole strips, the batch's strips are encoded at once on the
// driver's worker threads, and their bytes go to the file in strip order in
// one gathered write. Memory stays at one batch: a few strips of rows and
// their output room, whatever the image's size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lmv4module.h"
#include "lmvplat.h"

namespace lmvdrv {

class StripBatcher {
public:
    StripBatcher() = default;
    ~StripBatcher() { release(); }
    StripBatcher(const StripBatcher &) = delete;
    StripBatcher &operator=(const StripBatcher &) = delete;

    // Takes the batch's memory: strips of rowsPerStrip rows of rowBytes
    // bytes, outputBytes of room each, for a region of height rows; the
    // strips go to file from file offset dataStart. Returns 0 or 4000.
    uint16_t begin(const BITMAPINFO *info, LmvEncodeStripFn encode, LmvStripWrittenFn written, uint32_t rowBytes,
                   uint32_t rowsPerStrip, uint32_t outputBytes, int32_t height, int32_t file, uint64_t dataStart);

    // The rows of one band buffer, which holds them bottom row first.
    // Encodes and writes every batch they fill; returns 0 or the status
    // that ends the export.
    uint16_t putBand(const uint8_t *band, int32_t bandRows, uint32_t stride);

    // Encodes and writes the strips still held (the region's last rows).
    uint16_t finish();

    void release();

    // The strips a batch holds (for the tests of the driver's memory).
    uint32_t batchStrips() const { return batchStrips_; }

private:
    uint16_t flush();

    const BITMAPINFO *info_ = nullptr;
    LmvEncodeStripFn encode_ = nullptr;
    LmvStripWrittenFn written_ = nullptr;
    uint32_t rowBytes_ = 0;
    uint32_t rowsPerStrip_ = 0;
    uint32_t outputBytes_ = 0;
    uint32_t batchStrips_ = 0;
    uint32_t rowsHeld_ = 0;    // rows of the batch filled so far
    uint32_t nextStrip_ = 0;   // the number of the batch's first strip
    int32_t file_ = -1;
    uint64_t position_ = 0;    // where the next strip goes in the file
    size_t stripInBytes_ = 0;  // rowsPerStrip x rowBytes

    LMVHGLOBAL rowsHandle_ = nullptr, outputHandle_ = nullptr, tableHandle_ = nullptr;
    uint8_t *rows_ = nullptr;
    uint8_t *output_ = nullptr;
    // Per strip of the batch: its status, its byte count, and its span.
    struct Slot {
        uint16_t status;
        uint32_t written;
    };
    Slot *slots_ = nullptr;
    LmvWriteSpan *spans_ = nullptr;
};

}  // namespace lmvdrv
