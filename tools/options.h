// The command line's options: what the user asked for, parsed and checked
// before anything is opened or created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lmv4exp.h"

namespace lmvcli {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct Options {
    // One export: INPUT and OUTPUT ("-": standard input, standard output).
    std::string input;
    std::string output;
    // Batch mode (-o DIR): every input into DIR/<name>.<ext>.
    bool batch = false;
    std::vector<std::string> inputs;
    std::string outputDir;
    std::string ext;  // without the dot
    int jobs = 0;     // worker processes; 0 until parsed (then >= 1)
    bool failFast = false;

    std::string format;  // the word the user gave or the extension gave (TIF, EPS, ...)
    bool haveFormat = false;
    // --compress: the scheme, and the word of the module that writes it
    // (format itself without compression; frontend/compression.h).
    std::string compress = "none";
    std::string moduleWord;
    bool cmyk = false;
    bool ycc = false;
    bool grey = false;
    bool haveRegion = false;
    ImageRect region{0, 0, 0, 0};
    // --resolution; without it the density the input states, else 300
    int32_t resolution = 300;
    bool haveResolution = false;
    bool noAutoOrient = false;  // keep the stored order of the rows
    bool haveTransform = false;
    uint32_t transformId = 0;
    std::string profile;
    // Print colour (with --profile): the source profile, the rendering
    // intent (ICC numbering), black point compensation, and which profiles
    // are used and embedded.
    std::string inputProfile;
    uint32_t intent = 0;
    bool haveIntent = false;
    bool bpc = false;
    bool ignoreEmbeddedProfile = false;
    bool noEmbedProfile = false;
    bool haveCopyrightDir = false;
    std::string copyrightDir;
    // The page of a multi-page TIFF or frame of an animated GIF (--page),
    // and the colour alpha is composited over (--background R,G,B).
    bool havePage = false;
    int32_t page = 0;
    bool haveBackground = false;
    uint8_t background[3] = {255, 255, 255};
    bool quiet = false;
    bool sync = false;  // flush data and folder entry before reporting success
};

enum class ParseResult {
    kRun,    // opt holds a run to do
    kDone,   // --help or --version answered; *exitCode is 0
    kUsage,  // a usage error was printed; *exitCode is 2
};

ParseResult parseArguments(int argc, char **argv, Options *opt, int *exitCode);

// Prints "lmvexport: MESSAGE", the usage line and the hint; returns 2.
int usageError(const std::string &message);

}  // namespace lmvcli
