// The TIFF header block builder shared by the TIFF modules, uncompressed and
// compressed. A module keeps its whole file front (file header, one
// directory, value areas, strip tables) in one block of static storage; this
// builder writes it field by field at the offsets the module names,
// little-endian throughout: the baseline entries every module's directory
// opens with (appendBaseline), then the module's own. Nothing here
// allocates; nothing copies a host record into the block. The front end's
// ICC embedding reads and writes entries with the same helpers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmvtiff {

// TIFF 6.0 field types used by the modules.
enum FieldType : uint16_t {
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kUndefined = 7
};

// The file header and a directory's frame: "II", 42, the offset of the first
// directory; a directory is a 2-byte entry count, the 12-byte entries and the
// 4-byte offset of the next directory (0: none).
constexpr uint32_t kHeaderLength = 8;
constexpr uint32_t kFirstDirectoryPointerAt = 4;
constexpr uint32_t kEntryCountBytes = 2;
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kNextDirectoryBytes = 4;
// An entry: tag, type, count, and 4 bytes that hold the value or its offset.
constexpr uint32_t kEntryValueAt = 8;

// The tag numbers the modules and the front end write: TIFF 6.0's, the ICC
// profile's and the private capture tag.
enum Tag : uint16_t {
    kNewSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometricInterpretation = 262,
    kImageDescription = 270,
    kMake = 271,
    kModel = 272,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kResolutionUnit = 296,
    kSoftware = 305,
    kDateTime = 306,
    kPredictor = 317,
    kWhitePoint = 318,
    kPrimaryChromaticities = 319,
    kColorMap = 320,
    kYCbCrCoefficients = 529,
    kYCbCrSubSampling = 530,
    kYCbCrPositioning = 531,
    kReferenceBlackWhite = 532,
    kCopyright = 33432,
    kIccProfile = 34675,
    kCapturePrivate = 34766
};

// Values of the enumerated fields.
constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionLzw = 5;
constexpr uint16_t kCompressionDeflate = 8;
constexpr uint16_t kCompressionPackBits = 32773;
constexpr uint16_t kPredictorHorizontal = 2;
constexpr uint16_t kPhotometricRgb = 2;
constexpr uint16_t kPhotometricPalette = 3;
constexpr uint16_t kPhotometricSeparated = 5;
constexpr uint16_t kPhotometricYCbCr = 6;
constexpr uint16_t kPlanarChunky = 1;
constexpr uint16_t kResolutionInch = 2;

// Bytes one value of the type takes.
uint32_t typeSize(FieldType type);

// One strip holds at most this many bytes.
constexpr int64_t kStripLimit = 0x120000;  // 1,179,648

// A module's block holds its one directory right behind the file header;
// its entries start here.
constexpr uint32_t kEntryCountAt = kHeaderLength;
constexpr uint32_t kFirstEntryAt = kEntryCountAt + kEntryCountBytes;

// Widths and heights travel in SHORT entries (ImageWidth, ImageLength, the
// one-strip RowsPerStrip), so a block can describe at most 65535 of either.
constexpr int32_t kMaxSide = 65535;

// Little-endian values at offset in a block.
void put16(uint8_t *block, uint32_t offset, uint16_t value);
void put32(uint8_t *block, uint32_t offset, uint32_t value);
uint16_t get16(const uint8_t *block, uint32_t offset);
uint32_t get32(const uint8_t *block, uint32_t offset);

// Writes one 12-byte entry at offset at: tag, type, count, and its value
// field. When the count values take at most 4 bytes, the field holds them
// as they stand in the file (value, or zeros when it is null), left-justified,
// the rest zero; otherwise it holds valueAt, the offset of the values.
void putEntry(uint8_t *block, uint32_t at, uint16_t tag, FieldType type, uint32_t count, const void *value,
              uint32_t valueAt);

// Copies at most maxChars characters of src, stopping at a NUL, to dst and
// fills the rest of dst's dstLen bytes with zeros. src need not be
// NUL-terminated within maxChars. Returns the characters copied; dstLen must
// exceed maxChars so the text keeps its NUL.
size_t copyBounded(char *dst, size_t dstLen, const char *src, size_t maxChars);

// Length of the NUL-terminated text in a field of fieldLen bytes, bounded by
// the field.
size_t boundedLength(const char *text, size_t fieldLen);

// Replaces trailing spaces (0x20 only) of the NUL-terminated text by NULs.
void trimTrailingSpaces(char *text);

// Whether a module takes the source's pixel layout: formats 11 (RGB) and 12
// (YCC) when the mode is 1 or the spacing 3, any other format only when the
// spacing is 1.
bool layoutAccepted(int32_t format, int32_t mode, int16_t spacing);

// How the pixel rows split into strips.
struct StripLayout {
    int32_t rowsPerStrip = 0;
    int32_t bytesPerStrip = 0;  // bytes of a full strip
    int32_t stripCount = 0;
    int32_t lastStripBytes = 0; // 0 when the last strip is full
};

// Where a module keeps its strip tables: StripByteCounts slots at countsAt,
// StripOffsets slots at offsetsAt, slots entries of 4 bytes each.
struct StripTables {
    uint32_t countsAt;
    uint32_t offsetsAt;
    int32_t slots;
};

// The strip rule: rows of width x samples bytes, height rows, one strip when
// the total is at most kStripLimit, otherwise strips of as many whole rows as
// fit the limit, the last one holding the rest. Returns false, leaving
// layout untouched, when the region cannot be described by a block with
// these tables: a negative side, a side above kMaxSide, more strips than
// slots, or an offset beyond 32 bits from dataStart.
bool computeStrips(int32_t width, int32_t height, int32_t samples, const StripTables &tables,
                   uint32_t dataStart, StripLayout *layout);

// ---- Blocks whose strip tables grow ----------------------------------------------------
// A module's block has strip tables of a fixed size at its end. Every region
// whose strips fit them keeps that block exactly; a region with more strips
// gets tables of exactly its strip count, starting where the fixed
// StripByteCounts table starts, so the block grows by 8 bytes a strip beyond
// the fixed slots and the value areas in front of the tables stay where they
// are. The module keeps storage for the most strips a region of the source
// library can need, so the block stays static storage of bounded size.

// The longest side of an image the source library holds.
constexpr int32_t kLibrarySide = 32767;

// The most strips a region with sides of at most side pixels and samples
// bytes a pixel needs: the widest row gives the fewest rows a strip, and the
// tallest region the most strips of them.
constexpr int32_t maxStripsFor(int32_t samples, int32_t side) {
    const int64_t rowBytes = static_cast<int64_t>(side) * samples;
    if (rowBytes * side <= kStripLimit) return 1;
    const int64_t rows = kStripLimit / rowBytes;
    return static_cast<int32_t>((side + rows - 1) / rows);
}

// A module's front as far as its strips go: the fixed tables and block
// length, and the slots its storage holds (at least the fixed ones).
struct GrowingTables {
    StripTables fixed;
    uint32_t fixedLength;
    int32_t maxSlots;
};

// Whether the tables adjoin and end a block of length bytes.
constexpr bool tablesEndBlock(const StripTables &t, uint32_t length) {
    return t.countsAt + 4u * static_cast<uint32_t>(t.slots) == t.offsetsAt &&
           t.offsetsAt + 4u * static_cast<uint32_t>(t.slots) == length;
}

// Whether g is the front of the block of length bytes with these fixed
// tables, and they adjoin and end it.
constexpr bool describesBlock(const GrowingTables &g, const StripTables &fixed, uint32_t length) {
    return g.fixed.countsAt == fixed.countsAt && g.fixed.offsetsAt == fixed.offsetsAt && g.fixed.slots == fixed.slots &&
           g.fixedLength == length && tablesEndBlock(fixed, length);
}

// The length of the block with tables of slots entries.
constexpr uint32_t blockLengthFor(const GrowingTables &g, int32_t slots) {
    return slots <= g.fixed.slots ? g.fixedLength : g.fixed.countsAt + 8u * static_cast<uint32_t>(slots);
}

// The storage a module needs for its largest block.
constexpr uint32_t maxBlockLength(const GrowingTables &g) { return blockLengthFor(g, g.maxSlots); }

// What planStrips decided.
enum StripPlanResult : int {
    kStripsPlanned = 0,
    kStripsNegativeSide,   // right < left or bottom < top
    kStripsSideTooLong,    // a side above kMaxSide: ImageWidth and ImageLength are SHORTs
    kStripsTooMany,        // more strips than the module's storage holds
    kStripsPast4GiB        // the last strip would end beyond the 32-bit offsets of TIFF
};

// One export's block: the strips, where their tables lie, the block's
// length, and the file offset of the first pixel row.
struct BlockPlan {
    uint32_t width, height;  // the region's sides
    uint16_t samples;        // bytes a pixel
    StripLayout strips;
    StripTables tables;
    uint32_t length;
    uint32_t dataStart;
    uint64_t fileBytes;  // the whole file: block, what comes before the rows, the rows
};

// The strip rule of computeStrips for a block whose tables grow. before is
// what the driver writes between the block and the first row (the colour
// map, a copyright file). Leaves *plan untouched unless it returns
// kStripsPlanned.
StripPlanResult planStrips(int64_t width, int64_t height, int32_t samples, const GrowingTables &g, uint64_t before,
                           BlockPlan *plan);

// Where a module keeps its Make, Model and Software texts in its block:
// areas of the given lengths, the last byte of each always a NUL.
struct DeviceTextAreas {
    uint32_t makeAt, makeLength;
    uint32_t modelAt, modelLength;
    uint32_t softwareAt, softwareLength;
};

// A text area of the block, its last byte always a NUL; length 0: none.
struct TextArea {
    uint32_t at = 0;
    uint32_t length = 0;
};

// Where a module's block keeps the values of its baseline entries.
struct BaselineAreas {
    DeviceTextAreas texts;     // Make, Model, Software
    // Room for the samples' BitsPerSample SHORTs; one or two of them move
    // into the entry, and the area stays zero.
    uint32_t bitsPerSampleAt;
    // XResolution's RATIONAL; YResolution's stands right behind it.
    uint32_t resolutionAt;
};

// The entries every module's directory opens with, from NewSubfileType (254)
// to Software (305), with the values they point at. A module fills this in
// and then appends its own entries of higher tags (DateTime, Predictor,
// ColorMap, the colorimetry of YCbCr) behind them.
struct BaselineEntries {
    BaselineAreas areas{};
    uint32_t width = 0, height = 0;  // at most kMaxSide: SHORT entries
    uint16_t samples = 0;            // samples a pixel, 8 bits each
    uint16_t compression = kCompressionNone;
    uint16_t photometric = 0;
    uint32_t resolution = 0;         // pixels per inch: XResolution and YResolution resolution / 1
    StripLayout strips;
    StripTables tables{};
    uint32_t dataStart = 0;          // file offset of the first row (0 while the strips are not written)
    // Entries of the YCbCr file, each at its place in the tag order: an
    // ImageDescription (270) when its area holds a text, an Orientation
    // (274) when not 0, and Software only when its area holds a text.
    TextArea description;
    uint16_t orientation = 0;
    bool softwareOnlyWithText = false;
};

// The baseline entries of an uncompressed block as planStrips planned it:
// its region, samples, strips, tables and first row.
BaselineEntries plannedBaseline(const BaselineAreas &areas, const BlockPlan &plan, uint16_t photometric,
                                int32_t resolution);

// Where appendBaseline left the value fields of StripOffsets and
// StripByteCounts, for a module that writes them once its strips are made.
struct BaselinePlaces {
    uint32_t stripOffsetsField;
    uint32_t stripByteCountsField;
};

// Writes the directory of a block. Entries must be appended in ascending
// tag order; the count field at offset 8 is the running index.
class DirectoryWriter {
public:
    DirectoryWriter(uint8_t *block, uint32_t blockLength) : block_(block), length_(blockLength) {}

    // "II", 42, first directory at 8, no entries yet.
    void begin();

    // Appends one entry. value holds the count values of the type as they
    // stand in the file. When they take at most 4 bytes they go into the
    // entry itself, left-justified, the rest zero; otherwise the entry holds
    // offset, where the module has placed (or the driver will write) them.
    // A value that fits inline and was read from its own area at offset in
    // the block is cleared there, so the block holds it once.
    void append(uint16_t tag, FieldType type, uint32_t count, const void *value, uint32_t offset);

    // A single SHORT or LONG, inline.
    void appendShort(uint16_t tag, uint16_t value);
    void appendLong(uint16_t tag, uint32_t value);
    // A value of more than 4 bytes that lies at offset.
    void appendAt(uint16_t tag, FieldType type, uint32_t count, uint32_t offset);
    // The NUL-terminated text of the area at offset (areaLength bytes), with
    // count = length + 1.
    void appendText(uint16_t tag, uint32_t offset, uint32_t areaLength);
    // Two RATIONAL values numerator / 1 placed at offset, and their entry.
    void appendResolution(uint16_t tag, uint32_t offset, uint32_t numerator);

    // StripOffsets, RowsPerStrip and StripByteCounts (TIFF tags 273, 278,
    // 279) with their tables: one strip is described inline (RowsPerStrip a
    // SHORT), several through the tables (RowsPerStrip a LONG). They are not
    // adjacent tags, so each is appended at its own place in the tag order;
    // fillStripTables writes the slots.
    void appendStripOffsets(const StripLayout &layout, const StripTables &tables, uint32_t dataStart);
    void appendRowsPerStrip(const StripLayout &layout);
    void appendStripByteCounts(const StripLayout &layout, const StripTables &tables);
    void fillStripTables(const StripLayout &layout, const StripTables &tables, uint32_t dataStart);

    // The file header and the baseline entries of e, in tag order: for a
    // module whose directory has no others, all there is to write but its
    // strip tables (fillStripTables) and the zero entry (terminate).
    BaselinePlaces appendBaseline(const BaselineEntries &e);

    // The 12-byte zero entry after the last one; the count stays as it is.
    void terminate();

    uint16_t count() const;

private:
    uint8_t *block_;
    uint32_t length_;
};

}  // namespace lmvtiff
