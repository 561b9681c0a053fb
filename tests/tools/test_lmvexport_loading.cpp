// What a run of the tool loads. PNG, JPEG and TIFF decoding lives in the
// source library's codec module, which the first such input loads: a PNM
// export maps none of the decoding libraries (the dynamic loader's own
// account of a run says so), and an installation without the module still
// exports PNM files and refuses the others with the library's status.
#include <gtest/gtest.h>

#include <string>

#include "toolutil.h"

using lmvtest::CommandResult;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;

namespace {

const std::string kPng = std::string(LMV_SOURCE_DIR) + "/assets/sample.png";

// The shared objects the dynamic loader opened for one run.
CommandResult loadsOf(const std::string &input, const std::string &output) {
    return lmvtest::runCommand("LD_DEBUG=files " + shellQuote(lmvtool::toolPath()) + " -q " + shellQuote(input) +
                               " " + shellQuote(output));
}

bool mentions(const std::string &text, const char *name) { return text.find(name) != std::string::npos; }

const char *const kDecoderLibraries[] = {"lmvlib32codecs.so", "libpng", "libjpeg", "libtiff", "liblcms2"};

TEST(Loading, APnmExportMapsNoDecodingLibrary) {
    ScratchDir dir;
    const std::string ppm = dir.file("in.ppm");
    lmvtool::writePnm(ppm, lmvtest::makeChart(64, 64));
    const CommandResult r = loadsOf(ppm, dir.file("out.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(mentions(r.err, "liblmvlib32.so")) << "the loader's account is missing:\n" << r.err;
    for (const char *name : kDecoderLibraries) EXPECT_FALSE(mentions(r.err, name)) << name;
#if LMV_STATIC_CXX_RUNTIME
    EXPECT_FALSE(mentions(r.err, "libstdc++")) << "the C++ runtime is linked in";
#endif
}

TEST(Loading, APngExportLoadsTheCodecModule) {
    ScratchDir dir;
    const CommandResult r = loadsOf(kPng, dir.file("out.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char *name : {"lmvlib32codecs.so", "libpng"}) EXPECT_TRUE(mentions(r.err, name)) << name;
}

// The tool and its libraries copied into a tree of their own, the codec
// module left out.
TEST(Loading, WithoutTheCodecModulePnmStillExportsAndPngIsRefused) {
    ScratchDir dir;
    const std::string bin = dir.file("bin"), lib = dir.file("lib");
    const std::string copy = "mkdir -p " + shellQuote(bin) + " " + shellQuote(lib) + " && cp " +
                             shellQuote(lmvtool::toolPath()) + " " + shellQuote(bin) + " && cp " +
                             shellQuote(std::string(LMV_LIB_DIR)) + "/*.so " + shellQuote(lib) +
                             " && rm " + shellQuote(lib + "/lmvlib32codecs.so");
    ASSERT_EQ(lmvtest::runCommand(copy).exitCode, 0);
    const std::string tool = shellQuote(bin + "/lmvexport");

    const std::string ppm = dir.file("in.ppm");
    lmvtool::writePnm(ppm, lmvtest::makeChart(16, 8));
    const CommandResult pnm = lmvtest::runCommand(tool + " -q " + shellQuote(ppm) + " " + shellQuote(dir.file("a.tif")));
    EXPECT_EQ(pnm.exitCode, 0) << pnm.err;

    const CommandResult png = lmvtest::runCommand(tool + " " + shellQuote(kPng) + " " + shellQuote(dir.file("b.tif")));
    EXPECT_EQ(png.exitCode, 1);
    EXPECT_TRUE(mentions(png.err, "6010")) << png.err;
    EXPECT_TRUE(lmvtool::listFolder(dir.path()) == (std::vector<std::string>{"a.tif", "bin", "in.ppm", "lib"}))
        << "no output and no temporary file for the refused input";
}

}  // namespace
