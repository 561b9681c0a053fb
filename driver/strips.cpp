#include "strips.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>

#include "workers.h"

namespace lmvdrv {

namespace {

// Each batch's memory: rows and output room of at most this many bytes (but
// always one strip), and never more strips than threads to encode them. Two
// batches of 256 KiB strips for 15 threads take about 15 MiB; the bound
// keeps regions of very long rows from holding more.
constexpr size_t kBatchBudget = 24u << 20;

// The driver's worker threads, started on the first batch of more than one
// strip and kept for the process (the driver is not unloaded per export).
lmv::Workers &pool() {
    static lmv::Workers workers;
    return workers;
}
// Made (without threads) when the driver is loaded: made at a first batch
// instead, a fork by another thread meanwhile would hand the child the
// pool's making in progress, which the child's own first batch would wait
// for for ever.
__attribute__((constructor)) void makePoolAtLoad() { pool(); }

LMVHGLOBAL takeBlock(size_t bytes, uint8_t **data) {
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

uint16_t StripBatcher::begin(const BITMAPINFO *info, LmvEncodeStripFn encodeStrip, LmvStripWrittenFn written,
                             uint32_t rowBytes, uint32_t rowsPerStrip, uint32_t outputBytes, int32_t height,
                             int32_t file, uint64_t dataStart) {
    info_ = info;
    encode_ = encodeStrip;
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
    // A region of one batch needs no second one.
    const unsigned batches = strips > batchStrips_ ? 2 : 1;
    for (unsigned i = 0; i < batches; ++i)
        if (take(batches_[i]) != 0) return LMV_ERR_MEMORY;
    return 0;
}

uint16_t StripBatcher::take(Batch &b) {
    b.rowsHandle = takeBlock(stripInBytes_ * batchStrips_, &b.rows);
    if (!b.rowsHandle) return LMV_ERR_MEMORY;
    b.outputHandle = takeBlock(static_cast<size_t>(outputBytes_) * batchStrips_, &b.output);
    if (!b.outputHandle) return LMV_ERR_MEMORY;
    uint8_t *table = nullptr;
    b.tableHandle = takeBlock(batchStrips_ * (sizeof(Slot) + sizeof(LmvWriteSpan)), &table);
    if (!b.tableHandle) return LMV_ERR_MEMORY;
    b.spans = reinterpret_cast<LmvWriteSpan *>(table);
    b.slots = reinterpret_cast<Slot *>(table + batchStrips_ * sizeof(LmvWriteSpan));
    return 0;
}

uint16_t StripBatcher::putBand(const uint8_t *band, int32_t bandRows, uint32_t stride) {
    const uint32_t batchRows = batchStrips_ * rowsPerStrip_;
    for (int32_t i = bandRows - 1; i >= 0; --i) {
        Batch &b = batches_[filling_];
        std::memcpy(b.rows + static_cast<size_t>(b.rowsHeld) * rowBytes_, band + static_cast<size_t>(i) * stride,
                    rowBytes_);
        if (++b.rowsHeld == batchRows) {
            const uint16_t s = submit();
            if (s != 0) return s;
        }
    }
    return 0;
}

uint16_t StripBatcher::finish() {
    if (batches_[filling_].rowsHeld != 0) {
        const uint16_t s = submit();
        if (s != 0) return s;
    }
    return awaitAndWrite();
}

void StripBatcher::encode(Batch &b) {
    auto encodeOne = [&](unsigned k) {
        const uint32_t first = k * rowsPerStrip_;
        const uint32_t rows = std::min(rowsPerStrip_, b.rowsHeld - first);
        Slot &slot = b.slots[k];
        slot.written = 0;
        slot.status = encode_(info_, b.firstStrip + k, b.rows + k * stripInBytes_, rows, rowBytes_,
                              b.output + static_cast<size_t>(k) * outputBytes_, outputBytes_, &slot.written);
    };
    if (b.count == 1)
        encodeOne(0);
    else
        pool().run(b.count, encodeOne);
}

uint16_t StripBatcher::submit() {
    Batch &b = batches_[filling_];
    b.count = (b.rowsHeld + rowsPerStrip_ - 1) / rowsPerStrip_;
    b.firstStrip = nextStrip_;
    nextStrip_ += b.count;
    // One batch at the encoders at a time: the one before this is finished
    // first, and written while this one is encoded, so the file gets the
    // strips in order.
    if (encoder_.joinable()) encoder_.join();
    Batch *done = encoding_;
    encoding_ = &b;
    if (batches_[filling_ ^ 1].rowsHandle) {
        // The encoders work on this batch on a thread of their own while the
        // caller's thread fills the other; the thread takes no signal.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            encoder_ = std::thread([this, &b] { encode(b); });
        } catch (...) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        filling_ ^= 1;
    }
    if (done) {
        const uint16_t s = write(*done);
        done->rowsHeld = 0;
        done->count = 0;
        if (s != 0) return s;
    }
    if (!encoder_.joinable()) {
        encode(b);
        return awaitAndWrite();
    }
    return 0;
}

uint16_t StripBatcher::awaitAndWrite() {
    if (encoder_.joinable()) encoder_.join();
    if (!encoding_) return 0;
    Batch &b = *encoding_;
    encoding_ = nullptr;
    const uint16_t s = write(b);
    b.rowsHeld = 0;
    b.count = 0;
    return s;
}

uint16_t StripBatcher::write(Batch &b) {
    // The first failing strip in order decides, as if they had gone one by one.
    size_t total = 0;
    for (uint32_t k = 0; k < b.count; ++k) {
        if (b.slots[k].status != 0) return b.slots[k].status;
        if (b.slots[k].written > outputBytes_) return LMV_ERR_CONVERT;
        b.spans[k] = {b.output + static_cast<size_t>(k) * outputBytes_, b.slots[k].written};
        total += b.slots[k].written;
    }
    if (lmv_lwritev(file_, b.spans, b.count) != static_cast<int64_t>(total)) return LMV_ERR_WRITE;
    for (uint32_t k = 0; k < b.count; ++k) {
        if (written_) {
            const uint16_t s = written_(b.firstStrip + k, position_, b.slots[k].written);
            if (s != 0) return s;
        }
        position_ += b.slots[k].written;
    }
    return 0;
}

void StripBatcher::release() {
    if (encoder_.joinable()) encoder_.join();
    encoding_ = nullptr;
    for (Batch &b : batches_) {
        give(&b.rowsHandle);
        give(&b.outputHandle);
        give(&b.tableHandle);
        b = Batch{};
    }
    filling_ = 0;
}

}  // namespace lmvdrv
