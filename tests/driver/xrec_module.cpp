// The recording format module; see xrec.h. Built several times with
// different export lists, so that one source gives the modules that lack
// startExport, convertImageBytes or one of the required entries.
#include <cstring>

#include "lmvplat.h"
#include "xrec.h"

namespace {

XrecConfig g_config;
XrecLog g_log;
// Kept from startExport because the later entries are not given the image, yet record reads the
// progress callback from it. It stays null in a module whose startExport is never called.
SrcImage g_image;
uint32_t g_rows;

// Returns the entry for the caller to complete, never null. Once the log is full, calls are
// counted as dropped and share one spare entry, so callers can write to the result without a
// check.
XrecCall *record(int32_t entry, const BITMAPINFO *info) {
    if (g_log.count >= kXrecMaxCalls) {
        ++g_log.dropped;
        static XrecCall spare;
        return &spare;
    }
    XrecCall *c = &g_log.calls[g_log.count++];
    std::memset(c, 0, sizeof *c);
    c->entry = entry;
    c->info = info;
    if (info) {
        c->biWidth = info->bmiHeader.biWidth;
        c->biHeight = info->bmiHeader.biHeight;
        c->biSizeImage = info->bmiHeader.biSizeImage;
        c->biBitCount = info->bmiHeader.biBitCount;
    }
    if (g_image) SrcGetProgress(g_image, &c->progress, &c->progressUser);
    return c;
}

}  // namespace

LMV_MODULE_ENTRY void xrecConfigure(const XrecConfig *config) { g_config = *config; }
LMV_MODULE_ENTRY const XrecLog *xrecLog() { return &g_log; }

LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region, uint32_t colorMapCount,
                                      StartExportParams *params) {
    // Set before record, so that the entry for startExport itself also holds the progress
    // callback.
    g_image = image;
    XrecCall *c = record(XREC_START, nullptr);
    c->image = image;
    if (region) c->region = *region;
    c->colorMapCount = colorMapCount;
    c->params = params;
    SrcGetFormat(image, &c->formatAtStart);
    SrcGetOrientation(image, &c->orientationAtStart);
    if (params) {
        c->paramsSeen = *params;
        if (params->appendFile) {
            // The incoming value is saved first, since the branches below may overwrite it.
            c->appendValue = *params->appendFile;
            // A path takes precedence over reportHandle. If the open fails, whatever lmv_lopen
            // returned is what gets reported.
            if (g_config.appendPath[0]) {
                *params->appendFile = lmv_lopen(g_config.appendPath, LMV_OF_READ);
                if (g_config.leaveAtEnd) lmv_llseek(*params->appendFile, 0, LMV_FILE_END);
            } else if (g_config.reportHandle >= 0) {
                *params->appendFile = g_config.reportHandle;
            }
        }
    }
    return g_config.startStatus;
}

LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *info) {
    record(XREC_HEADER_SIZE, info);
    return g_config.headerSize;
}

LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *info, void *block) {
    record(XREC_HEADER, info);
    // Signed, so that a negative delta works. With size 10, a delta of -3 fills and returns 7; a
    // delta of +3 returns 13 but fills only 10, so the false count never makes the module write
    // past the announced size.
    const int32_t count = g_config.headerSize + g_config.headerDelta;
    const int32_t fill = count < g_config.headerSize ? count : g_config.headerSize;
    for (int32_t i = 0; i < fill; ++i) static_cast<uint8_t *>(block)[i] = xrecHeaderByte(i);
    return static_cast<uint16_t>(count);
}

LMV_MODULE_ENTRY uint16_t convertImageBytes(const BITMAPINFO *info, const void *row, void *output,
                                            uint32_t rowBytes, uint32_t keepOrder) {
    XrecCall *c = record(XREC_CONVERT, info);
    c->row = row;
    c->output = output;
    c->rowBytes = rowBytes;
    c->keepOrder = keepOrder;
    // Counted before the comparison, which makes convertFailAt 1-based. The count runs on from the
    // loading of the module, as startExport does not reset it.
    ++g_rows;
    // The failing row leaves the output untouched, though its call is already recorded.
    if (g_config.convertFailAt != 0 && g_rows == g_config.convertFailAt) return 0;
    std::memcpy(output, row, rowBytes);
    // The result has 16 bits: a row of 70000 bytes is copied whole but returned as 4464.
    return static_cast<uint16_t>(g_config.convertResult ? g_config.convertResult : rowBytes);
}

LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *info) {
    record(XREC_FOOTER_SIZE, info);
    return g_config.footerSize;
}

LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *info, void *block) {
    record(XREC_FOOTER, info);
    // Same rule as in getHeader: the delta changes the count returned, while the bytes written
    // stay within footerSize.
    const int32_t count = g_config.footerSize + g_config.footerDelta;
    const int32_t fill = count < g_config.footerSize ? count : g_config.footerSize;
    for (int32_t i = 0; i < fill; ++i) static_cast<uint8_t *>(block)[i] = xrecFooterByte(i);
    return static_cast<uint16_t>(count);
}

LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return g_config.wideRows; }

LMV_MODULE_ENTRY uint16_t rowConversion(const BITMAPINFO *info, uint32_t keepOrder) {
    record(XREC_ROW_CONVERSION, info)->keepOrder = keepOrder;
    return g_config.rowConversion;
}

LMV_MODULE_ENTRY uint16_t finishExport(void) {
    record(XREC_FINISH, nullptr);
    return 0;
}
