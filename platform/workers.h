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

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lmv {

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
