/* liblmv4exp: the export driver. One entry, LMVIexport, writes a rectangular
 * region of an image held open in liblmvlib32 into a file, through the format
 * module named after the format word and the colour variant. */
#ifndef LMV4EXP_H
#define LMV4EXP_H

#include <stdio.h>

#include "lmvlib32.h"

LMV_BEGIN_C

/* The region to export; width = right - left, height = bottom - top. A
 * region the caller gives must have a width and a height that are multiples
 * of 4. */
typedef struct ImageRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} ImageRect;
LMV_STATIC_ASSERT(sizeof(ImageRect) == 16, "ImageRect is four 32-bit values");

enum {
    LMV_VARIANT_PLAIN = 0,
    LMV_VARIANT_CMYK = 1,
    LMV_VARIANT_YCC = 2
};

/* The caller's options. The fields before copyrightDir keep their offsets on
 * every target; the pointer takes the platform's width, so on a 64-bit target
 * it stands at offset 16 (12 on a 32-bit one). */
typedef struct ExportOptions {
    int16_t variant;        /* 1 CMYK, 2 YCC, any other value plain */
    uint16_t reserved;      /* not read */
    int32_t resolution;     /* pixels per inch, handed to the TIFF modules */
    uint32_t transformId;   /* colour-management transform, read for variant 1 only */
    const char *copyrightDir; /* where the YCC TIFF module looks for a copyright file; may be null */
} ExportOptions;
LMV_STATIC_ASSERT(offsetof(ExportOptions, variant) == 0, "variant at 0");
LMV_STATIC_ASSERT(offsetof(ExportOptions, resolution) == 4, "resolution at 4");
LMV_STATIC_ASSERT(offsetof(ExportOptions, transformId) == 8, "transformId at 8");
LMV_STATIC_ASSERT(offsetof(ExportOptions, copyrightDir) == (sizeof(void *) == 4 ? 12 : 16),
                  "copyrightDir follows transformId at pointer alignment");

/* Status codes of the export. Module and source-library codes reach the
 * caller unchanged beside these. */
enum {
    LMV_OK = 0,
    LMV_ERR_PROLOG = 12,        /* an EPS prolog does not fit its 1600-byte buffer */
    LMV_ERR_ARGUMENT = 3001,    /* bad argument or a request that cannot be served */
    LMV_ERR_MEMORY = 4000,      /* a block cannot be allocated or locked; header count wrong */
    LMV_ERR_CREATE = 4001,      /* the output file cannot be created */
    LMV_ERR_LOAD = 4002,        /* the format module cannot be loaded */
    LMV_ERR_ENTRY = 4003,       /* the module lacks a required entry */
    LMV_ERR_WRITE = 4004,       /* a short write, or the appended file cannot be read whole */
    LMV_ERR_CONVERT = 4005,     /* a row conversion gave 0, or the trailer count is wrong */
    LMV_ERR_STOPPED = 4006,     /* the caller's progress callback asked the export to stop */
    LMV_ERR_CMS = 5000          /* colour management cannot be bound; 5000 + n: its status n */
};

/* The caller's progress callback counts the region's rows plus this many,
 * which stand for the header and trailer work: it is called with (rows
 * done, height + LMV_PROGRESS_EXTRA_ROWS). */
enum { LMV_PROGRESS_EXTRA_ROWS = 10 };

/* The name the export loads as the module of a format word and variant:
 * "LMV4" word "K.DLL" for CMYK, "LMV4Y" word ".DLL" for YCC, "LMV4" word
 * ".DLL" otherwise (the platform maps it to the file it looks for). Writes
 * at most size bytes with the terminating zero into name and returns the
 * name's length, as snprintf does. */
static inline int LMVformModuleName(char *name, size_t size, const char *word, int16_t variant) {
    return snprintf(name, size,
                    variant == LMV_VARIANT_CMYK  ? "LMV4%sK.DLL"
                    : variant == LMV_VARIANT_YCC ? "LMV4Y%s.DLL"
                                                 : "LMV4%s.DLL",
                    word);
}

/* Exports the region (null: the whole image) of image in the format named
 * by formatWord into fileName. Runs on the caller's thread; one export at a
 * time per process. */
LMV_API uint16_t LMVIexport(SrcImage image, ImageRect *region, const char *formatWord,
                            const char *fileName, const ExportOptions *options);

/* Asks the export running on the calling thread to stop; called from its
 * progress callback. The export reads no further band and returns
 * LMV_ERR_STOPPED through its usual clean-up (the output file stays, as
 * after any failure). Each export starts without a request, so a call
 * outside an export asks nothing. */
LMV_API void LMVIstopExport(void);

LMV_END_C

#endif
