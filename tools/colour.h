// The colour side of one export: which ICC profiles it uses and carries.
// Before any file exists it reads and checks the profiles (the CMYK output
// profile of --profile; the source profile of --input-profile, else the
// image's own unless --ignore-embedded-profile, else none, which means
// sRGB) and registers the CMYK transform in qxapi32 with the intent and the
// compensation asked for, keeping the library loaded across the export so
// that the driver finds the registration. After a TIFF export succeeded it
// embeds the profile the file's pixels are in: the output profile in a CMYK
// TIFF made through --profile, the source profile (when it is RGB) in an RGB
// or colour-mapped TIFF; EPS, YCbCr TIFF, the built-in separation and
// --no-embed-profile get none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lmvlib32.h"
#include "lmvplat.h"
#include "options.h"

namespace lmvcli {

class ColourPlan {
public:
    ColourPlan() = default;
    ~ColourPlan();
    ColourPlan(const ColourPlan &) = delete;
    ColourPlan &operator=(const ColourPlan &) = delete;

    // Reads and checks the profiles for the export of image (inputName as
    // messages name it) and, with --profile, registers the transform into
    // *transformId. Prints its line and returns 1 on failure; 0 when the
    // export can run.
    int prepare(const Options &opt, SrcImage image, const std::string &inputName, uint32_t *transformId);

    // The profile the finished file is to carry; empty for none.
    const std::vector<uint8_t> &embedded() const { return *embed_; }

    // Embeds it into the finished TIFF open for reading and writing on fd;
    // prints its line and returns false on failure.
    bool embedInto(int fd, const std::string &shownOutput) const;

private:
    LMVHMODULE cms_ = nullptr;
    std::vector<uint8_t> output_, source_;  // the profiles' bytes; empty for none
    std::vector<uint8_t> inkProfile_;       // a CMYK image's own, for its ink passed through
    const std::vector<uint8_t> *embed_ = &none_;
    std::vector<uint8_t> none_;
};

}  // namespace lmvcli
