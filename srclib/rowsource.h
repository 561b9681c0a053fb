// The decoders' common row source: a file image is opened by reading its
// header only, and its rows are decoded when SrcReadBlock first needs them,
// top row first, through the image's RowSource (held in a RowCache,
// rowcache.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filereader.h"

namespace srclib {

// A decoder's rows, in the format the image opened as (packed, top row first).
class RowSource {
public:
    virtual ~RowSource() = default;
    // Decodes the next count rows into dst, stride bytes apart, and tells in
    // *done how many came out whole: SRC_OK (all of them), or SRC_ERR_CORRUPT
    // for damaged or missing data (SRC_ERR_MEMORY when memory runs out), the
    // rows before the damage still good. After a failure the next call is
    // rewind().
    virtual uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) = 0;
    // Back to the top: the next read gives row 0.
    virtual uint16_t rewind() = 0;
    // False when the file has been cut short since it was opened (for files
    // whose rows are read straight from the file).
    virtual bool intact() const { return true; }
    // A source whose stored rows stand in the file byte for byte (an 8-bit
    // binary PNM raster) tells where: *file, the offset of row 0 and the
    // length of each row. A read of whole rows then takes them from the
    // file straight into the caller's band, without the window.
    virtual bool rawRows(const FileReader ** /*file*/, uint64_t * /*start*/) const { return false; }
};

}  // namespace srclib
