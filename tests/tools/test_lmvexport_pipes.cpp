// Standard input and output: INPUT "-" and OUTPUT "-" in pipelines with
// netpbm's and libtiff's own tools, giving the bytes of the file-to-file
// export; terminals refused; a failure mid-pipe reported.

#include <gtest/gtest.h>

#include <algorithm>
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

// Standard output opened for appending, or at an offset, gets the export
// after what is there (from a spool, since the export cannot reopen it).
TEST_F(PipeTest, StandardOutputAfterOtherTextGetsTheExportAfterIt) {
    std::vector<uint8_t> expected = fileExport("", "a.tif");
    CommandResult r = pipeline("{ printf head; " + tool() + " chart.png - -f TIF; } > joined; printf head > app; " +
                               tool() + " chart.png - -f TIF >> app");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> want{'h', 'e', 'a', 'd'};
    want.insert(want.end(), expected.begin(), expected.end());
    EXPECT_TRUE(lmvtest::readFile(dir.file("joined")) == want);
    EXPECT_TRUE(lmvtest::readFile(dir.file("app")) == want);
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
