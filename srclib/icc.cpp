// Embedded ICC profiles: joining a JPEG's APP2 segments and checking every
// profile with Little CMS before the image keeps it.
#include "icc.h"

#include <lcms2.h>

#include <cstring>

#include "lmvlcms.h"
#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

constexpr uint8_t kIccMark[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr size_t kSegmentHead = sizeof(kIccMark) + 2;  // the mark, sequence number, count

}  // namespace

bool joinJpegProfile(const std::vector<MarkerBytes> &app2, std::vector<uint8_t> *profile) {
    profile->clear();
    // parts by sequence number (1..count)
    std::vector<MarkerBytes> parts;
    int count = 0;
    bool any = false;
    for (const MarkerBytes &m : app2) {
        if (m.size < kSegmentHead || std::memcmp(m.data, kIccMark, sizeof kIccMark) != 0) continue;
        const int seq = m.data[sizeof kIccMark];
        const int n = m.data[sizeof kIccMark + 1];
        if (!any) {
            any = true;
            count = n;
            parts.assign(static_cast<size_t>(count), MarkerBytes{nullptr, 0});
        }
        if (n != count || seq < 1 || seq > count || parts[static_cast<size_t>(seq - 1)].data) return false;
        parts[static_cast<size_t>(seq - 1)] = MarkerBytes{m.data + kSegmentHead, m.size - kSegmentHead};
    }
    if (!any) return true;
    if (count == 0) return false;
    size_t total = 0;
    for (const MarkerBytes &p : parts) {
        if (!p.data) return false;
        total += p.size;
    }
    profile->reserve(total);
    for (const MarkerBytes &p : parts) profile->insert(profile->end(), p.data, p.data + p.size);
    return true;
}

bool profileParses(const uint8_t *data, size_t size) {
    // the 128-byte header and the tag count at least
    if (!data || size < 132 || size > UINT32_MAX) return false;
    // no table of a real profile comes near 16 times its bytes, plus room
    // for the transform
    size_t limit = size * 16 + (4u << 20);
    bool ok = false;
    cmsContext ctx = lmv::boundedLcmsContext(&limit);
    if (ctx) {
        cmsHPROFILE profile = cmsOpenProfileFromMemTHR(ctx, data, static_cast<cmsUInt32Number>(size));
        if (profile) {
            // a transform from the profile's colours to its connection space
            // reads every tag the colour conversion needs (the curves and
            // tables are parsed); nothing is precalculated
            const cmsUInt32Number in = cmsFormatterForColorspaceOfProfile(profile, 1, FALSE);
            const cmsUInt32Number pcs = cmsFormatterForPCSOfProfile(profile, 2, FALSE);
            cmsHTRANSFORM xf = in && pcs ? cmsCreateMultiprofileTransformTHR(ctx, &profile, 1, in, pcs, INTENT_PERCEPTUAL,
                                                                            cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE)
                                         : nullptr;
            ok = xf != nullptr;
            if (xf) cmsDeleteTransform(xf);
            cmsCloseProfile(profile);
        }
        cmsDeleteContext(ctx);
    }
    return ok;
}

void checkProfile(Decoded *decoded) {
    if (decoded->profileBroken) {
        decoded->icc.clear();
        postWarning(warning::kIncompleteProfile);
    } else if (decoded->profileUnreadable ||
               (!decoded->icc.empty() && !profileParses(decoded->icc.data(), decoded->icc.size()))) {
        decoded->icc.clear();
        postWarning(warning::kBadProfile);
    }
    decoded->icc.shrink_to_fit();
}

}  // namespace srclib
