#include "workers.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "lifetime.h"

namespace qxm {

namespace {
// The workers hold nothing of a job between calls, so the order in which
// the library's static objects go at unload does not matter to them.
Workers g_workers;
}  // namespace

Workers &workers() { return g_workers; }

unsigned Workers::capacity() { return std::max(1u, std::thread::hardware_concurrency()); }

Workers::Workers()
    : shared_(new (storage_) Shared),
      forkHandled_(::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0) {}

Workers::~Workers() {
    closeCalls();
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
    Shared &s = g_workers.shared();
    s.jobLock.lock();
    s.lock.lock();
}

void Workers::afterForkInParent() {
    Shared &s = g_workers.shared();
    s.lock.unlock();
    s.jobLock.unlock();
}

void Workers::afterForkInChild() {
    Shared &s = g_workers.shared();
    s.inherited = !s.threads.empty();
    s.lock.unlock();
    s.jobLock.unlock();
}

void Workers::startWorkers(Shared &s, unsigned wanted) {
    // Called with jobLock held and no job running.
    if (s.threads.size() >= wanted) return;
    while (s.threads.size() < wanted) {
        try {
            s.threads.emplace_back([&s] { workerLoop(s); });
        } catch (const std::system_error &) {
            break;  // fewer workers; the caller takes up what is left
        }
    }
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

}  // namespace qxm
