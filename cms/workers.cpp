#include "workers.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace qxm {

namespace {
// The workers hold nothing of a job between calls, so the order in which
// the library's static objects go at unload does not matter to them.
Workers g_workers;
}  // namespace

Workers &workers() { return g_workers; }

unsigned Workers::capacity() { return std::max(1u, std::thread::hardware_concurrency()); }

Workers::~Workers() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // In a child process after a fork the threads do not exist: their
    // records are let go without a join, which would wait for ever.
    const bool ours = owner_ == static_cast<long>(::getpid());
    for (std::thread &t : threads_) {
        if (ours) t.join();
        else t.detach();
    }
}

void Workers::startWorkers(unsigned wanted) {
    // Called with jobLock_ held and no job running.
    if (threads_.empty()) owner_ = static_cast<long>(::getpid());
    while (threads_.size() < wanted) {
        try {
            threads_.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error &) {
            break;  // fewer workers; the caller takes up what is left
        }
    }
}

void Workers::run(unsigned count, const std::function<void(unsigned)> &task) {
    std::lock_guard<std::mutex> serial(jobLock_);
    const bool forked = !threads_.empty() && owner_ != static_cast<long>(::getpid());
    if (count <= 1 || forked) {
        for (unsigned i = 0; i < count; ++i) task(i);
        return;
    }
    startWorkers(std::min(count, capacity()) - 1);

    std::unique_lock<std::mutex> lock(lock_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    pending_ = count;
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    lock.lock();
    drain(lock);
    finished_.wait(lock, [this] { return pending_ == 0; });
    task_ = nullptr;
    count_ = next_ = 0;
}

void Workers::drain(std::unique_lock<std::mutex> &lock) {
    while (next_ < count_) {
        const unsigned i = next_++;
        const std::function<void(unsigned)> *task = task_;
        lock.unlock();
        (*task)(i);
        lock.lock();
        if (--pending_ == 0) finished_.notify_all();
    }
}

void Workers::workerLoop() {
    std::unique_lock<std::mutex> lock(lock_);
    uint64_t seen = generation_;
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        drain(lock);
    }
}

}  // namespace qxm
