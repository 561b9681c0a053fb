#include "tiffstrip.h"

#include <cstring>

#include "codecs.h"
#include "devicetexts.h"
#include "lmvbgr.h"
#include "tiffblock.h"

namespace lmvc {

namespace {

using namespace lmvtiff;

// libdeflate's level for TIFF strips. On the benchmark's 4096 x 6144 photo
// levels 4 to 12 give the same size (0.95 of vips's zlib level 6) and 4 to 9
// the same time; on the smooth 10000 x 30000 picture level 9 makes 4.1 MB
// where 4 and 6 make 7.5 MB and vips 5.7 MB, and 12 takes fifteen times as
// long for nothing more.
constexpr int kDeflateLevel = 9;

// The block: header and directory (at most 19 entries and the zero entry),
// then value areas on even offsets, the ColorMap for 8-bit pixels, and the
// two strip tables, which end the block.
constexpr uint32_t kMaxEntries = 19;
constexpr uint32_t kMakeAt = kFirstEntryAt + kEntrySize * (kMaxEntries + 1), kMakeLength = 22;
constexpr uint32_t kModelAt = kMakeAt + kMakeLength, kModelLength = 32;
constexpr uint32_t kSoftwareAt = kModelAt + kModelLength, kSoftwareLength = 71;
constexpr uint32_t kBitsPerSampleAt = kSoftwareAt + kSoftwareLength + 1;  // four SHORTs at most
constexpr uint32_t kResolutionAt = kBitsPerSampleAt + 8;      // XResolution, then YResolution
constexpr uint32_t kColorMapAt = kResolutionAt + 16;
constexpr uint32_t kColorMapBytes = 2 * LMV_COLOR_MAP_COUNT;
constexpr uint32_t kBlockCapacity = 65535;
static_assert(kColorMapAt % 2 == 0, "values on word boundaries");
static_assert(kColorMapAt + kColorMapBytes + 8 * kTiffMaxStrips <= kBlockCapacity, "the tables fit a block");

constexpr DeviceTextAreas kTextAreas{kMakeAt, kMakeLength, kModelAt, kModelLength, kSoftwareAt, kSoftwareLength};

// Module state: static storage, zero when the module is loaded. startExport
// and getHeader set it; encodeStrip only reads it.
uint8_t g_block[kBlockCapacity];
uint32_t g_length;            // the block's length
int32_t g_resolution = 300;   // until setExportOptions says otherwise
TiffScheme g_scheme;
bool g_palette;               // one sample, colour-mapped
bool g_swap;                  // 24-bit rows: blue and red exchanged
bool g_predict;
uint32_t g_samples;
uint32_t g_width, g_height;
StripLayout g_strips;
StripTables g_tables;         // where the two tables stand (several strips)
uint32_t g_offsetField;       // one strip: where its offset and count stand
uint32_t g_countField;

uint16_t compressionOf(TiffScheme s) {
    return s == TiffScheme::kDeflate ? kCompressionDeflate
           : s == TiffScheme::kLzw   ? kCompressionLzw
                                     : kCompressionPackBits;
}

}  // namespace

uint16_t tiffSetExportOptions(const ExportOptions *options) {
    if (!options) return LMV_ERR_ARGUMENT;
    g_resolution = options->resolution;
    return 0;
}

uint16_t tiffStartExport(TiffScheme scheme, bool cmyk, SrcImage image, const ImageRect *region) {
    if (!image || !region) return LMV_ERR_ARGUMENT;
    const int64_t width = static_cast<int64_t>(region->right) - region->left;
    const int64_t height = static_cast<int64_t>(region->bottom) - region->top;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return LMV_ERR_ARGUMENT;
    int32_t format = 0;
    if (!imageLayoutAccepted(image, &format)) return LMV_ERR_ARGUMENT;

    std::memset(g_block, 0, sizeof g_block);
    g_scheme = scheme;
    g_palette = !cmyk && (format == SRC_FORMAT_GREY || format == SRC_FORMAT_PALETTE);
    g_samples = cmyk ? 4 : g_palette ? 1 : 3;
    g_swap = !cmyk && !g_palette;
    // The predictor serves continuous tone: RGB, CMYK and the grey ramp of
    // a grey source, not the indices of a palette; PackBits has none.
    g_predict = scheme != TiffScheme::kPackBits && format != SRC_FORMAT_PALETTE;
    g_width = static_cast<uint32_t>(width);
    g_height = static_cast<uint32_t>(height);

    // Strips of about kTiffStripTarget bytes of pixels, whole rows, at most
    // kTiffMaxStrips of them.
    const uint64_t rowBytes = static_cast<uint64_t>(g_width) * g_samples;
    uint64_t rows = kTiffStripTarget / rowBytes;
    if (rows < 1) rows = 1;
    if ((g_height + rows - 1) / rows > kTiffMaxStrips) rows = (g_height + kTiffMaxStrips - 1) / kTiffMaxStrips;
    if (rows > g_height) rows = g_height;
    g_strips.rowsPerStrip = static_cast<int32_t>(rows);
    g_strips.stripCount = static_cast<int32_t>((g_height + rows - 1) / rows);
    g_strips.bytesPerStrip = 0;  // the byte counts are patched in at the end
    g_strips.lastStripBytes = 0;
    const uint32_t tablesAt = g_palette ? kColorMapAt + kColorMapBytes : kColorMapAt;
    const uint32_t n = static_cast<uint32_t>(g_strips.stripCount);
    g_tables = StripTables{tablesAt, tablesAt + 4 * n, static_cast<int32_t>(n)};
    g_length = n > 1 ? tablesAt + 8 * n : tablesAt;

    writeImageDeviceTexts(image, g_block, kTextAreas);

    BaselineEntries e;
    e.areas = BaselineAreas{kTextAreas, kBitsPerSampleAt, kResolutionAt};
    e.width = g_width;
    e.height = g_height;
    e.samples = static_cast<uint16_t>(g_samples);
    e.compression = compressionOf(scheme);
    e.photometric = cmyk ? kPhotometricSeparated : g_palette ? kPhotometricPalette : kPhotometricRgb;
    e.resolution = static_cast<uint32_t>(g_resolution);
    e.strips = g_strips;
    e.tables = g_tables;
    // The offsets and counts are written once the strips are made.
    DirectoryWriter dir(g_block, g_length);
    const BaselinePlaces places = dir.appendBaseline(e);
    g_offsetField = places.stripOffsetsField;
    g_countField = places.stripByteCountsField;
    if (g_predict) dir.appendShort(kPredictor, kPredictorHorizontal);
    if (g_palette) dir.appendAt(kColorMap, kShort, LMV_COLOR_MAP_COUNT, kColorMapAt);
    dir.terminate();
    return 0;
}

uint16_t tiffGetHeaderSize(const BITMAPINFO *) {
    return static_cast<uint16_t>(g_length);
}

uint16_t tiffGetHeader(const BITMAPINFO *info, void *block) {
    if (!info || !block) return 0;
    if (g_palette) {
        // The ColorMap as the uncompressed module's file carries it: all
        // red, then green, then blue values, each component times 256.
        for (uint32_t i = 0; i < 256; ++i) {
            const RGBQUAD &q = info->bmiColors[i];
            put16(g_block, kColorMapAt + 2 * i, static_cast<uint16_t>(q.rgbRed << 8));
            put16(g_block, kColorMapAt + 512 + 2 * i, static_cast<uint16_t>(q.rgbGreen << 8));
            put16(g_block, kColorMapAt + 1024 + 2 * i, static_cast<uint16_t>(q.rgbBlue << 8));
        }
    }
    std::memcpy(block, g_block, g_length);
    return static_cast<uint16_t>(g_length);
}

uint16_t tiffGetStripLayout(const BITMAPINFO *, uint32_t rowBytes, uint32_t *rowsPerStrip, uint32_t *outputBytes) {
    if (!rowsPerStrip || !outputBytes || rowBytes != g_width * g_samples) return LMV_ERR_ARGUMENT;
    const size_t raw = static_cast<size_t>(g_strips.rowsPerStrip) * rowBytes;
    const size_t room = g_scheme == TiffScheme::kDeflate ? deflateBound(raw)
                        : g_scheme == TiffScheme::kLzw   ? lzwBound(raw)
                                                         : packBitsBound(static_cast<size_t>(g_strips.rowsPerStrip), rowBytes);
    if (room > UINT32_MAX) return LMV_ERR_ARGUMENT;
    *rowsPerStrip = static_cast<uint32_t>(g_strips.rowsPerStrip);
    *outputBytes = static_cast<uint32_t>(room);
    return 0;
}

uint16_t tiffEncodeStrip(const BITMAPINFO *, uint32_t strip, void *rows, uint32_t rowCount, uint32_t rowBytes,
                         void *output, uint32_t outputBytes, uint32_t *written) {
    if (!rows || !output || !written || strip >= static_cast<uint32_t>(g_strips.stripCount) ||
        rowCount > static_cast<uint32_t>(g_strips.rowsPerStrip) || rowBytes != g_width * g_samples)
        return LMV_ERR_ARGUMENT;
    auto *p = static_cast<uint8_t *>(rows);
    auto *out = static_cast<uint8_t *>(output);
    const size_t n = static_cast<size_t>(rowCount) * rowBytes;
    if (g_swap) lmv::exchangeBlueRedInPlace(p, n);
    if (g_predict) predictHorizontal(p, rowCount, rowBytes, g_samples);
    size_t bytes = 0;
    switch (g_scheme) {
    case TiffScheme::kDeflate:
        bytes = deflateEncode(p, n, out, outputBytes, kDeflateLevel);
        if (bytes == 0) return LMV_ERR_MEMORY;
        break;
    case TiffScheme::kLzw:
        if (lzwBound(n) > outputBytes) return LMV_ERR_CONVERT;
        bytes = lzwEncode(p, n, out);
        break;
    case TiffScheme::kPackBits:
        if (packBitsBound(rowCount, rowBytes) > outputBytes) return LMV_ERR_CONVERT;
        bytes = packBitsEncode(p, rowCount, rowBytes, out, false);
        break;
    }
    *written = static_cast<uint32_t>(bytes);
    return 0;
}

uint16_t tiffStripWritten(uint32_t strip, uint64_t offset, uint32_t bytes) {
    if (strip >= static_cast<uint32_t>(g_strips.stripCount)) return LMV_ERR_ARGUMENT;
    // TIFF's offsets are 32-bit: a strip ending beyond them cannot be described.
    if (offset + bytes > UINT32_MAX) return LMV_ERR_ARGUMENT;
    if (g_strips.stripCount == 1) {
        put32(g_block, g_offsetField, static_cast<uint32_t>(offset));
        put32(g_block, g_countField, bytes);
    } else {
        put32(g_block, g_tables.offsetsAt + 4 * strip, static_cast<uint32_t>(offset));
        put32(g_block, g_tables.countsAt + 4 * strip, bytes);
    }
    return 0;
}

// One strip: its offset and its count, each in its directory entry; several:
// the two tables, which stand side by side at the end of the block.
uint16_t tiffGetPatchSize(const BITMAPINFO *, uint32_t index, uint64_t *offset) {
    if (!offset) return 0;
    if (g_strips.stripCount == 1) {
        if (index > 1) return 0;
        *offset = index == 0 ? g_offsetField : g_countField;
        return 4;
    }
    if (index > 0) return 0;
    *offset = g_tables.countsAt;
    return static_cast<uint16_t>(8 * static_cast<uint32_t>(g_strips.stripCount));
}

uint16_t tiffGetPatch(const BITMAPINFO *info, uint32_t index, void *block) {
    uint64_t offset = 0;
    const uint16_t size = tiffGetPatchSize(info, index, &offset);
    if (!block || size == 0) return 0;
    std::memcpy(block, g_block + offset, size);
    return size;
}

}  // namespace lmvc
