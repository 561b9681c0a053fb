// A stand-in for the parts of the source-image library that the EPS modules
// ask: pixel format, sample layout, palette objects and the YCC palette
// conversion. The test program defines these library operations itself and
// exports them, so a module loaded into it binds to them instead of the real
// library's; each test sets the answers it needs.
#pragma once

#include <cstdint>

#include "lmvlib32.h"
#include "lmvplat.h"

namespace standin {

struct Source {
    int32_t format = SRC_FORMAT_RGB;
    int32_t mode = 1;
    int16_t spacing = 3;
    bool noPaletteHandle = false;  // SrcGetPalette hands out a null handle
    int failLockAt = 0;            // with lockFaultHook: the module's n-th lock fails
    SrcPalette palette{};          // copied into every palette object handed out

    // What the module did.
    int getFormatCalls = 0;
    int getPaletteCalls = 0;
    int handedOut = 0;             // palette objects handed out
    int freePaletteCalls = 0;
    int convertCalls = 0;
    int moduleLocks = 0;
    int32_t convertArgs[5] = {};   // srcUnit, srcSpacing, dstUnit, dstSpacing, count
    bool convertSrcWasEntries = false;
};

// The state every stand-in reads; reset() gives the defaults back.
Source &source();
void reset();

// The conversion the stand-in applies to a YCC entry (bytes 2 luma, 1 and 0
// chroma): distinct from a plain copy, so a test sees that it ran.
RGBQUAD convertedEntry(const uint8_t *ycc);

// A platform fault hook that fails the module's failLockAt-th lock of a
// memory block (the stand-in's own locks are not counted).
long lockFaultHook(LmvFaultPoint point, size_t size, const char *name, void *context);

// Any non-null handle: the stand-ins never look at it.
SrcImage image();

}  // namespace standin
