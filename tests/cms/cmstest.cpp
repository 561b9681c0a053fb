#include "cmstest.h"

#include <algorithm>
#include <cmath>
#include <lcms2.h>
#include <sys/stat.h>

namespace cmstest {

namespace {

constexpr double kLuma = 181.883;
constexpr double kCb = (255.0 / 1.772) * (99.0 / 127.0);
constexpr double kCr = (255.0 / 1.402) * (118.0 / 127.0);

uint8_t roundClamp(double v) {
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v))));
}

template <typename F>
F entry(LMVHMODULE m, const char *name) {
    return reinterpret_cast<F>(lmv_GetProcAddress(m, name));
}

}  // namespace

const Qxm &qxm() {
    static const Qxm bound = [] {
        Qxm q;
        q.module = lmv_LoadLibrary("QXAPI32.DLL");
        if (!q.module) return q;
        q.registerProgress = entry<decltype(q.registerProgress)>(q.module, "QxmRegisterProgress");
        q.activate = entry<decltype(q.activate)>(q.module, "QxmActivateXform");
        q.evaluate = entry<decltype(q.evaluate)>(q.module, "QxmEvaluateXform");
        q.registerProfile = entry<decltype(q.registerProfile)>(q.module, "QxmRegisterProfileXform");
        return q;
    }();
    return bound;
}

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

void decodeYcc(const uint8_t ycc[3], uint8_t rgb[3]) {
    const double l = ycc[0] / kLuma;
    const double bl = (ycc[1] - 156.0) / kCb;
    const double rl = (ycc[2] - 137.0) / kCr;
    const double r = l + rl, b = l + bl;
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

bool referenceCmyk(const std::string &profile, const std::vector<uint8_t> &ycc3, std::vector<uint8_t> *cmyk4) {
    cmsHPROFILE out = cmsOpenProfileFromFile(profile.c_str(), "r");
    if (!out) return false;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM x = cmsCreateTransform(srgb, TYPE_RGB_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(out);
    if (!x) return false;
    const size_t n = ycc3.size() / 3;
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) decodeYcc(&ycc3[i * 3], &rgb[i * 3]);
    cmyk4->assign(n * 4, 0);
    cmsDoTransform(x, rgb.data(), cmyk4->data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(x);
    return true;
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
    if (gamma) cmsFreeToneCurve(gamma);
    if (!ok) return {};
    return paths;
}

uint32_t registerAndActivate(const std::string &profile) {
    uint32_t id = 0;
    if (qxm().registerProfile(profile.c_str(), &id) != QXM_OK) return 0;
    if (qxm().activate(id) != QXM_OK) return 0;
    return id;
}

uint16_t transformPixels(uint32_t id, const std::vector<uint8_t> &ycc3, std::vector<uint8_t> *cmyk4) {
    const size_t n = ycc3.size() / 3;
    cmyk4->assign(n * 4, 0);
    for (size_t i = 0; i < n; ++i) std::copy_n(&ycc3[i * 3], 3, &(*cmyk4)[i * 4]);
    Layouts l = driverLayouts(cmyk4->data(), static_cast<uint32_t>(4 * n), 1, static_cast<uint32_t>(n));
    return qxm().evaluate(id, &l.in, &l.out);
}

}  // namespace cmstest
