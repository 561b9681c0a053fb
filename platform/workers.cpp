#include "workers.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace lmv {

namespace {
// This library's pool, for the fork handlers. The workers hold nothing of
// a job between calls, so the order in which the library's static objects
// go at unload does not matter to them.
Workers *g_pool = nullptr;
}  // namespace

unsigned Workers::capacity() const {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return maxThreads_ != 0 ? std::min(cores, maxThreads_) : cores;
}

Workers::Workers(void (*beforeStop)(), unsigned maxThreads)
    : shared_(new (storage_) Shared), beforeStop_(beforeStop), maxThreads_(maxThreads), forkHandled_(false) {
    g_pool = this;
    forkHandled_ = ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
}

Workers::~Workers() {
    if (beforeStop_) beforeStop_();
    g_pool = nullptr;
    Shared &s = shared();
    if (s.inherited) {
        // A child process after a fork: the threads do not exist here and
        // their records name descriptors that this process's own threads may
        // have been given since, so they are neither joined nor detached:
        // emptied in place, and the rest of the shared state is left as it
        // is (see Shared).
        for (std::thread &t : s.threads) new (&t) std::thread;
        std::vector<std::thread>().swap(s.threads);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stop = true;
    }
    s.wake.notify_all();
    for (std::thread &t : s.threads) t.join();
    s.~Shared();
}

void Workers::beforeFork() {
    if (!g_pool) return;
    Shared &s = g_pool->shared();
    s.jobLock.lock();
    s.lock.lock();
}

void Workers::afterForkInParent() {
    if (!g_pool) return;
    Shared &s = g_pool->shared();
    s.lock.unlock();
    s.jobLock.unlock();
}

void Workers::afterForkInChild() {
    if (!g_pool) return;
    Shared &s = g_pool->shared();
    s.inherited = !s.threads.empty();
    s.lock.unlock();
    s.jobLock.unlock();
}

void Workers::startWorkers(Shared &s, unsigned wanted) {
    // Called with jobLock held and no job running.
    if (s.threads.size() >= wanted) return;
    // started with every signal blocked, which they keep: a signal for the
    // process goes to one of its own threads
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (s.threads.size() < wanted) {
        try {
            s.threads.emplace_back([&s] { workerLoop(s); });
        } catch (const std::system_error &) {
            break;  // fewer workers; the caller takes up what is left
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Waits until every worker is in its loop, where it takes no memory and
    // no lock but ours: a fork from now on finds none of them half started,
    // inside the allocator or the thread library.
    std::unique_lock<std::mutex> lock(s.lock);
    s.finished.wait(lock, [&s] { return s.running == s.threads.size(); });
}

void Workers::run(unsigned count, const std::function<void(unsigned)> &task) {
    Shared &s = shared();
    std::lock_guard<std::mutex> serial(s.jobLock);
    if (count <= 1 || s.inherited || !forkHandled_) {
        for (unsigned i = 0; i < count; ++i) task(i);
        return;
    }
    startWorkers(s, std::min(count, capacity()) - 1);

    std::unique_lock<std::mutex> lock(s.lock);
    s.task = &task;
    s.count = count;
    s.next = 0;
    s.pending = count;
    ++s.generation;
    lock.unlock();
    s.wake.notify_all();
    lock.lock();
    drain(s, lock);
    s.finished.wait(lock, [&s] { return s.pending == 0; });
    s.task = nullptr;
    s.count = s.next = 0;
}

void Workers::runSlices(uint32_t rows, unsigned slices, const std::function<void(uint32_t, uint32_t)> &task) {
    if (slices <= 1) {
        task(0, rows);
        return;
    }
    run(slices, [&](unsigned i) { task(sliceStart(rows, i, slices), sliceStart(rows, i + 1, slices)); });
}

void Workers::drain(Shared &s, std::unique_lock<std::mutex> &lock) {
    while (s.next < s.count) {
        const unsigned i = s.next++;
        const std::function<void(unsigned)> *task = s.task;
        lock.unlock();
        (*task)(i);
        lock.lock();
        if (--s.pending == 0) s.finished.notify_all();
    }
}

void Workers::workerLoop(Shared &s) {
    std::unique_lock<std::mutex> lock(s.lock);
    ++s.running;
    s.finished.notify_all();  // the starter waits for all of them
    uint64_t seen = s.generation;
    for (;;) {
        s.wake.wait(lock, [&] { return s.stop || s.generation != seen; });
        if (s.stop) return;
        seen = s.generation;
        drain(s, lock);
    }
}

}  // namespace lmv
