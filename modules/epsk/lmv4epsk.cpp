// lmv4epsk: the CMYK Encapsulated PostScript module. Every export is a
// four-component colorimage: the driver hands rows of 4-byte pixels that the
// colour transform has filled with cyan, magenta, yellow and black, and the
// module writes them byte for byte as hexadecimal text between its prolog
// and trailer.
#include "epsentries.h"
#include "epswriter.h"
#include "lmv4module.h"

namespace {

// Module state: static storage, all zero when the module is loaded.
char headerText[lmveps::kHeaderTextSize];
uint16_t headerSize;  // 0 while no prolog is ready
int16_t hexColumn;    // characters on the current line of pixel text
char footerText[lmveps::kFooterTextSize];

const char kCreator[] = "VELOR Lumavue Access Plus";

constexpr size_t kPixelBytes = 4;

}  // namespace

LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region) {
    if (!image || !region) return LMV_ERR_ARGUMENT;

    // The layout is that of the 3-byte pixels of the YCC source: the driver
    // widens them to 4 bytes only after the header is written.
    int32_t mode = 0;
    int16_t spacing = 0;
    SrcGetSampleLayout(image, &mode, &spacing);
    if (mode != 1 && spacing != 3) return LMV_ERR_ARGUMENT;

    // 16-bit signed sides in the prolog. Rows of any width: the driver hands
    // a row whose text would outgrow the 16-bit count of convertImageBytes
    // in pieces (servesWideRows), the text column carried across them.
    int64_t width = static_cast<int64_t>(region->right) - region->left;
    int64_t height = static_cast<int64_t>(region->bottom) - region->top;
    if (width < 0 || width > lmveps::kMaxSide || height < 0 || height > lmveps::kMaxSide)
        return LMV_ERR_ARGUMENT;

    lmveps::PrologFields fields;
    fields.creator = kCreator;
    fields.languageLevel2 = true;
    fields.width = static_cast<int16_t>(width);
    fields.height = static_cast<int16_t>(height);
    fields.picstrBytes = static_cast<int32_t>(kPixelBytes) * fields.width;
    fields.drawLines = lmveps::kDrawCmyk;
    // headerSize stays 0 when the prolog does not fit.
    uint16_t status = lmveps::buildProlog(headerText, sizeof headerText, fields, &headerSize);
    if (status != LMV_OK) return status;
    hexColumn = 0;
    return LMV_OK;
}

// getHeaderSize, getHeader, getFooterSize and getFooter serve the prolog
// and the trailer.
LMV_EPS_TEXT_ENTRIES(headerText, headerSize, footerText)

LMV_MODULE_ENTRY uint16_t convertImageBytes(const BITMAPINFO *, const void *row, void *output,
                                            uint32_t rowBytes, uint32_t /*keepOrder*/) {
    if (!row || !output) return 0;
    // Whole pixels only: a trailing partial pixel is not read past the row.
    size_t pixels = (rowBytes & 0xFFFF) / kPixelBytes;
    if (pixels == 0) return 0;
    if (lmveps::hexTextLength(kPixelBytes * pixels, hexColumn) > lmveps::kMaxRowText) return 0;
    return static_cast<uint16_t>(lmveps::writeCmykRow(static_cast<const uint8_t *>(row), pixels,
                                                      static_cast<char *>(output), &hexColumn));
}

// Rows in pieces give the text of the rows whole.
LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return 1; }
