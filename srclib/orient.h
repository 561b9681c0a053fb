// The image turned and flipped upright: a row source over a decoder's own
// that delivers the rows of the image as its stored orientation (Exif and
// TIFF numbering, 1 to 8) says it is to be shown.
//
// Orientation 2 (mirrored left to right) is served row by row as the
// decoder gives them. Every other one needs the stored image's last row
// before its own first (3 and 4 read the stored rows bottom up; 5 to 8 turn
// stored rows into columns), so the first read decodes the whole image into
// a store in the upright order: in memory up to kHoldBytes, past that in a
// temporary file (deleted as it is made), written in stripes of stored rows
// and read back row by row. A rewind after that reads the store again; the
// decoder is not run a second time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rowsource.h"

namespace srclib {

// Whether the orientation turns the image by a quarter (its sides swap).
inline bool turnsQuarter(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

class OrientedSource final : public RowSource {
public:
    // Images of at most this many bytes are held in memory; larger ones in
    // a temporary file.
    static constexpr size_t kHoldBytes = size_t{64} << 20;
    // Stored rows taken from the decoder at once while the store is filled:
    // about this many bytes, in memory and in a temporary file.
    static constexpr size_t kStripeBytesMemory = size_t{2} << 20;
    static constexpr size_t kStripeBytesFile = size_t{16} << 20;

    // inner delivers width x height stored pixels of bpp bytes.
    OrientedSource(std::unique_ptr<RowSource> inner, int32_t orientation, int32_t width, int32_t height, int bpp);
    ~OrientedSource() override;
    OrientedSource(const OrientedSource &) = delete;
    OrientedSource &operator=(const OrientedSource &) = delete;

    // true: the rows of the upright image; false: the stored rows. The next
    // read after rewind() gives the new rows from the top.
    void setUpright(bool upright);

    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override;
    uint16_t rewind() override;
    bool intact() const override { return inner_->intact(); }

private:
    bool held() const { return upright_ && orientation_ >= 3; }
    uint16_t fill();
    void dropStore();
    bool put(uint64_t offset, const uint8_t *data, size_t n);
    bool get(uint64_t offset, uint8_t *data, size_t n) const;

    const std::unique_ptr<RowSource> inner_;
    const int32_t orientation_;
    const int32_t width_, height_;  // stored
    const int bpp_;
    bool upright_ = false;
    bool filled_ = false;
    int32_t next_ = 0;  // the next upright row read from the store
    std::unique_ptr<uint8_t[]> memory_;  // the store in memory, or
    int fd_ = -1;                        // in a temporary file
};

}  // namespace srclib
