// The strip stand-in module (lmv4xstrip.so and siblings): it uses the
// optional strip and patch entries of the module contract. Its header is
// headerSize bytes: the strip count, then for each strip its offset and
// byte count, zero until the patch at the end fills them in. Each strip's
// bytes are its rows as the driver gathered them, top row first, behind a
// 4-byte strip number. Configured through xstripConfigure before the export;
// xstripLog tells what the driver did.
#pragma once

#include <cstdint>

#include "lmv4module.h"

struct XstripConfig {
    uint32_t rowsPerStrip = 7;
    uint16_t layoutStatus = 0;      // getStripLayout's result
    bool zeroRoom = false;          // getStripLayout answers 0 bytes of room
    uint32_t failStrip = UINT32_MAX;   // encodeStrip of this strip returns failStatus
    uint16_t failStatus = 0;
    uint32_t overflowStrip = UINT32_MAX;  // encodeStrip of this strip claims more than its room
    uint32_t writtenFailStrip = UINT32_MAX;  // stripWritten of this strip returns 778
    int64_t patchOffsetDelta = 0;   // moves the patch (beyond the file, say)
    int32_t patchCountDelta = 0;    // getPatch returns this many bytes more than announced
};

constexpr uint32_t kXstripMaxStrips = 512;

struct XstripLog {
    uint32_t strips;                   // encodeStrip calls
    uint32_t written;                  // stripWritten calls
    uint32_t writtenOrder[kXstripMaxStrips];  // strip numbers in the order stripWritten saw them
    uint32_t rowCounts[kXstripMaxStrips];
    uint32_t threads;                  // distinct threads encodeStrip ran on (up to 64)
    uint16_t resolution;               // what setExportOptions gave
    uint32_t patchCalls;
};

using XstripConfigureFn = void (*)(const XstripConfig *);
using XstripLogFn = const XstripLog *(*)();
