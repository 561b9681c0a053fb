/* qxapi32: the colour-management library that the export driver binds at run
 * time ("QXAPI32.DLL", found as qxapi32.so beside the driver) for CMYK
 * output. A transform turns pixels of the source library's YCC (pixel format
 * 12: luma, blue difference, red difference) into cyan, magenta, yellow and
 * black, in place.
 *
 * Transforms:
 *   0       built in, needs no file: YCC is decoded to sRGB, then separated
 *           with grey-component replacement. With R, G, B in 0..1 and
 *           darkness d = 1 - max(R,G,B), the black-generation curve starts
 *           at 50 % darkness: K = 0 for d <= 0.5, else ((d - 0.5) / 0.5)^2;
 *           under-colour removal takes u = 0.6 K out of C, M and Y alike:
 *           C = 1 - R - u, M = 1 - G - u, Y = 1 - B - u. White gives no ink,
 *           black gives full K with a rich black of 40 % C, M and Y under
 *           it, and every neutral grey gets equal C, M and Y.
 *   1 and up registered with QxmRegisterTransform: YCC -> the source's RGB
 *           (the source profile's, sRGB when none is given) -> the CMYK
 *           output profile, with the rendering intent and black point
 *           compensation asked for, through Little CMS 2. A grey source
 *           profile takes each colour's luma (0.299 R + 0.587 G + 0.114 B,
 *           the source library's weights) as its grey level, so the pixels
 *           of a grey image (format 10, read as YCC) go through it as they
 *           are. QxmRegisterProfileXform registers sRGB, perceptual, no
 *           compensation.
 *
 * How a transform runs: YCC is decoded to 8-bit RGB (the decode of the
 * source library, rounded and clamped), which indexes a 33 x 33 x 33 table
 * of the transform's CMYK, built once by QxmActivateXform from the whole
 * transform and read with tetrahedral interpolation in integer arithmetic.
 * The table has the grid Little CMS itself samples an 8-bit RGB transform
 * on, so against Little CMS applied directly to the same 8-bit RGB a sample
 * differs rarely and by at most 2 levels (with sRGB and Adobe RGB sources,
 * the CMYK profiles Ghostscript ships, every intent, with and without black
 * point compensation: mean under 0.05).
 * Bands of 128 Ki pixels or more are split across worker threads (up to
 * one per processor, started on the first such band, or on the first table
 * sampled from a profile, which they share, and kept while the library is
 * loaded); every call still returns only when its band or table is done.
 *
 * Lifetime: the registered transforms, their tables and the progress function
 * are process-wide state of the library. They live while any handle keeps it
 * loaded: a program that registers a profile and keeps its own handle open
 * (as the command line does) lets the driver's load and release of
 * "QXAPI32.DLL" around each export find that registration still in place.
 * When the last handle is released, everything is freed, the worker threads
 * are stopped and joined, and identifiers start afresh with the next load. The state is locked, so registering on
 * one thread while another evaluates is safe. A fork waits for a band or a table in progress on another thread;
 * the child has none of the worker threads and transforms its bands alone. When the process ends (exit() on one
 * thread while another is inside the library), the state goes only after the calls in progress have returned, and
 * calls that come later return QXM_ERR_CLOSING.
 *
 * Every operation returns a 16-bit status: 0 for success, else QXM_ERR_*. */
#ifndef QXAPI32_H
#define QXAPI32_H

#include "lmvdefs.h"

LMV_BEGIN_C

enum {
    QXM_OK = 0,
    QXM_ERR_UNKNOWN_XFORM = 1, /* no transform with that identifier */
    QXM_ERR_NOT_ACTIVE = 2,    /* the transform was never activated */
    QXM_ERR_PROFILE = 3,       /* the output profile cannot be read as ICC, or is damaged */
    QXM_ERR_NOT_CMYK = 4,      /* the output profile is not a CMYK output profile */
    QXM_ERR_LAYOUT = 5,        /* a pixel layout other than the driver's */
    QXM_ERR_MEMORY = 6,        /* memory cannot be had */
    QXM_ERR_ARGUMENT = 8,      /* a null pointer, or a record field out of range */
    QXM_ERR_TOO_MANY = 9,      /* no room for another registered transform */
    QXM_ERR_CLOSING = 10,      /* the process is ending: the library's state is going */
    QXM_ERR_SOURCE_PROFILE = 11, /* the source profile cannot be read as ICC, or is damaged */
    QXM_ERR_NOT_SOURCE = 12,   /* the source profile is not an RGB or grey profile that serves as input */
    QXM_ERR_NO_LINK = 13       /* the two profiles read, but make no transform together */
};

/* Rendering intents, numbered as ICC numbers them. */
enum {
    QXM_INTENT_PERCEPTUAL = 0,
    QXM_INTENT_RELATIVE = 1, /* relative colorimetric */
    QXM_INTENT_SATURATION = 2,
    QXM_INTENT_ABSOLUTE = 3 /* absolute colorimetric */
};
#define QXM_FLAG_BPC 1u /* black point compensation */

/* One channel of a pixel layout: where its first sample lies. */
typedef struct XformChannel {
    uintptr_t address;  /* address of the channel's sample in the first pixel */
    uintptr_t reserved; /* not filled by the driver */
} XformChannel;

/* A pixel layout: seven 32-bit words, then eight channel slots. On a 32-bit
 * target it is 92 bytes; channel addresses take the platform's width. */
typedef struct XformLayout {
    uint32_t layoutKind;    /* 3: interleaved 8-bit samples */
    uint32_t channels;      /* 3 for the YCC input, 4 for the CMYK output */
    uint32_t bitsPerSample; /* 8 */
    uint32_t pixelSpacing;  /* bytes from one pixel to the next: 4 */
    uint32_t rowStride;     /* bytes from one row to the next */
    uint32_t rowCount;
    uint32_t columnCount;
    XformChannel channel[8];
} XformLayout;
LMV_STATIC_ASSERT(offsetof(XformLayout, columnCount) == 24, "seven words first");
LMV_STATIC_ASSERT(offsetof(XformLayout, channel) == (sizeof(void *) == 4 ? 28 : 32),
                  "channel slots after the seven words");
LMV_STATIC_ASSERT(sizeof(XformLayout) == (sizeof(void *) == 4 ? 92 : 160), "XformLayout size");

#define QXM_LAYOUT_INTERLEAVED 3

typedef void (*QxmProgressProc)(uint16_t part, uint16_t whole, uintptr_t user);

/* Installs a progress function for later evaluations; null: none. It is
 * called on the caller's thread during an evaluation with the rows of the
 * band done and the rows of the band (16 bits each), user value 0. */
LMV_API uint16_t QxmRegisterProgress(QxmProgressProc proc);
/* Prepares the transform for evaluation (builds its lookup table). */
LMV_API uint16_t QxmActivateXform(uint32_t transformId);
/* Transforms in place: input is 3 channels, output 4, both 8-bit at a
 * pixel spacing of 4, with the same rows, columns and row stride, the
 * channels at consecutive bytes of one base that input and output share.
 * Only the first 4 x columnCount bytes of each row are touched. */
LMV_API uint16_t QxmEvaluateXform(uint32_t transformId, const XformLayout *input,
                                  const XformLayout *output);
/* What QxmRegisterTransform links. Each profile is a file (path) or bytes in
 * memory (data, size; copied where needed, not kept): at most one of the
 * two. The output profile must be given; no source profile means sRGB. */
typedef struct QxmTransformSpec {
    const char *outputPath; /* the CMYK output profile */
    const void *outputData;
    uint32_t outputSize;
    const char *inputPath; /* the RGB or grey source profile */
    const void *inputData;
    uint32_t inputSize;
    uint32_t intent; /* QXM_INTENT_* */
    uint32_t flags;  /* QXM_FLAG_* */
} QxmTransformSpec;
LMV_STATIC_ASSERT(sizeof(QxmTransformSpec) == (sizeof(void *) == 4 ? 32 : 56), "QxmTransformSpec size");
LMV_STATIC_ASSERT(offsetof(QxmTransformSpec, intent) == (sizeof(void *) == 4 ? 24 : 44), "intent after the profiles");

/* Registers YCC -> the source profile -> the CMYK output profile and hands
 * out its identifier, 1 to 16 (QXM_ERR_TOO_MANY past that). Profiles are
 * read with Little CMS's blocks bounded by their sizes, so a hostile profile
 * is refused rather than served. QXM_ERR_ARGUMENT: a null pointer, no output
 * profile or both a path and bytes for one, an intent past 3 or an unknown
 * flag. QXM_ERR_PROFILE / QXM_ERR_SOURCE_PROFILE: the output or source
 * profile is missing, not a regular file, unreadable, not ICC, or damaged
 * (cut short, or without the tables it needs to serve its role);
 * QXM_ERR_NOT_CMYK: the output profile's colour space is not CMYK or its
 * class cannot stand for ink; QXM_ERR_NOT_SOURCE: the source profile is not
 * RGB or grey, or its class cannot stand for pixels; QXM_ERR_NO_LINK: the
 * profiles read, but their tables make no transform together. */
LMV_API uint16_t QxmRegisterTransform(const QxmTransformSpec *spec, uint32_t *transformId);

/* Registers YCC -> sRGB -> the CMYK output profile at iccPath (perceptual)
 * and hands out its identifier, 1 to 16 (QXM_ERR_TOO_MANY past that).
 * QXM_ERR_PROFILE: not a readable profile file; QXM_ERR_NOT_CMYK: a profile
 * whose colour space is not CMYK or that cannot serve as output. */
LMV_API uint16_t QxmRegisterProfileXform(const char *iccPath, uint32_t *transformId);

/* Whether transformId keeps CMYK pixels that are in the CMYK profile given
 * (cmykProfile, size bytes) as they are, so that an export of a CMYK image
 * passes its samples through instead of separating them a second time:
 * *keeps is 1 for transform 0 (the built-in separation: no output profile
 * is named, and ink that already is ink needs none) and for a registered
 * transform whose output profile is that same profile (the same bytes,
 * apart from the header's flags, rendering intent and profile ID fields),
 * else 0. The driver asks it for a CMYK export of an image that delivers
 * its ink (SrcGetCmykProfile); a driver that does not find this entry
 * separates every image as before. QXM_ERR_UNKNOWN_XFORM for an identifier
 * not handed out; QXM_ERR_ARGUMENT for a null keeps. */
LMV_API uint16_t QxmXformKeepsCmyk(uint32_t transformId, const void *cmykProfile, uint32_t size, int32_t *keeps);

LMV_END_C

#endif
