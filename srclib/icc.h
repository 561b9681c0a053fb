// Embedded ICC profiles: the JPEG's APP2 segments joined, and every
// decoder's profile checked with Little CMS before the image keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace srclib {

struct Decoded;

// One APP2 marker's bytes (after the marker's length field).
struct MarkerBytes {
    const uint8_t *data;
    size_t size;
};

// Joins the ICC_PROFILE segments among a JPEG's APP2 markers in sequence
// order. False when segments are there but do not make one profile (a part
// missing or given twice, counts that disagree); *profile is then empty.
// True otherwise, *profile empty when there were none.
bool joinJpegProfile(const std::vector<MarkerBytes> &app2, std::vector<uint8_t> *profile);

// Whether Little CMS can parse the profile and build a transform from it;
// never slow on hostile bytes (its tables may not take much more memory,
// one by one or all together, than the profile's own size, and a pipeline
// that lists its parts thousands of times is refused before it is read).
bool profileParses(const uint8_t *data, size_t size);

// At the open: the decoded image keeps its profile only when it parses;
// otherwise, and when the decoder found one it could not take (flagged in
// profileBroken or profileUnreadable), the image has none and a warning
// says so.
void checkProfile(Decoded *decoded);

}  // namespace srclib
