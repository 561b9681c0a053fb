// Standard input and output: INPUT "-" and OUTPUT "-" in pipelines with
// netpbm's and libtiff's own tools, giving the bytes of the file-to-file
// export; terminals refused; a failure mid-pipe reported.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;

namespace {

bool haveNetpbm() { return lmvtest::runCommand("command -v pngtopam && command -v tifftopnm").exitCode == 0; }

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveNetpbm() || !lmvtest::havePillow()) GTEST_SKIP() << "netpbm or Pillow missing";
        ppm = dir.file("chart.ppm");
        lmvtool::writePnm(ppm, lmvtest::makeChart(64, 48));
        png = dir.file("chart.png");
        ASSERT_EQ(lmvtest::runCommand("pnmtopng " + shellQuote(ppm) + " > " + shellQuote(png)).exitCode, 0);
    }
    std::string tool() const { return shellQuote(lmvtool::toolPath()); }
    // The file-to-file export with options into name.
    std::vector<uint8_t> fileExport(const std::string &options, const std::string &name) {
        CommandResult r = lmvtest::runCommand(tool() + " " + options + " " + shellQuote(png) + " " +
                                              shellQuote(dir.file(name)));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return lmvtest::readFile(dir.file(name));
    }
    // Runs a pipeline in bash with pipefail, in the scratch folder.
    CommandResult pipeline(const std::string &line) {
        return lmvtest::runCommand("cd " + shellQuote(dir.path()) + " && timeout -s KILL 60 bash -o pipefail -c " +
                                   shellQuote(line));
    }

    ScratchDir dir;
    std::string ppm, png;
};

// {what feeds standard input, options, file-to-file output name}
struct PipeCase {
    const char *name;
    const char *producer;
    const char *options;
    const char *output;
};

void PrintTo(const PipeCase &c, std::ostream *os) { *os << c.name; }

class PipelineTest : public PipeTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipelineTest, StandardInToStandardOutGivesTheBytesOfTheFileExport) {
    const PipeCase &c = GetParam();
    std::vector<uint8_t> expected = fileExport(c.options, c.output);
    CommandResult r = pipeline(std::string(c.producer) + " | " + tool() + " " + c.options + " - - | cat > piped");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(lmvtest::readFile(dir.file("piped")) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineTest,
    ::testing::Values(PipeCase{"PngToPamRgbTiff", "pngtopam chart.png", "-f TIF", "a.tif"},
                      PipeCase{"CatPngCmykEps", "cat chart.png", "-f EPS --cmyk", "a.eps"},
                      PipeCase{"PpmGreyTiff", "pngtopam chart.png", "-f TIF --grey", "a.tif"},
                      PipeCase{"TiffInRegionEps", "pngtopam chart.png | pamtotiff -quiet", "-f EPS -r 8,4,40,44", "a.eps"}),
    [](const ::testing::TestParamInfo<PipeCase> &p) { return std::string(p.param.name); });

// The JPEG case's expected bytes come from the JPEG itself.
TEST_F(PipeTest, JpegThroughAPipeExportsAsTheFileDoes) {
    ASSERT_EQ(lmvtest::runCommand("pnmtojpeg -quality 95 " + shellQuote(ppm) + " > " + shellQuote(dir.file("c.jpg")))
                  .exitCode,
              0);
    ASSERT_EQ(lmvtest::runCommand(tool() + " " + shellQuote(dir.file("c.jpg")) + " " + shellQuote(dir.file("f.tif")))
                  .exitCode,
              0);
    CommandResult r = pipeline(tool() + " - - -f TIF < c.jpg > p.tif");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(lmvtest::readFile(dir.file("p.tif")) == lmvtest::readFile(dir.file("f.tif")));
}

// netpbm in, libtiff's and netpbm's readers out: the pixels survive.
TEST_F(PipeTest, NetpbmAndLibtiffToolsReadWhatThePipeCarries) {
    CommandResult r = pipeline("pngtopam chart.png | " + tool() + " - - -f TIF | tifftopnm > back.ppm");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lmvtool::maxDifference(lmvtool::readPnm(dir.file("back.ppm")), lmvtool::readPnm(ppm)), 0);
    r = pipeline("pngtopam chart.png | " + tool() + " - - -f TIF > out.tif && tiffinfo out.tif");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Image Width: 64 Image Length: 48"), std::string::npos) << r.out;
}

// Standard output that is a file is written through the shell's own
// descriptor: at its offset, which moves past the export, at the end when
// it was opened to append, and never truncated. An export after other bytes
// is a file of its own from its first byte on (a TIFF's offsets count from
// there), just as it would be down a pipe. Each case's file holds the listed
// parts in turn: "tif" and "eps" the file exports of the chart, "eps32" of
// its corner, anything else the text itself.
struct OffsetCase {
    const char *name;
    const char *line;  // @T@ is the tool
    std::vector<std::string> parts;
};

void PrintTo(const OffsetCase &c, std::ostream *os) { *os << c.name; }

class StdoutOffsetTest : public PipeTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(StdoutOffsetTest, AFileAsStandardOutputKeepsWhatTheShellWroteAroundTheExport) {
    const OffsetCase &c = GetParam();
    const std::vector<uint8_t> tif = fileExport("", "a.tif"), eps = fileExport("", "a.eps"),
                               eps32 = fileExport("-r 0,0,32,32", "c.eps");
    std::vector<uint8_t> want;
    for (const std::string &part : c.parts) {
        const std::vector<uint8_t> &bytes = part == "tif" ? tif : part == "eps" ? eps : part == "eps32" ? eps32
                                                                                         : std::vector<uint8_t>();
        if (bytes.empty())
            want.insert(want.end(), part.begin(), part.end());
        else
            want.insert(want.end(), bytes.begin(), bytes.end());
    }
    std::string line = c.line;
    for (size_t at; (at = line.find("@T@")) != std::string::npos;) line.replace(at, 3, tool());
    CommandResult r = pipeline(line);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(lmvtest::readFile(dir.file("got")) == want) << lmvtest::fileSize(dir.file("got")) << " bytes";
    if (c.parts[0] == "tif" && lmvtest::haveTiffinfo()) {
        // A TIFF at the file's start is read as one, whatever follows it.
        CommandResult info = lmvtest::runCommand("tiffinfo " + shellQuote(dir.file("got")));
        EXPECT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find("Image Width: 64 Image Length: 48"), std::string::npos) << info.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StdoutOffsetTest,
    ::testing::Values(
        OffsetCase{"TwoExportsInOneRedirection", "(@T@ -f EPS chart.png - ; @T@ -f EPS -r 0,0,32,32 chart.png -) > got",
                   {"eps", "eps32"}},
        OffsetCase{"ATiffThenText", "(@T@ -f TIF chart.png - ; echo done) > got", {"tif", "done\n"}},
        OffsetCase{"TextThenATiff", "{ printf head; @T@ chart.png - -f TIF; } > got", {"head", "tif"}},
        OffsetCase{"AppendedTwice", "printf head > got; @T@ -f TIF chart.png - >> got; @T@ -f EPS chart.png - >> got",
                   {"head", "tif", "eps"}},
        // Opened to append, its offset is 0 until the first write: the
        // export still goes at the end.
        OffsetCase{"AppendingAtOffsetZero", "printf head > got; exec 3>>got; @T@ chart.png - -f TIF 1>&3",
                   {"head", "tif"}},
        // A failed export writes nothing, and truncates nothing.
        OffsetCase{"AFailureAddsNothing", "printf head > got; ! @T@ -f XYZ chart.png - 2>/dev/null >> got && "
                                          "{ printf ab; ! @T@ -f XYZ chart.png - 2>/dev/null; printf cd; } >> got",
                   {"head", "abcd"}}),
    [](const ::testing::TestParamInfo<OffsetCase> &p) { return std::string(p.param.name); });

// The ICC profile goes into a TIFF on standard output too, a pipe or a
// file, through the spool: the bytes of the file export with the profile.
TEST_F(PipeTest, TheProfileIsEmbeddedOnStandardOutput) {
    const char *cmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
    const char *rgb = "/usr/share/color/icc/ghostscript/srgb.icc";
    if (!lmvtest::fileExists(cmyk) || !lmvtest::fileExists(rgb)) GTEST_SKIP() << "no ICC profiles installed";
    for (const std::string &options : {std::string("--profile ") + cmyk, std::string("--input-profile ") + rgb}) {
        SCOPED_TRACE(options);
        const std::vector<uint8_t> expected = fileExport(options, "a.tif");
        CommandResult r = pipeline(tool() + " " + options + " chart.png - -f TIF | cat > piped; " + tool() + " " +
                                   options + " chart.png - -f TIF > direct; { printf head; " + tool() + " " + options +
                                   " chart.png - -f TIF; } > after");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(lmvtest::readFile(dir.file("piped")) == expected);
        EXPECT_TRUE(lmvtest::readFile(dir.file("direct")) == expected);
        std::vector<uint8_t> after{'h', 'e', 'a', 'd'};
        after.insert(after.end(), expected.begin(), expected.end());
        EXPECT_TRUE(lmvtest::readFile(dir.file("after")) == after);
        if (lmvtest::haveTiffinfo()) {
            CommandResult info = lmvtest::runCommand("tiffinfo " + shellQuote(dir.file("piped")));
            EXPECT_NE(info.out.find("ICC Profile: <present>"), std::string::npos) << info.out;
        }
    }
    // A FIFO named as OUTPUT takes the export as it is written and cannot
    // be amended: the export says that the profile is not in it.
    CommandResult r = pipeline("mkfifo fifo && { cat fifo > fromfifo & } && " + tool() + " --input-profile " + rgb +
                               " chart.png fifo -f TIF; s=$?; wait; exit $s");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "lmvexport: fifo: warning: the ICC profile is not embedded: the file is written as the export "
                     "goes\n");
    EXPECT_TRUE(lmvtest::readFile(dir.file("fromfifo")) == fileExport("", "plain.tif"));
}

// What a process holds: its resident memory, the in-memory files it has
// open (memfd pages are not resident in it until mapped), and the unlinked
// files on the disk it has open.
struct Held {
    long long resident = 0, inMemoryFiles = 0, unlinkedFiles = 0;
};

Held heldBy(pid_t pid) {
    Held h;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) h.resident = std::atoll(line.c_str() + 6) * 1024;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &n : lmvtool::listFolder(fds)) {
        char to[4096];
        ssize_t len = readlink((fds + "/" + n).c_str(), to, sizeof to - 1);
        struct stat st;
        if (len <= 0 || stat((fds + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string link(to, static_cast<size_t>(len));
        if (link.compare(0, 7, "/memfd:") == 0)
            h.inMemoryFiles += st.st_size;
        else if (link.find(" (deleted)") != std::string::npos)
            h.unlinkedFiles += st.st_size;
    }
    return h;
}

// A standard input far past the 64 MiB the tool holds in memory (a small
// image and 256 MiB after it): while the tool is still reading it, what it
// holds in memory stays near the limit, and the rest is on the disk. The
// export is then the file export's.
TEST(StandardInputTest, ALargeStandardInputIsSpooledOnTheDiskNotInMemory) {
    ScratchDir dir;
    const std::string ppm = dir.file("chart.ppm");
    lmvtool::writePnm(ppm, lmvtest::makeChart(64, 48));
    ASSERT_EQ(lmvtool::runTool(shellQuote(ppm) + " " + shellQuote(dir.file("file.tif"))).exitCode, 0);
    const long long limit = 64ll << 20, tail = 256ll << 20;
    const std::string tool = lmvtool::toolPath(), out = dir.file("piped.tif"), tmp = "TMPDIR=" + dir.path();
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        putenv(const_cast<char *>(tmp.c_str()));
        dup2(feed[0], STDIN_FILENO);
        close(feed[0]);
        close(feed[1]);
        execl(tool.c_str(), tool.c_str(), "-", out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(feed[0]);
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);  // a tool that died gives EPIPE here, not the end of the test
    auto feedAll = [&](const std::vector<uint8_t> &bytes, long long times) {
        for (long long i = 0; i < times; ++i) {
            for (size_t done = 0; done < bytes.size();) {
                ssize_t w = write(feed[1], bytes.data() + done, bytes.size() - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += static_cast<size_t>(w);
            }
        }
        return true;
    };
    const std::vector<uint8_t> chunk(1 << 20, 0);
    const bool fed = feedAll(lmvtest::readFile(ppm), 1) && feedAll(chunk, tail / static_cast<long long>(chunk.size()));
    // Every byte but the last pipeful has been read; the tool waits for more.
    const Held h = heldBy(pid);
    close(feed[1]);
    sigaction(SIGPIPE, &saved, nullptr);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(fed);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LE(h.inMemoryFiles, limit);
    EXPECT_LT(h.resident + h.inMemoryFiles, limit + (96ll << 20)) << h.resident << " resident";
    EXPECT_GE(h.unlinkedFiles, tail - (1ll << 20));
    EXPECT_TRUE(lmvtest::readFile(out) == lmvtest::readFile(dir.file("file.tif")));
}

// A failure mid-pipe: exit 1 and the one line; what went down the pipe
// cannot be taken back.
TEST_F(PipeTest, AFailureMidPipeExitsOneWithItsLine) {
    std::string env;
    for (const std::string &e : lmvtool::faultEnv("write:2")) env += shellQuote(e) + " ";
    CommandResult r = pipeline("env " + env + tool() + " chart.png - -f TIF | cat > partial");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("lmvexport: standard output: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(status 4004)"), std::string::npos) << r.err;
}

TEST_F(PipeTest, UnreadableStandardInputIsNamedInTheLine) {
    CommandResult r = pipeline("printf 'not an image' | " + tool() + " - out.tif");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("lmvexport: standard input: "), std::string::npos) << r.err;
    EXPECT_FALSE(lmvtest::fileExists(dir.file("out.tif")));
}

// Usage errors: exit 2, nothing written (to a file or down the pipe).
TEST_F(PipeTest, StandardOutputWithoutAFormatWordIsAUsageError) {
    CommandResult r = pipeline(tool() + " chart.png - | cat > got");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("-f WORD"), std::string::npos) << r.err;
    EXPECT_EQ(lmvtest::fileSize(dir.file("got")), 0);
}

TEST_F(PipeTest, TerminalsAreRefused) {
    // Under a pseudo-terminal standard input and output are the terminal.
    lmvtest::CommandResult r = lmvtool::runInPty({lmvtool::toolPath(), "-", dir.file("out.tif")});
    if (r.exitCode == lmvtool::kNoTerminal) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("standard input is a terminal"), std::string::npos) << r.out;
    EXPECT_FALSE(lmvtest::fileExists(dir.file("out.tif")));
    r = lmvtool::runInPty({lmvtool::toolPath(), png, "-", "-f", "TIF"});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("standard output is a terminal"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("II*"), std::string::npos);
}

}  // namespace
