// Embedded ICC profiles: joining a JPEG's APP2 segments and checking every
// profile with Little CMS before the image keeps it.
#include "icc.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

constexpr uint8_t kIccMark[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr size_t kSegmentHead = sizeof(kIccMark) + 2;  // the mark, sequence number, count

// Little CMS sizes its tables by counts read from the profile. Within a
// check no block may exceed this bound (set per thread for the check), so
// that a hostile count fails at once instead of taking gigabytes that are
// then filled and found short.
thread_local size_t tBlockLimit = 0;

void *limitedMalloc(cmsContext, cmsUInt32Number size) {
    if (tBlockLimit && size > tBlockLimit) return nullptr;
    return std::malloc(size);
}
void limitedFree(cmsContext, void *p) { std::free(p); }
void *limitedRealloc(cmsContext, void *p, cmsUInt32Number size) {
    if (tBlockLimit && size > tBlockLimit) return nullptr;
    return std::realloc(p, size);
}

cmsPluginMemHandler memoryPlugin() {
    cmsPluginMemHandler h{};
    h.base.Magic = cmsPluginMagicNumber;
    h.base.ExpectedVersion = 2000;
    h.base.Type = cmsPluginMemHandlerSig;
    h.MallocPtr = limitedMalloc;
    h.FreePtr = limitedFree;
    h.ReallocPtr = limitedRealloc;
    return h;
}

// Little CMS reports through its context's handler; nothing is printed.
void quietLog(cmsContext, cmsUInt32Number, const char *) {}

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
    cmsPluginMemHandler plugin = memoryPlugin();
    tBlockLimit = size * 16 + (4u << 20);
    bool ok = false;
    cmsContext ctx = cmsCreateContext(&plugin, nullptr);
    if (ctx) {
        cmsSetLogErrorHandlerTHR(ctx, quietLog);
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
    tBlockLimit = 0;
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
