// The installed tree as another project meets it: `cmake --install` into a
// scratch prefix, then examples/export_example.c built against it through
// pkg-config and through find_package(lmvexport), and run; the programs must
// load the format modules from <prefix>/lib, not from the build tree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using lmvtest::CommandResult;
using lmvtest::runCommand;
using lmvtest::ScratchDir;
using lmvtest::shellQuote;

namespace {

std::string sanitizeFlags() {
    std::string s = LMV_TEST_SANITIZE;
    return s.empty() ? std::string() : "-fsanitize=" + s + " -fno-omit-frame-pointer";
}

bool isTiff(const std::string &path) {
    std::vector<uint8_t> b = lmvtest::readFile(path);
    return b.size() > 8 && b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0;
}

// Runs a program of the installed tree with the dynamic loader reporting
// the files it maps; the export must take its module from lib.
void expectRunsFromPrefix(const std::string &command, const std::string &prefix, const std::string &output) {
    CommandResult r = runCommand("env -u LD_LIBRARY_PATH LD_DEBUG=files " + command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
    EXPECT_TRUE(isTiff(output)) << output;
    // Every file the loader mapped for the export: the module under the
    // prefix (maybe as prefix/bin/../lib), nothing from the build tree.
    int modules = 0;
    for (size_t at = r.err.find("file="); at != std::string::npos; at = r.err.find("file=", at + 5)) {
        std::string path = r.err.substr(at + 5, r.err.find_first_of(" \n", at) - at - 5);
        EXPECT_NE(path.rfind(std::string(LMV_BINARY_DIR) + "/", 0), 0u) << "build tree used: " << path;
        if (path.size() > 11 && path.compare(path.size() - 11, 11, "/lmv4tif.so") == 0) {
            ++modules;
            EXPECT_EQ(path.rfind(prefix + "/", 0), 0u) << "module not from the prefix: " << path;
        }
    }
    EXPECT_GE(modules, 1) << "the export loaded no lmv4tif.so";
}

TEST(Install, InstalledTreeServesPkgConfigAndFindPackage) {
    ScratchDir dir;
    const std::string prefix = dir.file("prefix");
    CommandResult r = runCommand(shellQuote(LMV_TEST_CMAKE) + " --install " + shellQuote(LMV_BINARY_DIR) +
                                 " --prefix " + shellQuote(prefix));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    for (const char *f : {"bin/lmvexport", "include/lmv4exp.h", "include/lmvlib32.h", "include/lmv4module.h",
                          "include/lmv4bind.h", "include/lmvdefs.h", "include/qxapi32.h", "include/lmvplat.h",
                          "lib/liblmv4exp.so", "lib/liblmvlib32.so", "lib/liblmvplat.so", "lib/lmv4tif.so",
                          "lib/lmv4tifk.so", "lib/lmv4ytif.so", "lib/lmv4eps.so", "lib/lmv4epsk.so", "lib/qxapi32.so",
                          "lib/pkgconfig/lmvexport.pc", "lib/cmake/lmvexport/lmvexportConfig.cmake",
                          "share/man/man1/lmvexport.1"})
        EXPECT_TRUE(lmvtest::fileExists(prefix + "/" + f)) << f;
    // The C++ runtime of the format modules, where the build has one.
    if (lmvtest::fileExists(std::string(LMV_LIB_DIR) + "/liblmvcxxrt.so")) {
        EXPECT_TRUE(lmvtest::fileExists(prefix + "/lib/liblmvcxxrt.so"));
    }
    // Test modules and the example module are not part of the product.
    EXPECT_FALSE(lmvtest::fileExists(prefix + "/lib/lmv4ppm.so"));

    CommandResult rpath = runCommand("readelf -d " + shellQuote(prefix + "/bin/lmvexport"));
    if (rpath.exitCode == 0) {
        EXPECT_NE(rpath.out.find("$ORIGIN/../lib"), std::string::npos) << rpath.out;
    }

    const std::string example = std::string(LMV_SOURCE_DIR) + "/examples/export_example.c";

    // pkg-config
    std::string pc = "PKG_CONFIG_PATH=" + shellQuote(prefix + "/lib/pkgconfig") + " pkg-config";
    r = runCommand(pc + " --cflags --libs lmvexport");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("-llmv4exp"), std::string::npos);
    EXPECT_NE(r.out.find("-I" + prefix + "/include"), std::string::npos) << r.out;  // follows the prefix
    std::string pcProgram = dir.file("example-pc");
    r = runCommand(shellQuote(LMV_TEST_CC) + " -std=c11 -Wall -Wextra " + sanitizeFlags() + " " +
                   shellQuote(example) + " $(" + pc + " --cflags --libs lmvexport) -Wl,-rpath," +
                   shellQuote(prefix + "/lib") + " -o " + shellQuote(pcProgram));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // warning-free
    expectRunsFromPrefix(shellQuote(pcProgram) + " " + shellQuote(dir.file("pc.tif")), prefix, dir.file("pc.tif"));

    // find_package
    std::string project = dir.file("project");
    r = runCommand("mkdir -p " + shellQuote(project));
    lmvtest::writeFile(project + "/CMakeLists.txt",
                       "cmake_minimum_required(VERSION 3.16)\n"
                       "project(uses_lmvexport C)\n"
                       "find_package(lmvexport 1.0 REQUIRED)\n"
                       "add_executable(example \"" + example + "\")\n"
                       "target_link_libraries(example PRIVATE lmvexport::lmv4exp lmvexport::lmvlib32)\n");
    std::string flags = sanitizeFlags();
    r = runCommand(shellQuote(LMV_TEST_CMAKE) + " -S " + shellQuote(project) + " -B " +
                   shellQuote(project + "/build") + " -DCMAKE_PREFIX_PATH=" + shellQuote(prefix) +
                   " -DCMAKE_C_COMPILER=" + shellQuote(LMV_TEST_CC) + " -DCMAKE_C_FLAGS=" + shellQuote(flags) +
                   " -DCMAKE_EXE_LINKER_FLAGS=" + shellQuote(flags) + " && " + shellQuote(LMV_TEST_CMAKE) +
                   " --build " + shellQuote(project + "/build"));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectRunsFromPrefix(shellQuote(project + "/build/example") + " " + shellQuote(dir.file("fp.tif")), prefix,
                         dir.file("fp.tif"));

    // The installed command line finds its libraries and modules through
    // its RPATH.
    lmvtest::writeFile(dir.file("in.pgm"), std::string("P5\n8 4\n255\n") + std::string(32, '\x80'));
    expectRunsFromPrefix(shellQuote(prefix + "/bin/lmvexport") + " " + shellQuote(dir.file("in.pgm")) + " " +
                             shellQuote(dir.file("cli.tif")),
                         prefix, dir.file("cli.tif"));
}

}  // namespace
