// One export: opens the input in the source-image library, checks what can
// be checked before a file exists, and runs LMVIexport into the output.
#pragma once

#include "options.h"

namespace lmvcli {

// Exports opt.input to opt.output; prints its one line on failure and
// returns the exit status (0, 1, or 2 for an output that is the input).
int exportOne(const Options &opt);

}  // namespace lmvcli
