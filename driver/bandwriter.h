// The export driver's band writer: hands the file whole bands, one
// lmv_lwritev each. Once started (a CMYK export of more than one band) it
// writes on a thread of its own, so that band n goes to the file while the
// caller's thread reads, transforms and converts band n + 1; otherwise it
// writes on the caller's thread. The module, the source library and the
// caller's callbacks are only ever called from the caller's thread. One band
// is handed over at a time, and handing one over waits until the write
// before it is done, so at most two bands (the one in the file's hands and
// the one being filled) are in use. After a failed write nothing more is
// written. The thread ends in stop(), which every export reaches before
// LMVIexport returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "lmvplat.h"

namespace lmvdrv {

class BandWriter {
public:
    // A band: rows of a band buffer, which holds them bottom row first and
    // goes to the file top row first, through the span table; or one
    // contiguous block of converted rows.
    struct Piece {
        const uint8_t *data = nullptr;
        size_t bytes = 0;    // the block's length
        uint32_t rows = 0;   // rows of a band buffer; 0 for a block
        uint32_t stride = 0;
    };

    // The file the bands go to, and the span table (room for a band's rows)
    // that a band buffer's rows are listed in, top row first.
    void open(int32_t file, LmvWriteSpan *spans) {
        file_ = file;
        spans_ = spans;
    }

    // Starts the thread; when none can be had, bands are written on the
    // caller's thread instead, in the same order.
    // The thread starts with every signal blocked and keeps them so: a
    // signal for the process is handled on one of the caller's threads,
    // where its handler expects to run.
    void start();

    // Hands a band over (or writes it, without a thread); false once any
    // write has failed.
    bool put(const Piece &piece);

    // Waits for the band in hand; false when any write failed.
    bool settle();

    // True once a write has failed (the band in hand may still be going).
    bool failed();

    // Lets the band in hand finish and ends the thread.
    void stop();

private:
    void loop();
    bool write(const Piece &piece);

    int32_t file_ = -1;
    LmvWriteSpan *spans_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;  // a band was handed over, or the thread is to end
    std::condition_variable done_;  // the band in hand is written
    Piece piece_;
    bool pending_ = false;
    bool failed_ = false;
    bool quit_ = false;
};

}  // namespace lmvdrv
