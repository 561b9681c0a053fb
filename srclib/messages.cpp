// The warning queue of the source-image library. The handlers that turn
// libtiff's and libpng's messages into the library's words are in
// codecmessages.cpp, with the decoders that use those libraries.
#include "messages.h"

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "lmvlib32.h"

namespace srclib {

namespace {

// A damaged file can raise a message for every row; the texts are few, so a
// small bound loses nothing a user would read.
constexpr size_t kMaxQueued = 16;

struct MessageState {
    std::mutex lock;
    SrcMessageProc proc = nullptr;
    uintptr_t user = 0;
    std::vector<std::string> queue;
};

MessageState &state() {
    static MessageState *s = new MessageState;  // left to the process's end
    return *s;
}

// A fork waits for a queue operation under way, so that the child never
// starts with the lock held. The state is made and the handlers set when
// the library is loaded, before any thread of its can queue: made at a first
// use instead, a fork by another thread during it handed the child that
// use's initialisation in progress, which its own first use waited for.
__attribute__((constructor)) void guardQueueAcrossFork() {
    state();
    pthread_atfork([] { state().lock.lock(); }, [] { state().lock.unlock(); }, [] { state().lock.unlock(); });
}

}  // namespace

thread_local WarningQueue *tScope = nullptr;

void WarningQueue::post(const char *text) {
    std::lock_guard<std::mutex> g(mu_);
    if (texts_.size() >= kMaxQueued) return;
    for (const std::string &q : texts_)
        if (q == text) return;
    try {
        texts_.emplace_back(text);
    } catch (...) {
        // a warning lost to a lack of memory
    }
}

std::vector<std::string> WarningQueue::take() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(mu_);
    out.swap(texts_);
    return out;
}

WarningScope::WarningScope(WarningQueue *queue) : previous_(tScope) { tScope = queue; }
WarningScope::~WarningScope() { tScope = previous_; }

void postWarning(const char *text) {
    if (!text || !*text) return;
    if (tScope) {
        tScope->post(text);
        return;
    }
    MessageState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.queue.size() >= kMaxQueued) return;
    for (const std::string &q : s.queue)
        if (q == text) return;
    try {
        s.queue.emplace_back(text);
    } catch (...) {
        // a warning lost to a lack of memory
    }
}

void deliverWarnings(std::vector<std::string> &&texts) {
    std::vector<std::string> pending = std::move(texts);
    SrcMessageProc proc;
    uintptr_t user;
    {
        MessageState &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        if (pending.empty() && s.queue.empty()) return;
        for (std::string &t : s.queue) pending.push_back(std::move(t));
        s.queue.clear();
        proc = s.proc;
        user = s.user;
    }
    // outside the lock: the handler may call into the library
    if (proc)
        for (const std::string &text : pending) proc(text.c_str(), user);
}

void deliverWarnings(WarningQueue *queue) { deliverWarnings(queue ? queue->take() : std::vector<std::string>{}); }

}  // namespace srclib

void SrcSetMessageHandler(SrcMessageProc proc, uintptr_t user) {
    srclib::MessageState &s = srclib::state();
    std::lock_guard<std::mutex> g(s.lock);
    s.proc = proc;
    s.user = user;
}
