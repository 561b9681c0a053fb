// The entries by which a hexadecimal EPS module serves its texts: the prolog
// that startExport built (its length 0 while none is ready) and the trailer,
// rebuilt on each call. A module defines the four with
// LMV_EPS_TEXT_ENTRIES(header, headerSize, footer), naming its static
// storage, and adds its own startExport, row conversion and servesWideRows.
#pragma once

#include <cstdint>
#include <cstring>

#include "epswriter.h"
#include "lmv4module.h"

#define LMV_EPS_TEXT_ENTRIES(HEADER, HEADER_SIZE, FOOTER)                                  \
    LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *) { return HEADER_SIZE; }    \
    LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *, void *block) {                 \
        if (!block) return 0;                                                              \
        std::memcpy(block, HEADER, HEADER_SIZE);                                           \
        return HEADER_SIZE;                                                                \
    }                                                                                      \
    LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *) {                          \
        return lmveps::buildFooter(FOOTER, sizeof FOOTER);                                 \
    }                                                                                      \
    LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *, void *block) {                 \
        if (!block) return 0;                                                              \
        size_t length = strnlen(FOOTER, sizeof FOOTER);                                    \
        std::memcpy(block, FOOTER, length);                                                \
        return static_cast<uint16_t>(length);                                              \
    }
