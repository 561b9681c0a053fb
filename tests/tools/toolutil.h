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
// shown that text. A program killed by signal n gives 128 + n.
constexpr int kNoTerminal = -2;
lmvtest::CommandResult runInPty(const std::vector<std::string> &argv, const char *interruptAt = nullptr);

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
