// A fork made while another thread exports. The child has no copy of that
// thread, so nothing would take back what its export changed on the image
// (the pixel format it reads, the 4-byte pixel stride of a CMYK export, the
// progress relay in place of the caller's callback), and the module it had
// loaded would stay loaded with that export's static storage. In the child
// the image is as it was before the export, and the child's own export of
// it, of the same kind, gives the very bytes an export in a fresh state
// gives.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rel_util.h"

namespace {

#if !defined(LMV_REL_SANITIZED)
std::atomic<bool> gStarted{false};
std::atomic<bool> gForked{false};
pid_t gParent = 0;

// Holds the export in the parent until the fork is made; a no-op in the child.
void holdUntilForked(uint16_t, uint16_t, uintptr_t) {
    if (getpid() != gParent) return;
    gStarted = true;
    for (int i = 0; i < 10000 && !gForked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
#endif

class ForkDuringExport : public ::testing::TestWithParam<lmvrel::ExportKind> {};

TEST_P(ForkDuringExport, TheChildsImageIsAsBeforeTheExport) {
#if defined(LMV_REL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's allocator does not survive a fork during another thread's allocation";
#else
    lmvrel::Job job(GetParam(), 64, 256);
    const std::string reference = job.scratch("reference");
    ASSERT_EQ(job.run(reference), 0);
    const std::vector<uint8_t> want = lmvtest::readFile(reference);

    const uintptr_t user = 0x5eed;
    SrcSetProgress(job.image(), holdUntilForked, user);
    int32_t format = 0, mode = 0, orientation = 0;
    int16_t spacing = 0;
    SrcGetFormat(job.image(), &format);
    SrcGetSampleLayout(job.image(), &mode, &spacing);
    SrcGetOrientation(job.image(), &orientation);

    gParent = getpid();
    gStarted = false;
    gForked = false;
    std::thread exporter([&] { job.run(job.scratch("parent")); });
    while (!gStarted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        int32_t f = 0, m = 0, o = 0;
        int16_t s = 0;
        SrcProgressProc proc = nullptr;
        uintptr_t u = 0;
        SrcGetFormat(job.image(), &f);
        SrcGetSampleLayout(job.image(), &m, &s);
        SrcGetOrientation(job.image(), &o);
        SrcGetProgress(job.image(), &proc, &u);
        if (f != format) _exit(10);
        if (m != mode || s != spacing) _exit(11);
        if (o != orientation) _exit(12);
        if (proc != holdUntilForked || u != user) _exit(13);
        const std::string mine = job.scratch("child");
        if (job.run(mine) != 0) _exit(14);
        _exit(lmvtest::readFile(mine) == want ? 0 : 15);
    }
    gForked = true;
    exporter.join();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: format, 11: pixel stride, 12: orientation, 13: progress callback, "
                                         "14: the child's export failed, 15: its bytes differ";
    EXPECT_TRUE(lmvtest::readFile(job.scratch("parent")) == want);
#endif
}

INSTANTIATE_TEST_SUITE_P(Reliability, ForkDuringExport, ::testing::ValuesIn(lmvrel::kinds()), lmvrel::kindName);

}  // namespace
