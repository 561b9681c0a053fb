// The entries by which a TIFF module that builds its file front in one block
// of static storage serves it: the header is the block as startExport left
// it, and there is no footer. A module defines the four with
// LMV_TIFF_BLOCK_ENTRIES(block, length), naming its storage and the length
// of the current export's block, and adds its own startExport,
// servesWideRows and row conversion.
#pragma once

#include <cstdint>
#include <cstring>

#include "lmv4module.h"

#define LMV_TIFF_BLOCK_ENTRIES(BLOCK, LENGTH)                                                        \
    LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *) { return static_cast<uint16_t>(LENGTH); } \
    LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *, void *header) {                          \
        if (!header) return 0;                                                                       \
        std::memcpy(header, BLOCK, LENGTH);                                                          \
        return static_cast<uint16_t>(LENGTH);                                                        \
    }                                                                                                \
    LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *) { return 0; }                        \
    LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *, void *) { return 0; }
