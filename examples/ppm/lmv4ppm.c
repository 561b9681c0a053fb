/* lmv4ppm: an example third-party format module. It writes binary PPM
 * ("P6"): a short text header, then three bytes red, green, blue per pixel,
 * rows top first, no trailer. Dropped beside the export library as
 * lmv4ppm.so, it serves the format word "PPM" with no change to the driver.
 *
 * What a module does, in the order the driver calls it:
 *   startExport        check the image's layout, build the header block
 *   getHeaderSize      the header's size; getHeader copies it out
 *   convertImageBytes  one source row in, the file's bytes for it out
 *   getFooterSize      0: no trailer (getFooter is then never called)
 * Blocks live in static storage: the module is loaded afresh for every
 * export, so they start at zero each time. */
#include <stdio.h>
#include <string.h>

#include "lmv4module.h"

static char header[40];
static uint16_t headerLength;

/* The two-argument form: the driver uses it for every format word other
 * than "TIF". */
LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region) {
    int32_t format = 0, mode = 0;
    int16_t spacing = 0;
    if (!image || !region) return LMV_ERR_ARGUMENT;
    if (SrcGetFormat(image, &format) != SRC_OK || SrcGetSampleLayout(image, &mode, &spacing) != SRC_OK)
        return LMV_ERR_ARGUMENT;
    /* Packed RGB, grey or palette rows only: YCC has no PPM form, and the
     * 4-byte CMYK pixels never reach a plain module. */
    int accepted = (format == SRC_FORMAT_RGB && spacing == 3) ||
                   ((format == SRC_FORMAT_GREY || format == SRC_FORMAT_PALETTE) && spacing == 1);
    if (!accepted) return LMV_ERR_ARGUMENT;

    long width = (long)region->right - region->left;
    long height = (long)region->bottom - region->top;
    /* A converted row is a 16-bit byte count: 3 x width must fit. */
    if (width <= 0 || height <= 0 || 3 * width > 65535) return LMV_ERR_ARGUMENT;
    int n = snprintf(header, sizeof header, "P6\n%ld %ld\n255\n", width, height);
    if (n <= 0 || (size_t)n >= sizeof header) return LMV_ERR_ARGUMENT;
    headerLength = (uint16_t)n;
    return 0;
}

LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *info) {
    (void)info;
    return headerLength;
}

LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *info, void *block) {
    (void)info;
    memcpy(block, header, headerLength);
    return headerLength;
}

/* 24-bit rows come as blue, green, red and are swapped to red, green, blue;
 * 8-bit rows (grey or palette indices) are looked up in the colour table
 * that follows the bitmap info header. Returns the bytes put in output. */
LMV_MODULE_ENTRY uint16_t convertImageBytes(const BITMAPINFO *info, const void *row, void *output,
                                            uint32_t rowBytes, uint32_t keepOrder) {
    (void)keepOrder;
    const uint8_t *in = (const uint8_t *)row;
    uint8_t *out = (uint8_t *)output;
    long width = info->bmiHeader.biWidth;
    if (width <= 0 || 3 * width > 65535) return 0;
    if (info->bmiHeader.biBitCount == 24 && rowBytes == (uint32_t)(3 * width)) {
        for (long x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    } else if (info->bmiHeader.biBitCount == 8 && rowBytes == (uint32_t)width) {
        const RGBQUAD *table = info->bmiColors;
        for (long x = 0; x < width; ++x, out += 3) {
            const RGBQUAD *c = &table[in[x]];
            out[0] = c->rgbRed;
            out[1] = c->rgbGreen;
            out[2] = c->rgbBlue;
        }
    } else {
        return 0; /* a row this module cannot express: the export ends with 4005 */
    }
    return (uint16_t)(3 * width);
}

LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *info) {
    (void)info;
    return 0;
}

LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *info, void *block) {
    (void)info;
    (void)block;
    return 0;
}
