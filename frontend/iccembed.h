// The ICC profile put into a TIFF file that the export library wrote, after
// the export and before the file takes OUTPUT's place. The library's modules
// write one little-endian directory in a fixed block; the profile is added
// without moving a byte of it: the profile and a copy of the directory with
// the ICCProfile entry (tag 34675) in its place in tag order are appended,
// and the header's first-directory offset is pointed at the copy. The pixel
// bytes and the strip offsets stay where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lmvcli {

// The colour space a profile's header names (bytes 16..19 as a big-endian
// signature, e.g. 'RGB ', 'GRAY', 'CMYK'); 0 when it is too short to hold
// a header.
uint32_t iccColourSpace(const void *profile, size_t size);
constexpr uint32_t kIccRgb = 0x52474220, kIccGrey = 0x47524159, kIccCmyk = 0x434D594B;

// Embeds the profile into the TIFF file open for reading and writing on fd;
// a profile the file carries already is replaced. On failure returns false
// with the words of what is wrong in *why (the file is then as it was, or
// only longer by bytes nothing points to).
bool embedIccProfile(int fd, const void *profile, size_t size, std::string *why);

// Gives the TIFF file an Orientation entry (tag 274) in the same way: for
// rows kept in the order the input stores them, so that readers turn them
// as it says.
bool embedOrientation(int fd, uint16_t orientation, std::string *why);

}  // namespace lmvcli
