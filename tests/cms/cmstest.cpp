/*
 * Sets two independent routes to CMYK side by side: pixels go through qxapi32 as the driver would
 * send them, or through a decode written here and then Little CMS. The sample generators produce
 * packed 3-byte YCC, both routes turn it into 4 bytes per pixel, and the comparison measures the
 * distance between the results. Calls into the library go through one binding made on first use,
 * and a profile or link must be registered and activated before pixels are evaluated with its id.
 */
#include "cmstest.h"

#include "testutil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <lcms2.h>
#include <sys/stat.h>

#include <string>

namespace cmstest {

namespace {

// Codes per unit of luma, blue difference and red difference. With the offsets 156 and 137 the
// extremes still fit a byte: pure blue has b - l = 0.886, giving 156 + 99.4 = 255.4, stored as
// 255.
constexpr double kLuma = 181.883;
constexpr double kCb = (255.0 / 1.772) * (99.0 / 127.0);
constexpr double kCr = (255.0 / 1.402) * (118.0 / 127.0);

// Rounds and clamps before narrowing, so a value outside 0..255 saturates instead of wrapping.
uint8_t roundClamp(double v) {
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v))));
}

template <typename F>
F entry(LMVHMODULE m, const char *name) {
    return reinterpret_cast<F>(lmv_GetProcAddress(m, name));
}

}  // namespace

const Qxm &qxm() {
    // Bound once, on the first call; later calls get the same result, a failed load included.
    static const Qxm bound = [] {
        Qxm q;
        // the transform's paths for older processors, set before the library loads
        lmvtest::limitCpuFromEnvironment();
        q.module = lmv_LoadLibrary("QXAPI32.DLL");
        // The entries are still null here, so ok() reports false.
        if (!q.module) return q;
        // The type comes from the member itself, so the signature is written only in Qxm.
        q.registerProgress = entry<decltype(q.registerProgress)>(q.module, "QxmRegisterProgress");
        q.activate = entry<decltype(q.activate)>(q.module, "QxmActivateXform");
        q.evaluate = entry<decltype(q.evaluate)>(q.module, "QxmEvaluateXform");
        q.registerProfile = entry<decltype(q.registerProfile)>(q.module, "QxmRegisterProfileXform");
        q.registerTransform = entry<decltype(q.registerTransform)>(q.module, "QxmRegisterTransform");
        return q;
    }();
    return bound;
}

// Both layouts describe the same memory, so the transform runs in place: it reads three bytes of
// each pixel and writes four.
Layouts driverLayouts(uint8_t *base, uint32_t rowStride, uint32_t rows, uint32_t columns) {
    Layouts l;
    for (XformLayout *x : {&l.in, &l.out}) {
        x->layoutKind = QXM_LAYOUT_INTERLEAVED;
        x->bitsPerSample = 8;
        x->pixelSpacing = 4;
        x->rowStride = rowStride;
        x->rowCount = rows;
        x->columnCount = columns;
    }
    l.in.channels = 3;
    l.out.channels = 4;
    for (int c = 0; c < 3; ++c) l.in.channel[c].address = reinterpret_cast<uintptr_t>(base) + c;
    for (int c = 0; c < 4; ++c) l.out.channel[c].address = reinterpret_cast<uintptr_t>(base) + c;
    return l;
}

void encodeYcc(uint8_t r8, uint8_t g8, uint8_t b8, uint8_t ycc[3]) {
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double l = 0.299 * r + 0.587 * g + 0.114 * b;
    ycc[0] = roundClamp(kLuma * l);
    ycc[1] = roundClamp(156.0 + (b - l) * kCb);
    ycc[2] = roundClamp(137.0 + (r - l) * kCr);
}

// Inverts encodeYcc up to rounding. White is stored as (182, 156, 137); 182 / 181.883 is slightly
// above 1, and the clamp brings it back to 255.
void decodeYcc(const uint8_t ycc[3], uint8_t rgb[3]) {
    const double l = ycc[0] / kLuma;
    const double bl = (ycc[1] - 156.0) / kCb;
    const double rl = (ycc[2] - 137.0) / kCr;
    const double r = l + rl, b = l + bl;
    // Green is not stored; it is what remains of the luma once red and blue are taken out.
    const double g = (l - 0.299 * r - 0.114 * b) / 0.587;
    const double v[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) rgb[c] = roundClamp(std::min(1.0, std::max(0.0, v[c])) * 255.0);
}

std::vector<std::string> installedCmykProfiles() {
    std::vector<std::string> found;
    for (const char *p : {"/usr/share/color/icc/ghostscript/default_cmyk.icc",
                          "/usr/share/color/icc/ghostscript/ps_cmyk.icc"}) {
        struct stat st;
        if (::stat(p, &st) == 0) found.emplace_back(p);
    }
    return found;
}

bool referenceCmyk(const Link &link, const std::vector<uint8_t> &ycc3, std::vector<uint8_t> *cmyk4) {
    cmsHPROFILE out = cmsOpenProfileFromFile(link.output.c_str(), "r");
    cmsHPROFILE in = link.input.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(link.input.c_str(), "r");
    const bool grey = in && cmsGetColorSpace(in) == cmsSigGrayData;
    cmsHTRANSFORM x = out && in ? cmsCreateTransform(in, grey ? TYPE_GRAY_8 : TYPE_RGB_8, out, TYPE_CMYK_8,
                                                     link.intent,
                                                     (link.flags & QXM_FLAG_BPC) ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0)
                                : nullptr;
    // The transform keeps what it needs from the profiles, so they can be closed before it is
    // used, and on the failure path too.
    if (in) cmsCloseProfile(in);
    if (out) cmsCloseProfile(out);
    if (!x) return false;
    const size_t n = ycc3.size() / 3;
    std::vector<uint8_t> rgb(n * 3), source(grey ? n : n * 3);
    for (size_t i = 0; i < n; ++i) decodeYcc(&ycc3[i * 3], &rgb[i * 3]);
    if (grey) {
        // Luma in whole numbers, with 500 added to round to nearest: pure red gives (76245 + 500)
        // / 1000 = 76.
        for (size_t i = 0; i < n; ++i)
            source[i] = static_cast<uint8_t>((299 * rgb[3 * i] + 587 * rgb[3 * i + 1] + 114 * rgb[3 * i + 2] + 500) / 1000);
    } else {
        source = rgb;
    }
    cmyk4->assign(n * 4, 0);
    // The count is in pixels, not bytes.
    cmsDoTransform(x, source.data(), cmyk4->data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(x);
    return true;
}

uint16_t registerLink(const Link &link, uint32_t *id) {
    QxmTransformSpec spec{};
    spec.outputPath = link.output.c_str();
    spec.inputPath = link.input.empty() ? nullptr : link.input.c_str();
    spec.intent = link.intent;
    spec.flags = link.flags;
    const uint16_t s = qxm().registerTransform(&spec, id);
    // The id is already written when activation fails, so only the status tells whether it is
    // usable.
    return s != QXM_OK ? s : qxm().activate(*id);
}

Difference compareSamples(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &actual) {
    Difference d;
    double sum = 0;
    for (size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        const int v = std::abs(int(actual[i]) - int(expected[i]));
        sum += v;
        // Strictly greater, so worstAt stays at the first of several equal differences. Samples
        // run four to a pixel: index 10 is the third ink of pixel 2.
        if (v > d.worst) d.worst = v, d.worstAt = i;
    }
    d.mean = actual.empty() ? 0 : sum / actual.size();
    // One more than two bytes can differ by, so sets of unequal length exceed any tolerance up to
    // 255.
    if (actual.size() != expected.size()) d.worst = 256;
    return d;
}

std::vector<std::string> writeNonCmykOutputProfiles(const std::string &dir) {
    std::vector<std::string> paths = {dir + "/srgb.icc", dir + "/grey.icc"};
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE grey = gamma ? cmsCreateGrayProfile(cmsD50_xyY(), gamma) : nullptr;
    const bool ok = srgb && grey && cmsSaveProfileToFile(srgb, paths[0].c_str()) &&
                    cmsSaveProfileToFile(grey, paths[1].c_str());
    if (srgb) cmsCloseProfile(srgb);
    if (grey) cmsCloseProfile(grey);
    // The grey profile holds its own copy of the curve, which therefore has to be freed here.
    if (gamma) cmsFreeToneCurve(gamma);
    if (!ok) return {};
    return paths;
}

// The first lattice has 52 steps an axis, 0 and 255 included, so 140608 colours; the second has 37
// codes an axis, 0 to 252, so 50653 more.
std::vector<uint8_t> denseYccSample() {
    std::vector<uint8_t> ycc;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5) {
                uint8_t p[3];
                encodeYcc(uint8_t(r), uint8_t(g), uint8_t(b), p);
                ycc.insert(ycc.end(), p, p + 3);
            }
    for (int y = 0; y < 256; y += 7)
        for (int cb = 0; cb < 256; cb += 7)
            for (int cr = 0; cr < 256; cr += 7) ycc.insert(ycc.end(), {uint8_t(y), uint8_t(cb), uint8_t(cr)});
    return ycc;
}

// Callers must check for 0 before using the id, since 0 also names the built-in transform.
uint32_t registerAndActivate(const std::string &profile) {
    uint32_t id = 0;
    if (qxm().registerProfile(profile.c_str(), &id) != QXM_OK) return 0;
    if (qxm().activate(id) != QXM_OK) return 0;
    return id;
}

uint16_t transformPixels(uint32_t id, const std::vector<uint8_t> &ycc3, std::vector<uint8_t> *cmyk4) {
    const size_t n = ycc3.size() / 3;
    cmyk4->assign(n * 4, 0);
    // Spreads the packed pixels to the driver's 4-byte spacing; the fourth byte stays 0 until the
    // transform writes it.
    for (size_t i = 0; i < n; ++i) std::copy_n(&ycc3[i * 3], 3, &(*cmyk4)[i * 4]);
    Layouts l = driverLayouts(cmyk4->data(), static_cast<uint32_t>(4 * n), 1, static_cast<uint32_t>(n));
    return qxm().evaluate(id, &l.in, &l.out);
}

}  // namespace cmstest
