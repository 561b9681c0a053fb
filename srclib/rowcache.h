// The window of decoded rows that a decoder thread fills ahead of the reads
// (rowcache.cpp).
//
// The rows of a file image are decoded when SrcReadBlock first needs them,
// top row first, through the image's RowSource (rowsource.h). The RowCache
// holds them in a ring of rows around the most recent reads, small enough
// to stay in the processor's cache between the decoder writing a row and
// the read taking it. Reads that move down the image (the export's order)
// never decode a row twice; a read that needs a row the ring has let go
// starts the source again from the top, and for an image of at most
// kWholeBytes decoded the ring then grows to hold all of it, so that it is
// decoded at most twice whatever the order of the reads. One thread per
// image, started by the first read and joined when the image is closed,
// decodes a few bands ahead of the reads; a read waits only for rows not
// yet decoded, on the caller's thread. An image that one decoding step
// covers gets no thread: its first read decodes it (a batch of small files
// would otherwise pay a thread each).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "rowsource.h"

namespace srclib {

class WarningQueue;  // messages.h

class RowCache {
public:
    // Images up to this many decoded bytes are held whole once a read has
    // gone back to rows the ring let go.
    static constexpr size_t kWholeBytes = size_t{64} << 20;
    // The ring: about this many bytes of rows (at least 16 rows).
    static constexpr size_t kRingBytes = size_t{4} << 20;

    // The source's warnings go to *warnings (the image's queue, which
    // outlives the cache), whichever thread decodes.
    RowCache(std::unique_ptr<RowSource> source, int32_t height, size_t rowBytes, WarningQueue *warnings);
    RowCache(const RowCache &) = delete;
    RowCache &operator=(const RowCache &) = delete;
    // Stops and joins the decoder thread, frees the rows and the source.
    ~RowCache();
    // Stops and joins the decoder thread and hands the source back, as it
    // stands; the cache is then only to be destroyed.
    std::unique_ptr<RowSource> releaseSource();

    // A read of stored rows first .. end - 1 begins; they are then taken in
    // order by acquire. SRC_OK, or SRC_ERR_MEMORY when the window cannot be had.
    uint16_t beginRead(int32_t first, int32_t end);
    // Waits until stored row `row` is decoded; *rows then points at it and
    // *count (at least 1, at most end - row) rows follow it rowBytes apart,
    // valid until the next acquire or beginRead. The decoder's status when
    // the file fails at or before that row.
    uint16_t acquire(int32_t row, int32_t end, const uint8_t **rows, int32_t *count);
    bool intact() const { return source_->intact(); }
    bool rawRows(const FileReader **file, uint64_t *start) const { return source_->rawRows(file, start); }

    // Called around fork (see rowcache.cpp).
    static void forkPrepare();
    static void forkParent();
    static void forkChild();

private:
    static void *threadMain(void *self);
    void joinLive();
    void startThread();
    // One decoder step with mu_ held (released while decoding); false when
    // there is nothing to do.
    bool step(std::unique_lock<std::mutex> &lock);
    bool lost(int32_t row) const;

    std::unique_ptr<RowSource> source_;
    WarningQueue *const warnings_;
    const int32_t height_;
    const size_t rowBytes_;
    int32_t capacity_;          // rows the window holds
    const bool growOnRestart_;  // the window grows to the whole image at a restart
    const int32_t stepRows_;  // rows decoded per step
    std::unique_ptr<uint8_t[]> ring_;

    std::mutex mu_;
    std::mutex gate_;  // held by the decoder while it decodes (for fork)
    std::condition_variable decoderWake_;  // the decoder waits here
    std::condition_variable readerWake_;   // a read waits here
    int32_t decoded_ = 0;    // rows 0 .. decoded_ - 1 decoded since the last start
    int32_t writeEnd_ = 0;   // end of the rows being decoded now (decoded_ when idle)
    int32_t keep_ = 0;       // rows from here on are kept for the current read
    int32_t keepAbove_ = 0;  // keep_ of a read that moved up the image
    bool upward_ = false;    // the current read starts above the previous one
    int32_t lastFirst_ = 0;
    uint16_t failed_ = 0;    // the source's status at row decoded_
    bool restart_ = false;   // the source is to start again from the top
    bool stop_ = false;
    bool threadRunning_ = false;
    bool started_ = false;
    pthread_t thread_{};
    RowCache *nextLive_ = nullptr;  // caches being read, for fork
};

}  // namespace srclib
