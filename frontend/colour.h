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
//
// The command line and the Python module both use it: the plan itself
// prints nothing and hands back what failed (ColourFailure); the command
// line's prepare() prints that as its one error line.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lmvlib32.h"
#include "lmvplat.h"
#include "status_words.h"

namespace lmvcli {

// The rendering intents by name, in ICC numbering (0 perceptual .. 3
// absolute), as --intent and the Python intent keyword take them.
inline constexpr const char *kIntentNames[] = {"perceptual", "relative", "saturation", "absolute"};

// The ICC number of the intent named text; false for no such name.
inline bool intentNumber(const char *text, uint32_t *intent) {
    for (uint32_t i = 0; i < sizeof kIntentNames / sizeof kIntentNames[0]; ++i)
        if (std::strcmp(text, kIntentNames[i]) == 0) {
            *intent = i;
            return true;
        }
    return false;
}

// What the colour side needs to know of one export's options, named as
// the command line's Options names them.
struct ColourRequest {
    std::string format;        // the format word
    bool cmyk = false;         // CMYK output (set by --profile and --transform too)
    bool ycc = false;
    std::string profile;       // --profile: the CMYK output profile; empty for none
    std::string inputProfile;  // --input-profile; empty for none
    uint32_t intent = 0;       // ICC numbering: 0 perceptual .. 3 absolute
    bool bpc = false;
    bool ignoreEmbeddedProfile = false;
    bool noEmbedProfile = false;
    bool haveTransform = false;  // --transform: a registered transform, whose ink is its own

    // The same fields of any options record that has them (the command
    // line's Options).
    template <class Opt>
    static ColourRequest from(const Opt &opt) {
        ColourRequest r;
        r.format = opt.format;
        r.cmyk = opt.cmyk;
        r.ycc = opt.ycc;
        r.profile = opt.profile;
        r.inputProfile = opt.inputProfile;
        r.intent = opt.intent;
        r.bpc = opt.bpc;
        r.ignoreEmbeddedProfile = opt.ignoreEmbeddedProfile;
        r.noEmbedProfile = opt.noEmbedProfile;
        r.haveTransform = opt.haveTransform;
        return r;
    }
};

// Why a plan could not be made: the file the line names, the status and
// the words after the status's own.
struct ColourFailure {
    std::string subject;
    unsigned status = 0;
    std::string detail;
};

class ColourPlan {
public:
    ColourPlan() = default;
    ~ColourPlan();
    ColourPlan(const ColourPlan &) = delete;
    ColourPlan &operator=(const ColourPlan &) = delete;

    // Reads and checks the profiles for the export of image (inputName as
    // messages name it) and, with a CMYK output profile, registers the
    // transform into *transformId. False with *failure filled when the
    // export cannot run. Warnings (an image's own profile left aside) are
    // added to *warnings.
    bool plan(const ColourRequest &request, SrcImage image, const std::string &inputName, uint32_t *transformId,
              ColourFailure *failure, std::vector<std::string> *warnings);

    // The command line's form: prints its warnings and its error line;
    // returns 1 on failure, 0 when the export can run.
    template <class Opt>
    int prepare(const Opt &opt, SrcImage image, const std::string &inputName, uint32_t *transformId) {
        ColourFailure failure;
        std::vector<std::string> warnings;
        const bool ok = plan(ColourRequest::from(opt), image, inputName, transformId, &failure, &warnings);
        for (const std::string &text : warnings) reportWarning(inputName, text.c_str());
        if (ok) return 0;
        reportStatus(failure.subject, failure.status, failure.detail);
        return 1;
    }

    // The profile the finished file is to carry; empty for none.
    const std::vector<uint8_t> &embedded() const { return *embed_; }

    // Embeds it into the finished TIFF open for reading and writing on fd;
    // false with the words of what went wrong in *why.
    bool embed(int fd, std::string *why) const;

    // The command line's form: prints its line and returns false on failure.
    bool embedInto(int fd, const std::string &shownOutput) const;

private:
    // The CMYK profile the library reads a CMYK image's ink through, and
    // whether the image stores ink at all.
    struct ImageInk {
        const void *profile = nullptr;
        uint32_t size = 0;
        bool stored = false;
    };
    bool chooseSource(const ColourRequest &opt, SrcImage image, const std::string &inputName, const ImageInk &ink,
                      std::string *sourceName, ColourFailure *failure, std::vector<std::string> *warnings);
    bool registerTransform(const ColourRequest &opt, const std::string &sourceName, uint32_t *transformId,
                           ColourFailure *failure);
    void chooseEmbedded(const ColourRequest &opt, SrcImage image, uint32_t transformId, const ImageInk &ink);

    LMVHMODULE cms_ = nullptr;
    std::vector<uint8_t> output_, source_;  // the profiles' bytes; empty for none
    std::vector<uint8_t> inkProfile_;       // a CMYK image's own, for its ink passed through
    const std::vector<uint8_t> *embed_ = &none_;
    std::vector<uint8_t> none_;
};

}  // namespace lmvcli
