// Shared helpers of the colour-management tests: the library bound as the
// driver binds it, the source library's YCC formula written out
// independently of qxapi32, and Little CMS applied directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lmvplat.h"
#include "qxapi32.h"

namespace cmstest {

// qxapi32 loaded through the platform layer ("QXAPI32.DLL") for the life of
// the test program, with its four entries.
struct Qxm {
    LMVHMODULE module = nullptr;
    uint16_t (*registerProgress)(QxmProgressProc) = nullptr;
    uint16_t (*activate)(uint32_t) = nullptr;
    uint16_t (*evaluate)(uint32_t, const XformLayout *, const XformLayout *) = nullptr;
    uint16_t (*registerProfile)(const char *, uint32_t *) = nullptr;
    bool ok() const { return module && registerProgress && activate && evaluate && registerProfile; }
};
const Qxm &qxm();

// The two layouts the driver hands over for a band at base: 4-byte pixels,
// rows rowStride apart.
struct Layouts {
    XformLayout in{}, out{};
};
Layouts driverLayouts(uint8_t *base, uint32_t rowStride, uint32_t rows, uint32_t columns);

// The source library's YCC of an 8-bit sRGB colour (luma, Cb, Cr).
void encodeYcc(uint8_t r, uint8_t g, uint8_t b, uint8_t ycc[3]);
// The 8-bit sRGB colour a YCC pixel stands for: decoded, clamped, rounded.
void decodeYcc(const uint8_t ycc[3], uint8_t rgb[3]);

// The CMYK output profiles of the system that are installed.
std::vector<std::string> installedCmykProfiles();
// Profiles that are not CMYK output profiles, written by Little CMS into
// dir: an sRGB profile and a grey profile, paths in that order; empty on
// failure.
std::vector<std::string> writeNonCmykOutputProfiles(const std::string &dir);

// Little CMS applied directly: YCC pixels (3 bytes each) through the decode
// above and sRGB -> profile, perceptual, 8 bits; 4 bytes per pixel out.
// False when the profile cannot be opened.
bool referenceCmyk(const std::string &profile, const std::vector<uint8_t> &ycc3,
                   std::vector<uint8_t> *cmyk4);

// Registers the profile in qxapi32 and activates it; 0 on failure.
uint32_t registerAndActivate(const std::string &profile);

// Runs YCC pixels (3 bytes each) through transform id as one packed band;
// 4 bytes per pixel out. Returns the status.
uint16_t transformPixels(uint32_t id, const std::vector<uint8_t> &ycc3, std::vector<uint8_t> *cmyk4);

}  // namespace cmstest
