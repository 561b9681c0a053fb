// The window of decoded rows and its decoder thread (see rowcache.h).
//
// Rows live in a ring of capacity_ rows; row r sits in slot r % capacity_.
// The decoder writes row r only while r < keep_ + capacity_, and a read
// lowers keep_ to the first row it still needs before it looks at any, so
// the rows a read is copying are never overwritten under it. A read that
// moves down the image sets keep_ to its current row, letting the decoder
// run a whole ring ahead; a read that starts above the previous one (an
// image read bottom up, a second export) keeps the ring ending at its last
// row, so the reads that follow it upwards find their rows still there.
//
// Fork: the decoder holds mu_ only between decoding steps, and gate_ while
// it calls into a decoding library and records what the call did (a step). The fork handlers take the list
// of live caches and every one's gate_ and mu_ around fork, so a fork waits
// for the step in progress: the child never inherits a lock held, neither
// ours nor one a decoding step takes (the warning queue's, the allocator's),
// nor a decoder state cut off in the middle. In the child no decoder thread
// exists: its caches are marked threadless, their condition variables made
// new (a waiter the child does not have would hold up their signals), and
// the next read starts a thread of the child's own.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "lmvlib32.h"
#include "messages.h"
#include "rowcache.h"
#include "srctest.h"

namespace srclib {

namespace {

// Caches read in this process, by a decoder thread or by the reads themselves.
std::mutex gLiveLock;
RowCache *gLive = nullptr;

// The fork handlers are set when the library is loaded, before any thread
// can take gLiveLock: set at a cache's first read instead (under gLiveLock),
// a fork by another thread in between found no handler to wait for the lock
// and handed the child gLiveLock held, and the child's first read hung.
__attribute__((constructor)) void registerForkHandlers() {
    pthread_atfork(RowCache::forkPrepare, RowCache::forkParent, RowCache::forkChild);
}

// The window the tests set (SrcTestSetWindow): 0 bytes for the library's
// own; fixed, or growing as usual.
std::atomic<size_t> gTestWindowBytes{0};
std::atomic<bool> gTestWindowGrows{false};

size_t windowOverride() { return gTestWindowBytes.load(); }
bool windowFixed() { return windowOverride() && !gTestWindowGrows.load(); }

int32_t capacityFor(int32_t height, size_t rowBytes) {
    const size_t ring = windowOverride() ? windowOverride() : RowCache::kRingBytes;
    const size_t rows = std::max<size_t>(ring / std::max<size_t>(rowBytes, 1), 16);
    return static_cast<int32_t>(std::min<size_t>(rows, static_cast<size_t>(height)));
}

}  // namespace

RowCache::RowCache(std::unique_ptr<RowSource> source, int32_t height, size_t rowBytes, WarningQueue *warnings)
    : source_(std::move(source)),
      warnings_(warnings),
      height_(height),
      rowBytes_(rowBytes),
      capacity_(capacityFor(height, rowBytes)),
      growOnRestart_(!windowFixed() && capacity_ < height &&
                     static_cast<uint64_t>(height) * rowBytes <= RowCache::kWholeBytes),
      stepRows_(static_cast<int32_t>(std::clamp<size_t>((size_t{256} << 10) / std::max<size_t>(rowBytes, 1), 1,
                                                        static_cast<size_t>(capacity_)))) {}

RowCache::~RowCache() { releaseSource(); }

std::unique_ptr<RowSource> RowCache::releaseSource() {
    bool join = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
        join = threadRunning_;
        threadRunning_ = false;
        decoderWake_.notify_all();
    }
    if (join) pthread_join(thread_, nullptr);
    std::lock_guard<std::mutex> live(gLiveLock);
    for (RowCache **p = &gLive; *p; p = &(*p)->nextLive_) {
        if (*p == this) {
            *p = nextLive_;
            break;
        }
    }
    return std::move(source_);
}

void *RowCache::threadMain(void *self) {
    auto *c = static_cast<RowCache *>(self);
    std::unique_lock<std::mutex> lock(c->mu_);
    while (!c->stop_) {
        if (!c->step(lock)) c->decoderWake_.wait(lock);
    }
    return nullptr;
}

// With gLiveLock and mu_ held. No thread (the reads then decode themselves)
// when one cannot be had.
void RowCache::startThread() {
    // signals stay with the application's own threads
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    threadRunning_ = pthread_create(&thread_, nullptr, threadMain, this) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    joinLive();
}

// With gLiveLock held: a fork from now on waits for this cache's steps,
// whichever thread runs them.
void RowCache::joinLive() {
    nextLive_ = gLive;
    gLive = this;
}

bool RowCache::lost(int32_t row) const { return row < std::max(decoded_, writeEnd_) - capacity_; }

bool RowCache::step(std::unique_lock<std::mutex> &lock) {
    // The source is called, and what it did recorded, with gate_ held (a
    // fork then sees either none of a step or all of it).
    if (restart_) {
        lock.unlock();
        std::unique_lock<std::mutex> decoding(gate_);
        WarningScope scope(warnings_);
        uint16_t st;
        try {
            st = source_->rewind();
        } catch (...) {
            st = SRC_ERR_MEMORY;
        }
        lock.lock();
        restart_ = false;
        decoded_ = writeEnd_ = 0;
        failed_ = st;
        // a small image read out of order is held whole from now on (no
        // step writes into the ring while this one runs)
        if (growOnRestart_ && capacity_ < height_) {
            std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[static_cast<size_t>(height_) * rowBytes_]);
            if (whole) {
                ring_ = std::move(whole);
                capacity_ = height_;
            }
        }
        readerWake_.notify_all();
        return true;
    }
    if (failed_ || decoded_ >= height_ || decoded_ >= keep_ + capacity_ || !ring_) return false;
    const int32_t first = decoded_;
    const int32_t slot = first % capacity_;
    const int32_t n = std::min({stepRows_, height_ - first, keep_ + capacity_ - first, capacity_ - slot});
    writeEnd_ = first + n;
    uint8_t *dst = ring_.get() + static_cast<size_t>(slot) * rowBytes_;
    lock.unlock();
    std::unique_lock<std::mutex> decoding(gate_);
    WarningScope scope(warnings_);
    uint16_t st;
    int32_t done = 0;
    try {
        st = source_->read(dst, rowBytes_, n, &done);
    } catch (...) {
        st = SRC_ERR_MEMORY;
    }
    lock.lock();
    if (!restart_) {
        // the rows before a failure are served; the failure waits for the
        // read that needs the row it is at
        decoded_ = first + (st == SRC_OK ? n : std::clamp(done, 0, n));
        failed_ = st;
    }
    writeEnd_ = decoded_;
    readerWake_.notify_all();
    return true;
}

uint16_t RowCache::beginRead(int32_t first, int32_t end) {
    std::lock_guard<std::mutex> live(gLiveLock);
    std::lock_guard<std::mutex> g(mu_);
    if (!ring_) {
        ring_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity_) * rowBytes_]);
        if (!ring_) return SRC_ERR_MEMORY;
    }
    // an image that one decoding step covers gains nothing from a thread
    if (!started_) {
        started_ = true;
        if (stepRows_ < height_)
            startThread();
        else
            joinLive();
    }
    upward_ = first < lastFirst_;
    lastFirst_ = first;
    keepAbove_ = std::max(0, end - capacity_);
    return SRC_OK;
}

uint16_t RowCache::acquire(int32_t row, int32_t end, const uint8_t **rows, int32_t *count) {
    std::unique_lock<std::mutex> lock(mu_);
    const int32_t keep = upward_ ? std::min(keepAbove_, row) : row;
    if (keep != keep_) {
        keep_ = keep;
        decoderWake_.notify_all();
    }
    for (;;) {
        if (!restart_) {
            if (lost(row)) {
                restart_ = true;
                decoderWake_.notify_all();
            } else if (row < decoded_) {
                const int32_t slot = row % capacity_;
                *rows = ring_.get() + static_cast<size_t>(slot) * rowBytes_;
                *count = std::min({decoded_, end, row - slot + capacity_}) - row;
                return SRC_OK;
            } else if (failed_) {
                return failed_;
            }
        }
        if (threadRunning_) {
            readerWake_.wait(lock);
        } else if (!step(lock)) {
            return SRC_ERR_CORRUPT;  // nothing left to decode: cannot happen
        }
    }
}

void RowCache::forkPrepare() {
    gLiveLock.lock();
    for (RowCache *c = gLive; c; c = c->nextLive_) {
        c->gate_.lock();  // waits for the step in progress
        c->mu_.lock();
        if (c->warnings_) c->warnings_->lock().lock();
    }
}

void RowCache::forkParent() {
    for (RowCache *c = gLive; c; c = c->nextLive_) {
        if (c->warnings_) c->warnings_->lock().unlock();
        c->mu_.unlock();
        c->gate_.unlock();
    }
    gLiveLock.unlock();
}

void RowCache::forkChild() {
    for (RowCache *c = gLive; c;) {
        RowCache *next = c->nextLive_;
        c->threadRunning_ = false;
        c->started_ = false;
        c->nextLive_ = nullptr;
        // a step about to begin (it waited for gate_) never runs here: the
        // source stands at decoded_
        c->writeEnd_ = c->decoded_;
        // the parent's decoder may have been waiting: its record in the
        // condition variables would make the child's signals wait for it
        new (&c->decoderWake_) std::condition_variable();
        new (&c->readerWake_) std::condition_variable();
        if (c->warnings_) c->warnings_->lock().unlock();
        c->mu_.unlock();
        c->gate_.unlock();
        c = next;
    }
    gLive = nullptr;
    gLiveLock.unlock();
}

}  // namespace srclib

void SrcTestSetWindow(uint64_t bytes, int32_t grows) {
    srclib::gTestWindowGrows.store(grows != 0);
    srclib::gTestWindowBytes.store(static_cast<size_t>(bytes));
}
