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
    uint16_t (*registerTransform)(const QxmTransformSpec *, uint32_t *) = nullptr;
    bool ok() const { return module && registerProgress && activate && evaluate && registerProfile && registerTransform; }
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

// A transform as the tests name it: profile files (no source: sRGB).
struct Link {
    std::string output;
    std::string input;
    uint32_t intent = QXM_INTENT_PERCEPTUAL;
    uint32_t flags = 0;
};

// Little CMS applied directly: YCC pixels (3 bytes each) through the decode
// above and the source -> output profile in 8 bits (a grey source takes the
// decoded colour's luma); 4 bytes per pixel out. False when a profile cannot
// be opened or linked.
bool referenceCmyk(const Link &link, const std::vector<uint8_t> &ycc3, std::vector<uint8_t> *cmyk4);
inline bool referenceCmyk(const std::string &profile, const std::vector<uint8_t> &ycc3,
                          std::vector<uint8_t> *cmyk4) {
    return referenceCmyk(Link{profile, "", QXM_INTENT_PERCEPTUAL, 0}, ycc3, cmyk4);
}

// Registers the link in qxapi32 (profiles by path) and activates it; the
// status of the first call that failed.
uint16_t registerLink(const Link &link, uint32_t *id);

// How far one set of CMYK samples is from another.
struct Difference {
    int worst = 0;
    size_t worstAt = 0;  // sample index
    double mean = 0;
};
Difference compareSamples(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &actual);

// YCC of a dense lattice of sRGB colours (what an RGB image becomes), and a
// lattice over every YCC code (also codes of no real colour, clamped).
std::vector<uint8_t> denseYccSample();

// Registers the profile in qxapi32 and activates it; 0 on failure.
uint32_t registerAndActivate(const std::string &profile);

// Runs YCC pixels (3 bytes each) through transform id as one packed band;
// 4 bytes per pixel out. Returns the status.
uint16_t transformPixels(uint32_t id, const std::vector<uint8_t> &ycc3, std::vector<uint8_t> *cmyk4);

}  // namespace cmstest
