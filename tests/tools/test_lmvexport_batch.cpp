// The batch mode, -o DIR INPUT...: the bytes of the single-file exports, in
// one process (-j 1) and in workers; failures named and counted with the
// export going on (or stopping, --fail-fast); usage errors before anything
// is written; one bar counting files on a terminal; SIGINT stops the
// workers and leaves no temporary file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;

namespace {

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0); }
    // count charts of differing sizes in.ppm files named img<i>.ppm.
    std::vector<std::string> makeInputs(int count, int side = 32) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            std::string name = "img" + std::to_string(i) + ".ppm";
            lmvtool::writePnm(dir.file(name), lmvtest::makeChart(side + 4 * (i % 5), side));
            names.push_back(name);
        }
        return names;
    }
    // The tool in the scratch folder.
    CommandResult run(const std::string &args) {
        return lmvtest::runCommand("cd " + shellQuote(dir.path()) + " && timeout -s KILL 120 " +
                                   shellQuote(lmvtool::toolPath()) + " " + args);
    }
    static std::string join(const std::vector<std::string> &names) {
        std::string s;
        for (const std::string &n : names) s += shellQuote(n) + " ";
        return s;
    }
    std::vector<std::string> outputs() const { return lmvtool::listFolder(dir.file("out")); }

    ScratchDir dir;
};

// {options, extension of the outputs, options of the single export}
struct BatchCase {
    const char *name;
    const char *options;
    const char *ext;
    const char *single;
};

void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.name; }

class BatchBytesTest : public BatchTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchBytesTest, EveryOutputHoldsTheBytesOfItsSingleExport) {
    const BatchCase &c = GetParam();
    std::vector<std::string> inputs = makeInputs(12);
    CommandResult r = run(std::string(c.options) + " -o out " + join(inputs));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "lmvexport: 12 exported, 0 failed\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(outputs().size(), inputs.size());
    for (const std::string &in : inputs) {
        std::string stem = in.substr(0, in.size() - 4);
        std::string single = dir.file(stem + ".single." + c.ext);
        ASSERT_EQ(run(std::string(c.single) + " " + in + " " + shellQuote(single)).exitCode, 0);
        EXPECT_TRUE(lmvtest::readFile(dir.file("out/" + stem + "." + c.ext)) == lmvtest::readFile(single)) << in;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchBytesTest,
    ::testing::Values(BatchCase{"InProcess", "-j 1", "tif", ""}, BatchCase{"Workers", "-j 4", "tif", ""},
                      BatchCase{"DefaultJobs", "", "tif", ""},
                      BatchCase{"EpsFromTheWord", "-j 3 -f EPS --cmyk", "eps", "--cmyk"},
                      BatchCase{"ExtensionGiven", "-j 2 --ext .tiff --grey", "tiff", "--grey"},
                      BatchCase{"LongOptions", "--jobs=2 --output-dir=out --ext eps --sync", "eps", ""}),
    [](const ::testing::TestParamInfo<BatchCase> &p) { return std::string(p.param.name); });

struct FailureCase {
    const char *name;
    const char *options;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class BatchFailureTest : public BatchTest, public ::testing::WithParamInterface<FailureCase> {};

// Two bad inputs among ten: each named in its line, the others exported,
// the summary counts both, exit 1.
TEST_P(BatchFailureTest, FailuresAreNamedCountedAndTheRestExported) {
    std::vector<std::string> inputs = makeInputs(8);
    lmvtest::writeFile(dir.file("broken.ppm"), std::string("P6\n32 32\n255\nshort"));
    inputs.insert(inputs.begin() + 3, "broken.ppm");
    inputs.push_back("missing.png");
    CommandResult r = run(std::string(GetParam().options) + " -o out " + join(inputs));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("lmvexport: broken.ppm: the file is truncated or corrupt (status 6004)\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("lmvexport: missing.png: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lmvexport: 8 exported, 2 failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    EXPECT_EQ(outputs().size(), 8u);
    EXPECT_FALSE(lmvtest::fileExists(dir.file("out/broken.tif")));
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchFailureTest,
                         ::testing::Values(FailureCase{"InProcess", "-j 1"}, FailureCase{"Workers", "-j 3"},
                                           FailureCase{"KeepGoingSaid", "-j 2 --keep-going"}),
                         [](const ::testing::TestParamInfo<FailureCase> &p) { return std::string(p.param.name); });

TEST_F(BatchTest, FailFastStopsAtTheFirstFailure) {
    std::vector<std::string> inputs = makeInputs(6);
    inputs.insert(inputs.begin() + 2, "missing.png");
    CommandResult r = run("-j 1 --fail-fast -o out " + join(inputs));
    EXPECT_EQ(r.exitCode, 1);
    // The summary counts every input: those never tried are skipped.
    EXPECT_NE(r.err.find("lmvexport: 2 exported, 1 failed, 4 skipped\n"), std::string::npos) << r.err;
    EXPECT_EQ(outputs(), (std::vector<std::string>{"img0.tif", "img1.tif"}));

    // With workers, whatever had started finishes, and nothing is left half
    // done; the summary still adds up to the seven inputs.
    r = run("-j 2 --fail-fast -o out " + join(inputs));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("1 failed"), std::string::npos) << r.err;
    long exported = -1, failed = -1, skipped = 0;
    const size_t at = r.err.rfind("lmvexport: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_GE(std::sscanf(r.err.c_str() + at, "lmvexport: %ld exported, %ld failed, %ld skipped", &exported, &failed,
                          &skipped),
              2)
        << r.err;
    EXPECT_EQ(exported + failed + skipped, 7) << r.err;
    for (const std::string &f : outputs()) EXPECT_NE(f[0], '.') << f;
}

// When no worker can be started (the process limit), or only some, every
// file is still exported, in this process or by the workers there are,
// and the summary counts every input.
TEST_F(BatchTest, WithoutWorkersTheFilesAreExportedInThisProcess) {
    std::vector<std::string> inputs = makeInputs(6);
    inputs.insert(inputs.begin() + 4, "missing.png");
    ASSERT_EQ(run("-j 1 -o out " + join(inputs)).exitCode, 1);
    std::vector<std::vector<uint8_t>> alone;
    for (int i = 0; i < 6; ++i) alone.push_back(lmvtest::readFile(dir.file("out/img" + std::to_string(i) + ".tif")));
    for (const char *fault : {"fork:1", "fork:3"}) {
        SCOPED_TRACE(fault);
        for (int i = 0; i < 6; ++i) unlink(dir.file("out/img" + std::to_string(i) + ".tif").c_str());
        std::string env = "env";
        for (const std::string &e : lmvtool::faultEnv(fault)) env += " " + shellQuote(e);
        CommandResult r = lmvtest::runCommand("cd " + shellQuote(dir.path()) + " && timeout -s KILL 120 " + env + " " +
                                              shellQuote(lmvtool::toolPath()) + " -j 4 -o out " + join(inputs));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("lmvexport: 6 exported, 1 failed\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("lmvexport: missing.png: "), std::string::npos) << r.err;
        const bool none = std::string(fault) == "fork:1";
        EXPECT_EQ(r.err.find("no worker can be started") != std::string::npos, none) << r.err;
        EXPECT_EQ(r.err.find("worker 3 cannot be started") != std::string::npos, !none) << r.err;
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(lmvtest::readFile(dir.file("out/img" + std::to_string(i) + ".tif")) == alone[i]) << i;
    }
}

// A thousand files and more: the summary groups the digits.
TEST_F(BatchTest, TheSummaryGroupsThousands) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 1001; ++i) {
        std::string name = "t" + std::to_string(i) + ".ppm";
        lmvtool::writePnm(dir.file(name), lmvtest::makeChart(4, 4));
        inputs.push_back(name);
    }
    CommandResult r = run("-j 4 -o out " + join(inputs));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "lmvexport: 1,001 exported, 0 failed\n");
    EXPECT_EQ(outputs().size(), 1001u);
}

// {arguments} -> exit 2 and a word of the message; nothing is created.
struct UsageCase {
    const char *name;
    const char *args;
    const char *saying;
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class BatchUsageTest : public BatchTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BatchUsageTest, ExitsTwoAndCreatesNothing) {
    makeInputs(3);
    lmvtool::writePnm(dir.file("img1.pgm"), lmvtest::makeChart(8, 8));  // the same name as img1.ppm
    std::vector<std::string> before = lmvtool::listFolder(dir.path());
    CommandResult r = run(GetParam().args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().saying), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(lmvtool::listFolder(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchUsageTest,
    ::testing::Values(UsageCase{"SameOutputName", "-o out img0.ppm img1.ppm img1.pgm", "would both be exported to"},
                      UsageCase{"SameInputTwice", "-o out img0.ppm img0.ppm", "would both be exported to"},
                      UsageCase{"NoFolder", "-o nowhere img0.ppm", "not a folder"},
                      UsageCase{"FileAsFolder", "-o img0.ppm img1.ppm", "not a folder"},
                      UsageCase{"NoInputs", "-o out", "at least one INPUT"},
                      UsageCase{"StandardInputAmongMany", "-o out img0.ppm -", "standard input"},
                      UsageCase{"JobsZero", "-j 0 -o out img0.ppm", "job count"},
                      UsageCase{"JobsText", "-j many -o out img0.ppm", "job count"},
                      UsageCase{"ExtWithoutFolder", "--ext eps img0.ppm out/a.eps", "-o DIR"},
                      UsageCase{"JobsWithoutFolder", "-j 2 img0.ppm out/a.tif", "-o DIR"},
                      UsageCase{"FailFastWithoutFolder", "--fail-fast img0.ppm out/a.tif", "-o DIR"},
                      UsageCase{"UnknownExtension", "--ext png -o out img0.ppm", "-f WORD"},
                      UsageCase{"OutputIsItsInput", "--ext ppm -f PPM -o . img0.ppm", "is the input file"}),
    [](const ::testing::TestParamInfo<UsageCase> &p) { return std::string(p.param.name); });

TEST_F(BatchTest, OneBarCountsTheFilesOnATerminal) {
    std::vector<std::string> inputs = makeInputs(5);
    std::vector<std::string> argv{lmvtool::toolPath(), "-j", "2", "-o", dir.file("out")};
    for (const std::string &in : inputs) argv.push_back(dir.file(in));
    CommandResult r = lmvtool::runInPty(argv);
    if (r.exitCode == lmvtool::kNoTerminal) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("5/5 files"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rows"), std::string::npos) << r.out;  // one bar, of files
    EXPECT_NE(r.out.find("5 exported, 0 failed"), std::string::npos) << r.out;

    argv.insert(argv.begin() + 1, "-q");
    r = lmvtool::runInPty(argv);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// A large file shows its rows beside the files, in one process and in
// workers. In one process the first large file's rows are drawn on its first
// progress report, the small file's lines before it notwithstanding, however
// fast the export. Workers' rows are polled by the runner a few times a
// second, so there the exports are paced (at least 0.4 s a large file) to be
// sure one is polled while its rows are under way.
TEST_F(BatchTest, TheBarShowsTheRowsOfALargeFile) {
    std::vector<std::string> inputs = makeInputs(2);
    std::vector<std::string> large;
    for (int i = 0; i < 3; ++i) {
        large.push_back(dir.file("large" + std::to_string(i) + ".ppm"));
        lmvtool::writePnm(large.back(), lmvtest::makeChart(2048, 4096));
    }
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> argv{lmvtool::toolPath(), "-j", jobs, "--cmyk", "-o", dir.file("out"),
                                      dir.file(inputs[0])};
        argv.insert(argv.end(), large.begin(), large.end());
        argv.push_back(dir.file(inputs[1]));
        const bool workers = std::string(jobs) != "1";
        CommandResult r = lmvtool::runInPty(argv, nullptr, workers ? lmvtool::pacedEnv() : std::vector<std::string>());
        if (r.exitCode == lmvtool::kNoTerminal) GTEST_SKIP() << "no pseudo-terminal here";
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("/4096 rows"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("5/5 files"), std::string::npos) << r.out;
    }
}

// In one process a large file that takes no time at all still shows its
// rows: the lines drawn for the small file just before it do not hold them
// back.
TEST_F(BatchTest, InOneProcessTheRowsOfAQuickLargeFileAreShown) {
    std::vector<std::string> inputs = makeInputs(1);
    lmvtool::writePnm(dir.file("narrow.ppm"), lmvtest::makeChart(16, 1024));
    CommandResult r = lmvtool::runInPty(
        {lmvtool::toolPath(), "-j", "1", "-o", dir.file("out"), dir.file(inputs[0]), dir.file("narrow.ppm")});
    if (r.exitCode == lmvtool::kNoTerminal) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("/1024 rows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2/2 files"), std::string::npos) << r.out;
}

// SIGINT to the runner alone (as kill does): it stops its workers, each
// removes its temporary file, and the finished outputs stay whole.
TEST_F(BatchTest, SigintStopsTheWorkersAndLeavesNoTemporaryFile) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 6; ++i) {
        std::string name = "big" + std::to_string(i) + ".ppm";
        lmvtool::writePnm(dir.file(name), lmvtest::makeChart(1536, 1536));
        inputs.push_back(dir.file(name));
    }
    std::vector<std::string> argv{lmvtool::toolPath(), "-q", "-j", "2", "--cmyk", "-f", "EPS", "-o", dir.file("out")};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);  // a group of its own: the signal reaches the runner only
        execv(args[0], args.data());
        _exit(127);
    }
    // Wait until a worker has its temporary file, then interrupt.
    bool sawTemporary = false;
    for (int i = 0; i < 20000 && !sawTemporary; ++i) {
        for (const std::string &f : outputs()) sawTemporary = sawTemporary || f[0] == '.';
        if (!sawTemporary) usleep(500);
    }
    kill(pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the runner did not end";
    }
    ASSERT_TRUE(sawTemporary);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    usleep(100000);  // any worker left running would still be writing
    for (const std::string &f : outputs()) {
        EXPECT_NE(f[0], '.') << f;
        // A finished output is the whole export.
        std::string in = dir.file(f.substr(0, f.size() - 4) + ".ppm");
        std::string single = dir.file("single.eps");
        ASSERT_EQ(run("--cmyk " + shellQuote(in) + " " + shellQuote(single)).exitCode, 0);
        EXPECT_TRUE(lmvtest::readFile(dir.file("out/" + f)) == lmvtest::readFile(single)) << f;
    }
}

struct BatchSignalCase {
    const char *name;
    int sig;
};

void PrintTo(const BatchSignalCase &c, std::ostream *os) { *os << c.name; }

class BatchSignalTest : public BatchTest, public ::testing::WithParamInterface<BatchSignalCase> {};

// The signal reaches the runner the moment a worker has made its temporary
// file, before the worker has taken note of it: the worker still removes it,
// and the runner dies of the same signal.
TEST_P(BatchSignalTest, ASignalJustAfterATemporaryFileIsMadeStillRemovesIt) {
    const BatchSignalCase &c = GetParam();
    lmvtool::Spawn s;
    s.args = {"-q", "-j", "2", "-o", dir.file("out")};
    for (const std::string &in : makeInputs(4)) s.args.push_back(dir.file(in));
    s.env = lmvtool::faultEnv("parent:1:" + std::to_string(c.sig));
    CommandResult r = lmvtool::spawnTool(s);
    EXPECT_EQ(r.exitCode, 128 + c.sig) << r.err;
    for (const std::string &f : outputs()) EXPECT_NE(f[0], '.') << f;
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchSignalTest,
                         ::testing::Values(BatchSignalCase{"SIGINT", SIGINT}, BatchSignalCase{"SIGTERM", SIGTERM},
                                           BatchSignalCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<BatchSignalCase> &i) { return std::string(i.param.name); });

}  // namespace
