// The compressed TIFF modules: RGB, colour-mapped and CMYK TIFF files whose
// strips are Deflate (with the horizontal predictor), LZW (with the
// predictor) or PackBits. Built into one module per scheme and variant
// (lmv4tifz, lmv4tifzk, lmv4tifl, lmv4tiflk, lmv4tifp, lmv4tifpk), each
// module defining its entries with LMV_COMPRESSED_TIFF_MODULE.
//
// The file front is built in one block as in the uncompressed modules (file
// header, one directory at offset 8, value areas, strip tables; the ColorMap
// in the block for 8-bit pixels, as the uncompressed module's driver-written
// one), the strips are encoded through the driver's strip entries, and the
// strip tables, unknown until the strips are made, are written again at the
// end through the patch entries (include/lmv4module.h).
#pragma once

#include <cstdint>

#include "lmv4module.h"

namespace lmvc {

enum class TiffScheme { kDeflate, kLzw, kPackBits };

// Rows per strip: as many as make about this many bytes of pixels.
constexpr uint32_t kTiffStripTarget = 256u << 10;
// The most strips one block's tables hold (the block is at most 65535 bytes).
constexpr uint32_t kTiffMaxStrips = 7936;

uint16_t tiffSetExportOptions(const ExportOptions *options);
uint16_t tiffStartExport(TiffScheme scheme, bool cmyk, SrcImage image, const ImageRect *region);
uint16_t tiffGetHeaderSize(const BITMAPINFO *info);
uint16_t tiffGetHeader(const BITMAPINFO *info, void *block);
uint16_t tiffGetStripLayout(const BITMAPINFO *info, uint32_t rowBytes, uint32_t *rowsPerStrip,
                            uint32_t *outputBytes);
uint16_t tiffEncodeStrip(const BITMAPINFO *info, uint32_t strip, void *rows, uint32_t rowCount, uint32_t rowBytes,
                         void *output, uint32_t outputBytes, uint32_t *written);
uint16_t tiffStripWritten(uint32_t strip, uint64_t offset, uint32_t bytes);
uint16_t tiffGetPatchSize(const BITMAPINFO *info, uint32_t index, uint64_t *offset);
uint16_t tiffGetPatch(const BITMAPINFO *info, uint32_t index, void *block);

}  // namespace lmvc

// The entries of one compressed TIFF module.
#define LMV_COMPRESSED_TIFF_MODULE(SCHEME, CMYK)                                                              \
    LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return 1; }                                              \
    LMV_MODULE_ENTRY uint16_t setExportOptions(const ExportOptions *options) {                                \
        return lmvc::tiffSetExportOptions(options);                                                           \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region) {                          \
        return lmvc::tiffStartExport(SCHEME, CMYK, image, region);                                            \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *info) { return lmvc::tiffGetHeaderSize(info); } \
    LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *info, void *block) {                                \
        return lmvc::tiffGetHeader(info, block);                                                              \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t getStripLayout(const BITMAPINFO *info, uint32_t rowBytes, uint32_t *rows,       \
                                             uint32_t *outputBytes) {                                         \
        return lmvc::tiffGetStripLayout(info, rowBytes, rows, outputBytes);                                   \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t encodeStrip(const BITMAPINFO *info, uint32_t strip, void *rows,                 \
                                          uint32_t rowCount, uint32_t rowBytes, void *output,                 \
                                          uint32_t outputBytes, uint32_t *written) {                          \
        return lmvc::tiffEncodeStrip(info, strip, rows, rowCount, rowBytes, output, outputBytes, written);    \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t stripWritten(uint32_t strip, uint64_t offset, uint32_t bytes) {                 \
        return lmvc::tiffStripWritten(strip, offset, bytes);                                                  \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *) { return 0; }                                 \
    LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *, void *) { return 0; }                             \
    LMV_MODULE_ENTRY uint16_t getPatchSize(const BITMAPINFO *info, uint32_t index, uint64_t *offset) {        \
        return lmvc::tiffGetPatchSize(info, index, offset);                                                   \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t getPatch(const BITMAPINFO *info, uint32_t index, void *block) {                 \
        return lmvc::tiffGetPatch(info, index, block);                                                        \
    }
