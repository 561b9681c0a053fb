// The compressed EPS modules: RGB, grey and CMYK Encapsulated PostScript
// whose picture is that of the hexadecimal modules (the same bounding box,
// scale and image matrix, the same colour or grey decision) but whose
// samples are compressed and written as ASCII85 text: FlateDecode
// (LanguageLevel 3) or RunLengthDecode (LanguageLevel 2). Built into one
// module per filter and variant (lmv4epsz, lmv4epszk, lmv4epsr, lmv4epsrk)
// with LMV_COMPRESSED_EPS_MODULE.
//
// Each strip of rows is a stream of its own: ASCII85 text ending in "~>"
// around a whole Flate (zlib) or run-length stream, so the strips are
// encoded on the driver's threads independently. The image's data
// procedure reads a row from the current strip's filters and, when the
// strip is spent, drains its text and opens the filters on the next one.
#pragma once

#include <cstdint>

#include "lmv4module.h"

namespace lmvc {

enum class EpsFilter { kFlate, kRunLength };

// Rows per strip: as many as make about this many bytes of samples.
constexpr uint32_t kEpsStripTarget = 256u << 10;

uint16_t epsStartExport(EpsFilter filter, bool cmyk, SrcImage image, const ImageRect *region);
uint16_t epsGetHeaderSize(const BITMAPINFO *info);
uint16_t epsGetHeader(const BITMAPINFO *info, void *block);
uint16_t epsGetStripLayout(const BITMAPINFO *info, uint32_t rowBytes, uint32_t *rowsPerStrip,
                           uint32_t *outputBytes);
uint16_t epsEncodeStrip(const BITMAPINFO *info, uint32_t strip, void *rows, uint32_t rowCount, uint32_t rowBytes,
                        void *output, uint32_t outputBytes, uint32_t *written);
uint16_t epsGetFooterSize(const BITMAPINFO *info);
uint16_t epsGetFooter(const BITMAPINFO *info, void *block);

}  // namespace lmvc

#define LMV_COMPRESSED_EPS_MODULE(FILTER, CMYK)                                                               \
    LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return 1; }                                              \
    LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region) {                          \
        return lmvc::epsStartExport(FILTER, CMYK, image, region);                                             \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t getHeaderSize(const BITMAPINFO *info) { return lmvc::epsGetHeaderSize(info); }  \
    LMV_MODULE_ENTRY uint16_t getHeader(const BITMAPINFO *info, void *block) {                                \
        return lmvc::epsGetHeader(info, block);                                                               \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t getStripLayout(const BITMAPINFO *info, uint32_t rowBytes, uint32_t *rows,       \
                                             uint32_t *outputBytes) {                                         \
        return lmvc::epsGetStripLayout(info, rowBytes, rows, outputBytes);                                    \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t encodeStrip(const BITMAPINFO *info, uint32_t strip, void *rows,                 \
                                          uint32_t rowCount, uint32_t rowBytes, void *output,                 \
                                          uint32_t outputBytes, uint32_t *written) {                          \
        return lmvc::epsEncodeStrip(info, strip, rows, rowCount, rowBytes, output, outputBytes, written);     \
    }                                                                                                         \
    LMV_MODULE_ENTRY uint16_t getFooterSize(const BITMAPINFO *info) { return lmvc::epsGetFooterSize(info); }  \
    LMV_MODULE_ENTRY uint16_t getFooter(const BITMAPINFO *info, void *block) {                                \
        return lmvc::epsGetFooter(info, block);                                                               \
    }
