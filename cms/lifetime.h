// How the library's state outlives the calls that use it. At an unload no
// call can be in progress, but at the end of the process the static
// destructors run on the thread that called exit() while other threads may
// still be inside the library. So every entry counts itself in for its
// duration, and the destructors of the state first close the library: later
// calls are refused and the closing waits until no call is left. A call
// steps out of the count while the caller's own progress function runs, so
// that a progress function that calls exit() does not wait for itself.
#pragma once

namespace qxm {

class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
    // False once the library is closing: the call must return at once,
    // touching none of the library's state.
    bool admitted() const { return admitted_; }
    // Runs f outside the count; false when the library began closing in
    // the meantime, so that the call must return at once.
    template <typename F>
    bool callOut(F &&f) {
        leave();
        f();
        return enter();
    }

private:
    static bool enter();
    static void leave();
    bool admitted_;
};

// Refuses calls from now on and waits for those in progress to end. Called
// by each destructor of the library's state; the first does the waiting.
void closeCalls();

}  // namespace qxm
