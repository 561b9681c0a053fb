// lmvexport: the command line over the export library. It opens INPUT in the
// source-image library and hands it, or a region of it, to LMVIexport, which
// writes OUTPUT through the format module named by the format word. The tool
// adds only what a command line needs: option parsing (options.h), the
// output file's handling (output.h), a progress bar on a terminal
// (progress.h), and one line of words for every status (status_words.h).

#include "export_one.h"
#include "options.h"

int main(int argc, char **argv) {
    lmvcli::Options opt;
    int exitCode = lmvcli::kExitOk;
    if (lmvcli::parseArguments(argc, argv, &opt, &exitCode) != lmvcli::ParseResult::kRun) return exitCode;
    return lmvcli::exportOne(opt);
}
