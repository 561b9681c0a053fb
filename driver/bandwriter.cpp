/*
 * Passes bands to the file through a one-place mailbox: put() fills piece_ and sets pending_,
 * loop() writes the band and clears the flag, and settle() waits for that. While the thread runs,
 * lock_ guards the shared flags; without a thread, put() writes directly. open() must come before
 * the first put().
 */
#include "bandwriter.h"

#include <pthread.h>
#include <signal.h>

namespace lmvdrv {

void BandWriter::start() {
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so the signals are blocked before it is created.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        thread_ = std::thread(&BandWriter::loop, this);
    } catch (...) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool BandWriter::put(const Piece &piece) {
    if (!thread_.joinable()) {
        if (!failed_) failed_ = !write(piece);
        return !failed_;
    }
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return !pending_; });
    if (failed_) return false;
    piece_ = piece;
    pending_ = true;
    wake_.notify_one();
    return true;
}

bool BandWriter::settle() {
    if (!thread_.joinable()) return !failed_;
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return !pending_; });
    return !failed_;
}

bool BandWriter::failed() {
    if (!thread_.joinable()) return failed_;
    std::lock_guard<std::mutex> hold(lock_);
    return failed_;
}

void BandWriter::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BandWriter::loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return pending_ || quit_; });
        // Quitting counts only with nothing pending, so a band handed over before stop() is still
        // written.
        if (!pending_) return;
        const Piece piece = piece_;
        // Unlocked during the write, so failed() need not wait for the file.
        hold.unlock();
        const bool ok = write(piece);
        hold.lock();
        if (!ok) failed_ = true;
        pending_ = false;
        done_.notify_all();
    }
}

bool BandWriter::write(const Piece &piece) {
    if (piece.rows == 0) {
        const LmvWriteSpan whole{piece.data, piece.bytes};
        return lmv_lwritev(file_, &whole, 1) == static_cast<int64_t>(piece.bytes);
    }
    // With 3 rows of 100 bytes, the spans start at 200, 100 and 0.
    for (uint32_t i = 0; i < piece.rows; ++i)
        spans_[i] = {piece.data + static_cast<size_t>(piece.rows - 1 - i) * piece.stride, piece.stride};
    return lmv_lwritev(file_, spans_, piece.rows) == static_cast<int64_t>(piece.rows) * piece.stride;
}

}  // namespace lmvdrv
