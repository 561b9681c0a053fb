#include "epsstrip.h"

#include <cstdio>
#include <cstring>

#include "codecs.h"
#include "epspalette.h"
#include "epswriter.h"
#include "lmvbgr.h"

namespace lmvc {

namespace {

// Flate for EPS as for TIFF strips (tiffstrip.cpp): libdeflate's level 9,
// with TIFF's horizontal predictor, which FlateDecode undoes (Predictor 2).
constexpr int kDeflateLevel = 9;

enum class Output { kColour, kGrey, kCmyk };

// Module state: static storage, zero when the module is loaded; set by
// startExport and getHeader, read by encodeStrip.
char g_header[lmveps::kHeaderTextSize];
uint16_t g_headerSize;
char g_footer[lmveps::kFooterTextSize];
EpsFilter g_filter;
Output g_output;
bool g_paletteSource;     // 8-bit pixels index g_table, not the bitmap info's table
RGBQUAD g_table[256];     // the 8-bit pixels' colours (palette, or the bitmap info's table)
uint8_t g_grey[256];      // their greys
uint32_t g_width, g_height;
uint32_t g_rowSamples;    // samples of one row of the picture
uint32_t g_rowsPerStrip;

const char kCreatorPlain[] = "VELOR Lumavue Access Developer Toolkit";
const char kCreatorCmyk[] = "VELOR Lumavue Access Plus";

uint32_t samplesPerPixel() { return g_output == Output::kCmyk ? 4 : g_output == Output::kColour ? 3 : 1; }

size_t binaryBound(size_t samples, uint32_t rows) {
    return g_filter == EpsFilter::kFlate ? deflateBound(samples) : packBitsBound(rows, samples / (rows ? rows : 1));
}

}  // namespace

uint16_t epsStartExport(EpsFilter filter, bool cmyk, SrcImage image, const ImageRect *region) {
    if (!image || !region) return LMV_ERR_ARGUMENT;
    int32_t format = 0, mode = 0;
    int16_t spacing = 0;
    SrcGetFormat(image, &format);
    SrcGetSampleLayout(image, &mode, &spacing);
    const bool accepted = cmyk || lmveps::isTwentyFourBit(format) ? (mode == 1 || spacing == 3) : spacing == 1;
    if (!accepted) return LMV_ERR_ARGUMENT;
    const int64_t width = static_cast<int64_t>(region->right) - region->left;
    const int64_t height = static_cast<int64_t>(region->bottom) - region->top;
    if (width <= 0 || width > lmveps::kMaxSide || height <= 0 || height > lmveps::kMaxSide) return LMV_ERR_ARGUMENT;

    g_filter = filter;
    g_paletteSource = false;
    if (cmyk) {
        g_output = Output::kCmyk;
    } else if (lmveps::isTwentyFourBit(format)) {
        g_output = Output::kColour;
    } else if (format == SRC_FORMAT_PALETTE) {
        bool colour = false;
        const uint16_t s = lmveps::readPalette(image, g_table, &colour);
        if (s != 0) return s;
        g_paletteSource = true;
        lmveps::greyTable(g_table, g_grey);
        g_output = colour ? Output::kColour : Output::kGrey;
    } else {
        g_output = Output::kGrey;
    }
    g_width = static_cast<uint32_t>(width);
    g_height = static_cast<uint32_t>(height);
    g_rowSamples = g_width * samplesPerPixel();
    uint32_t rows = kEpsStripTarget / g_rowSamples;
    g_rowsPerStrip = rows < 1 ? 1 : rows > g_height ? g_height : rows;

    // The prolog of the hexadecimal module but for the language level and
    // the data source: the same box, scale and matrix, so the same picture.
    const char *level = filter == EpsFilter::kFlate ? "3" : "2";
    char decode[160];
    if (filter == EpsFilter::kFlate)
        std::snprintf(decode, sizeof decode,
                      "<< /Predictor 2 /Colors %u /BitsPerComponent 8 /Columns %u >> /FlateDecode", samplesPerPixel(),
                      g_width);
    else
        std::snprintf(decode, sizeof decode, "/RunLengthDecode");
    const char *draw = g_output == Output::kCmyk     ? "false 4 colorimage"
                       : g_output == Output::kColour ? "false 3 colorimage"
                                                     : "image";
    lmveps::TextBuilder t(g_header, sizeof g_header);
    t.append("%%!PS-Adobe-3.0 EPSF-3.0\n");
    t.append("%%%%Creator: %s\n", cmyk ? kCreatorCmyk : kCreatorPlain);
    t.append("%%%%Pages: 1\n");
    t.append("%%%%BoundingBox: 0 0 %u %u\n", g_width, g_height);
    t.append("%%%%LanguageLevel: %s\n", level);
    t.append("%%%%EndComments\n");
    t.append("%%%%EndProlog\n");
    t.append("%%%%Page: 1 1\n");
    t.append("/picstr %u string def\n", g_rowSamples);
    // Each strip is ASCII85 text around a stream of its own; lmvrow reads a
    // row from the current strip and, when it is spent, drains its text up
    // to its "~>" and opens the next strip.
    t.append("/lmva85 null def /lmvsrc null def\n");
    t.append("/lmvnext { /lmva85 currentfile /ASCII85Decode filter def /lmvsrc lmva85 %s filter def } bind def\n",
             decode);
    t.append("/lmvrow { lmvsrc null eq { lmvnext } if\n");
    t.append("  { lmvsrc picstr readstring pop dup length 0 gt { exit } if pop lmva85 flushfile lmvnext } loop\n");
    t.append("} bind def\n");
    t.append("gsave\n");
    t.append("/cols %u def\n", g_width);
    t.append("/rows %u def\n", g_height);
    t.append("72 65536 mul 4915200 div dup\n");
    t.append("cols mul exch rows mul scale\n");
    // The drawing and the draining of the last strip's text in one
    // procedure, so the interpreter reads on only after the "~>".
    t.append("{ cols rows 8 [cols 0 0 rows neg 0 rows] { lmvrow } %s lmva85 flushfile } exec\n", draw);
    if (t.failed()) return LMV_ERR_PROLOG;
    g_headerSize = static_cast<uint16_t>(t.length());
    return LMV_OK;
}

uint16_t epsGetHeaderSize(const BITMAPINFO *) { return g_headerSize; }

uint16_t epsGetHeader(const BITMAPINFO *info, void *block) {
    if (!info || !block) return 0;
    // A grey source's 8-bit pixels are looked up in the bitmap info's table.
    if (!g_paletteSource && g_output != Output::kCmyk) {
        std::memcpy(g_table, info->bmiColors, sizeof g_table);
        lmveps::greyTable(g_table, g_grey);
    }
    std::memcpy(block, g_header, g_headerSize);
    return g_headerSize;
}

uint16_t epsGetStripLayout(const BITMAPINFO *info, uint32_t rowBytes, uint32_t *rowsPerStrip,
                           uint32_t *outputBytes) {
    if (!info || !rowsPerStrip || !outputBytes) return LMV_ERR_ARGUMENT;
    const uint32_t pixelBytes = g_output == Output::kCmyk ? 4 : info->bmiHeader.biBitCount == 24 ? 3 : 1;
    if (rowBytes != g_width * pixelBytes) return LMV_ERR_ARGUMENT;
    // Room: the text, the compressed stream, and the strip's samples.
    const size_t samples = static_cast<size_t>(g_rowsPerStrip) * g_rowSamples;
    const size_t binary = binaryBound(samples, g_rowsPerStrip);
    const size_t room = ascii85Bound(binary) + binary + samples;
    if (room > UINT32_MAX) return LMV_ERR_ARGUMENT;
    *rowsPerStrip = g_rowsPerStrip;
    *outputBytes = static_cast<uint32_t>(room);
    return 0;
}

uint16_t epsEncodeStrip(const BITMAPINFO *info, uint32_t, void *rows, uint32_t rowCount, uint32_t rowBytes,
                        void *output, uint32_t outputBytes, uint32_t *written) {
    if (!info || !rows || !output || !written || rowCount == 0 || rowCount > g_rowsPerStrip) return LMV_ERR_ARGUMENT;
    const size_t samples = static_cast<size_t>(rowCount) * g_rowSamples;
    const size_t binaryRoom = binaryBound(samples, rowCount);
    const size_t textRoom = ascii85Bound(binaryRoom);
    if (textRoom + binaryRoom + samples > outputBytes) return LMV_ERR_CONVERT;
    auto *out = static_cast<uint8_t *>(output);
    uint8_t *binary = out + textRoom;
    uint8_t *picture = binary + binaryRoom;

    // The picture's samples of the strip's rows, as the hexadecimal module
    // writes them: red, green, blue; one grey; or the four inks.
    const auto *src = static_cast<const uint8_t *>(rows);
    const size_t pixels = static_cast<size_t>(rowCount) * g_width;
    const bool wide = g_output != Output::kCmyk && info->bmiHeader.biBitCount == 24;
    if (g_output == Output::kCmyk) {
        std::memcpy(picture, src, samples);
    } else if (wide) {
        lmv::exchangeBlueRed(src, picture, 3 * pixels);
    } else if (g_output == Output::kColour) {
        for (size_t i = 0; i < pixels; ++i) {
            const RGBQUAD &q = g_table[src[i]];
            picture[3 * i] = q.rgbRed;
            picture[3 * i + 1] = q.rgbGreen;
            picture[3 * i + 2] = q.rgbBlue;
        }
    } else {
        for (size_t i = 0; i < pixels; ++i) picture[i] = g_grey[src[i]];
    }
    (void)rowBytes;

    size_t bytes;
    if (g_filter == EpsFilter::kFlate) {
        predictHorizontal(picture, rowCount, g_rowSamples, samplesPerPixel());
        bytes = deflateEncode(picture, samples, binary, binaryRoom, kDeflateLevel);
        if (bytes == 0) return LMV_ERR_MEMORY;
    } else {
        bytes = packBitsEncode(picture, rowCount, g_rowSamples, binary, true);
    }
    *written = static_cast<uint32_t>(ascii85Encode(binary, bytes, reinterpret_cast<char *>(out)));
    return 0;
}

uint16_t epsGetFooterSize(const BITMAPINFO *) {
    // The drawing procedure has drained the last strip; the trailer of the
    // hexadecimal module without its leading line feed, which the text's
    // last line already has.
    std::strcpy(g_footer, "grestore\nshowpage\n");
    return static_cast<uint16_t>(std::strlen(g_footer));
}

uint16_t epsGetFooter(const BITMAPINFO *, void *block) {
    if (!block) return 0;
    const size_t length = std::strlen(g_footer);
    std::memcpy(block, g_footer, length);
    return static_cast<uint16_t>(length);
}

}  // namespace lmvc
