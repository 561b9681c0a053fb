// The TIFF header block builder shared by the three TIFF modules. A module
// keeps its whole file front (file header, one directory, value areas, strip
// tables) in one fixed block of static storage; this builder writes it field
// by field at the offsets the module names, little-endian throughout. Nothing
// here allocates; nothing copies a host record into the block.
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

// TIFF 6.0 tag numbers the modules write, and the private capture tag.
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
    kWhitePoint = 318,
    kPrimaryChromaticities = 319,
    kColorMap = 320,
    kYCbCrCoefficients = 529,
    kYCbCrSubSampling = 530,
    kYCbCrPositioning = 531,
    kReferenceBlackWhite = 532,
    kCopyright = 33432,
    kCapturePrivate = 34766
};

// Values of the enumerated fields.
constexpr uint16_t kCompressionNone = 1;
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

// Entries of the block's directory start here; each is 12 bytes.
constexpr uint32_t kEntryCountAt = 8;
constexpr uint32_t kFirstEntryAt = 10;
constexpr uint32_t kEntrySize = 12;

// Widths and heights travel in SHORT entries (ImageWidth, ImageLength, the
// one-strip RowsPerStrip), so a block can describe at most 65535 of either.
constexpr int32_t kMaxSide = 65535;

void put16(uint8_t *block, uint32_t offset, uint16_t value);
void put32(uint8_t *block, uint32_t offset, uint32_t value);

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

    // The 12-byte zero entry after the last one; the count stays as it is.
    void terminate();

    uint16_t count() const;

private:
    uint8_t *block_;
    uint32_t length_;
};

}  // namespace lmvtiff
