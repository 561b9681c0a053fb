/* liblmvlib32: the source-image library. It holds an image open, decodes it
 * and hands out rectangular bands of pixels in one of four pixel formats,
 * together with a BITMAPINFO descriptor, a palette object and a 360-byte
 * record of capture information.
 *
 * Every operation returns a 16-bit status: 0 for success, otherwise one of
 * the SRC_ERR_* codes below (a space of its own, apart from the export
 * driver's codes). */
#ifndef LMVLIB32_H
#define LMVLIB32_H

#include "lmvdefs.h"

LMV_BEGIN_C

/* Opaque handle of an open image; null is never a valid image. */
typedef struct SrcImageRec *SrcImage;

/* Pixel format codes. */
enum {
    SRC_FORMAT_GREY = 10,    /* 8-bit grey; the bitmap info carries a grey ramp */
    SRC_FORMAT_RGB = 11,     /* 24-bit, bytes blue, green, red */
    SRC_FORMAT_YCC = 12,     /* 24-bit, bytes luma, blue difference, red difference */
    SRC_FORMAT_PALETTE = 13, /* 8-bit palette indices */
    SRC_FORMAT_CMYK = 14     /* 32-bit ink, bytes cyan, magenta, yellow, black (0 none, 255 full);
                                only an image whose file stores CMYK delivers it */
};

/* Status codes of the library. */
enum {
    SRC_OK = 0,
    SRC_ERR_ARGUMENT = 6001,    /* null handle or pointer, or a value out of range */
    SRC_ERR_OPEN = 6002,        /* the file cannot be opened or read */
    SRC_ERR_UNKNOWN_FILE = 6003,/* not a PNG, JPEG, TIFF, GIF, WebP, BMP or PNM file */
    SRC_ERR_CORRUPT = 6004,     /* the file is truncated or corrupt */
    SRC_ERR_TOO_LARGE = 6005,   /* wider or taller than 32,767 pixels, or too many pixels */
    SRC_ERR_MEMORY = 6006,      /* memory cannot be had */
    SRC_ERR_RECT = 6007,        /* a rectangle outside the image or empty */
    SRC_ERR_NO_INFO = 6008,     /* the image carries no information record */
    SRC_ERR_FORMAT = 6009,      /* the pixel format cannot be set from the current one */
    SRC_ERR_UNSUPPORTED = 6010, /* a file kind or sample layout the library does not decode */
    SRC_ERR_PAGE = 6011         /* the file has no page (or frame) of the number asked for */
};

/* Windows device-independent-bitmap descriptor, as the library hands it out. */
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;

/* The block behind a bitmap-info handle always holds the full colour table;
 * for 24-bit formats its entries are zero and biClrUsed is 0. */
typedef struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
} BITMAPINFO;

LMV_STATIC_ASSERT(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
LMV_STATIC_ASSERT(offsetof(BITMAPINFOHEADER, biBitCount) == 14, "biBitCount at 14");
LMV_STATIC_ASSERT(offsetof(BITMAPINFOHEADER, biSizeImage) == 20, "biSizeImage at 20");
LMV_STATIC_ASSERT(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
LMV_STATIC_ASSERT(offsetof(BITMAPINFO, bmiColors) == 40, "colour table follows the header");
LMV_STATIC_ASSERT(sizeof(BITMAPINFO) == 40 + 1024, "BITMAPINFO with 256 entries");

/* The palette object behind a palette handle (SrcGetPalette). */
typedef struct SrcPalette {
    int32_t count;        /* valid entries, 0 to 256 */
    uint8_t entries[256][4];
    int32_t rgbFlag;      /* not 0: entries are RGBQUADs; 0: YCC, byte 2 luma,
                             byte 1 the 156-neutral chroma, byte 0 the 137-neutral chroma */
} SrcPalette;
LMV_STATIC_ASSERT(sizeof(SrcPalette) == 4 + 1024 + 4, "palette object layout");
LMV_STATIC_ASSERT(offsetof(SrcPalette, rgbFlag) == 1028, "palette flag at 1028");

/* Progress callback: part of whole of the current read is done. The user
 * value carries an address, so it is pointer-sized. */
typedef void (*SrcProgressProc)(uint16_t part, uint16_t whole, uintptr_t user);

/* The 360-byte image information record. Two views of it are in use: the
 * YCC TIFF module reads the SRCINFO_* offsets, the RGB and CMYK TIFF modules
 * read the SRCINFO_TIF_* offsets (they overlap at 55..76 and 105..124).
 * Texts fill fixed-width fields and carry no NUL when they fill the field. */
typedef struct SrcImageInfo {
    uint8_t bytes[360];
} SrcImageInfo;
LMV_STATIC_ASSERT(sizeof(SrcImageInfo) == 360, "SrcImageInfo is 360 bytes");

enum {
    SRCINFO_SIZE = 360,
    /* the fuller view */
    SRCINFO_IMAGE_TIME = 8,        /* signed 32-bit seconds since 1970, UTC */
    SRCINFO_MOIR = 16,             /* signed 8-bit */
    SRCINFO_PTOR = 17, SRCINFO_PTOR_LEN = 20,
    SRCINFO_VENDOR = 37, SRCINFO_VENDOR_LEN = 20,
    SRCINFO_SPID = 57, SRCINFO_SPID_LEN = 16,
    SRCINFO_SFRL = 73, SRCINFO_SFRL_LEN = 4,
    SRCINFO_SFRD = 77, SRCINFO_SFRD_LEN = 8,
    SRCINFO_SSN = 85, SRCINFO_SSN_LEN = 20,
    SRCINFO_SPS = 105,             /* two BCD bytes */
    SRCINFO_PRIVATE = 220, SRCINFO_PRIVATE_LEN = 106,
    SRCINFO_COPYRIGHT_FLAG = 326,  /* signed 8-bit, not 0: the image carries a copyright */
    SRCINFO_COPYRIGHT_FILE = 327, SRCINFO_COPYRIGHT_FILE_LEN = 33, /* NUL-terminated */
    /* the RGB and CMYK TIFF view */
    SRCINFO_TIF_PRODUCT = 55, SRCINFO_TIF_PRODUCT_LEN = 16,
    SRCINFO_TIF_REVISION = 71, SRCINFO_TIF_REVISION_LEN = 4,
    SRCINFO_TIF_MAKE = 105, SRCINFO_TIF_MAKE_LEN = 20
};

/* Version of the library: major in bits 0..7, minor in bits 8..15. */
#define SRC_VERSION_MAJOR 2
#define SRC_VERSION_MINOR 5

/* ---- Operations ---------------------------------------------------------------- */

LMV_API uint16_t SrcGetBounds(SrcImage image, int16_t *top, int16_t *left, int16_t *bottom,
                              int16_t *right);
LMV_API uint16_t SrcGetFormat(SrcImage image, int32_t *format);
/* To 11 or 12 from every format; to 10 from every format (luma); to 13 only
 * from 13. Later bitmap info and reads use the new format. */
LMV_API uint16_t SrcSetFormat(SrcImage image, int32_t format);
/* Orientation code 0..7: bit 0 flips the image top to bottom, bit 1 flips it
 * left to right, bit 2 transposes nothing and is kept as given (codes 4..7
 * read like 0..3). The flips apply to the image as reads deliver it: upright
 * after SrcSetAutoOrient(image, 1), as stored otherwise. */
LMV_API uint16_t SrcGetOrientation(SrcImage image, int32_t *code);
LMV_API uint16_t SrcSetOrientation(SrcImage image, int32_t code);
/* request: 16 bytes, all zero. The handle locks to a BITMAPINFO describing
 * the current format; the caller may overwrite it, unlocks it and never
 * frees it (the image owns it). */
LMV_API uint16_t SrcGetBitmapInfo(SrcImage image, const void *request, LMVHGLOBAL *info);
/* mode 1; bytes 4 makes every pixel take 4 bytes, the fourth left free;
 * bytes 1 sets the packed spacing of the format back. */
LMV_API uint16_t SrcSetPixelStride(SrcImage image, int32_t mode, int32_t bytes);
/* The byte order of RGB pixels in reads (format 11): redFirst 0, the default,
 * blue, green, red; 1 red, green, blue. Other formats are not affected. */
LMV_API uint16_t SrcSetSampleOrder(SrcImage image, int32_t redFirst);
LMV_API uint16_t SrcGetSampleOrder(SrcImage image, int32_t *redFirst);
/* mode 1 (interleaved) and the pixel spacing in bytes (3 or 1, 4 after
 * SrcSetPixelStride(image, 1, 4)). */
LMV_API uint16_t SrcGetSampleLayout(SrcImage image, int32_t *mode, int16_t *spacing);
/* The largest band, in bytes, to read at once (no image). */
LMV_API uint16_t SrcGetBlockLimit(uint32_t *bytes);
LMV_API uint16_t SrcGetProgress(SrcImage image, SrcProgressProc *proc, uintptr_t *user);
LMV_API uint16_t SrcSetProgress(SrcImage image, SrcProgressProc proc, uintptr_t user);
/* Reads rows top .. bottom - 1, columns left .. right - 1, and stores them
 * bottom row first, rowStride bytes apart, each pixel at the current pixel
 * spacing. Calls the progress callback several times during the read. */
LMV_API uint16_t SrcReadBlock(SrcImage image, int16_t top, int16_t left, int16_t bottom,
                              int16_t right, void *buffer, int32_t rowStride);
/* Fills the 360-byte record; SRC_ERR_NO_INFO when the image has none. */
LMV_API uint16_t SrcGetImageInfo(SrcImage image, void *record);
LMV_API uint16_t SrcGetVersion(uint32_t *version);
/* A new palette object (SrcPalette) for the image: lock it with
 * lmv_GlobalLock, unlock it, then give it back with SrcFreePalette. An image
 * without a palette hands out an object with count 0. */
LMV_API uint16_t SrcGetPalette(SrcImage image, LMVHGLOBAL *palette);
/* count YCC pixels (bytes 2 luma, 1 and 0 chroma) at srcSpacing bytes apart
 * become RGBQUADs at dstSpacing bytes apart; the two unit values are 1. */
LMV_API uint16_t SrcConvertPixels(const void *src, int32_t srcUnit, int32_t srcSpacing, void *dst,
                                  int32_t dstUnit, int32_t dstSpacing, int32_t count);
LMV_API uint16_t SrcFreePalette(LMVHGLOBAL palette);

/* ---- Opening and making images -------------------------------------------------- */

/* Decodes a PNG, JPEG, TIFF, GIF, WebP, BMP or PNM file (binary P4, P5, P6
 * and plain-text P1, P2, P3): 8-bit grey opens as format 10, colour as 11
 * (16-bit samples reduced to 8, PNM samples scaled from their maxval with
 * rounding), bilevel PBM as 10 (black 0, white 255), palette PNG, TIFF and
 * BMP as 13 with an RGB palette; a GIF opens as 11, its frame composited as
 * a web browser shows it. Alpha (RGBA, grey and alpha, a palette with
 * transparent entries, TIFF associated or unassociated alpha, GIF
 * transparency, WebP and BMP alpha) is composited over white, the colour
 * of paper; an image without alpha is delivered as it is stored. The first
 * page of a multi-page TIFF (the first frame of an animated GIF) is read,
 * with a warning that names the count. Same as SrcOpenImageWith(path, NULL,
 * image). */
LMV_API uint16_t SrcOpenImage(const char *path, SrcImage *image);

/* What SrcOpenImageWith is asked for beyond the file. Fields are added only
 * at the end; size tells the library which of them the caller knows. */
typedef struct SrcOpenOptions {
    uint32_t size;          /* sizeof (SrcOpenOptions) as the caller was built */
    uint32_t flags;         /* SRC_OPEN_* bits: which of the fields below are given */
    int32_t page;           /* with SRC_OPEN_PAGE: the page of a multi-page TIFF or
                               the frame of an animated GIF, from 0 */
    uint8_t background[4];  /* with SRC_OPEN_BACKGROUND: red, green, blue (the
                               fourth byte 0) that alpha is composited over */
} SrcOpenOptions;
LMV_STATIC_ASSERT(sizeof(SrcOpenOptions) == 16, "SrcOpenOptions is 16 bytes");
LMV_STATIC_ASSERT(offsetof(SrcOpenOptions, background) == 12, "background at 12");

enum {
    /* page is given: that page is read, and no warning names the count; a
       file of one page has page 0 only, and a page past the last one gives
       SRC_ERR_PAGE (files of other kinds have page 0 only too) */
    SRC_OPEN_PAGE = 1,
    /* background is given: the colour alpha is composited over (without it,
       white). A grey image with alpha opens as 10 over a grey colour, as 11
       over any other. */
    SRC_OPEN_BACKGROUND = 2
};

/* SrcOpenImage with options (NULL: none). SRC_ERR_ARGUMENT for a size
 * smaller than the first three fields, unknown flags or a negative page. */
LMV_API uint16_t SrcOpenImageWith(const char *path, const SrcOpenOptions *options, SrcImage *image);

/* The pages (frames) the opened file holds: 1 for a file of one page and
 * for an image made in memory. */
LMV_API uint16_t SrcGetPageCount(SrcImage image, int32_t *count);

/* What the last failed SrcOpenImage or SrcOpenImageWith on the calling
 * thread refused, in words that name it ("CMYK JPEG", "64-bit float
 * samples", "PAM", "page 3; the file holds 2, 0 to 1"): at most size - 1 bytes
 * and a NUL are written to text. SRC_ERR_NO_INFO (text "") when that open
 * succeeded or its status says all there is to say. */
LMV_API uint16_t SrcGetRefusal(char *text, uint32_t size);

/* An image from pixels in memory, top row first, rowBytes apart, in format
 * 10, 11, 12 or 13, with bytes as the library delivers them for that format
 * (not 14: ink needs the profile a file brings). */
LMV_API uint16_t SrcCreateImage(int32_t width, int32_t height, int32_t format, const void *pixels,
                                int32_t rowBytes, SrcImage *image);
/* Sets the palette object: count entries of 4 bytes, rgbFlag as in SrcPalette. */
LMV_API uint16_t SrcSetPaletteEntries(SrcImage image, const void *entries, int32_t count,
                                      int32_t rgbFlag);
/* Sets the 360-byte information record; NULL makes SrcGetImageInfo report
 * no information (the default). */
LMV_API uint16_t SrcSetImageInfo(SrcImage image, const void *record);
/* What SrcGetBlockLimit answers, process-wide (default 1 MiB). */
LMV_API void SrcSetBlockLimit(uint32_t bytes);
LMV_API uint16_t SrcCloseImage(SrcImage image);

/* ---- Warnings and colour profiles ---------------------------------------------- */

/* Warnings about the file being read, in the library's own words (never the
 * decoder libraries' own lines, which are not printed). The handler is
 * process-wide and always called on the caller's thread, from inside
 * SrcOpenImage, SrcReadBlock or SrcCloseImage (a warning raised on another
 * thread waits for the next of those calls). The text is valid during the
 * call only. Errors stay statuses; a warning means the image opened but
 * some of its pixels may be wrong or missing, or something it carried (a
 * colour profile, a text chunk) was left out. */
typedef void (*SrcMessageProc)(const char *text, uintptr_t user);
/* A null proc: warnings are dropped. */
LMV_API void SrcSetMessageHandler(SrcMessageProc proc, uintptr_t user);

/* The ICC profile the image carries (a PNG's iCCP chunk, inflated; a JPEG's
 * APP2 ICC_PROFILE segments, joined in sequence order; a TIFF's tag 34675).
 * *data points into the image, valid until it is closed or its profile is
 * set again; SRC_ERR_NO_INFO when it carries none. A profile that is
 * incomplete or cannot be parsed as ICC is left out at the open, with a
 * warning. */
LMV_API uint16_t SrcGetIccProfile(SrcImage image, const void **data, uint32_t *size);
/* Sets (copies) the image's profile, unchecked; data NULL or size 0
 * removes it. */
LMV_API uint16_t SrcSetIccProfile(SrcImage image, const void *data, uint32_t size);

/* ---- CMYK files ------------------------------------------------------------------ */

/* A CMYK JPEG (Adobe's inverted samples among them) or a stripped CMYK TIFF
 * of 8 or 16 bits holds its samples as ink (format 14) and opens delivering
 * format 11: the ink turned into sRGB by Little CMS, perceptual intent,
 * through the CMYK profile the file carries (SrcGetIccProfile hands out
 * that one) or, when it carries none Little CMS reads as CMYK, through the
 * library's default CMYK profile (Ghostscript's default_cmyk.icc, built in).
 * Formats 10 and 12 come from that RGB. SrcSetFormat(image, 14) delivers
 * the samples themselves, 4 bytes a pixel, untouched; the export driver
 * does so for a CMYK export whose transform keeps them (QxmXformKeepsCmyk).
 * Here *data and *size give the profile the samples are taken in (the
 * file's, or the default); SRC_ERR_FORMAT for an image that is not stored
 * as CMYK, SRC_ERR_NO_INFO when the library was built without a default
 * profile and the file carries none. Valid until the image is closed. */
LMV_API uint16_t SrcGetCmykProfile(SrcImage image, const void **data, uint32_t *size);

/* ---- How the file stores the image: orientation and pixel density -------------- */

/* The orientation the file gives its rows, numbered as Exif and TIFF number
 * it: 1 stored upright, 2 mirrored left to right, 3 turned by a half, 4
 * mirrored top to bottom, 5 mirrored along the diagonal from the top left,
 * 6 to be turned a quarter clockwise to stand upright, 7 mirrored along the
 * other diagonal, 8 to be turned a quarter anticlockwise. Taken from the
 * Exif Orientation tag of a JPEG's APP1 segment or a PNG's eXIf chunk, and
 * from a TIFF's Orientation tag; 1 when the file says nothing (or for an
 * image made in memory). */
LMV_API uint16_t SrcGetStoredOrientation(SrcImage image, int32_t *orientation);
/* upright 1: bounds, bitmap info, reads and SrcGetResolution describe the
 * image turned and flipped as its stored orientation says, so it stands
 * upright (for 5..8 width and height swap, and regions are given in the
 * upright image); 0 (the default): the rows as stored. Orientation codes
 * (SrcSetOrientation) flip what this delivers. Switching starts the image's
 * reads afresh from the top.
 * Memory: orientation 2 is delivered row by row as decoded. Every other
 * one (a half turn, a flip top to bottom, a quarter turn) needs the last
 * stored row before the first upright one, so the first read decodes the
 * whole image into a store in the upright order, held for as long as the
 * image stays upright: in memory when it takes at most 64 MiB decoded
 * (width x height x 1 or 3 bytes), past that in a temporary file in TMPDIR
 * (else /tmp), unnamed or unlinked at once, of that size. Filling a file
 * store takes two 16 MiB stripe buffers besides (2 MiB for one in memory),
 * freed when the fill ends; the reads then take the usual window of about
 * 4 MiB. So an upright export of a turned image takes its decoded size in
 * memory up to 64 MiB, and about 36 MiB with its decoded size on disk past
 * that. A file damaged anywhere fails the first read of such an image. */
LMV_API uint16_t SrcSetAutoOrient(SrcImage image, int32_t upright);
/* The pixel density the file states, in pixels per inch across (*x) and
 * down (*y) the image as reads deliver it (the two swap with a quarter turn
 * upright): a PNG's pHYs chunk in pixels per metre, a JPEG's JFIF segment
 * in dots per inch or centimetre (unit 0 gives only an aspect ratio, no
 * density) or else its Exif XResolution, YResolution and ResolutionUnit, a
 * TIFF's XResolution, YResolution and ResolutionUnit (inch when absent;
 * "none" states no density). SRC_ERR_NO_INFO when the file states none. */
LMV_API uint16_t SrcGetResolution(SrcImage image, double *x, double *y);

LMV_END_C

#endif
