// The strip stand-in module; see xstrip.h.
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "xstrip.h"

namespace {

XstripConfig g_config;
XstripLog g_log;
uint32_t g_width, g_height, g_stripCount;
// Room for the largest table, 4 + 8 x 512 = 4100 bytes. startExport refuses more strips, which
// keeps the writes in stripWritten inside it.
uint8_t g_header[4 + 8 * kXstripMaxStrips];
uint32_t g_headerSize;
// Atomic because encodeStrip may run on several threads at once; xstripLog copies the totals into
// the plain log.
std::atomic<uint32_t> g_encodes{0};
std::atomic<pthread_t> g_threads[64];
std::atomic<uint32_t> g_threadCount{0};

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A thread adds only itself, so it cannot race with another to enter the same id. A slot may be
// claimed but not yet stored when others look, which does no harm because they search for their
// own id.
void noteThread() {
    const pthread_t self = pthread_self();
    const uint32_t n = g_threadCount.load();
    for (uint32_t i = 0; i < n && i < 64; ++i)
        if (pthread_equal(g_threads[i].load(), self)) return;
    const uint32_t at = g_threadCount.fetch_add(1);
    if (at < 64) g_threads[at].store(self);
}

}  // namespace

LMV_MODULE_ENTRY void xstripConfigure(const XstripConfig *config) { g_config = *config; }
LMV_MODULE_ENTRY const XstripLog *xstripLog() {
    g_log.strips = g_encodes.load();
    g_log.threads = g_threadCount.load() > 64 ? 64 : g_threadCount.load();
    return &g_log;
}

LMV_MODULE_ENTRY uint16_t setExportOptions(const ExportOptions *options) {
    g_log.resolution = static_cast<uint16_t>(options->resolution);
    return 0;
}

LMV_MODULE_ENTRY uint16_t startExport(SrcImage, const ImageRect *region) {
    g_width = static_cast<uint32_t>(region->right - region->left);
    g_height = static_cast<uint32_t>(region->bottom - region->top);
    // Zero rows per strip would divide by zero below. getStripLayout still reports the 0, so the
    // driver gets to judge it.
    const uint32_t rows = g_config.rowsPerStrip ? g_config.rowsPerStrip : 1;
    g_stripCount = (g_height + rows - 1) / rows;
    if (g_stripCount > kXstripMaxStrips) return LMV_ERR_ARGUMENT;
    g_headerSize = 4 + 8 * g_stripCount;
    // The table goes out as zeros with the header; stripWritten fills this copy later and getPatch
    // hands it over.
    std::memset(g_header, 0, sizeof g_header);
    put32(g_header, g_stripCount);
    return 0;
}

LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *) { return static_cast<uint16_t>(g_headerSize); }

LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *, void *block) {
    std::memcpy(block, g_header, g_headerSize);
    return static_cast<uint16_t>(g_headerSize);
}

LMV_MODULE_ENTRY uint16_t getStripLayout(const BITMAPINFO *, uint32_t rowBytes, uint32_t *rows, uint32_t *room) {
    *rows = g_config.rowsPerStrip;
    *room = g_config.zeroRoom ? 0 : 4 + g_config.rowsPerStrip * rowBytes;
    return g_config.layoutStatus;
}

// Calls for different strips may overlap: each writes its own rowCounts element and output block,
// and the shared counters are atomic.
LMV_MODULE_ENTRY uint16_t encodeStrip(const BITMAPINFO *, uint32_t strip, void *rows, uint32_t rowCount,
                                      uint32_t rowBytes, void *output, uint32_t outputBytes, uint32_t *written) {
    noteThread();
    g_encodes.fetch_add(1);
    if (strip < kXstripMaxStrips) g_log.rowCounts[strip] = rowCount;
    if (strip == g_config.failStrip) return g_config.failStatus;
    auto *out = static_cast<uint8_t *>(output);
    put32(out, strip);
    std::memcpy(out + 4, rows, static_cast<size_t>(rowCount) * rowBytes);
    *written = 4 + rowCount * rowBytes;
    // Only the claim is too large, by one byte; the data written above is the ordinary strip.
    if (strip == g_config.overflowStrip) *written = outputBytes + 1;
    return 0;
}

// written is a plain counter, so these calls must not overlap one another, unlike those of
// encodeStrip.
LMV_MODULE_ENTRY uint16_t stripWritten(uint32_t strip, uint64_t offset, uint32_t bytes) {
    if (g_log.written < kXstripMaxStrips) g_log.writtenOrder[g_log.written] = strip;
    ++g_log.written;
    if (strip == g_config.writtenFailStrip) return 778;
    if (strip < g_stripCount) {
        // Strip 2, for example, has its offset at header byte 20 and its byte count at 24.
        put32(g_header + 4 + 8 * strip, static_cast<uint32_t>(offset));
        put32(g_header + 8 + 8 * strip, bytes);
    }
    return 0;
}

LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *) { return 3; }

LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *, void *block) {
    std::memcpy(block, "END", 3);
    return 3;
}

// One patch: the strip table behind the count.
LMV_MODULE_ENTRY uint16_t getPatchSize(const BITMAPINFO *, uint32_t index, uint64_t *offset) {
    ++g_log.patchCalls;
    // Index 0 is the single patch, and the 0 for index 1 ends the sequence, so a complete export
    // counts two calls.
    if (index > 0) return 0;
    *offset = static_cast<uint64_t>(4 + g_config.patchOffsetDelta);
    return static_cast<uint16_t>(8 * g_stripCount);
}

LMV_MODULE_ENTRY uint16_t getPatch(const BITMAPINFO *, uint32_t, void *block) {
    // Must follow the last stripWritten, or entries would still be zero. Only the returned count
    // takes the delta: 15 strips with -1 give 119 instead of 120.
    std::memcpy(block, g_header + 4, 8 * g_stripCount);
    return static_cast<uint16_t>(8 * g_stripCount + g_config.patchCountDelta);
}
