// Preloaded into the real lmvexport by the fault tests: installs a hook on
// the platform layer's seam that fails one call, chosen by the environment:
//   LMV_TOOL_FAULT=write:N   the Nth write fails outright
//   LMV_TOOL_FAULT=short:N   the Nth write moves one byte less than asked
//   LMV_TOOL_FAULT=alloc:N   the Nth allocation or lock fails
//   LMV_TOOL_FAULT=kill:N    the process gets SIGKILL at the Nth write
//   LMV_TOOL_FAULT=raise:N:S the process raises signal S at the Nth write,
//                            which then goes on (as a kill from outside would
//                            arrive in the middle of the export)
//   LMV_TOOL_FAULT=parent:N:S the parent process gets signal S as soon as
//                            the Nth temporary file is made (mkostemp), and
//                            the maker waits a second for it to come back
//                            (a batch worker, its runner passing it on)
//   LMV_TOOL_FAULT=fork:N    the Nth fork and every later one fail (EAGAIN),
//                            as when the process limit is reached
//   LMV_TOOL_FAULT=cut:N     at the Nth write the file LMV_TOOL_FAULT_CUT
//                            names is cut to its first 16 bytes (an input
//                            cut short during the export)
//   LMV_TOOL_FAULT_COUNT=F   at exit, "WRITES ALLOCS" are written to file F
// and sets the source library's seams (srctest.h):
//   LMV_TOOL_HOLD=N          images of more than N bytes are turned upright
//                            through the library's temporary file
// and paces the exports:
//   LMV_TOOL_ROW_PACE=US     an export goes no faster than one row every US
//                            microseconds: each progress report the tool
//                            takes is held until US per row done have passed
//                            since the export's first (a large file lasts
//                            long enough for its rows to be seen, however
//                            fast the machine)
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lmvlib32.h"
#include "lmvplat.h"
#include "srctest.h"

namespace {

enum Kind { kNone, kWrite, kShort, kAlloc, kKill, kRaise, kParent, kFork, kCut };

Kind gKind = kNone;
long gAt = 0;
int gSignal = 0;
long gWrites = 0, gAllocs = 0, gTemporaries = 0, gForks = 0;
const char *gCountFile = nullptr;
long gRowPace = 0;  // microseconds a row

// The tool's progress callback during one export, and when its first report came.
struct Paced {
    SrcProgressProc proc = nullptr;
    uintptr_t user = 0;
    bool started = false;
    struct timespec start {};
    uint16_t firstPart = 0;
};
Paced gPaced;

// Stands in for the tool's callback: holds each report until its rows are
// due, then passes it on.
void pacedReport(uint16_t part, uint16_t whole, uintptr_t) {
    if (!gPaced.started) {
        clock_gettime(CLOCK_MONOTONIC, &gPaced.start);
        gPaced.firstPart = part;
        gPaced.started = true;
    } else if (part > gPaced.firstPart) {
        const long long us = static_cast<long long>(part - gPaced.firstPart) * gRowPace;
        struct timespec due = gPaced.start;
        due.tv_sec += static_cast<time_t>(us / 1000000);
        due.tv_nsec += static_cast<long>(us % 1000000) * 1000;
        if (due.tv_nsec >= 1000000000L) {
            ++due.tv_sec;
            due.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
    }
    gPaced.proc(part, whole, gPaced.user);
}

long hook(LmvFaultPoint point, size_t size, const char *, void *) {
    if (point == LMV_FAULT_WRITE) {
        ++gWrites;
        if (gWrites == gAt && gKind == kWrite) return LMV_FAULT_FAIL;
        if (gWrites == gAt && gKind == kShort) return size > 0 ? static_cast<long>(size) - 1 : 0;
        if (gWrites == gAt && gKind == kKill) raise(SIGKILL);
        if (gWrites == gAt && gKind == kRaise) raise(gSignal);
        if (gWrites == gAt && gKind == kCut && std::getenv("LMV_TOOL_FAULT_CUT"))
            (void)truncate(std::getenv("LMV_TOOL_FAULT_CUT"), 16);
    } else if (point == LMV_FAULT_ALLOC || point == LMV_FAULT_LOCK) {
        ++gAllocs;
        if (gAllocs == gAt && gKind == kAlloc) return LMV_FAULT_FAIL;
    }
    return LMV_FAULT_PASS;
}

void writeCounts() {
    if (FILE *f = std::fopen(gCountFile, "w")) {
        std::fprintf(f, "%ld %ld\n", gWrites, gAllocs);
        std::fclose(f);
    }
}

__attribute__((constructor)) void install() {
    if (const char *spec = std::getenv("LMV_TOOL_FAULT")) {
        const char *colon = std::strchr(spec, ':');
        if (colon) {
            std::string kind(spec, static_cast<size_t>(colon - spec));
            gKind = kind == "write"   ? kWrite
                    : kind == "short" ? kShort
                    : kind == "alloc" ? kAlloc
                    : kind == "kill"  ? kKill
                    : kind == "raise" ? kRaise
                    : kind == "parent" ? kParent
                    : kind == "fork"  ? kFork
                    : kind == "cut"   ? kCut
                                      : kNone;
            gAt = std::atol(colon + 1);
            if (const char *second = std::strchr(colon + 1, ':')) gSignal = std::atoi(second + 1);
        }
    }
    if (const char *hold = std::getenv("LMV_TOOL_HOLD")) SrcTestSetHoldBound(std::strtoull(hold, nullptr, 10));
    if (const char *pace = std::getenv("LMV_TOOL_ROW_PACE")) gRowPace = std::atol(pace);
    gCountFile = std::getenv("LMV_TOOL_FAULT_COUNT");
    if (gCountFile) std::atexit(writeCounts);
    lmv_SetFaultHook(hook, nullptr);
}

}  // namespace

// The tool's temporary files: the parent's signal lands right after one is
// made, before the tool has done anything else with it.
extern "C" __attribute__((visibility("default"))) int mkostemp(char *name, int flags) {
    using Real = int (*)(char *, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mkostemp"));
    int fd = real(name, flags);
    if (fd >= 0 && gKind == kParent && ++gTemporaries == gAt) {
        kill(getppid(), gSignal);
        struct timespec left {1, 0};
        while (nanosleep(&left, &left) != 0) {
        }
    }
    return fd;
}

// The batch runner's workers: from the chosen one on, none can be made.
extern "C" __attribute__((visibility("default"))) pid_t fork() {
    using Real = pid_t (*)();
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fork"));
    if (gKind == kFork && ++gForks >= gAt) {
        errno = EAGAIN;
        return -1;
    }
    return real();
}

// The export takes the caller's progress callback from the image, to relay
// its reports to it: with a pace, it is given pacedReport in its place.
extern "C" __attribute__((visibility("default"))) uint16_t SrcGetProgress(SrcImage image, SrcProgressProc *proc,
                                                                          uintptr_t *user) {
    using Real = uint16_t (*)(SrcImage, SrcProgressProc *, uintptr_t *);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SrcGetProgress"));
    const uint16_t status = real(image, proc, user);
    if (status == 0 && gRowPace > 0 && *proc && *proc != pacedReport) {
        gPaced = Paced{};
        gPaced.proc = *proc;
        gPaced.user = *user;
        *proc = pacedReport;
        *user = 0;
    } else if (status == 0 && *proc == pacedReport) {
        gPaced.started = false;  // a new export of the image, its callback already paced
    }
    return status;
}
