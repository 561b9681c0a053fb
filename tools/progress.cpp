/*
 * Redraws a one-line text progress bar on standard error. progressCallback turns the integer it is
 * handed back into a ProgressBar pointer for drawProgress, so that object must stay alive while
 * callbacks can come.
 */
#include "progress.h"

#include <cstdio>

namespace lmvcli {

volatile sig_atomic_t gProgressDrawn = 0;

namespace {

double secondsSince(const struct timespec &start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2.
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

void drawProgress(ProgressBar *bar, unsigned part, unsigned whole) {
    if (whole == 0) return;
    if (part > whole) part = whole;
    unsigned percent = part * 100u / whole;
    const int width = 30;
    int filled = static_cast<int>(percent * width / 100u);
    char cells[width + 1];
    for (int i = 0; i < width; ++i) cells[i] = i < filled ? '#' : '.';
    cells[width] = '\0';
    // Only the row count stops at the region: with regionRows 100, part 105 of 110 shows 95%, 28
    // filled cells and 100/100 rows.
    unsigned rows = part < static_cast<unsigned>(bar->regionRows) ? part : static_cast<unsigned>(bar->regionRows);
    // Marked open before the first character goes out, so that an interrupt
    // arriving as the line appears still ends it.
    gProgressDrawn = 1;
    std::fprintf(stderr, "\r[%s] %3u%%  %u/%d rows  %.1f s ", cells, percent, rows, bar->regionRows,
                 secondsSince(bar->start));
    std::fflush(stderr);
    bar->drawn = true;
}

void progressCallback(uint16_t part, uint16_t whole, uintptr_t user) {
    drawProgress(reinterpret_cast<ProgressBar *>(user), part, whole);
}

}  // namespace lmvcli
