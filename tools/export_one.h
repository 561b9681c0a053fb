// One export: opens the input in the source-image library, checks what can
// be checked before a file exists, and runs LMVIexport into the output.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

namespace lmvcli {

struct Job {
    std::string openPath;   // what the source-image library opens
    std::string inputName;  // the input as messages name it
    std::string output;     // OUTPUT, or "-" for standard output
    bool rowBar = true;     // draw the rows' progress bar on a terminal
    // Otherwise, where the rows' progress goes (the batch mode's bar of
    // files): called with (rows done, total rows) during the export.
    void (*rowsProgress)(uint16_t part, uint16_t whole, uintptr_t user) = nullptr;
    uintptr_t rowsUser = 0;
};

// Exports one image with the options of opt; prints its one line on failure
// and returns the exit status (0; 1; 2 for an output that is the input or a
// terminal as standard output). The caller holds an InterruptGuard.
int exportOne(const Options &opt, const Job &job);

}  // namespace lmvcli
