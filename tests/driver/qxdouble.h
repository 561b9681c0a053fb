// Stand-ins for the colour-management library in the driver tests. One
// source is built several times: with an entry left out of the export list,
// with a call that returns a status of its own, and as qxrec.so, which
// records what it receives and writes known output bytes.
#pragma once

#include <cstdint>

#include "qxapi32.h"

constexpr uint32_t kQxrecMaxBands = 256;

struct QxrecLog {
    uint32_t registerCalls;
    uintptr_t registerArg;  // the progress function handed over, as a number
    uint32_t activateCalls;
    uint32_t activateId;
    uint32_t evaluateCalls;
    uint32_t evaluateId;
    XformLayout input[kQxrecMaxBands];
    XformLayout output[kQxrecMaxBands];
};

// What qxrec.so writes over the three input bytes y, b, r of a pixel.
inline void qxrecOutput(uint8_t y, uint8_t b, uint8_t r, uint8_t out[4]) {
    out[0] = static_cast<uint8_t>(255 - y);
    out[1] = static_cast<uint8_t>(b ^ 0x55);
    out[2] = r;
    out[3] = static_cast<uint8_t>(y / 2 + 1);
}

using QxrecLogFn = const QxrecLog *(*)();
