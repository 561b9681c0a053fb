/*
 * Answers the source-library calls from one shared state, g_source, and records in it what the
 * module asked. A test resets the state, sets its answers, runs the module and then reads the
 * counters. Palette objects are real global memory blocks, so the module locks them like any
 * other, and lockFaultHook can make a chosen lock fail.
 */
#include "standin_source.h"

#include <cstring>

#include "lmvplat.h"

namespace standin {

namespace {
Source g_source;
int g_imageTag;
// The palette object last handed out, so SrcConvertPixels can tell whether
// it was given the object's own entries.
const void *g_lastEntries;
bool g_inStandin;
}  // namespace

// The count rises before the comparison, so a failLockAt of 0 never matches. With 2, the first
// lock passes, the second fails and later ones pass again.
long lockFaultHook(LmvFaultPoint point, size_t, const char *, void *) {
    if (point != LMV_FAULT_LOCK || g_inStandin) return LMV_FAULT_PASS;
    return ++g_source.moduleLocks == g_source.failLockAt ? LMV_FAULT_FAIL : LMV_FAULT_PASS;
}

Source &source() { return g_source; }
void reset() { g_source = Source(); }
SrcImage image() { return reinterpret_cast<SrcImage>(&g_imageTag); }

// Bytes 0x10, 0x20, 0x30 become blue 0xe0, green 0x2f and red 0x30.
RGBQUAD convertedEntry(const uint8_t *ycc) {
    return RGBQUAD{static_cast<uint8_t>(ycc[0] ^ 0xf0), static_cast<uint8_t>(ycc[1] ^ 0x0f), ycc[2], 0};
}

}  // namespace standin

using standin::g_source;


uint16_t SrcGetFormat(SrcImage, int32_t *format) {
    g_source.getFormatCalls++;
    *format = g_source.format;
    return SRC_OK;
}

uint16_t SrcGetSampleLayout(SrcImage, int32_t *mode, int16_t *spacing) {
    *mode = g_source.mode;
    *spacing = g_source.spacing;
    return SRC_OK;
}

uint16_t SrcGetPalette(SrcImage, LMVHGLOBAL *palette) {
    g_source.getPaletteCalls++;
    *palette = nullptr;
    if (g_source.noPaletteHandle) return SRC_ERR_MEMORY;
    LMVHGLOBAL block = lmv_GlobalAlloc(LMV_GMEM_MOVEABLE | LMV_GMEM_ZEROINIT, sizeof(SrcPalette));
    if (!block) return SRC_ERR_MEMORY;
    // The flag keeps this lock out of moduleLocks; otherwise failLockAt would shift with each
    // palette handed out.
    standin::g_inStandin = true;
    auto *p = static_cast<SrcPalette *>(lmv_GlobalLock(block));
    standin::g_inStandin = false;
    std::memcpy(p, &g_source.palette, sizeof *p);
    standin::g_lastEntries = p->entries;
    lmv_GlobalUnlock(block);
    *palette = block;
    // Counted only on success, so a test can compare it with freePaletteCalls.
    g_source.handedOut++;
    return SRC_OK;
}

uint16_t SrcFreePalette(LMVHGLOBAL palette) {
    g_source.freePaletteCalls++;
    lmv_GlobalFree(palette);
    return SRC_OK;
}

uint16_t SrcConvertPixels(const void *src, int32_t srcUnit, int32_t srcSpacing, void *dst, int32_t dstUnit,
                          int32_t dstSpacing, int32_t count) {
    g_source.convertCalls++;
    int32_t args[5] = {srcUnit, srcSpacing, dstUnit, dstSpacing, count};
    std::memcpy(g_source.convertArgs, args, sizeof args);
    // Compares addresses only: true when the module passed the entries of the latest palette
    // object, false for a copy.
    g_source.convertSrcWasEntries = src == standin::g_lastEntries;
    const auto *in = static_cast<const uint8_t *>(src);
    auto *out = static_cast<RGBQUAD *>(dst);
    for (int32_t i = 0; i < count; ++i) out[i] = standin::convertedEntry(in + 4 * i);
    return SRC_OK;
}
