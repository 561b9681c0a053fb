// The worker threads of qxapi32: started on the first large band and kept
// while the library is loaded, so a band costs a wake-up of the workers
// rather than the start of new threads. The library's unload (or the end of
// the process) stops and joins them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace qxm {

class Workers {
public:
    Workers() = default;
    ~Workers();
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // Threads that can share a job: the workers that may be started and
    // the caller.
    static unsigned capacity();

    // Runs task(0) .. task(count - 1), each exactly once, on the workers and
    // on the calling thread; returns when all have finished. One job at a
    // time: a second caller waits for the first. Where no worker can be had
    // (none could be started, or this is a child process after a fork), the
    // caller runs every task itself.
    void run(unsigned count, const std::function<void(unsigned)> &task);

private:
    // Everything the threads share. Held apart from the object so that a
    // child process after a fork can let it go without destroying it: its
    // condition variable has waiters that exist only in the parent, and
    // destroying or signalling it would wait for them for ever.
    struct Shared {
        std::mutex jobLock;  // one job at a time
        std::mutex lock;     // everything below
        std::condition_variable wake, finished;
        std::vector<std::thread> threads;
        long owner = 0;  // process that started the threads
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

    Shared *shared_ = new (std::nothrow) Shared;  // null: no workers at all
};

// The library's workers.
Workers &workers();

}  // namespace qxm
