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

// What the check lets a profile's multi-process pipelines (ICC type mpet,
// read by Little CMS for the D2Bx and B2Dx tags) hold, counting a part each
// time it is listed: a pipeline may list one element many times and a curve
// set one curve many times (shared offsets are legal), and Little CMS reads
// and builds each listing anew. Real profiles use a handful of elements and
// of curve segments. Building a segmented curve costs its segments times
// 4096 samples, so the segments bound the work; the tables' bytes, as
// Little CMS will hold them, are estimated and held to the memory budget
// before Little CMS reads any (it does not survive every allocation that
// fails on the way, so the budget it runs under is only the last guard).
constexpr uint64_t kMaxElements = 256;
constexpr uint64_t kMaxSegments = 4096;

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The profile's bytes, read only within their bounds.
struct Bytes {
    const uint8_t *data;
    size_t size;
    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    bool is(uint64_t at, const char *sig) const { return has(at, 4) && std::memcmp(data + at, sig, 4) == 0; }
};

// What the pipelines listed so far cost.
struct PipelineCost {
    uint64_t elements = 0;
    uint64_t segments = 0;
    uint64_t bytes = 0;  // Little CMS holds each table about three times (read, stage, transform)
};

// The curves of the curve-set element at `at`: each a 4096-entry table, and
// per segment its record and its samples.
void costCurveSet(const Bytes &b, uint64_t at, PipelineCost *cost) {
    if (!b.has(at, 12)) return;
    const uint16_t curves = be16(b.data + at + 8);
    for (uint32_t i = 0; i < curves && b.has(at + 12 + 8ull * i, 8); ++i) {
        const uint64_t curve = at + be32(b.data + at + 12 + 8ull * i);
        if (!b.is(curve, "curf") || !b.has(curve, 10)) continue;
        const uint16_t segments = be16(b.data + curve + 8);
        cost->segments += segments;
        // samples of a sampled segment are bounded by the curve's bytes
        cost->bytes += 3 * (8192 + 160ull * segments + 8ull * be32(b.data + at + 12 + 8ull * i + 4));
    }
}

// A colour table element: its grid's entries times the outputs, as floats.
void costTable(const Bytes &b, uint64_t at, PipelineCost *cost) {
    if (!b.has(at, 28)) return;
    const uint16_t in = be16(b.data + at + 8), out = be16(b.data + at + 10);
    uint64_t entries = out;
    for (uint16_t i = 0; i < in && i < 16; ++i) {
        entries *= b.data[at + 12 + i];
        if (entries > (1ull << 40)) break;
    }
    cost->bytes += 3 * 4 * entries + 1024;
}

// Whether every multi-process pipeline of the profile stays within the
// element and segment bounds and its tables within `budget` bytes; parts
// that lie outside the profile are left to Little CMS, which refuses them.
bool pipelinesBounded(const Bytes &b, uint64_t budget) {
    if (!b.has(128, 4)) return false;
    const uint32_t tags = be32(b.data + 128);
    PipelineCost cost;
    for (uint32_t t = 0; t < tags && b.has(132 + 12ull * t, 12); ++t) {
        const uint64_t tag = be32(b.data + 132 + 12ull * t + 4);
        if (!b.is(tag, "mpet") || !b.has(tag, 16)) continue;
        const uint32_t count = be32(b.data + tag + 12);
        cost.elements += count;
        if (cost.elements > kMaxElements) return false;
        for (uint32_t e = 0; e < count && b.has(tag + 16 + 8ull * e, 8); ++e) {
            const uint64_t element = tag + be32(b.data + tag + 16 + 8ull * e);
            if (b.is(element, "cvst")) costCurveSet(b, element, &cost);
            else if (b.is(element, "clut")) costTable(b, element, &cost);
            else cost.bytes += 1024;
            if (cost.segments > kMaxSegments || cost.bytes > budget) return false;
        }
    }
    return true;
}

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
    // no real profile's tables come near 16 times its bytes, in one block
    // or all its pipelines together, plus room for the transform; Little
    // CMS runs with twice that for everything it takes
    const size_t bound = size * 16 + (4u << 20);
    if (!pipelinesBounded(Bytes{data, size}, bound)) return false;
    lmv::LcmsBudget budget;
    budget.block = bound;
    budget.total = 2 * bound;
    bool ok = false;
    cmsContext ctx = lmv::budgetedLcmsContext(&budget);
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
