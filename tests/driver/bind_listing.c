/*
 * Renders a bound module record as text in the caller's buffer. A table pairs each entry name with
 * a found flag, and the rows found are appended in table order, then the verdict passed in as
 * usable. The running length goes from one append to the next, so a result of room or more means
 * the text was cut.
 */
#include "bind_listing.h"

#include <string.h>

/* Adds text when it fits whole, NUL and all; the length counts it either way. */
static size_t append(char *out, size_t room, size_t length, const char *text) {
    const size_t n = strlen(text);
    /* The comparison is strict to leave a byte for the NUL. Once a piece is dropped, length is
       already at room or beyond, so later pieces are dropped too and out stays an unbroken
       beginning of the listing. */
    if (length + n < room) memcpy(out + length, text, n + 1);
    return length + n;
}

size_t bindListing(const LmvModuleEntries *e, int usable, char *out, size_t room) {
    const struct {
        const char *name;
        int found;
    } rows[] = {
        /* both forms of startExport hold the one address */
        {LMV_ENTRY_START_EXPORT,
         e->startExport4 != NULL && memcmp(&e->startExport2, &e->startExport4, sizeof e->startExport4) == 0},
        {LMV_ENTRY_GET_HEADER_SIZE, e->getHeaderSize != NULL},
        {LMV_ENTRY_GET_HEADER, e->getHeader != NULL},
        {LMV_ENTRY_CONVERT_IMAGE_BYTES, e->convertImageBytes != NULL},
        {LMV_ENTRY_GET_FOOTER_SIZE, e->getFooterSize != NULL},
        {LMV_ENTRY_GET_FOOTER, e->getFooter != NULL},
        {LMV_ENTRY_FINISH_EXPORT, e->finishExport != NULL},
        {LMV_ENTRY_SERVES_WIDE_ROWS, e->servesWideRows != NULL},
        {LMV_ENTRY_ROW_CONVERSION, e->rowConversion != NULL},
        {LMV_ENTRY_SET_EXPORT_OPTIONS, e->setExportOptions != NULL},
        {LMV_ENTRY_GET_STRIP_LAYOUT, e->getStripLayout != NULL},
        {LMV_ENTRY_ENCODE_STRIP, e->encodeStrip != NULL},
        {LMV_ENTRY_STRIP_WRITTEN, e->stripWritten != NULL},
        {LMV_ENTRY_GET_PATCH_SIZE, e->getPatchSize != NULL},
        {LMV_ENTRY_GET_PATCH, e->getPatch != NULL},
    };
    size_t length = 0;
    /* Keeps out a valid empty string even when the first piece does not fit. */
    if (room > 0) out[0] = '\0';
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        if (!rows[i].found) continue;
        length = append(out, room, length, rows[i].name);
        length = append(out, room, length, "\n");
    }
    return append(out, room, length, usable ? "usable 1\n" : "usable 0\n");
}
