// The decoders' common row source, and the window of decoded rows that a
// decoder thread fills ahead of the reads.
//
// A file image is opened by reading its header only; its rows are decoded
// when SrcReadBlock first needs them, top row first, through the image's
// RowSource. The RowCache holds them in a ring of rows around the most
// recent reads, small enough to stay in the processor's cache between the
// decoder writing a row and the read taking it. Reads that move down the
// image (the export's order) never decode a row twice; a read that needs a
// row the ring has let go starts the source again from the top, and for an
// image of at most kWholeBytes decoded the ring then grows to hold all of
// it, so that it is decoded at most twice whatever the order of the reads.
// One thread per image, started by the first read and
// joined when the image is closed, decodes a few bands ahead of the reads;
// a read waits only for rows not yet decoded, on the caller's thread. An
// image that one decoding step covers gets no thread: its first read
// decodes it (a batch of small files would otherwise pay a thread each).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace srclib {

class WarningQueue;  // messages.h


// A file read at explicit offsets (pread), so no read shares a file offset
// with another, and a file cut short gives a short read, never a fault.
struct FileReader {
    int fd = -1;
    uint64_t size = 0;  // measured when opened
    FileReader() = default;
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;
    ~FileReader();
    // Up to n bytes at offset; the bytes read (fewer only at the end of the
    // file or on an error).
    size_t readSome(void *dst, size_t n, uint64_t offset) const;
    // Exactly n bytes at offset, or false.
    bool readAt(void *dst, size_t n, uint64_t offset) const { return readSome(dst, n, offset) == n; }
    // True while the file is at least as long as it was when opened.
    bool intact() const;
};

// Opens path for reading and measures it; SRC_OK or SRC_ERR_OPEN.
uint16_t openReader(const char *path, FileReader *file);

// A decoder's rows, in the format the image opened as (packed, top row first).
class RowSource {
public:
    virtual ~RowSource() = default;
    // Decodes the next count rows into dst, stride bytes apart, and tells in
    // *done how many came out whole: SRC_OK (all of them), or SRC_ERR_CORRUPT
    // for damaged or missing data (SRC_ERR_MEMORY when memory runs out), the
    // rows before the damage still good. After a failure the next call is
    // rewind().
    virtual uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) = 0;
    // Back to the top: the next read gives row 0.
    virtual uint16_t rewind() = 0;
    // False when the file has been cut short since it was opened (for files
    // whose rows are read straight from the file).
    virtual bool intact() const { return true; }
    // A source whose stored rows stand in the file byte for byte (an 8-bit
    // binary PNM raster) tells where: *file, the offset of row 0 and the
    // length of each row. A read of whole rows then takes them from the
    // file straight into the caller's band, without the window.
    virtual bool rawRows(const FileReader ** /*file*/, uint64_t * /*start*/) const { return false; }
};

// Reads rows rowBytes long, consecutive in the file from offset on, into
// the count destinations dst[0..count-1] (one gathered read per 1024 rows).
// False when the file ends before the last of them.
bool readRowsGathered(const FileReader &file, uint64_t offset, size_t rowBytes, uint8_t *const *dst, int32_t count);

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
    size_t rowBytes() const { return rowBytes_; }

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
