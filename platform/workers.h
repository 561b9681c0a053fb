// Worker threads for the large bands of a library (qxapi32's transform, the
// source library's conversions): started on the first large band and kept,
// so a band costs a wake-up of the workers rather than the start of new
// threads (which on a virtual machine costs more than the work it shares).
// Destroying the pool (a library's unload, or the end of the process) stops
// and joins them; beforeStop, when given, is called first, so that the
// library can wait until no call of its own is left inside it. A fork waits
// for the band in progress; the child has none of the threads and runs its
// bands alone. The workers take no signal.
//
// Built into each library that uses it (a static library); each such
// library has at most one pool, which the fork handlers find.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lmv {

// How a job of rows x columns pixels is cut among the workers, the one rule
// of every library that shares bands: not at all below threadedPixels (a
// job that small costs more to share than to do), else into one slice per
// pixelsPerSlice pixels, at most one per row. Slice i of n takes rows
// [sliceStart(rows, i, n), sliceStart(rows, i + 1, n)), so each row is done
// by exactly one thread and the result does not depend on how many share.
struct Slicing {
    uint64_t threadedPixels;
    uint64_t pixelsPerSlice;
    unsigned slices(uint64_t rows, uint64_t columns) const {
        const uint64_t pixels = rows * columns;
        if (pixels < threadedPixels) return 1;
        const uint64_t n = std::min<uint64_t>(pixels / pixelsPerSlice, rows);
        return static_cast<unsigned>(std::max<uint64_t>(n, 1));
    }
};

inline uint32_t sliceStart(uint32_t rows, unsigned i, unsigned slices) {
    return static_cast<uint32_t>(static_cast<uint64_t>(rows) * i / slices);
}

class Workers {
public:
    explicit Workers(void (*beforeStop)() = nullptr, unsigned maxThreads = 0);
    ~Workers();
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // Threads that can share a job: the workers that may be started and
    // the caller (the processors, at most maxThreads when that is not 0).
    unsigned capacity() const;

    // Runs task(0) .. task(count - 1), each exactly once, on the workers and
    // on the calling thread; returns when all have finished. One job at a
    // time: a second caller waits for the first. Where no worker can be had
    // (none could be started, or this is a child process after a fork), the
    // caller runs every task itself.
    void run(unsigned count, const std::function<void(unsigned)> &task);

    // Runs task(begin, end) over rows [0, rows) cut into `slices` slices
    // (Slicing), each exactly once, as run does; one slice runs on the
    // calling thread alone.
    void runSlices(uint32_t rows, unsigned slices, const std::function<void(uint32_t, uint32_t)> &task);

private:
    // Everything the threads share. A child process after a fork lets it go
    // without destroying it: its condition variable has waiters that exist
    // only in the parent, and destroying or signalling it would wait for
    // them for ever. So it lives in the object's own storage (which goes
    // with the library) rather than on the heap.
    struct Shared {
        std::mutex jobLock;  // one job at a time
        std::mutex lock;     // everything below
        std::condition_variable wake, finished;
        std::vector<std::thread> threads;
        size_t running = 0;      // threads that have entered their loop
        bool inherited = false;  // a forked child: the threads are the parent's
        const std::function<void(unsigned)> *task = nullptr;
        unsigned count = 0, next = 0, pending = 0;
        uint64_t generation = 0;
        bool stop = false;
    };
    static void startWorkers(Shared &s, unsigned wanted);
    static void workerLoop(Shared &s);
    // Claims and runs tasks of the current job until none is left; the
    // lock is held on entry and on return.
    static void drain(Shared &s, std::unique_lock<std::mutex> &lock);
    // The fork handlers: the fork waits for the job in progress and happens
    // with both locks held, so the child gets them free and the records in
    // a settled state.
    static void beforeFork();
    static void afterForkInParent();
    static void afterForkInChild();

    Shared &shared() { return *shared_; }
    alignas(Shared) unsigned char storage_[sizeof(Shared)];
    Shared *shared_;
    void (*const beforeStop_)();
    const unsigned maxThreads_;
    bool forkHandled_;  // without the fork handlers no worker is started
};

}  // namespace lmv
