/*
 * Plans how an image's rows divide into strips and builds the little-endian header and directory
 * of a TIFF file in a caller's block. planStrips settles strip sizes, table places and the first
 * row's file offset; plannedBaseline carries that plan over, and appendBaseline writes the entries
 * in rising tag order. The entry count lives in the block itself and marks where the next entry
 * goes, so begin must come before the first append and terminate after the last. Texts must stand
 * in their areas before appendBaseline, which measures them there.
 */
#include "tiffblock.h"

#include <cstring>

namespace lmvtiff {

uint32_t typeSize(FieldType type) {
    switch (type) {
    case kShort: return 2;
    case kLong: return 4;
    case kRational: return 8;
    case kAscii:
    case kUndefined:
    default: return 1;
    }
}

// Bytes are stored low first by shifting, so the result is the same on a host of either byte order
// and at odd offsets: 0x1234 becomes 34 12.
void put16(uint8_t *block, uint32_t offset, uint16_t value) {
    block[offset] = static_cast<uint8_t>(value);
    block[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t *block, uint32_t offset, uint32_t value) {
    block[offset] = static_cast<uint8_t>(value);
    block[offset + 1] = static_cast<uint8_t>(value >> 8);
    block[offset + 2] = static_cast<uint8_t>(value >> 16);
    block[offset + 3] = static_cast<uint8_t>(value >> 24);
}

uint16_t get16(const uint8_t *block, uint32_t offset) {
    return static_cast<uint16_t>(block[offset] | block[offset + 1] << 8);
}

uint32_t get32(const uint8_t *block, uint32_t offset) {
    return get16(block, offset) | static_cast<uint32_t>(get16(block, offset + 2)) << 16;
}

void putEntry(uint8_t *block, uint32_t at, uint16_t tag, FieldType type, uint32_t count, const void *value,
              uint32_t valueAt) {
    // Taken in 64 bits so a huge count cannot wrap to a small size: 0x20000000 rationals would
    // come out as 0 in 32 bits and pass for an inline value.
    const uint64_t size = static_cast<uint64_t>(count) * typeSize(type);
    // TIFF keeps values of up to four bytes in the entry, left-aligned, and an offset otherwise:
    // two SHORTs fill the field, three need valueAt. The value's bytes are copied as they stand,
    // so they must already be little-endian.
    uint8_t field[4] = {0, 0, 0, 0};
    if (size > 4)
        put32(field, 0, valueAt);
    else if (value)
        std::memcpy(field, value, static_cast<size_t>(size));
    put16(block, at, tag);
    put16(block, at + 2, type);
    put32(block, at + 4, count);
    std::memcpy(block + at + kEntryValueAt, field, 4);
}

size_t copyBounded(char *dst, size_t dstLen, const char *src, size_t maxChars) {
    if (dstLen == 0) return 0;
    // One place is held back for the NUL: eight characters into a 5-byte area copy four and return
    // 4. The memset then ends the text and wipes the rest of the area.
    if (maxChars >= dstLen) maxChars = dstLen - 1;
    size_t n = src ? boundedLength(src, maxChars) : 0;
    if (n) std::memcpy(dst, src, n);
    std::memset(dst + n, 0, dstLen - n);
    return n;
}

// The length test comes first, so a field filled to its last character without a NUL is not read
// past its end.
size_t boundedLength(const char *text, size_t fieldLen) {
    size_t n = 0;
    while (n < fieldLen && text[n] != '\0') ++n;
    return n;
}

void trimTrailingSpaces(char *text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// Formats 11 and 12 pass with mode 1 at whatever spacing, or with spacing 3 in whatever mode;
// other formats go by spacing alone.
bool layoutAccepted(int32_t format, int32_t mode, int16_t spacing) {
    if (format == 11 || format == 12) return mode == 1 || spacing == 3;
    return spacing == 1;
}

bool computeStrips(int32_t width, int32_t height, int32_t samples, const StripTables &tables,
                   uint32_t dataStart, StripLayout *layout) {
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide || samples <= 0) return false;
    // 64-bit arithmetic: a 65535 x 65535 CMYK region has 17 GB of rows.
    const int64_t rowBytes = static_cast<int64_t>(width) * samples;
    const int64_t total = rowBytes * height;
    StripLayout l;
    // An empty region also lands here, as one strip of zero bytes.
    if (total <= kStripLimit) {
        l.rowsPerStrip = height;
        l.bytesPerStrip = static_cast<int32_t>(total);
        l.stripCount = 1;
        l.lastStripBytes = 0;
    } else {
        // total > limit implies rowBytes > 0 and a row of at most 4 x 65535
        // bytes, so at least four rows fit one strip.
        const int64_t rows = kStripLimit / rowBytes;
        // Strips hold whole rows. If 100 rows fit and the image has 250, two full strips leave a
        // rest of 50 rows and count becomes 3; with 200 rows the rest is 0, which later means the
        // last strip is full.
        const int64_t full = rows * rowBytes;
        int64_t count = total / full;
        const int64_t rest = total - count * full;
        if (rest != 0) ++count;
        if (count > tables.slots) return false;
        l.rowsPerStrip = static_cast<int32_t>(rows);
        l.bytesPerStrip = static_cast<int32_t>(full);
        l.stripCount = static_cast<int32_t>(count);
        l.lastStripBytes = static_cast<int32_t>(rest);
    }
    // Every strip offset is a 32-bit file offset.
    if (static_cast<int64_t>(dataStart) + total > static_cast<int64_t>(UINT32_MAX)) return false;
    *layout = l;
    return true;
}

StripPlanResult planStrips(int64_t width, int64_t height, int32_t samples, const GrowingTables &g, uint64_t before,
                           BlockPlan *plan) {
    if (width < 0 || height < 0) return kStripsNegativeSide;
    if (width > kMaxSide || height > kMaxSide) return kStripsSideTooLong;
    StripLayout l;
    // The rule itself, checked against the storage's slots; offsets are
    // checked below, once the block's length is known.
    if (!computeStrips(static_cast<int32_t>(width), static_cast<int32_t>(height), samples,
                       StripTables{0, 0, g.maxSlots}, 0, &l))
        return kStripsTooMany;
    BlockPlan p;
    p.width = static_cast<uint32_t>(width);
    p.height = static_cast<uint32_t>(height);
    p.samples = static_cast<uint16_t>(samples);
    p.strips = l;
    p.length = blockLengthFor(g, l.stripCount);
    if (l.stripCount <= g.fixed.slots) {
        p.tables = g.fixed;
    } else {
        // Too many strips for the fixed tables: the counts stay where they were and the offsets go
        // right behind them, so ten strips put the offsets 40 bytes after the counts.
        const uint32_t slots = static_cast<uint32_t>(l.stripCount);
        p.tables = StripTables{g.fixed.countsAt, g.fixed.countsAt + 4 * slots, l.stripCount};
    }
    const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(samples) * static_cast<uint64_t>(height);
    p.fileBytes = p.length + before + total;
    // Every strip offset, and the end of the last strip, is a 32-bit value.
    if (p.fileBytes > UINT32_MAX) return kStripsPast4GiB;
    p.dataStart = static_cast<uint32_t>(p.length + before);
    *plan = p;
    return kStripsPlanned;
}

// Writes the byte-order mark, the number 42 and the directory's offset. Zeroing the count makes a
// reused block start again at its first entry.
void DirectoryWriter::begin() {
    block_[0] = 'I';
    block_[1] = 'I';
    put16(block_, 2, 42);
    put32(block_, kFirstDirectoryPointerAt, kEntryCountAt);
    put16(block_, kEntryCountAt, 0);
}

uint16_t DirectoryWriter::count() const {
    return get16(block_, kEntryCountAt);
}

void DirectoryWriter::append(uint16_t tag, FieldType type, uint32_t count, const void *value,
                             uint32_t offset) {
    const uint16_t index = this->count();
    const uint32_t at = kFirstEntryAt + kEntrySize * index;
    // Room for this entry and the zero entry behind it; a module's table is
    // fixed, so this only guards against a layout mistake.
    if (at + 2 * kEntrySize > length_) return;
    putEntry(block_, at, tag, type, count, value, offset);
    // A value that went into the entry from its own area leaves that area.
    const uint64_t size = static_cast<uint64_t>(count) * typeSize(type);
    // The pointer comparison tells a value that came from its area from a caller's local bytes.
    // "ABC" with its NUL is four bytes, so it moves into the entry; a longer text stays where the
    // entry's offset points.
    if (size <= 4 && static_cast<const uint8_t *>(value) == block_ + offset && offset + size <= length_)
        std::memset(block_ + offset, 0, static_cast<size_t>(size));
    put16(block_, kEntryCountAt, static_cast<uint16_t>(index + 1));
}

void DirectoryWriter::appendShort(uint16_t tag, uint16_t value) {
    uint8_t v[2];
    put16(v, 0, value);
    append(tag, kShort, 1, v, 0);
}

void DirectoryWriter::appendLong(uint16_t tag, uint32_t value) {
    uint8_t v[4];
    put32(v, 0, value);
    append(tag, kLong, 1, v, 0);
}

void DirectoryWriter::appendAt(uint16_t tag, FieldType type, uint32_t count, uint32_t offset) {
    append(tag, type, count, nullptr, offset);
}

void DirectoryWriter::appendText(uint16_t tag, uint32_t offset, uint32_t areaLength) {
    const char *text = reinterpret_cast<const char *>(block_ + offset);
    // The area's last byte is always its NUL.
    const uint32_t length = static_cast<uint32_t>(boundedLength(text, areaLength - 1));
    // The count includes the NUL, so an empty text is one byte.
    append(tag, kAscii, length + 1, block_ + offset, offset);
}

void DirectoryWriter::appendResolution(uint16_t tag, uint32_t offset, uint32_t numerator) {
    put32(block_, offset, numerator);
    put32(block_, offset + 4, 1);
    appendAt(tag, kRational, 1, offset);
}

void DirectoryWriter::appendStripOffsets(const StripLayout &layout, const StripTables &tables,
                                         uint32_t dataStart) {
    if (layout.stripCount == 1)
        appendLong(kStripOffsets, dataStart);
    else
        appendAt(kStripOffsets, kLong, static_cast<uint32_t>(layout.stripCount), tables.offsetsAt);
}

void DirectoryWriter::appendRowsPerStrip(const StripLayout &layout) {
    // One strip: the SHORT height; several: the LONG rows per strip.
    if (layout.stripCount == 1)
        appendShort(kRowsPerStrip, static_cast<uint16_t>(layout.rowsPerStrip));
    else
        appendLong(kRowsPerStrip, static_cast<uint32_t>(layout.rowsPerStrip));
}

void DirectoryWriter::appendStripByteCounts(const StripLayout &layout, const StripTables &tables) {
    if (layout.stripCount == 1)
        appendLong(kStripByteCounts, static_cast<uint32_t>(layout.bytesPerStrip));
    else
        appendAt(kStripByteCounts, kLong, static_cast<uint32_t>(layout.stripCount), tables.countsAt);
}

void DirectoryWriter::fillStripTables(const StripLayout &layout, const StripTables &tables,
                                      uint32_t dataStart) {
    if (layout.stripCount <= 1) return;
    const uint32_t full = static_cast<uint32_t>(layout.bytesPerStrip);
    for (int32_t i = 0; i < layout.stripCount && i < tables.slots; ++i) {
        const bool last = i == layout.stripCount - 1;
        const uint32_t bytes =
            last && layout.lastStripBytes != 0 ? static_cast<uint32_t>(layout.lastStripBytes) : full;
        // Strips lie back to back: with dataStart 1000, full strips of 500 bytes and a last one of
        // 200, the counts are 500, 500, 200 and the offsets 1000, 1500, 2000.
        put32(block_, tables.countsAt + 4 * static_cast<uint32_t>(i), bytes);
        put32(block_, tables.offsetsAt + 4 * static_cast<uint32_t>(i),
              dataStart + static_cast<uint32_t>(i) * full);
    }
}

// compression, orientation, description and softwareOnlyWithText do not come from the plan and
// keep what a new BaselineEntries holds; a caller who wants others sets them before
// appendBaseline.
BaselineEntries plannedBaseline(const BaselineAreas &areas, const BlockPlan &plan, uint16_t photometric,
                                int32_t resolution) {
    BaselineEntries e;
    e.areas = areas;
    e.width = plan.width;
    e.height = plan.height;
    e.samples = plan.samples;
    e.photometric = photometric;
    e.resolution = static_cast<uint32_t>(resolution);
    e.strips = plan.strips;
    e.tables = plan.tables;
    e.dataStart = plan.dataStart;
    return e;
}

BaselinePlaces DirectoryWriter::appendBaseline(const BaselineEntries &e) {
    const auto hasText = [this](const TextArea &area) { return area.length != 0 && block_[area.at] != 0; };
    // Where the next entry's value field will stand.
    const auto nextField = [this] { return kFirstEntryAt + kEntrySize * count() + kEntryValueAt; };
    begin();
    appendLong(kNewSubfileType, 0);
    appendShort(kImageWidth, static_cast<uint16_t>(e.width));
    appendShort(kImageLength, static_cast<uint16_t>(e.height));
    // Eight bits a sample; one or two samples' SHORTs stand in the entry.
    const uint32_t bitsAt = e.areas.bitsPerSampleAt;
    // Three samples take six bytes, so they stay in the area and the entry points there; for one
    // or two, append moves them into the entry and clears the area.
    for (uint32_t i = 0; i < e.samples; ++i) put16(block_, bitsAt + 2 * i, 8);
    append(kBitsPerSample, kShort, e.samples, block_ + bitsAt, bitsAt);
    appendShort(kCompression, e.compression);
    appendShort(kPhotometricInterpretation, e.photometric);
    if (hasText(e.description)) appendText(kImageDescription, e.description.at, e.description.length);
    const DeviceTextAreas &texts = e.areas.texts;
    appendText(kMake, texts.makeAt, texts.makeLength);
    appendText(kModel, texts.modelAt, texts.modelLength);
    BaselinePlaces places;
    // Taken before the append, while count() still gives the index this entry will get. An
    // optional description shifts the entries, so the place cannot be a constant.
    places.stripOffsetsField = nextField();
    appendStripOffsets(e.strips, e.tables, e.dataStart);
    if (e.orientation != 0) appendShort(kOrientation, e.orientation);
    appendShort(kSamplesPerPixel, e.samples);
    appendRowsPerStrip(e.strips);
    places.stripByteCountsField = nextField();
    appendStripByteCounts(e.strips, e.tables);
    appendResolution(kXResolution, e.areas.resolutionAt, e.resolution);
    appendResolution(kYResolution, e.areas.resolutionAt + 8, e.resolution);
    appendShort(kPlanarConfiguration, kPlanarChunky);
    appendShort(kResolutionUnit, kResolutionInch);
    // With the flag set, an empty Software text gets no entry; otherwise it is listed as a lone
    // NUL.
    if (!e.softwareOnlyWithText || hasText({texts.softwareAt, texts.softwareLength}))
        appendText(kSoftware, texts.softwareAt, texts.softwareLength);
    return places;
}

void DirectoryWriter::terminate() {
    const uint32_t at = kFirstEntryAt + kEntrySize * count();
    if (at + kEntrySize > length_) return;
    // The first four of these bytes are TIFF's offset of the next directory, and zero ends the
    // chain. The count is not raised, so a later append would overwrite them.
    std::memset(block_ + at, 0, kEntrySize);
}

}  // namespace lmvtiff
