// The batch mode: lmvexport [options] -o DIR INPUT... exports each INPUT to
// DIR/<INPUT's name without its extension>.<ext> with the same options,
// N at a time in worker processes (each runs its exports one after another,
// as the library serves one export at a time in a process), or one after
// another in this process with -j 1.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace lmvcli {

// DIR/<name of input without extension>.<ext>.
std::string batchOutputName(const std::string &dir, const std::string &input, const std::string &ext);

// Runs the batch; returns the exit status: 0 when every export succeeded,
// 1 when any failed, 2 for a usage error found before anything is written
// (two inputs giving one output name, an input that is its own output).
int runBatch(const Options &opt);

// "4,998": a count with thousands separators, for the summary line.
std::string groupedCount(long n);

}  // namespace lmvcli
