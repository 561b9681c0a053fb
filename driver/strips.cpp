#include "strips.h"

#include <algorithm>
#include <cstring>

#include "workers.h"

namespace lmvdrv {

namespace {

// The batch's memory: rows and output room of this many bytes at most
// (but always one strip), and never more strips than threads to encode them.
// 24 MiB keeps a 15-thread batch of 256 KiB strips whole with room to spare
// and bounds what a region of very long rows holds.
constexpr size_t kBatchBudget = 24u << 20;

// The driver's worker threads, started on the first batch of more than one
// strip and kept for the process (the driver is not unloaded per export).
lmv::Workers &pool() {
    static lmv::Workers workers;
    return workers;
}

LMVHGLOBAL take(size_t bytes, uint8_t **data) {
    LMVHGLOBAL h = lmv_GlobalAlloc(LMV_GMEM_FIXED, bytes);
    if (!h) return nullptr;
    *data = static_cast<uint8_t *>(lmv_GlobalLock(h));
    if (!*data) {
        lmv_GlobalFree(h);
        return nullptr;
    }
    return h;
}

void give(LMVHGLOBAL *h) {
    if (!*h) return;
    lmv_GlobalUnlock(*h);
    lmv_GlobalFree(*h);
    *h = nullptr;
}

}  // namespace

uint16_t StripBatcher::begin(const BITMAPINFO *info, LmvEncodeStripFn encode, LmvStripWrittenFn written,
                             uint32_t rowBytes, uint32_t rowsPerStrip, uint32_t outputBytes, int32_t height,
                             int32_t file, uint64_t dataStart) {
    info_ = info;
    encode_ = encode;
    written_ = written;
    rowBytes_ = rowBytes;
    // A strip never holds more rows than the region.
    rowsPerStrip_ = std::min<uint32_t>(rowsPerStrip, static_cast<uint32_t>(height));
    outputBytes_ = outputBytes;
    file_ = file;
    position_ = dataStart;
    stripInBytes_ = static_cast<size_t>(rowsPerStrip_) * rowBytes_;
    const uint32_t strips = (static_cast<uint32_t>(height) + rowsPerStrip_ - 1) / rowsPerStrip_;
    const size_t perStrip = stripInBytes_ + outputBytes_;
    const size_t fit = std::max<size_t>(1, kBatchBudget / perStrip);
    batchStrips_ = static_cast<uint32_t>(std::min<size_t>({fit, pool().capacity(), strips}));
    rowsHandle_ = take(stripInBytes_ * batchStrips_, &rows_);
    if (!rowsHandle_) return LMV_ERR_MEMORY;
    outputHandle_ = take(static_cast<size_t>(outputBytes_) * batchStrips_, &output_);
    if (!outputHandle_) return LMV_ERR_MEMORY;
    uint8_t *table = nullptr;
    tableHandle_ = take(batchStrips_ * (sizeof(Slot) + sizeof(LmvWriteSpan)), &table);
    if (!tableHandle_) return LMV_ERR_MEMORY;
    spans_ = reinterpret_cast<LmvWriteSpan *>(table);
    slots_ = reinterpret_cast<Slot *>(table + batchStrips_ * sizeof(LmvWriteSpan));
    return 0;
}

uint16_t StripBatcher::putBand(const uint8_t *band, int32_t bandRows, uint32_t stride) {
    const uint32_t batchRows = batchStrips_ * rowsPerStrip_;
    for (int32_t i = bandRows - 1; i >= 0; --i) {
        std::memcpy(rows_ + static_cast<size_t>(rowsHeld_) * rowBytes_, band + static_cast<size_t>(i) * stride,
                    rowBytes_);
        if (++rowsHeld_ == batchRows) {
            const uint16_t s = flush();
            if (s != 0) return s;
        }
    }
    return 0;
}

uint16_t StripBatcher::finish() { return rowsHeld_ == 0 ? 0 : flush(); }

uint16_t StripBatcher::flush() {
    const uint32_t count = (rowsHeld_ + rowsPerStrip_ - 1) / rowsPerStrip_;
    const uint32_t held = rowsHeld_;
    rowsHeld_ = 0;
    auto encodeOne = [&](unsigned k) {
        const uint32_t first = k * rowsPerStrip_;
        const uint32_t rows = std::min(rowsPerStrip_, held - first);
        Slot &slot = slots_[k];
        slot.written = 0;
        slot.status = encode_(info_, nextStrip_ + k, rows_ + k * stripInBytes_, rows, rowBytes_,
                              output_ + static_cast<size_t>(k) * outputBytes_, outputBytes_, &slot.written);
    };
    if (count == 1)
        encodeOne(0);
    else
        pool().run(count, encodeOne);
    // The first failing strip in order decides, as if they had gone one by one.
    size_t total = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (slots_[k].status != 0) return slots_[k].status;
        if (slots_[k].written > outputBytes_) return LMV_ERR_CONVERT;
        spans_[k] = {output_ + static_cast<size_t>(k) * outputBytes_, slots_[k].written};
        total += slots_[k].written;
    }
    if (lmv_lwritev(file_, spans_, count) != static_cast<int64_t>(total)) return LMV_ERR_WRITE;
    for (uint32_t k = 0; k < count; ++k) {
        if (written_) {
            const uint16_t s = written_(nextStrip_ + k, position_, slots_[k].written);
            if (s != 0) return s;
        }
        position_ += slots_[k].written;
    }
    nextStrip_ += count;
    return 0;
}

void StripBatcher::release() {
    give(&rowsHandle_);
    give(&outputHandle_);
    give(&tableHandle_);
    rows_ = output_ = nullptr;
    slots_ = nullptr;
    spans_ = nullptr;
}

}  // namespace lmvdrv
