// valgrind's memcheck on one small export of each kind, in a process of its
// own: no byte that reaches the file may be uninitialised ("Syscall param
// write(buf) points to uninitialised byte(s)"), and memcheck finds no other
// error. Skipped in the sanitizer build (valgrind cannot run it) and where
// valgrind is not installed.
#include "rel_util.h"

namespace {

class Memcheck : public ::testing::TestWithParam<lmvrel::ExportKind> {};

TEST_P(Memcheck, NoUninitialisedByteReachesTheFile) {
#if defined(LMV_REL_SANITIZED)
    GTEST_SKIP() << "valgrind does not run sanitizer builds";
#else
    if (std::string(LMV_VALGRIND).empty() || std::string(LMV_VALGRIND).find("NOTFOUND") != std::string::npos)
        GTEST_SKIP() << "valgrind is not installed";
    lmvtest::ScratchDir dir;
    std::string out = dir.file("out");
    lmvtest::CommandResult r = lmvtest::runCommand(
        lmvtest::shellQuote(LMV_VALGRIND) + " --tool=memcheck --error-exitcode=99 --leak-check=no -q --suppressions=" +
        lmvtest::shellQuote(LMV_SOURCE_DIR "/tests/reliability/valgrind.supp") + " " +
        lmvtest::shellQuote(LMV_BIN_DIR "/rel_export") + " " + GetParam().name + " " + lmvtest::shellQuote(out) +
        " normal 16 8");
    EXPECT_EQ(r.err.find("uninitialised"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_GT(lmvtest::fileSize(out), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Reliability, Memcheck, ::testing::ValuesIn(lmvrel::kinds()), lmvrel::kindName);

}  // namespace
