// lmv4eps: the RGB and grey Encapsulated PostScript module. It writes the
// region as a prolog of document-structuring comments and PostScript, the
// pixels as lines of hexadecimal text read back by readhexstring, and a short
// trailer. Colour output (three components, colorimage) for 24-bit sources
// and for palettes with a non-neutral entry; grey output (image) otherwise.
#include <cstring>

#include "epspalette.h"
#include "epsentries.h"
#include "epswriter.h"
#include "lmv4module.h"
#include "lmvplat.h"

namespace {

// Module state: static storage, all zero when the module is loaded, serving
// one export at a time (the driver loads the module afresh for each).
RGBQUAD paletteTable[256];      // palette sources: the entries as RGB
uint8_t paletteGrey[256];       // the grey of each paletteTable entry
// Grey sources: the bitmap info's colour table that infoGrey was made from,
// so that the grey of its entries is worked out once, not once a row.
RGBQUAD infoColours[256];
uint8_t infoGrey[256];
bool infoGreyReady;
bool infoGreyIdentity;          // entry i is grey level i: the bytes are the samples
int32_t usesPaletteTable;       // 8-bit pixels are indices into paletteTable
int32_t colorOutput;            // 1 colour, 0 grey
char headerText[lmveps::kHeaderTextSize];
uint16_t headerSize;            // 0 while no prolog is ready
int16_t hexColumn;              // characters on the current line of pixel text
char footerText[lmveps::kFooterTextSize];

const char kCreator[] = "VELOR Lumavue Access Developer Toolkit";

// Colour for 24-bit sources and for palettes holding any entry that is not
// neutral; grey otherwise. The scan reads the palette as the library holds it.
uint16_t decideColour(SrcImage image, int32_t *colour) {
    LMVHGLOBAL handle = nullptr;
    SrcGetPalette(image, &handle);
    int32_t format = 0;
    SrcGetFormat(image, &format);
    uint16_t status = LMV_OK;
    *colour = 0;
    if (lmveps::isTwentyFourBit(format)) {
        *colour = 1;
    } else if (format == SRC_FORMAT_PALETTE) {
        const auto *palette = handle ? static_cast<const SrcPalette *>(lmv_GlobalLock(handle)) : nullptr;
        if (!palette) {
            status = LMV_ERR_MEMORY;
        } else {
            *colour = lmveps::hasColourEntry(palette) ? 1 : 0;
            lmv_GlobalUnlock(handle);
        }
    }
    if (handle) SrcFreePalette(handle);
    return status;
}

}  // namespace

LMV_MODULE_ENTRY uint16_t startExport(SrcImage image, const ImageRect *region) {
    if (!image || !region) return LMV_ERR_ARGUMENT;

    int32_t format = 0, mode = 0;
    int16_t spacing = 0;
    SrcGetFormat(image, &format);
    SrcGetSampleLayout(image, &mode, &spacing);
    bool accepted = lmveps::isTwentyFourBit(format) ? (mode == 1 || spacing == 3) : spacing == 1;
    if (!accepted) return LMV_ERR_ARGUMENT;

    // The prolog holds the sides as 16-bit signed values.
    int64_t width = static_cast<int64_t>(region->right) - region->left;
    int64_t height = static_cast<int64_t>(region->bottom) - region->top;
    if (width < 0 || width > lmveps::kMaxSide || height < 0 || height > lmveps::kMaxSide)
        return LMV_ERR_ARGUMENT;

    // Palette and colour decision are worked out before any state changes,
    // so a refusal leaves the module as it was.
    RGBQUAD table[256];
    bool palette = format == SRC_FORMAT_PALETTE;
    if (palette) {
        std::memcpy(table, paletteTable, sizeof table);
        uint16_t status = lmveps::readPalette(image, table, nullptr);
        if (status != LMV_OK) return status;
    }
    int32_t colour = 0;
    uint16_t status = decideColour(image, &colour);
    if (status != LMV_OK) return status;

    // Rows of any width up to kMaxSide: the driver hands a row whose text
    // would outgrow the 16-bit count in pieces (servesWideRows), and the
    // text column carries across them as across rows.

    usesPaletteTable = palette ? 1 : 0;
    if (palette) {
        std::memcpy(paletteTable, table, sizeof table);
        lmveps::greyTable(paletteTable, paletteGrey);
    }
    colorOutput = colour;

    lmveps::PrologFields fields;
    fields.creator = kCreator;
    fields.languageLevel2 = colour != 0;
    fields.width = static_cast<int16_t>(width);
    fields.height = static_cast<int16_t>(height);
    fields.picstrBytes = static_cast<int32_t>(spacing) * fields.width;
    fields.drawLines = colour ? lmveps::kDrawColour : lmveps::kDrawGrey;
    // headerSize stays 0 when the prolog does not fit.
    status = lmveps::buildProlog(headerText, sizeof headerText, fields, &headerSize);
    if (status != LMV_OK) return status;
    hexColumn = 0;
    return LMV_OK;
}

// getHeaderSize, getHeader, getFooterSize and getFooter serve the prolog
// and the trailer.
LMV_EPS_TEXT_ENTRIES(headerText, headerSize, footerText)

LMV_MODULE_ENTRY uint16_t convertImageBytes(const BITMAPINFO *info, const void *row, void *output,
                                            uint32_t rowBytes, uint32_t /*keepOrder*/) {
    if (!info || !row || !output) return 0;
    size_t bytes = rowBytes & 0xFFFF;
    bool wide = info->bmiHeader.biBitCount == 24;
    size_t pixels = wide ? bytes / 3 : bytes;
    if (pixels == 0) return 0;
    // A text longer than the 16-bit count can report fails the row instead
    // (the driver's pieces never get here).
    size_t samples = colorOutput ? 3 * pixels : pixels;
    if (lmveps::hexTextLength(samples, hexColumn) > lmveps::kMaxRowText) return 0;

    const auto *src = static_cast<const uint8_t *>(row);
    char *out = static_cast<char *>(output);
    size_t written;
    if (wide) {
        written = colorOutput ? lmveps::writeColourRow24(src, pixels, out, &hexColumn)
                              : lmveps::writeGreyRow24(src, pixels, out, &hexColumn);
    } else if (usesPaletteTable) {
        written = colorOutput ? lmveps::writeColourRow8(src, pixels, paletteTable, out, &hexColumn)
                              : lmveps::writeGreyRow8(src, pixels, paletteGrey, out, &hexColumn);
    } else if (colorOutput) {
        written = lmveps::writeColourRow8(src, pixels, info->bmiColors, out, &hexColumn);
    } else {
        if (!infoGreyReady || std::memcmp(infoColours, info->bmiColors, sizeof infoColours) != 0) {
            std::memcpy(infoColours, info->bmiColors, sizeof infoColours);
            lmveps::greyTable(infoColours, infoGrey);
            infoGreyReady = true;
            infoGreyIdentity = true;
            for (int i = 0; i < 256; ++i) infoGreyIdentity = infoGreyIdentity && infoGrey[i] == i;
        }
        written = infoGreyIdentity ? lmveps::writeHexSamples(src, pixels, out, &hexColumn)
                                   : lmveps::writeGreyRow8(src, pixels, infoGrey, out, &hexColumn);
    }
    return static_cast<uint16_t>(written);
}

// Rows in pieces give the text of the rows whole: every row kind writes any
// run of whole pixels from the column the last one left.
LMV_MODULE_ENTRY uint16_t servesWideRows(void) { return 1; }
