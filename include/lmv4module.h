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

LMV_END_C

#endif
