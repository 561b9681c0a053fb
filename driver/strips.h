// The strip path of the export driver, for a module that encodes strips
// (encodeStrip, include/lmv4module.h) instead of converting rows: rows come
// in band by band as the driver reads them, are gathered top row first into
// a batch of whole strips, the batch's strips are encoded at once on the
// driver's worker threads, and their bytes go to the file in strip order in
// one gathered write. Two batches take turns: while one is encoded, the
// caller's thread writes the one before it and reads the rows of the next.
// Memory stays at two batches, a few strips of rows and their output room
// each, whatever the image's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "lmv4module.h"
#include "lmvplat.h"

namespace lmvdrv {

class StripBatcher {
public:
    StripBatcher() = default;
    ~StripBatcher() { release(); }
    StripBatcher(const StripBatcher &) = delete;
    StripBatcher &operator=(const StripBatcher &) = delete;

    // Takes the batches' memory: strips of rowsPerStrip rows of rowBytes
    // bytes, outputBytes of room each, for a region of height rows; the
    // strips go to file from file offset dataStart. Returns 0 or 4000.
    uint16_t begin(const BITMAPINFO *info, LmvEncodeStripFn encode, LmvStripWrittenFn written, uint32_t rowBytes,
                   uint32_t rowsPerStrip, uint32_t outputBytes, int32_t height, int32_t file, uint64_t dataStart);

    // The rows of one band buffer, which holds them bottom row first.
    // Hands every batch they fill to the encoders and writes the one before
    // it; returns 0 or the status that ends the export.
    uint16_t putBand(const uint8_t *band, int32_t bandRows, uint32_t stride);

    // Encodes and writes the strips still held (the region's last rows).
    uint16_t finish();

    // Waits for an encoding in progress and gives the memory back.
    void release();

private:
    struct Slot {
        uint16_t status;
        uint32_t written;
    };
    struct Batch {
        LMVHGLOBAL rowsHandle = nullptr, outputHandle = nullptr, tableHandle = nullptr;
        uint8_t *rows = nullptr;
        uint8_t *output = nullptr;
        Slot *slots = nullptr;
        LmvWriteSpan *spans = nullptr;
        uint32_t firstStrip = 0;  // the number of its first strip
        uint32_t count = 0;       // strips held
        uint32_t rowsHeld = 0;
    };

    uint16_t take(Batch &b);
    // The held batch goes to the encoders (on a thread of its own when one
    // can be had); the batch encoded before it is then written.
    uint16_t submit();
    void encode(Batch &b);
    uint16_t awaitAndWrite();
    uint16_t write(Batch &b);

    const BITMAPINFO *info_ = nullptr;
    LmvEncodeStripFn encode_ = nullptr;
    LmvStripWrittenFn written_ = nullptr;
    uint32_t rowBytes_ = 0;
    uint32_t rowsPerStrip_ = 0;
    uint32_t outputBytes_ = 0;
    uint32_t batchStrips_ = 0;
    uint32_t nextStrip_ = 0;   // the number of the next batch's first strip
    int32_t file_ = -1;
    uint64_t position_ = 0;    // where the next strip goes in the file
    size_t stripInBytes_ = 0;  // rowsPerStrip x rowBytes

    Batch batches_[2];
    unsigned filling_ = 0;     // the batch that takes rows
    Batch *encoding_ = nullptr;  // the batch handed to the encoders, not yet written
    std::thread encoder_;      // encodes *encoding_ when it is joinable
};

}  // namespace lmvdrv
