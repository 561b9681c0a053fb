// The source library's warnings through the tool: "lmvexport: INPUT:
// warning: TEXT", each distinct text once per input, none with -q, and the
// export goes on (exit 0). Read from a fax TIFF of libtiff's own test images
// that its decoder can only partly read, and from a PNG whose ancillary
// chunks fail their checksums.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;

namespace {

const std::string kFax = std::string(LMV_SOURCE_DIR) + "/../shared/corpora/libtiff-images/testfax3_bug_513.tiff";
const char kDamaged[] = "warning: the image data is damaged or incomplete; some pixels may be wrong or missing\n";
const char kSkipped[] = "warning: a damaged PNG chunk (checksum error) was skipped; what it carried is not used\n";

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class WarningTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lmvtest::havePillow()) GTEST_SKIP() << "Pillow missing";
        // A PNG with three tEXt chunks whose checksums are wrong.
        png = dir.file("badcrc.png");
        std::string py = dir.file("make.py");
        lmvtest::writeFile(py,
                           "import sys, struct, zlib\n"
                           "from PIL import Image\n"
                           "Image.new('RGB', (16, 8), (200, 30, 60)).save(sys.argv[1])\n"
                           "b = open(sys.argv[1], 'rb').read()\n"
                           "chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + b'XXXX'\n"
                           "bad = b''.join(chunk(b'tEXt', b'Comment\\0note %d' % i) for i in range(3))\n"
                           "open(sys.argv[1], 'wb').write(b[:33] + bad + b[33:])\n");
        ASSERT_EQ(lmvtest::runCommand(shellQuote(LMV_PYTHON) + " " + shellQuote(py) + " " + shellQuote(png)).exitCode,
                  0);
    }
    CommandResult run(const std::string &args) {
        return lmvtest::runCommand("timeout -s KILL 60 " + shellQuote(lmvtool::toolPath()) + " " + args);
    }
    ScratchDir dir;
    std::string png;
};

TEST_F(WarningTest, EachDistinctWarningIsOneLineNamingTheInput) {
    struct stat st;
    if (stat(kFax.c_str(), &st) != 0) GTEST_SKIP() << "libtiff's test images missing";
    CommandResult r = run(shellQuote(kFax) + " " + shellQuote(dir.file("fax.tif")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "lmvexport: " + kFax + ": " + kDamaged);
    EXPECT_TRUE(lmvtest::fileExists(dir.file("fax.tif")));

    r = run(shellQuote(png) + " " + shellQuote(dir.file("png.tif")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "lmvexport: " + png + ": " + kSkipped);  // three bad chunks, one line
}

TEST_F(WarningTest, QuietSaysNothing) {
    CommandResult r = run("-q " + shellQuote(png) + " " + shellQuote(dir.file("png.tif")));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(WarningTest, ACleanFileSaysNothingAndStandardInputIsNamed) {
    lmvtool::writePnm(dir.file("clean.ppm"), lmvtest::makeChart(16, 8));
    CommandResult r = run(shellQuote(dir.file("clean.ppm")) + " " + shellQuote(dir.file("clean.tif")));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    r = run("- " + shellQuote(dir.file("in.tif")) + " < " + shellQuote(png));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, std::string("lmvexport: standard input: ") + kSkipped);
}

// In batch mode each input's warnings are its own, in workers as in one
// process, and the summary still counts the files as exported.
TEST_F(WarningTest, InBatchModeEachInputNamesItsOwn) {
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    std::string other = dir.file("again.png");
    ASSERT_EQ(lmvtest::runCommand("cp " + shellQuote(png) + " " + shellQuote(other)).exitCode, 0);
    lmvtool::writePnm(dir.file("clean.ppm"), lmvtest::makeChart(16, 8));
    for (const char *jobs : {"-j 1", "-j 3"}) {
        SCOPED_TRACE(jobs);
        CommandResult r = run(std::string(jobs) + " -o " + shellQuote(dir.file("out")) + " " + shellQuote(png) + " " +
                              shellQuote(dir.file("clean.ppm")) + " " + shellQuote(other));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(count(r.err, "lmvexport: " + png + ": " + kSkipped), 1u) << r.err;
        EXPECT_EQ(count(r.err, "lmvexport: " + other + ": " + kSkipped), 1u) << r.err;
        EXPECT_EQ(count(r.err, "warning:"), 2u) << r.err;
        EXPECT_NE(r.err.find("lmvexport: 3 exported, 0 failed\n"), std::string::npos) << r.err;
    }
}

}  // namespace
