/* The format module contract. A module is a shared object that the driver
 * loads by a file name formed from the format word and the colour variant
 * ("LMV4%s.DLL", "LMV4Y%s.DLL" for YCC, "LMV4%sK.DLL" for CMYK; looked up as
 * lmv4<word>.so beside the driver). The driver resolves these entries by
 * name; getHeaderSize, getHeader, getFooterSize and getFooter are required.
 *
 * Order of the calls in one export: startExport; getHeaderSize, getHeader
 * (when the size is not 0); convertImageBytes per row, top row first;
 * getFooterSize, getFooter (when the size is not 0); finishExport after full
 * success only. All results are 16-bit; byte counts are unsigned 16-bit. */
#ifndef LMV4MODULE_H
#define LMV4MODULE_H

#include "lmv4exp.h"

LMV_BEGIN_C

/* Marks a module entry: C linkage, exported. */
#define LMV_MODULE_ENTRY LMV_EXTERN_C LMV_API

#define LMV_ENTRY_START_EXPORT "startExport"
#define LMV_ENTRY_GET_HEADER_SIZE "getHeaderSize"
#define LMV_ENTRY_GET_HEADER "getHeader"
#define LMV_ENTRY_CONVERT_IMAGE_BYTES "convertImageBytes"
#define LMV_ENTRY_GET_FOOTER_SIZE "getFooterSize"
#define LMV_ENTRY_GET_FOOTER "getFooter"
#define LMV_ENTRY_FINISH_EXPORT "finishExport"

/* Handed to startExport when the format word is exactly "TIF". Pointers take
 * the platform's width: the offsets 0, 4, 8 hold on a 32-bit target; on a
 * 64-bit one appendFile stands at 8 and resolution at 16. */
typedef struct StartExportParams {
    const char *copyrightDir; /* ExportOptions.copyrightDir, unchanged; may be null */
    int32_t *appendFile;      /* where a YCC module reports a file to copy behind the
                                 header; -1 means none (the driver presets it) */
    int32_t resolution;       /* ExportOptions.resolution, unchanged */
} StartExportParams;
LMV_STATIC_ASSERT(offsetof(StartExportParams, copyrightDir) == 0, "copyrightDir at 0");
LMV_STATIC_ASSERT(offsetof(StartExportParams, appendFile) == sizeof(void *), "appendFile next");
LMV_STATIC_ASSERT(offsetof(StartExportParams, resolution) == 2 * sizeof(void *), "resolution last");

/* The colour-map count the driver announces for 8-bit TIFF output. */
#define LMV_COLOR_MAP_COUNT 768

/* startExport in its two forms. The four-argument form is used for the
 * format word "TIF". For any other word the driver makes the two-argument
 * call with the third and fourth argument slots zero, so that a
 * four-argument module loaded under another word ("tif") sees a null params
 * record instead of a stray pointer. */
typedef uint16_t (*LmvStartExport2Fn)(SrcImage image, const ImageRect *region);
typedef uint16_t (*LmvStartExport4Fn)(SrcImage image, const ImageRect *region,
                                      uint32_t colorMapCount, StartExportParams *params);
typedef uint16_t (*LmvGetHeaderSizeFn)(const BITMAPINFO *info);
typedef uint16_t (*LmvGetHeaderFn)(const BITMAPINFO *info, void *block);
/* output holds 8 x rowBytes; rowBytes and keepOrder are 16-bit values in
 * 32-bit arguments. Returns the bytes put at the start of output; 0 fails. */
typedef uint16_t (*LmvConvertImageBytesFn)(const BITMAPINFO *info, const void *row, void *output,
                                           uint32_t rowBytes, uint32_t keepOrder);
typedef uint16_t (*LmvGetFooterSizeFn)(const BITMAPINFO *info);
typedef uint16_t (*LmvGetFooterFn)(const BITMAPINFO *info, void *block);
typedef uint16_t (*LmvFinishExportFn)(void);

/* Optional entry: wide rows.
 *
 * Without it every row handed to the file is at most 65535 bytes, as the
 * 16-bit counts of convertImageBytes say, and a region whose rows are longer
 * is refused with 3001, as it always was: a region the caller gives at the
 * argument check, before the output file is made and before any entry is
 * called (the driver loads the module there only to look for this entry);
 * the whole image once its pixel size is known, after the header. A module
 * that exports servesWideRows and returns a value other than 0 from it
 * serves rows of any length the source library delivers (up to 32,767
 * pixels of 4 bytes):
 *
 *  - without convertImageBytes the driver writes each row as it is, however
 *    long;
 *  - with convertImageBytes, a row of more than LMV_ROW_PIECE_BYTES bytes is
 *    handed over in pieces, left to right, in consecutive calls: each piece
 *    holds whole pixels, every piece of the row but the last the same number
 *    of them, at most LMV_ROW_PIECE_BYTES bytes; rowBytes is the piece's
 *    length and output has room for 8 x rowBytes, so any result the contract
 *    allows fits the 16-bit count. The driver writes the results one after
 *    the other, so the module's state (an EPS text column, say) carries from
 *    piece to piece as it does from row to row, and a module must give for a
 *    row in pieces exactly the bytes it gives for the row whole. Rows of at
 *    most LMV_ROW_PIECE_BYTES bytes come whole, as without the entry. The
 *    bitmap info still describes the whole region (biWidth is the region's
 *    width, not the piece's).
 *
 * The driver may call servesWideRows more than once, at any time after the
 * module is loaded (also from a load of its own, before startExport); it must
 * answer the same each time and change nothing. */
#define LMV_ENTRY_SERVES_WIDE_ROWS "servesWideRows"
typedef uint16_t (*LmvServesWideRowsFn)(void);
#define LMV_ROW_PIECE_BYTES 8191
/* Optional entry: what convertImageBytes does to the rows of an export.
 *
 * rowConversion(info, keepOrder) is called once per export, by a driver that
 * looks for it, for a module that exports convertImageBytes: after the
 * header (and, for "TIF", the colour map) is written and before the first
 * row, with the bitmap info and the keepOrder value every row of the export
 * would be converted with. The answer says what convertImageBytes would
 * put out for each row (or piece of a row), returning its length:
 *   LMV_ROWS_COPIED     the row exactly as it came;
 *   LMV_ROWS_RED_FIRST  the row with the first and third byte of every
 *                       3-byte pixel exchanged (blue, green, red become red,
 *                       green, blue); given only for 24-bit rows.
 * The driver may then write the rows from its own buffer instead (for
 * LMV_ROWS_RED_FIRST, having the source library deliver them red first), and
 * need not call convertImageBytes for them at all. LMV_ROWS_CONVERTED, or
 * any other value, says nothing: every row goes through convertImageBytes,
 * as without the entry. The answer must hold for every row of that export;
 * the entry changes nothing in the module. */
#define LMV_ENTRY_ROW_CONVERSION "rowConversion"
#define LMV_ROWS_CONVERTED 0
#define LMV_ROWS_COPIED 1
#define LMV_ROWS_RED_FIRST 2
typedef uint16_t (*LmvRowConversionFn)(const BITMAPINFO *info, uint32_t keepOrder);

/* ---- Optional entries: options, strips, patches ------------------------------------
 *
 * A module may export any of the entries below; one that exports none of
 * them is served exactly as above. They let a module write what the
 * per-row contract cannot: output whose size is known only once it is made
 * (compressed strips), and a front that describes it (a TIFF strip table).
 *
 * setExportOptions(options)
 *   Called once, right after the module is loaded and before startExport,
 *   for any format word: the caller's record (resolution, variant,
 *   transform, copyright folder), read-only, valid until the module's last
 *   entry has been called. 0 lets the export go on; any other value ends it
 *   with that status. (Under the word "TIF" the four-argument startExport
 *   carries the same facts; this is how a module with another word, such
 *   as "TIFZ", learns the resolution.)
 *
 * getStripLayout and encodeStrip: strips instead of rows
 *   A module that exports encodeStrip must export getStripLayout too (else
 *   4003); convertImageBytes is then never called. After the header (and,
 *   for "TIF", the colour map) is written, the driver calls
 *     getStripLayout(info, rowBytes, &rowsPerStrip, &outputBytes)
 *   once: rowBytes is the byte length of one row as the driver holds it
 *   (the pixel format convertImageBytes would get: 3 bytes blue, green, red;
 *   1 byte grey or index; 4 bytes for CMYK). The module answers the rows of
 *   every strip but the last (which holds the rest of the region) and the
 *   room in bytes that encodeStrip needs for the output of one strip. A
 *   result other than 0 ends the export with that status; a layout of 0
 *   rows or 0 bytes ends it with 4005, and room that cannot be had ends it
 *   with 4000.
 *   The driver reads the rows band by band as before (the CMYK transform
 *   included), gathers whole strips, top row first, and calls
 *     encodeStrip(info, strip, rows, rowCount, rowBytes, output, outputBytes, &written)
 *   for each: strip counts from 0 at the region's top; rows holds rowCount
 *   rows of rowBytes bytes each, contiguous, top row first, and the module
 *   may overwrite them (a predictor can work in place); output has
 *   outputBytes bytes of room (as getStripLayout asked). The module puts the
 *   strip's bytes at the start of output and their count in *written
 *   (at most outputBytes) and returns 0, or returns a status that ends the
 *   export (the status of the lowest-numbered failing strip is reported);
 *   a count beyond the room ends it with 4005.
 *   encodeStrip is called on several threads at once, for different
 *   strips, in any order, also while the caller's thread is inside
 *   stripWritten for earlier strips: it may read what startExport and
 *   getHeader left in the module's storage, but must change nothing shared
 *   and read nothing stripWritten changes. The driver holds two batches of
 *   a few strips (one being encoded, one being filled or written) and
 *   writes the strips in order, whole, one behind the other, behind the
 *   header (nothing comes between strips).
 *
 * stripWritten(strip, offset, bytes)
 *   Optional with encodeStrip: called on the caller's thread, in strip
 *   order, once strip's bytes are in the file at file offset offset. A
 *   module records where its strips lie (for its patches); a result other
 *   than 0 ends the export with that status (for instance a file beyond
 *   the format's offsets).
 *
 * getPatchSize and getPatch: bytes written again at the end
 *   A module that exports one of them must export both (else 4003). After
 *   the trailer is written the driver calls getPatchSize(info, index,
 *   &offset) for index 0, 1, 2, ... until it returns 0 (at most
 *   LMV_MAX_PATCHES times); for each size above 0 it calls getPatch(info,
 *   index, block), which copies exactly that many bytes into block, and
 *   writes them over the file's bytes at offset. The patch must lie within
 *   what was written (offset + size at most the file's length), else 4005;
 *   a getPatch count other than the size is 4005; a file that cannot seek
 *   (a pipe) or a short write is 4004. finishExport follows the patches.
 *   Such a module needs an output the driver can seek in: into a pipe, write
 *   a file first and copy it (the command line does so).
 */
#define LMV_ENTRY_SET_EXPORT_OPTIONS "setExportOptions"
#define LMV_ENTRY_GET_STRIP_LAYOUT "getStripLayout"
#define LMV_ENTRY_ENCODE_STRIP "encodeStrip"
#define LMV_ENTRY_STRIP_WRITTEN "stripWritten"
#define LMV_ENTRY_GET_PATCH_SIZE "getPatchSize"
#define LMV_ENTRY_GET_PATCH "getPatch"

/* The most patches the driver asks one module for. */
#define LMV_MAX_PATCHES 65535

typedef uint16_t (*LmvSetExportOptionsFn)(const ExportOptions *options);
typedef uint16_t (*LmvGetStripLayoutFn)(const BITMAPINFO *info, uint32_t rowBytes, uint32_t *rowsPerStrip,
                                        uint32_t *outputBytes);
typedef uint16_t (*LmvEncodeStripFn)(const BITMAPINFO *info, uint32_t strip, void *rows, uint32_t rowCount,
                                     uint32_t rowBytes, void *output, uint32_t outputBytes, uint32_t *written);
typedef uint16_t (*LmvStripWrittenFn)(uint32_t strip, uint64_t offset, uint32_t bytes);
typedef uint16_t (*LmvGetPatchSizeFn)(const BITMAPINFO *info, uint32_t index, uint64_t *offset);
typedef uint16_t (*LmvGetPatchFn)(const BITMAPINFO *info, uint32_t index, void *block);

LMV_END_C

#endif
