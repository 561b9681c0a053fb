#include "profiles.h"

#include <sys/stat.h>

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "lmvlcms.h"
#include "pool.h"

namespace qxm {

namespace {

// Room for the built-in sRGB profile, the pipelines and the transform over
// what the profiles' own tables take.
constexpr size_t kBlockBase = 4u << 20;
// Little CMS widens 8-bit tables to 16 bits and floats to pipelines of its
// own; sixteen times the profile bytes leaves room for any real profile.
constexpr size_t kBlockPerProfileByte = 16;

// One profile of the spec: a file or bytes.
struct ProfileRef {
    const char *path;
    const void *data;
    uint32_t size;
    bool given() const { return path || (data && size); }
    bool ambiguous() const { return path && (data || size); }
};

// The bytes the profile takes: the file's size for a regular file (a FIFO
// or a device would block or feed the reader without end), false otherwise.
bool profileBytes(const ProfileRef &ref, size_t *bytes) {
    if (!ref.path) {
        *bytes = ref.size;
        return true;
    }
    struct stat st;
    if (::stat(ref.path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *bytes = static_cast<size_t>(st.st_size);
    return true;
}

cmsHPROFILE openProfile(cmsContext context, const ProfileRef &ref) {
    return ref.path ? cmsOpenProfileFromFileTHR(context, ref.path, "r")
                    : cmsOpenProfileFromMemTHR(context, ref.data, ref.size);
}

// Whether the profile's class describes device or colour-space values (an
// abstract, link or named-colour profile does not stand for pixels).
bool describesValues(cmsHPROFILE profile) {
    switch (cmsGetDeviceClass(profile)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
        return true;
    default:
        return false;
    }
}

// The output profile's status: QXM_ERR_NOT_CMYK when its colour space is
// not CMYK or its class cannot stand last in a chain (an input profile
// describes a scanner, not ink); QXM_ERR_PROFILE when it says CMYK output
// but lacks the tables to serve as output (damaged or cut short).
uint16_t checkOutput(cmsHPROFILE profile) {
    if (cmsGetColorSpace(profile) != cmsSigCmykData || !describesValues(profile) ||
        cmsGetDeviceClass(profile) == cmsSigInputClass)
        return QXM_ERR_NOT_CMYK;
    return cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT) ? QXM_OK : QXM_ERR_PROFILE;
}

// The source profile's status, in the same way: RGB or grey pixels' own.
uint16_t checkSource(cmsHPROFILE profile) {
    // Kept as a number: a hostile header holds values the enumeration lacks.
    const auto space = static_cast<uint32_t>(cmsGetColorSpace(profile));
    if ((space != cmsSigRgbData && space != cmsSigGrayData) || !describesValues(profile))
        return QXM_ERR_NOT_SOURCE;
    return cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) ? QXM_OK : QXM_ERR_SOURCE_PROFILE;
}

// A source profile that describes sRGB (every colour of a 17-point grid
// within 0.5 CIE 1976 units of the built-in sRGB's, relative to the media
// white) is linked as the built-in one, so that an image carrying an sRGB
// profile gives the same ink as one that carries none.
constexpr int kSameGridPoints = 17;
constexpr double kSameColourDelta = 0.5;

bool describesSrgb(cmsContext context, cmsHPROFILE profile, cmsHPROFILE srgb) {
    if (cmsGetColorSpace(profile) != cmsSigRgbData) return false;
    cmsHPROFILE lab = cmsCreateLab4ProfileTHR(context, nullptr);
    if (!lab) return false;
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
    cmsHTRANSFORM own = cmsCreateTransformTHR(context, profile, TYPE_RGB_16, lab, TYPE_Lab_DBL,
                                              INTENT_RELATIVE_COLORIMETRIC, flags);
    cmsHTRANSFORM builtIn = cmsCreateTransformTHR(context, srgb, TYPE_RGB_16, lab, TYPE_Lab_DBL,
                                                  INTENT_RELATIVE_COLORIMETRIC, flags);
    bool same = own && builtIn;
    for (int i = 0; same && i < kSameGridPoints * kSameGridPoints * kSameGridPoints; ++i) {
        const int step = 65535 / (kSameGridPoints - 1);
        const uint16_t rgb[3] = {static_cast<uint16_t>(i / (kSameGridPoints * kSameGridPoints) * step),
                                 static_cast<uint16_t>(i / kSameGridPoints % kSameGridPoints * step),
                                 static_cast<uint16_t>(i % kSameGridPoints * step)};
        cmsCIELab a, b;
        cmsDoTransform(own, rgb, &a, 1);
        cmsDoTransform(builtIn, rgb, &b, 1);
        same = cmsDeltaE(&a, &b) <= kSameColourDelta;
    }
    if (own) cmsDeleteTransform(own);
    if (builtIn) cmsDeleteTransform(builtIn);
    cmsCloseProfile(lab);
    return same;
}

struct ProfileHold {
    cmsHPROFILE profile = nullptr;
    ~ProfileHold() {
        if (profile) cmsCloseProfile(profile);
    }
};

// Slices of a table's nodes (each a share of the red planes) at most: as
// many threads as a band takes.
constexpr unsigned kSamplingSlices = 8;

// Grid point i of an axis as a 16-bit code.
uint16_t gridCode(int i) {
    return static_cast<uint16_t>((static_cast<uint32_t>(i) * 65535u + (kGridPoints - 1) / 2) / (kGridPoints - 1));
}

}  // namespace

uint16_t ProfileLink::create(const QxmTransformSpec &spec, std::unique_ptr<ProfileLink> *link) {
    const ProfileRef output{spec.outputPath, spec.outputData, spec.outputSize};
    const ProfileRef input{spec.inputPath, spec.inputData, spec.inputSize};
    if (!output.given() || output.ambiguous() || input.ambiguous()) return QXM_ERR_ARGUMENT;
    if (spec.intent > QXM_INTENT_ABSOLUTE || (spec.flags & ~QXM_FLAG_BPC) != 0) return QXM_ERR_ARGUMENT;
    size_t outputBytes = 0, inputBytes = 0;
    if (!profileBytes(output, &outputBytes)) return QXM_ERR_PROFILE;
    if (input.given() && !profileBytes(input, &inputBytes)) return QXM_ERR_SOURCE_PROFILE;

    std::unique_ptr<ProfileLink> made(new (std::nothrow) ProfileLink);
    if (!made) return QXM_ERR_MEMORY;
    made->blockLimit_ = kBlockBase + (outputBytes + inputBytes) * kBlockPerProfileByte;
    cmsContext context = lmv::boundedLcmsContext(&made->blockLimit_);
    if (!context) return QXM_ERR_MEMORY;
    made->context_ = context;

    ProfileHold out, in;
    out.profile = openProfile(context, output);
    if (!out.profile) return QXM_ERR_PROFILE;
    uint16_t status = checkOutput(out.profile);
    if (status != QXM_OK) return status;
    ProfileHold srgb;
    srgb.profile = cmsCreate_sRGBProfileTHR(context);
    if (!srgb.profile) return QXM_ERR_MEMORY;
    if (input.given()) {
        in.profile = openProfile(context, input);
        if (!in.profile) return QXM_ERR_SOURCE_PROFILE;
        if ((status = checkSource(in.profile)) != QXM_OK) return status;
    }
    if (!in.profile || describesSrgb(context, in.profile, srgb.profile)) std::swap(in.profile, srgb.profile);
    made->greySource_ = cmsGetColorSpace(in.profile) == cmsSigGrayData;
    // Only the grid points of our own table are evaluated, so Little CMS's
    // own precalculated table would cost more to build than it saves.
    cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
    if (spec.flags & QXM_FLAG_BPC) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
    made->xform_ = cmsCreateTransformTHR(context, in.profile, made->greySource_ ? TYPE_GRAY_16 : TYPE_RGB_16,
                                         out.profile, TYPE_CMYK_16, spec.intent, flags);
    // The profiles read, but their tables do not make a transform.
    if (!made->xform_) return QXM_ERR_NO_LINK;
    *link = std::move(made);
    return QXM_OK;
}

ProfileLink::~ProfileLink() {
    if (xform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(xform_));
    if (context_) cmsDeleteContext(static_cast<cmsContext>(context_));
}

bool ProfileLink::fill(std::vector<Node> &out) {
    const int n = kGridPoints;
    const size_t channels = greySource_ ? 1 : 3;
    std::vector<uint16_t> source, cmyk;
    try {
        source.resize(out.size() * channels);
        cmyk.resize(out.size() * 4);
    } catch (const std::bad_alloc &) {
        return false;
    }
    size_t k = 0;
    for (int ri = 0; ri < n; ++ri)
        for (int gi = 0; gi < n; ++gi)
            for (int bi = 0; bi < n; ++bi) {
                const uint16_t r = gridCode(ri), g = gridCode(gi), b = gridCode(bi);
                if (greySource_) {
                    // The source library's luma, so that a neutral node
                    // (a grey pixel) is its own grey level.
                    source[k++] = static_cast<uint16_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
                } else {
                    source[k++] = r;
                    source[k++] = g;
                    source[k++] = b;
                }
            }
    // The nodes in slices of whole red planes, on the library's workers
    // (a transform made without a cache may be shared), which the bands
    // then find started: the table of a profile costs a few milliseconds,
    // not tens, and no thread is started and ended for it alone.
    const auto xform = static_cast<cmsHTRANSFORM>(xform_);
    const size_t plane = static_cast<size_t>(n) * n;
    const unsigned slices = std::min(kSamplingSlices, workers().capacity());
    workers().run(slices, [&](unsigned i) {
        const size_t first = plane * (static_cast<size_t>(n) * i / slices);
        const size_t end = plane * (static_cast<size_t>(n) * (i + 1) / slices);
        cmsDoTransform(xform, &source[first * channels], &cmyk[first * 4], static_cast<cmsUInt32Number>(end - first));
    });
    for (size_t i = 0; i < out.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            // 0..65535 to 1/128 of a level, rounded.
            const uint32_t v = cmyk[i * 4 + c];
            out[i].c[c] = static_cast<int16_t>((v * (255u * kNodeUnits) + 32767u) / 65535u);
        }
    return true;
}

}  // namespace qxm
