// The worker threads of qxapi32: started on the first large band and kept
// while the library is loaded, so a band costs a wake-up of the workers
// rather than the start of new threads. The library's unload (or the end of
// the process) stops and joins them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
    void startWorkers(unsigned wanted);
    void workerLoop();
    // Claims and runs tasks of the current job until none is left; lock is
    // held on entry and on return.
    void drain(std::unique_lock<std::mutex> &lock);

    std::mutex jobLock_;  // one job at a time
    std::mutex lock_;     // everything below
    std::condition_variable wake_, finished_;
    std::vector<std::thread> threads_;
    long owner_ = 0;  // process that started the threads
    const std::function<void(unsigned)> *task_ = nullptr;
    unsigned count_ = 0, next_ = 0, pending_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

// The library's workers.
Workers &workers();

}  // namespace qxm
