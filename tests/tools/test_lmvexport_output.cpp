// The tool's promise about OUTPUT: it is replaced whole or not at all. Each
// export writes a temporary sibling and renames it only after success, so a
// failure at any write or allocation, SIGKILL mid-export, a file-size limit
// and an interrupt leave an existing OUTPUT byte for byte as it was and no
// partial file under its name. Links, permission bits, devices, signals
// ignored on entry, and many runs at once into one folder. Every run is a
// child process with a time limit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::ScratchDir;
using lmvtool::Spawn;
using lmvtool::spawnTool;

namespace {

const char kOld[] = "the user's file, which must survive a failed export\n";

// The seven kinds of export: {options, output extension}.
struct Kind {
    const char *name;
    std::vector<std::string> options;
    const char *ext;
};

void PrintTo(const Kind &k, std::ostream *os) { *os << k.name; }

const std::vector<Kind> &kinds() {
    static const std::vector<Kind> k{
        {"RgbTiff", {}, "tif"},           {"GreyTiff", {"--grey"}, "tif"}, {"YccTiff", {"--ycc"}, "tif"},
        {"CmykTiff", {"--cmyk"}, "tif"},  {"RgbEps", {}, "eps"},          {"GreyEps", {"--grey"}, "eps"},
        {"CmykEps", {"--cmyk"}, "eps"},
    };
    return k;
}

bool isTemporaryOf(const std::string &name, const std::string &output) {
    const std::string prefix = "." + output + ".lmvexport-";
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        input = dir.file("chart.ppm");
        lmvtool::writePnm(input, lmvtest::makeChart(64, 48));
    }
    // The tool on the chart with options into name; env, limits as given.
    CommandResult run(const std::vector<std::string> &options, const std::string &name, Spawn spawn = Spawn()) {
        spawn.args = options;
        spawn.args.push_back(input);
        spawn.args.push_back(dir.file(name));
        return spawnTool(spawn);
    }
    // A good, different file under name, and the folder as it then is.
    void plantOld(const std::string &name) {
        lmvtest::writeFile(dir.file(name), std::string(kOld));
        before = lmvtool::listFolder(dir.path());
    }
    bool holdsOld(const std::string &name) const {
        std::vector<uint8_t> b = lmvtest::readFile(dir.file(name));
        return std::string(b.begin(), b.end()) == kOld;
    }
    void expectOldIntact(const std::string &name) {
        EXPECT_TRUE(holdsOld(name)) << name << " changed";
        EXPECT_EQ(lmvtool::listFolder(dir.path()), before) << "a temporary file was left";
    }

    ScratchDir dir;
    std::string input;
    std::vector<std::string> before;
};

// ---- Faults during the export ------------------------------------------------------

class FaultSweepTest : public OutputTest, public ::testing::WithParamInterface<Kind> {};

// Fails every write (outright, and short by one byte) and every allocation
// of the export in turn: each run either fails with exit 1 and its one line,
// leaving the existing OUTPUT untouched, or (an allocation the export can do
// without) succeeds with the good bytes. Never anything in between.
TEST_P(FaultSweepTest, EveryWriteAndAllocationFailureLeavesTheOldFileWhole) {
    const Kind &k = GetParam();
    lmvtool::writePnm(input, lmvtest::makeChart(64, 16));  // few rows, few writes
    const std::string name = std::string("out.") + k.ext;
    std::vector<std::string> options = k.options;
    if (std::string(k.name) == "YccTiff") options.insert(options.end(), {"--copyright-dir", dir.path()});
    Spawn counting;
    counting.env = lmvtool::faultEnv("", dir.file("counts"));
    ASSERT_EQ(run(options, name, counting).exitCode, 0);
    const std::vector<uint8_t> good = lmvtest::readFile(dir.file(name));
    long writes = 0, allocs = 0;
    ASSERT_TRUE(lmvtool::readFaultCounts(dir.file("counts"), &writes, &allocs));
    ASSERT_GT(writes, 0);
    ASSERT_GT(allocs, 0);
    unlink(dir.file("counts").c_str());
    unlink(dir.file(name).c_str());

    plantOld(name);
    struct Plan {
        const char *kind;
        long count;
    };
    for (const Plan &p : {Plan{"write", writes}, Plan{"short", writes}, Plan{"alloc", allocs}}) {
        for (long n = 1; n <= p.count; ++n) {
            std::string spec = std::string(p.kind) + ":" + std::to_string(n);
            SCOPED_TRACE(spec);
            Spawn s;
            s.env = lmvtool::faultEnv(spec);
            CommandResult r = run(options, name, s);
            if (r.exitCode == 0 && std::string(p.kind) == "alloc") {
                EXPECT_TRUE(lmvtest::readFile(dir.file(name)) == good);
                plantOld(name);
                continue;
            }
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find("(status "), std::string::npos) << r.err;
            expectOldIntact(name);
        }
    }
    // And without a fault the same run replaces it with the good bytes.
    ASSERT_EQ(run(options, name).exitCode, 0);
    EXPECT_TRUE(lmvtest::readFile(dir.file(name)) == good);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweepTest, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Kind> &p) { return std::string(p.param.name); });

// SIGKILL at ten points spread over the writes of a large export: OUTPUT
// keeps its old bytes, and at most the recognisable temporary file remains.
TEST_F(OutputTest, SigkillAtTenPointsLeavesTheOldFileAndAtMostTheTemporaryOne) {
    lmvtool::writePnm(input, lmvtest::makeChart(2048, 1536));  // written in a dozen bands
    Spawn counting;
    counting.env = lmvtool::faultEnv("", dir.file("counts"));
    ASSERT_EQ(run({"--cmyk"}, "big.tif", counting).exitCode, 0);
    long writes = 0, allocs = 0;
    ASSERT_TRUE(lmvtool::readFaultCounts(dir.file("counts"), &writes, &allocs));
    ASSERT_GE(writes, 10);
    unlink(dir.file("counts").c_str());
    plantOld("big.tif");
    for (int point = 1; point <= 10; ++point) {
        long n = 1 + (writes - 1) * (point - 1) / 9;  // the first write to the last
        SCOPED_TRACE("kill at write " + std::to_string(n) + " of " + std::to_string(writes));
        Spawn s;
        s.env = lmvtool::faultEnv("kill:" + std::to_string(n));
        CommandResult r = run({"--cmyk"}, "big.tif", s);
        EXPECT_EQ(r.exitCode, 128 + SIGKILL) << r.err;
        EXPECT_TRUE(holdsOld("big.tif"));
        std::vector<std::string> now = lmvtool::listFolder(dir.path());
        std::vector<std::string> extra;
        for (const std::string &f : now) {
            if (std::find(before.begin(), before.end(), f) == before.end()) extra.push_back(f);
        }
        ASSERT_EQ(extra.size(), 1u);
        EXPECT_TRUE(isTemporaryOf(extra[0], "big.tif")) << extra[0];
        unlink(dir.file(extra[0]).c_str());
    }
}

// A file-size limit below the export's size: the write fails (the tool
// ignores SIGXFSZ while it exports), 4004 is reported, and nothing is left.
TEST_F(OutputTest, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
    for (const char *name : {"limited.eps", "fresh.eps"}) {
        SCOPED_TRACE(name);
        bool old = std::string(name) == "limited.eps";
        if (old) {
            plantOld(name);
        } else {
            before = lmvtool::listFolder(dir.path());
        }
        Spawn s;
        s.fileSizeLimit = 2000;
        CommandResult r = run({"--cmyk"}, name, s);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("(status 4004)"), std::string::npos) << r.err;
        if (old) {
            expectOldIntact(name);
        } else {
            EXPECT_EQ(lmvtool::listFolder(dir.path()), before);
        }
    }
}

// An image damaged past its header fails while its rows are read, inside
// the export: the line names the input, and the old OUTPUT stays.
TEST_F(OutputTest, AnImageThatFailsMidExportIsNamedAndTheOldFileStays) {
    if (!lmvtest::havePillow()) GTEST_SKIP() << "Pillow missing";
    lmvtool::writePnm(input, lmvtest::makeChart(256, 256));
    const std::string png = dir.file("cut.png");
    std::string py = dir.file("cut.py");
    lmvtest::writeFile(py,
                       "import sys\nfrom PIL import Image\n"
                       "Image.open(sys.argv[1]).save(sys.argv[2])\n"
                       "b = open(sys.argv[2], 'rb').read()\n"
                       "open(sys.argv[2], 'wb').write(b[:len(b) // 2])\n");
    ASSERT_EQ(lmvtest::runCommand(lmvtest::shellQuote(LMV_PYTHON) + " " + lmvtest::shellQuote(py) + " " +
                                  lmvtest::shellQuote(input) + " " + lmvtest::shellQuote(png))
                  .exitCode,
              0);
    unlink(dir.file("cut.py").c_str());
    plantOld("out.tif");
    Spawn s;
    s.args = {png, dir.file("out.tif")};
    CommandResult r = spawnTool(s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("lmvexport: " + png + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(status 60"), std::string::npos) << r.err;
    expectOldIntact("out.tif");
}

// ---- Interrupts ----------------------------------------------------------------------

struct SignalCase {
    const char *name;
    int sig;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class SignalTest : public OutputTest, public ::testing::WithParamInterface<SignalCase> {};

// The signal arrives in the middle of the export (raised at its second
// write, the first band after the header).
TEST_P(SignalTest, AnInterruptRemovesTheTemporaryFileAndKeepsTheOldOne) {
    const SignalCase &c = GetParam();
    lmvtool::writePnm(input, lmvtest::makeChart(1024, 768));
    plantOld("out.tif");
    Spawn s;
    s.env = lmvtool::faultEnv("raise:2:" + std::to_string(c.sig));
    CommandResult r = run({}, "out.tif", s);
    EXPECT_EQ(r.exitCode, 128 + c.sig) << r.err;
    expectOldIntact("out.tif");
}

// nohup, and shells that start background jobs with SIGINT ignored: the
// signal stays ignored and the export completes.
TEST_P(SignalTest, ASignalIgnoredOnEntryStaysIgnored) {
    const SignalCase &c = GetParam();
    lmvtool::writePnm(input, lmvtest::makeChart(1024, 768));
    ASSERT_EQ(run({}, "alone.tif").exitCode, 0);
    plantOld("out.tif");
    Spawn s;
    s.env = lmvtool::faultEnv("raise:2:" + std::to_string(c.sig));
    s.ignored = {c.sig};
    CommandResult r = run({}, "out.tif", s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(lmvtest::readFile(dir.file("out.tif")) == lmvtest::readFile(dir.file("alone.tif")));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{"Int", SIGINT}, SignalCase{"Term", SIGTERM},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase> &p) { return std::string(p.param.name); });

// ---- What is replaced, and how --------------------------------------------------------

TEST_F(OutputTest, AReplacedFileKeepsItsPermissionBitsAndANewOneFollowsTheUmask) {
    for (mode_t mode : {0640, 0600, 0444, 0755}) {
        SCOPED_TRACE(mode);
        lmvtest::writeFile(dir.file("kept.tif"), std::string(kOld));
        ASSERT_EQ(chmod(dir.file("kept.tif").c_str(), mode), 0);
        ASSERT_EQ(run({}, "kept.tif").exitCode, 0);
        struct stat st;
        ASSERT_EQ(stat(dir.file("kept.tif").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_GT(st.st_size, 1000);
    }
    for (mode_t mask : {022, 027, 077}) {
        SCOPED_TRACE(mask);
        unlink(dir.file("new.tif").c_str());
        mode_t saved = umask(mask);  // inherited by the child
        CommandResult r = run({}, "new.tif");
        umask(saved);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(dir.file("new.tif").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

// OUTPUT as a link: the file it points to is replaced and the link stays; a
// dangling link gets its target only from a successful export.
TEST_F(OutputTest, ALinkAsOutputReplacesItsTargetAndAFailureCreatesNothing) {
    ASSERT_EQ(run({}, "alone.tif").exitCode, 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    for (const char *to : {"target.tif", "sub/target.tif"}) {
        SCOPED_TRACE(to);
        std::string target = dir.file(to);
        unlink(dir.file("link.tif").c_str());
        ASSERT_EQ(symlink(to, dir.file("link.tif").c_str()), 0);

        // Dangling: a failure leaves no target behind.
        before = lmvtool::listFolder(dir.path());
        std::vector<std::string> beforeSub = lmvtool::listFolder(dir.file("sub"));
        CommandResult r = run({"-f", "XYZ"}, "link.tif");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_FALSE(lmvtest::fileExists(target));
        EXPECT_EQ(lmvtool::listFolder(dir.path()), before);
        EXPECT_EQ(lmvtool::listFolder(dir.file("sub")), beforeSub);

        // Success creates the target; the link stays a link.
        ASSERT_EQ(run({}, "link.tif").exitCode, 0);
        EXPECT_TRUE(lmvtest::readFile(target) == lmvtest::readFile(dir.file("alone.tif")));
        struct stat st;
        ASSERT_EQ(lstat(dir.file("link.tif").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));

        // Existing target: a failure keeps it, a success replaces it.
        lmvtest::writeFile(target, std::string(kOld));
        EXPECT_EQ(run({"-f", "XYZ"}, "link.tif").exitCode, 1);
        std::vector<uint8_t> b = lmvtest::readFile(target);
        EXPECT_TRUE(std::string(b.begin(), b.end()) == kOld);
        ASSERT_EQ(run({"--sync"}, "link.tif").exitCode, 0);
        EXPECT_TRUE(lmvtest::readFile(target) == lmvtest::readFile(dir.file("alone.tif")));
        ASSERT_EQ(lstat(dir.file("link.tif").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        unlink(target.c_str());
    }
}

TEST_F(OutputTest, ADeviceIsWrittenInPlace) {
    Spawn s;
    s.args = {input, "/dev/null", "-f", "TIF"};
    CommandResult r = spawnTool(s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A folder the user may not create in, holding a file the user may write:
// the export writes that file in place. (The superuser, whom permissions do
// not bind, runs the tool as nobody: a copy of it in the scratch folder, as
// the build may sit in a folder that others cannot enter.)
TEST_F(OutputTest, AFolderNotWritableGetsTheExportInPlace) {
    const int nobody = 65534;
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(input.c_str(), 0644), 0);
    Spawn s;
    if (root) {
        s.user = nobody;
        s.program = lmvtool::copyToolInto(dir.file("tool"));
        ASSERT_FALSE(s.program.empty());
        Spawn probe = s;
        probe.args = {"--version"};
        CommandResult r = spawnTool(probe);
        if (r.exitCode != 0)
            GTEST_SKIP() << "the tool cannot run as nobody from " << dir.path() << " (exit " << r.exitCode
                         << "; a folder on the way that others cannot enter?): " << r.err;
    }
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0755), 0);
    lmvtest::writeFile(dir.file("locked/out.tif"), std::string(kOld));
    if (root) {
        ASSERT_EQ(chown(dir.file("locked/out.tif").c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
    CommandResult r = run({}, "locked/out.tif", s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(lmvtest::fileSize(dir.file("locked/out.tif")), 1000);
    EXPECT_EQ(lmvtool::listFolder(dir.file("locked")), std::vector<std::string>{"out.tif"});

    // A refusal that comes before any pixel (a word without a module, a
    // module without its entries or with an optional entry that lacks its
    // partner, no transform by that number) leaves the
    // file as it was: the module is checked before the file is opened, and
    // qxapi32 is bound before it too.
    struct Refusal {
        std::vector<std::string> options;
        const char *status;
    };
    for (const Refusal &c : {Refusal{{"-f", "XYZ"}, "(status 4002)"}, Refusal{{"-f", "XNOHS"}, "(status 4003)"},
                             Refusal{{"-f", "XSNOLAY"}, "(status 4003)"}, Refusal{{"-f", "XSNOPAT"}, "(status 4003)"},
                             Refusal{{"--cmyk", "-f", "PPM"}, "(status 4002)"},
                             Refusal{{"--transform", "77"}, "(status 5001)"}}) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        chmod(dir.file("locked").c_str(), 0755);
        lmvtest::writeFile(dir.file("locked/out.tif"), std::string(kOld));
        chmod(dir.file("locked").c_str(), 0555);
        r = run(c.options, "locked/out.tif", s);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.status), std::string::npos) << r.err;
        EXPECT_TRUE(holdsOld("locked/out.tif"));
        EXPECT_EQ(lmvtool::listFolder(dir.file("locked")), std::vector<std::string>{"out.tif"});
    }

    // A failure after the first pixel cannot keep the old bytes, but says
    // so in its line and leaves no other file.
    s.fileSizeLimit = 2000;
    r = run({}, "locked/out.tif", s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("(status 4004)"), std::string::npos) << r.err;
    EXPECT_EQ(lmvtool::listFolder(dir.file("locked")), std::vector<std::string>{"out.tif"});
    chmod(dir.file("locked").c_str(), 0755);
}

// 280 exports at once into one folder, 40 of each kind, each into a file of
// its own: every one gives the bytes of the same export run alone.
TEST_F(OutputTest, ManyExportsAtOnceIntoOneFolderGiveTheBytesOfOneAlone) {
    lmvtool::writePnm(input, lmvtest::makeChart(256, 192));
    const std::string tool = lmvtest::shellQuote(lmvtool::toolPath());
    std::vector<std::vector<uint8_t>> alone;
    std::string script = "cd " + lmvtest::shellQuote(dir.path()) + " || exit 1; ";
    for (size_t k = 0; k < kinds().size(); ++k) {
        std::string options;
        for (const std::string &o : kinds()[k].options) options += o + " ";
        if (std::string(kinds()[k].name) == "YccTiff") options += "--copyright-dir . ";
        std::string name = "alone" + std::to_string(k) + "." + kinds()[k].ext;
        CommandResult r = lmvtest::runCommand("cd " + lmvtest::shellQuote(dir.path()) + " && " + tool + " " +
                                              options + "chart.ppm " + name);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        alone.push_back(lmvtest::readFile(dir.file(name)));
        for (int i = 0; i < 40; ++i) {
            script += tool + " " + options + "chart.ppm par" + std::to_string(k) + "-" + std::to_string(i) + "." +
                      kinds()[k].ext + " & ";
        }
    }
    script += "wait";
    CommandResult r = lmvtest::runCommand("timeout -s KILL 120 sh -c " + lmvtest::shellQuote(script));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (size_t k = 0; k < kinds().size(); ++k) {
        for (int i = 0; i < 40; ++i) {
            std::string name = "par" + std::to_string(k) + "-" + std::to_string(i) + "." + kinds()[k].ext;
            EXPECT_TRUE(lmvtest::readFile(dir.file(name)) == alone[k]) << name;
        }
    }
    for (const std::string &f : lmvtool::listFolder(dir.path())) EXPECT_NE(f[0], '.') << f;
}

}  // namespace
