// CMYK samples into RGB for the codec module's CMYK JPEG and TIFF files:
// through the file's own CMYK profile when Little CMS reads it, else
// through the default CMYK profile built into the module, into sRGB with
// the perceptual intent, as Little CMS itself does it (one transform per
// image, made at the open, its 8-bit table precalculated by Little CMS).
#include <lcms2.h>

#include <cstring>
#include <new>
#include <vector>

#include "lmvlcms.h"
#include "messages.h"
#include "srcimage.h"

#ifdef LMV_DEFAULT_CMYK_PROFILE
// The default CMYK profile, the bytes of the file the build was given.
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".hidden lmvDefaultCmyk\n.globl lmvDefaultCmyk\nlmvDefaultCmyk:\n"
        ".incbin \"" LMV_DEFAULT_CMYK_PROFILE "\"\n"
        ".hidden lmvDefaultCmykEnd\n.globl lmvDefaultCmykEnd\nlmvDefaultCmykEnd:\n"
        ".previous\n");
extern "C" const uint8_t lmvDefaultCmyk[];
extern "C" const uint8_t lmvDefaultCmykEnd[];
#endif

namespace srclib {

namespace {

// Profiles of CMYK files are a few hundred kilobytes; Little CMS's tables
// stay within sixteen times that, as for every embedded profile.
constexpr size_t kBlockBase = 8u << 20;
constexpr size_t kBlockPerProfileByte = 16;

class LcmsCmyk final : public CmykTransform {
public:
    ~LcmsCmyk() override {
        if (xform_) cmsDeleteTransform(xform_);
        if (context_) cmsDeleteContext(context_);
    }
    // Builds the transform from profile (kept); false when Little CMS does
    // not read it as a CMYK profile or cannot link it.
    bool make(const uint8_t *data, size_t size) {
        profile_.assign(data, data + size);
        limit_ = kBlockBase + size * kBlockPerProfileByte;
        context_ = lmv::boundedLcmsContext(&limit_);
        if (!context_) return false;
        cmsHPROFILE in = cmsOpenProfileFromMemTHR(context_, profile_.data(), static_cast<cmsUInt32Number>(size));
        if (!in) return false;
        cmsHPROFILE out = cmsCreate_sRGBProfileTHR(context_);
        if (out && cmsGetColorSpace(in) == cmsSigCmykData)
            xform_ = cmsCreateTransformTHR(context_, in, TYPE_CMYK_8, out, TYPE_BGR_8, INTENT_PERCEPTUAL,
                                           cmsFLAGS_NOCACHE);
        cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
        return xform_ != nullptr;
    }
    void toBgr(const uint8_t *cmyk, uint8_t *bgr, size_t count) const override {
        cmsDoTransform(xform_, cmyk, bgr, static_cast<cmsUInt32Number>(count));
    }
    const uint8_t *profile() const override { return profile_.data(); }
    size_t profileSize() const override { return profile_.size(); }

private:
    std::vector<uint8_t> profile_;
    size_t limit_ = 0;
    cmsContext context_ = nullptr;
    cmsHTRANSFORM xform_ = nullptr;
};

// Without a default profile in the build: ink taken away from white, the
// reading of a CMYK file that knows nothing of its inks.
class PlainCmyk final : public CmykTransform {
public:
    void toBgr(const uint8_t *cmyk, uint8_t *bgr, size_t count) const override {
        for (size_t i = 0; i < count; ++i, cmyk += 4, bgr += 3) {
            const unsigned white = 255u - cmyk[3];
            for (int c = 0; c < 3; ++c) bgr[2 - c] = static_cast<uint8_t>(white * (255u - cmyk[c]) / 255u);
        }
    }
    const uint8_t *profile() const override { return nullptr; }
    size_t profileSize() const override { return 0; }
};

}  // namespace

std::unique_ptr<CmykTransform> makeCmykTransform(const std::vector<uint8_t> &embedded) {
    if (!embedded.empty()) {
        std::unique_ptr<LcmsCmyk> own(new (std::nothrow) LcmsCmyk);
        if (!own) return nullptr;
        if (own->make(embedded.data(), embedded.size())) return own;
        postWarning(warning::kNotCmykProfile);
    }
#ifdef LMV_DEFAULT_CMYK_PROFILE
    std::unique_ptr<LcmsCmyk> standard(new (std::nothrow) LcmsCmyk);
    if (!standard) return nullptr;
    if (standard->make(lmvDefaultCmyk, static_cast<size_t>(lmvDefaultCmykEnd - lmvDefaultCmyk))) return standard;
#endif
    return std::unique_ptr<CmykTransform>(new (std::nothrow) PlainCmyk);
}

}  // namespace srclib
