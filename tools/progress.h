// The progress bar on standard error, fed by the callback the export calls
// with (rows done, total rows); the total counts ten rows beyond the region
// for the finishing steps.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

namespace lmvcli {

// Whether a bar line is open, so that a signal handler can end it.
extern volatile sig_atomic_t gProgressDrawn;

struct ProgressBar {
    bool drawn = false;
    int regionRows = 0;
    struct timespec start {};
};

void drawProgress(ProgressBar *bar, unsigned part, unsigned whole);

// The callback for SrcSetProgress; user is the ProgressBar.
void progressCallback(uint16_t part, uint16_t whole, uintptr_t user);

}  // namespace lmvcli
