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

LMV_END_C

#endif
