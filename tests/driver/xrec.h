// The recording format module of the driver tests (lmv4xrec.so and its
// siblings that lack an entry). It fulfils the module contract with a header
// and trailer of known bytes, copies each row unchanged, and records every
// call it receives with its arguments in static storage that the tests read
// through xrecLog while they hold the module loaded themselves.
#pragma once

#include <cstdint>

#include "lmv4module.h"

enum XrecEntry {
    XREC_START = 1,
    XREC_HEADER_SIZE,
    XREC_HEADER,
    XREC_CONVERT,
    XREC_FOOTER_SIZE,
    XREC_FOOTER,
    XREC_FINISH,
    XREC_ROW_CONVERSION
};

// What the module does; all zero is a module with no header and no trailer
// that copies rows.
struct XrecConfig {
    uint16_t startStatus;   // startExport's result
    uint16_t headerSize;    // getHeaderSize's result
    int16_t headerDelta;    // added to the count getHeader returns
    uint16_t footerSize;
    int16_t footerDelta;
    uint32_t convertFailAt; // 1-based row whose conversion returns 0 (0: none)
    uint32_t convertResult; // not 0: the count every conversion returns
    int32_t reportHandle;   // >= 0: startExport reports this handle as the appended file
    char appendPath[256];   // not empty: startExport opens it and reports it
    int32_t leaveAtEnd;     // the opened appended file is left positioned at its end
    uint16_t wideRows;      // servesWideRows's answer (not recorded as a call)
    uint16_t rowConversion; // rowConversion's answer (lmv4xrcopy.so only exports it)
};

struct XrecCall {
    int32_t entry;
    const void *info;
    // startExport
    SrcImage image;
    ImageRect region;
    uint32_t colorMapCount;
    StartExportParams *params;
    StartExportParams paramsSeen;
    int32_t appendValue;    // *params->appendFile on entry
    int32_t formatAtStart;  // the source's pixel format during startExport
    int32_t orientationAtStart;
    // the bitmap info as the entry saw it
    int32_t biWidth;
    int32_t biHeight;
    uint32_t biSizeImage;
    uint16_t biBitCount;
    // convertImageBytes (rowConversion: keepOrder only)
    const void *row;
    void *output;
    uint32_t rowBytes;
    uint32_t keepOrder;
    // the progress callback installed on the image during the call
    SrcProgressProc progress;
    uintptr_t progressUser;
};

constexpr uint32_t kXrecMaxCalls = 4096;

struct XrecLog {
    uint32_t count;
    uint32_t dropped;
    XrecCall calls[kXrecMaxCalls];
};

// Byte i of the header and of the trailer block.
inline uint8_t xrecHeaderByte(uint32_t i) { return static_cast<uint8_t>(0x48 + i * 7); }
inline uint8_t xrecFooterByte(uint32_t i) { return static_cast<uint8_t>(0xF0 ^ (i * 3)); }

using XrecConfigureFn = void (*)(const XrecConfig *);
using XrecLogFn = const XrecLog *(*)();
