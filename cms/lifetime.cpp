#include "lifetime.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qxm {

namespace {
// Trivially destructible, so they stay usable while the static destructors
// run and after: a call that comes late still finds the library closed.
std::atomic<unsigned> g_inside{0};  // calls in progress
std::atomic<bool> g_closing{false};

// In a child after a fork only the forking thread exists, and it is not
// inside a call (it may be in a progress function, outside the count): the
// calls of the other threads are not in progress there.
void forgetOtherThreads() { g_inside.store(0); }
const bool g_forkHandled = ::pthread_atfork(nullptr, nullptr, forgetOtherThreads) == 0;
}  // namespace

// Counted in before looking at the flag, while the closing sets the flag
// before it reads the count (both sequentially consistent): either the call
// sees the library closing, or the closing sees the call.
bool CallScope::enter() {
    g_inside.fetch_add(1);
    return !g_closing.load();
}

void CallScope::leave() { g_inside.fetch_sub(1); }

CallScope::CallScope() : admitted_(enter()) {}

CallScope::~CallScope() { leave(); }

void closeCalls() {
    g_closing.store(true);
    // Without the fork handler a child could wait here for calls of its
    // parent's threads; it closes without waiting instead.
    if (!g_forkHandled) return;
    while (g_inside.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace qxm
