// Helpers of the command-line and example tests: PNM files in and out,
// decoding through Pillow and Ghostscript, and running the real lmvexport
// binary on a pipe or under a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

#include "testutil.h"

namespace lmvtool {

// Path of the built command line.
std::string toolPath();
// Runs lmvexport with the given (already shell-quoted) arguments.
lmvtest::CommandResult runTool(const std::string &args);
// Runs argv[0] with argv under a pseudo-terminal (standard output and error
// on it); returns what the terminal received and the exit status, or
// kNoTerminal when no pseudo-terminal can be had.
// With interruptAt, the program gets SIGINT as soon as the terminal has
// shown that text. A program killed by signal n gives 128 + n. env holds
// NAME=VALUE added to the program's environment.
constexpr int kNoTerminal = -2;
lmvtest::CommandResult runInPty(const std::vector<std::string> &argv, const char *interruptAt = nullptr,
                                const std::vector<std::string> &env = {});

// A run of lmvexport in a child process of its own, with what the shell
// would set up around it, and a time limit: a run that outlives it is
// killed and gives kTimedOut.
struct Spawn {
    std::vector<std::string> args;  // after the program's name
    std::vector<std::string> env;   // NAME=VALUE added to the environment
    std::vector<int> ignored;       // signals ignored on entry (nohup)
    long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes; -1: none
    std::string stdinPath;          // standard input; empty: /dev/null
    std::string stdoutPath;         // standard output; empty: captured
    int timeLimitSeconds = 60;
    int user = -1;  // run as this user and group id (when the test is the superuser)
    std::string program;  // the binary run; empty: toolPath()
};
constexpr int kTimedOut = -3;
// Exit status as runInPty gives it (128 + n for signal n); out and err as
// written, unless stdoutPath redirected out.
lmvtest::CommandResult spawnTool(const Spawn &spawn);

// Copies the built tool and the libraries and modules it loads into
// folder/bin and folder/lib, world-readable, keeping the layout the tool
// finds them by; returns the copied binary, or empty on failure. For a run
// as another user, who may not be able to enter the folder the build sits in.
std::string copyToolInto(const std::string &folder);

// The preloaded fault library's environment: kind is write, short, alloc,
// kill or raise (raise takes "N:SIGNAL"); empty spec only counts.
std::vector<std::string> faultEnv(const std::string &spec, const std::string &countFile = std::string());
// The preloaded fault library's environment with the exports paced (no
// fault): a large file's rows stay on its bar long enough to be seen, and an
// interrupt reaches the export while it runs, however fast the machine.
std::vector<std::string> pacedEnv();
// "WRITES ALLOCS" from a count file.
bool readFaultCounts(const std::string &countFile, long *writes, long *allocs);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> listFolder(const std::string &path);

// Binary PNM: P6 for 3 channels, P5 for 1.
void writePnm(const std::string &path, const lmvtest::Pixels &px);
// Reads P5 or P6 with maxval 255; width 0 when the file is not one.
lmvtest::Pixels readPnm(const std::string &path);

// Decodes any file Pillow opens, converted to mode ("RGB", "L", "CMYK"
// gives 4 channels); the Pillow mode of the file itself goes to fileMode.
lmvtest::Pixels pillowDecode(const std::string &path, const std::string &mode, std::string *fileMode = nullptr);
// Renders an EPS with Ghostscript at 75 dpi (one picture pixel per device
// pixel), cropped to its bounding box, as RGB.
lmvtest::Pixels ghostscriptRender(const std::string &epsPath);

// The part of px with columns left..left+w-1 and rows top..top+h-1.
lmvtest::Pixels crop(const lmvtest::Pixels &px, int left, int top, int w, int h);
// The largest difference of any sample; -1 when the sizes differ.
int maxDifference(const lmvtest::Pixels &a, const lmvtest::Pixels &b);

}  // namespace lmvtool
