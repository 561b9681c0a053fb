// What the export's own output kinds take, worked out before a file exists:
// the file a TIFF kind makes (its block, the colour map, the rows, and the
// ICC profile the tool appends after them), so that a file whose offsets
// TIFF's 32 bits cannot hold is refused before anything is written; and,
// for a status 3001 of the export, the words of what was refused, with the
// image's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lmvlib32.h"
#include "options.h"

namespace lmvcli {

// The kinds of this system; kOther for a format word of another module.
enum class OutputKind { kOther, kRgbTiff, kColourMapTiff, kCmykTiff, kYccTiff, kEps, kCmykEps };

// The kind the options make of an image read in pixel format (after --grey).
OutputKind outputKind(const Options &opt, int32_t format);

// The largest file TIFF's 32-bit offsets describe: every offset and the end
// of every value at most 2^32 - 1.
constexpr uint64_t kTiffLargestFile = 0xFFFFFFFFull;

// The bytes of the TIFF file the export of width x height pixels of kind
// makes, with profileBytes of ICC profile appended (0: none) the way the
// tool embeds it: the profile on a word boundary after the rows, then a
// copy of the directory with the profile's entry. 0 when the block cannot
// describe the region at all.
uint64_t tiffFileBytes(OutputKind kind, int64_t width, int64_t height, size_t profileBytes);

// Empty when the file fits; else the words (": ...") saying how large it
// would be and by how much it passes kTiffLargestFile.
std::string tiffTooLarge(OutputKind kind, int64_t width, int64_t height, size_t profileBytes);

// The words (": ...") for a 3001 of the export of width x height pixels:
// the cause that kind refuses, or, for another module's word, that its
// module refused the image.
std::string argumentRefusal(const Options &opt, OutputKind kind, SrcImage image, int64_t width, int64_t height);

// 1234567 as "1,234,567".
std::string withCommas(uint64_t n);

}  // namespace lmvcli
