// lmvexport: the command line over the export library. It opens INPUT in the
// source-image library and hands it, or a region of it, to LMVIexport, which
// writes OUTPUT through the format module named by the format word. The tool
// adds only what a command line needs: option parsing (options.h), standard
// input (input.h), the output file's atomic replacement and standard output
// (output.h), many files at once (batch.h), a progress bar on a terminal
// (progress.h), and one line of words for every status (status_words.h).

#include "batch.h"
#include "export_one.h"
#include "input.h"
#include "options.h"
#include "output.h"

int main(int argc, char **argv) {
    using namespace lmvcli;
    Options opt;
    int exitCode = kExitOk;
    if (parseArguments(argc, argv, &opt, &exitCode) != ParseResult::kRun) return exitCode;
    InterruptGuard guard;
    if (opt.batch) return runBatch(opt);
    Job job;
    job.openPath = opt.input;
    job.inputName = opt.input;
    job.output = opt.output;
    if (opt.input == "-") {
        job.inputName = "standard input";
        if (!spoolStandardInput(&job.openPath)) return kExitFailed;
    }
    return exportOne(opt, job);
}
