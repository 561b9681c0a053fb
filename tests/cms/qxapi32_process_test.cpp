// qxapi32 and the life of the process around it: forks while its workers
// exist or another thread is inside the library, the unload of the library in
// a forked child, and exit() while another thread evaluates. Each case runs in
// a fresh process (a death test) where qxapi32 is loaded once; the processes it
// forks each run under an alarm, so a child that hangs is ended and counted as
// failed instead of holding up the suite.
#include <malloc.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "cmstest.h"
#include "testutil.h"

namespace {

using cmstest::driverLayouts;
using cmstest::Layouts;

// qxapi32 loaded through the platform layer, as the driver loads it.
struct Library {
    LMVHMODULE module = nullptr;
    uint16_t (*activate)(uint32_t) = nullptr;
    uint16_t (*evaluate)(uint32_t, const XformLayout *, const XformLayout *) = nullptr;
    uint16_t (*registerProfile)(const char *, uint32_t *) = nullptr;
};
Library g_lib;

bool load() {
    g_lib.module = lmv_LoadLibrary("QXAPI32.DLL");
    if (!g_lib.module) return false;
    g_lib.activate = reinterpret_cast<decltype(g_lib.activate)>(lmv_GetProcAddress(g_lib.module, "QxmActivateXform"));
    g_lib.evaluate = reinterpret_cast<decltype(g_lib.evaluate)>(lmv_GetProcAddress(g_lib.module, "QxmEvaluateXform"));
    g_lib.registerProfile = reinterpret_cast<decltype(g_lib.registerProfile)>(
        lmv_GetProcAddress(g_lib.module, "QxmRegisterProfileXform"));
    return g_lib.activate && g_lib.evaluate && g_lib.registerProfile && g_lib.activate(0) == QXM_OK;
}

// Runs one band of rows x 1024 mid-grey pixels through the built-in
// transform (512 rows: 128 slices, as many workers as there are processors);
// 0 when it succeeded and every slice was done.
int band(std::vector<uint8_t> &pixels, uint32_t rows = 512) {
    pixels.assign(4u * 1024 * rows, 0x80);
    Layouts l = driverLayouts(pixels.data(), 4 * 1024, rows, 1024);
    if (g_lib.evaluate(0, &l.in, &l.out) != QXM_OK) return 1;
    for (size_t i = 4; i < pixels.size(); ++i)
        if (pixels[i] != pixels[i % 4]) return 2;
    return 0;
}

int band(uint32_t rows = 512) {
    std::vector<uint8_t> pixels;
    return band(pixels, rows);
}

// A thread that runs its body over and over until told to stop. The body's
// buffer belongs to the object, so that in a forked child (where the thread
// does not exist) the leak checker still finds it.
class Loop {
public:
    explicit Loop(std::function<bool(std::vector<uint8_t> &)> body)
        : thread_([this, body] {
              while (!stop_.load() && body(buffer_)) ++rounds_;
          }) {}
    ~Loop() {
        stop_.store(true);
        thread_.join();
    }
    // Waits until the body has run at least once.
    void started() const {
        while (rounds_.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

private:
    std::vector<uint8_t> buffer_;
    std::atomic<bool> stop_{false};
    std::atomic<long> rounds_{0};
    std::thread thread_;
};

// ---- What the forked children do -------------------------------------------------------

// The child starts threads of its own that stay alive while it unloads
// qxapi32, then joins them: a join refused means the unload detached them
// (glibc hands the descriptors of the parent's threads to the child's new
// ones).
int unloadBesideOwnThreads(int) {
    constexpr int kThreads = 8;
    pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&gate);
    auto wait = [](void *g) -> void * {
        pthread_mutex_lock(static_cast<pthread_mutex_t *>(g));
        pthread_mutex_unlock(static_cast<pthread_mutex_t *>(g));
        return nullptr;
    };
    pthread_t threads[kThreads];
    for (pthread_t &t : threads)
        if (pthread_create(&t, nullptr, wait, &gate) != 0) return 20;
    lmv_FreeLibrary(g_lib.module);
    g_lib.module = nullptr;
    pthread_mutex_unlock(&gate);
    int refused = 0;
    for (pthread_t &t : threads) refused += pthread_join(t, nullptr) != 0;
    return refused == 0 ? 0 : 21;
}

int oneBand(int) { return band(); }

int oneSmallBand(int) { return band(4); }

// The child evaluates in a loop on a thread of its own and exits while that
// thread is inside the library (the wait differs from child to child, so the
// exit falls at different points of a band). Freed memory is overwritten, so
// a use of freed state goes wrong visibly without AddressSanitizer too.
int exitWhileEvaluating(int child) {
    mallopt(M_PERTURB, 0xA5);
    // Left running into exit(): once the library refuses it, the thread
    // waits rather than ends, as a thread of a program that does not know
    // the process is ending would.
    static Loop *loop;
    loop = new Loop([](std::vector<uint8_t> &pixels) {
        if (band(pixels, 1024) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    loop->started();
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * child));
    std::exit(0);
}

// ---- What the process does while its children run ---------------------------------------

// Each starts the work and returns false when it cannot; a thread it starts
// goes on until *loop is released.
using Background = bool (*)(std::unique_ptr<Loop> *loop);

bool nothing(std::unique_ptr<Loop> *) { return true; }

// The workers exist before the fork.
bool bandBeforeFork(std::unique_ptr<Loop> *) { return band() == 0; }

// Another thread evaluates large bands while the process forks.
bool evaluating(std::unique_ptr<Loop> *loop) {
    loop->reset(new Loop([](std::vector<uint8_t> &pixels) { return band(pixels) == 0; }));
    (*loop)->started();
    return true;
}

// Another thread registers and activates profiles (each activation builds a
// table under the registry's lock, until the registry is full) while the
// process forks.
bool activating(std::unique_ptr<Loop> *loop) {
    const auto profiles = cmstest::installedCmykProfiles();
    if (profiles.empty()) return true;
    const std::string profile = profiles[0];
    loop->reset(new Loop([profile](std::vector<uint8_t> &) {
        uint32_t id = 0;
        return g_lib.registerProfile(profile.c_str(), &id) == QXM_OK && g_lib.activate(id) == QXM_OK;
    }));
    return true;
}

struct ProcessCase {
    const char *name;
    Background background;
    int children;
    int (*child)(int index);
    // The child starts threads after a fork of a process with threads,
    // which ThreadSanitizer does not follow (it still counts the parent's
    // threads, and refuses their descriptors handed out again).
    bool threadsAfterThreadedFork = false;
    // The background work allocates all the time (Little CMS building a
    // table): AddressSanitizer's allocator keeps its lock across a fork, so
    // a child forked while another thread allocates hangs in it at its own
    // first allocation, whatever the library does.
    bool allocatesAcrossFork = false;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Forks the case's children one after another while its background work
// goes on, each child under a 15 s alarm (a hang, not a slow sanitizer
// build on a busy machine); 0 when every child exited with 0
// and the library still serves the process.
int runCase(const ProcessCase &c) {
    alarm(60);
    if (!load()) return 10;
    std::unique_ptr<Loop> background;
    if (!c.background(&background)) return 11;
    std::vector<pid_t> children;
    for (int i = 0; i < c.children; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(15);
            const int code = c.child(i);
            // The unload runs the library's destructors as exit() would; the
            // child then ends without the leak check, which would count the
            // blocks that only the parent's other threads hold.
            if (g_lib.module) lmv_FreeLibrary(g_lib.module);
            _exit(code);
        }
        if (pid < 0) break;
        children.push_back(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int failed = c.children - static_cast<int>(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        if (waitpid(children[i], &status, 0) != children[i]) status = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        ++failed;
        if (WIFSIGNALED(status))
            fprintf(stderr, "child %zu: signal %d\n", i, WTERMSIG(status));
        else
            fprintf(stderr, "child %zu: status %d\n", i, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    background.reset();
    if (failed) {
        fprintf(stderr, "%d of %d children failed\n", failed, c.children);
        return 12;
    }
    // The library still serves the process itself.
    return band() == 0 ? 0 : 13;
}

const ProcessCase kProcessCases[] = {
    {"ChildUnloadLeavesItsOwnThreadsJoinable", bandBeforeFork, 1, unloadBesideOwnThreads, true},
    {"ForkWhileAnotherThreadEvaluates", evaluating, 20, oneBand},
    {"ForkWhileAnotherThreadBuildsATable", activating, 20, oneSmallBand, false, true},
    {"ExitWhileAnotherThreadEvaluates", nothing, 6, exitWhileEvaluating},
};

void PrintTo(const ProcessCase &c, std::ostream *os) { *os << c.name; }

class QxmProcess : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(QxmProcess, EveryChildEndsWell) {
    if (kThreadSanitizer && GetParam().threadsAfterThreadedFork)
        GTEST_SKIP() << "ThreadSanitizer does not follow threads started after a fork of a process with threads";
    if (kAddressSanitizer && GetParam().allocatesAcrossFork)
        GTEST_SKIP() << "AddressSanitizer's allocator does not survive a fork during another thread's allocation";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(runCase(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, QxmProcess, ::testing::ValuesIn(kProcessCases),
                         [](const ::testing::TestParamInfo<ProcessCase> &i) { return std::string(i.param.name); });

}  // namespace
