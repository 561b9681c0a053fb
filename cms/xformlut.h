// The lookup table that every transform of qxapi32 runs through, and the
// per-pixel path that applies it.
//
// A pixel of the source library's YCC is decoded to 8-bit RGB (in the
// transform's source colour space: sRGB unless a source profile names
// another) in fixed point through five per-code tables (the decode is
// linear in the codes), rounded and clamped to the RGB cube, and then
// looked up in a 3-D table over that cube with tetrahedral interpolation,
// all in integer arithmetic.
// Decoding before the table (rather than tabulating over the YCC codes
// themselves) keeps the table's cells inside the colours a YCC code can
// stand for: the codes of real colours fill a slanted box inside the YCC
// code cube, and cells that cross its faces would mix clamped and unclamped
// colours. Rounding to 8 bits first makes the table serve exactly the
// pixels an 8-bit RGB transform would see. Where the processor has AVX2,
// rows go eight pixels at a time through vector lanes (four with SSE4.1),
// the decode done by products rather than the tables wherever that gives
// the tables' levels, with the same result to the byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxm {

// Grid points per axis of the table. Cells are 256 fixed-point units wide,
// so the cube spans (kGridPoints - 1) * 256 units.
constexpr int kGridPoints = 33;
constexpr int32_t kCellUnits = 256;
constexpr int32_t kFullScale = (kGridPoints - 1) * kCellUnits;

// A node's four output samples in 1/128 of a level (0..255 * 128, so they
// fit signed 16 bits), in the order cyan, magenta, yellow, black.
constexpr int32_t kNodeUnits = 128;
struct Node {
    int16_t c[4];
};

// Where a table's node values come from: the transform's colour function
// evaluated at the grid points.
class NodeSource {
public:
    virtual ~NodeSource() = default;
    // Fills out with one node per grid point, blue varying fastest, then
    // green, then red. Returns false when it cannot.
    virtual bool fill(std::vector<Node> &out) = 0;
};

// The built-in separation (transform 0) as a node source.
class BuiltInSeparation final : public NodeSource {
public:
    bool fill(std::vector<Node> &out) override;
    // The separation of one sRGB colour (components 0..1) into ink amounts
    // 0..1; the table's nodes are this function at the grid points.
    static void separate(double r, double g, double b, double cmyk[4]);
};

// The sRGB coordinate (0..1) of grid point i of an axis.
inline double gridValue(int i) { return static_cast<double>(i) / (kGridPoints - 1); }

// A table ready to evaluate.
class XformLut {
public:
    // Builds the nodes from the source; false when the source fails or
    // memory cannot be had.
    bool build(NodeSource &source);
    bool ready() const { return !nodes_.empty(); }

    // Transforms rows [firstRow, endRow) of a band in place: each 4-byte
    // pixel's bytes 0..2 (luma, Cb, Cr) become cyan, magenta, yellow, black
    // in bytes 0..3. Only the first 4 * columns bytes of each row are
    // touched.
    void apply(uint8_t *base, size_t rowStride, uint32_t firstRow, uint32_t endRow,
               uint32_t columns) const;

private:
    std::vector<Node> nodes_;
};

}  // namespace qxm
