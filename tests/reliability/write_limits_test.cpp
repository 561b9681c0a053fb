// Real write failures, end to end: a file-size limit (RLIMIT_FSIZE with
// SIGXFSZ ignored), /dev/full, and a small tmpfs. Each runs in a forked
// child, so that the limit or the mount stays there; the child reports back
// through a pipe.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "rel_util.h"

using lmvrel::ExportKind;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct ChildResult {
    int status = -1;   // the export's status; -1: the child did not report
    long size = -1;    // size of the file afterwards
    int prefixOk = 0;  // the file is a prefix of the golden file
    int skipped = 0;   // the environment does not allow the test
};

// Runs body in a child process and collects its result.
template <typename Body>
ChildResult inChild(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildResult r = body();
        ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    ChildResult r;
    ssize_t n = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (n != static_cast<ssize_t>(sizeof r)) r = ChildResult{};
    return r;
}

bool isPrefix(const std::vector<uint8_t> &part, const std::vector<uint8_t> &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class WriteLimits : public ::testing::TestWithParam<ExportKind> {
protected:
    void SetUp() override {
        job_ = std::make_unique<lmvrel::Job>(GetParam(), kWidth, kHeight);
        ASSERT_NE(job_->image(), nullptr);
        ASSERT_EQ(job_->run(job_->scratch("golden")), 0);
        golden_ = lmvtest::readFile(job_->scratch("golden"));
        ASSERT_GT(golden_.size(), 2000u);
    }
    std::unique_ptr<lmvrel::Job> job_;
    std::vector<uint8_t> golden_;
};

// The file-size limit falls in the middle of the pixel rows: the write that
// crosses it comes up short, the export says 4004, and the file holds the
// bytes up to the limit.
TEST_P(WriteLimits, FileSizeLimitGives4004) {
    const long limit = static_cast<long>(golden_.size() / 2 + 7);
    std::string out = job_->scratch("limited");
    ChildResult r = inChild([&] {
        ChildResult c;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
        lmvrel::Snapshot before = lmvrel::snapshot(job_->image());
        c.status = job_->run(out);
        if (!lmvrel::handedBack(before, lmvrel::snapshot(job_->image()))) c.status = -2;
        return c;
    });
    EXPECT_EQ(r.status, LMV_ERR_WRITE);
    std::vector<uint8_t> got = lmvtest::readFile(out);
    EXPECT_EQ(static_cast<long>(got.size()), limit);
    EXPECT_TRUE(isPrefix(got, golden_));
}

// /dev/full takes nothing: the header write fails, 4004, nothing left open.
TEST_P(WriteLimits, DeviceFullGives4004) {
    lmvrel::Snapshot before = lmvrel::snapshot(job_->image());
    EXPECT_EQ(job_->run("/dev/full"), LMV_ERR_WRITE);
    EXPECT_TRUE(lmvrel::handedBack(before, lmvrel::snapshot(job_->image())));
}

INSTANTIATE_TEST_SUITE_P(Reliability, WriteLimits, ::testing::ValuesIn(lmvrel::kinds()), lmvrel::kindName);

// A tmpfs of 8 KiB, mounted in a mount namespace of a child process, fills
// up during the rows of a 64 x 48 RGB TIFF (10,269 bytes).
TEST(ReliabilityTmpfs, FullFileSystemGives4004) {
    const ExportKind &k = lmvrel::kinds()[0];
    lmvrel::Job job(k, kWidth, kHeight);
    ASSERT_EQ(job.run(job.scratch("golden")), 0);
    std::vector<uint8_t> golden = lmvtest::readFile(job.scratch("golden"));
    std::string mnt = job.scratch("mnt");
    lmvtest::runCommand("mkdir -p " + lmvtest::shellQuote(mnt));
    ChildResult r = inChild([&] {
        ChildResult c;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8k") != 0) {
            c.skipped = 1;
            return c;
        }
        std::string out = mnt + "/out.tif";
        lmvrel::Snapshot before = lmvrel::snapshot(job.image());
        c.status = job.run(out);
        if (!lmvrel::handedBack(before, lmvrel::snapshot(job.image()))) c.status = -2;
        std::vector<uint8_t> got = lmvtest::readFile(out);
        c.size = static_cast<long>(got.size());
        c.prefixOk = isPrefix(got, golden);
        umount(mnt.c_str());
        return c;
    });
    if (r.skipped) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    EXPECT_EQ(r.status, LMV_ERR_WRITE);
    EXPECT_GT(r.size, 0);
    EXPECT_LE(r.size, 8192);
    EXPECT_TRUE(r.prefixOk);
}

}  // namespace
