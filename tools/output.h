// The output side of an export: which file the export may write, and what
// is left of it when the export fails or is interrupted.
#pragma once

#include <signal.h>

#include <string>

namespace lmvcli {

bool pathExists(const std::string &path);

// Whether two paths name one file: exporting onto the input would truncate
// the image before it is read.
bool sameFile(const std::string &a, const std::string &b);

// While it lives, SIGINT, SIGTERM and SIGHUP remove the output file the
// export created (unlink is safe in a handler), end a drawn progress line,
// and end the process by the same signal, so the shell sees the usual
// status.
class InterruptGuard {
public:
    // path: the output file the export is about to create, or null when it
    // was there before (then it is never removed).
    explicit InterruptGuard(const char *path);
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

private:
    static constexpr int kSignals = 3;
    struct sigaction saved_[kSignals];
};

}  // namespace lmvcli
