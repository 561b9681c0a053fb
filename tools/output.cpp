#include "output.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "progress.h"

namespace lmvcli {

namespace {

const int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

const char *volatile gPartialOutput = nullptr;

extern "C" void onInterrupt(int sig) {
    const char *partial = gPartialOutput;
    if (partial) unlink(partial);
    if (gProgressDrawn) {
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

bool pathExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

InterruptGuard::InterruptGuard(const char *path) {
    static_assert(sizeof kCaught / sizeof kCaught[0] == kSignals, "one saved action per signal");
    gPartialOutput = path;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignals; ++i) sigaction(kCaught[i], &action, &saved_[i]);
}

InterruptGuard::~InterruptGuard() {
    gPartialOutput = nullptr;  // the export has ended: its file is the user's now
    for (int i = 0; i < kSignals; ++i) sigaction(kCaught[i], &saved_[i], nullptr);
}

}  // namespace lmvcli
