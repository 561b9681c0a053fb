#include "colour.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "iccembed.h"
#include "lmv4exp.h"
#include "qxapi32.h"
#include "status_words.h"

namespace lmvcli {

namespace {

// Larger than any real profile; a bigger file is not read whole.
constexpr size_t kLargestProfile = 64u << 20;
constexpr size_t kIccHeaderSize = 128, kIccTagCount = 4;
constexpr size_t kIccMagicAt = 36, kIccClassAt = 12;

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads a profile file whole and checks its header; false with the words
// of what is wrong (none where the file cannot be opened or read: the
// status's words say so).
bool readProfile(const std::string &path, std::vector<uint8_t> *bytes, std::string *why) {
    why->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) ok = false, *why = ": not a regular file";
    if (ok && static_cast<uint64_t>(st.st_size) > kLargestProfile) ok = false, *why = ": too large for a profile";
    if (ok) {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (ok && got < bytes->size()) {
            const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false, *why = n < 0 ? "" : ": the file shrank while it was read";
            else got += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (!ok) return false;
    if (bytes->size() < kIccHeaderSize + kIccTagCount || std::memcmp(bytes->data() + kIccMagicAt, "acsp", 4) != 0) {
        *why = ": not an ICC profile";
        return false;
    }
    const uint32_t declared = be32(bytes->data());
    if (declared != bytes->size()) {
        *why = ": cut short or padded: its header gives " + std::to_string(declared) + " bytes, the file holds " +
               std::to_string(bytes->size());
        return false;
    }
    return true;
}

// What a profile's header says it is, for the messages of the wrong ones.
std::string describe(const std::vector<uint8_t> &profile) {
    if (profile.size() < kIccHeaderSize) return "";
    switch (be32(profile.data() + kIccClassAt)) {
    case 0x6C696E6B: return ": it is a device link";      // 'link'
    case 0x61627374: return ": it is an abstract profile";  // 'abst'
    case 0x6E6D636C: return ": it is a named-colour profile";  // 'nmcl'
    default: break;
    }
    switch (iccColourSpace(profile.data(), profile.size())) {
    case kIccRgb: return ": it is an RGB profile";
    case kIccGrey: return ": it is a grey profile";
    case kIccCmyk: return ": it is a CMYK profile";
    case 0x4C616220: return ": it is a Lab profile";  // 'Lab '
    default: return ": its colour space is neither RGB, grey nor CMYK";
    }
}

bool isSourceSpace(uint32_t space) { return space == kIccRgb || space == kIccGrey; }

// Whether the export's transform keeps the ink of an image in this CMYK
// profile, as the driver will ask it: the built-in separation always does.
bool keepsInk(const ColourRequest &opt, uint32_t transformId, const void *profile, uint32_t size) {
    if (opt.profile.empty()) return true;
    LMVHMODULE cms = lmv_LoadLibrary("QXAPI32.DLL");
    if (!cms) return false;
    auto keeps = reinterpret_cast<decltype(&QxmXformKeepsCmyk)>(lmv_GetProcAddress(cms, "QxmXformKeepsCmyk"));
    int32_t answer = 0;
    const bool yes = keeps && keeps(transformId, profile, size, &answer) == 0 && answer == 1;
    lmv_FreeLibrary(cms);
    return yes;
}

// A plan that cannot be made: what failed, into *failure.
bool failed(ColourFailure *failure, const std::string &subject, unsigned status, const std::string &detail) {
    *failure = ColourFailure{subject, status, detail};
    return false;
}

}  // namespace

ColourPlan::~ColourPlan() {
    if (cms_) lmv_FreeLibrary(cms_);
}

bool ColourPlan::plan(const ColourRequest &opt, SrcImage image, const std::string &inputName, uint32_t *transformId,
                      ColourFailure *failure, std::vector<std::string> *warnings) {
    // A CMYK image's profile is the library's: it delivers the image's RGB
    // as sRGB through it, and its ink as it is.
    ImageInk ink;
    const uint16_t inkStatus = SrcGetCmykProfile(image, &ink.profile, &ink.size);
    ink.stored = inkStatus == 0 || inkStatus == SRC_ERR_NO_INFO;
    std::string sourceName;
    if (!chooseSource(opt, image, inputName, ink, &sourceName, failure, warnings)) return false;
    if (!opt.profile.empty() && !registerTransform(opt, sourceName, transformId, failure)) return false;
    chooseEmbedded(opt, image, *transformId, ink);
    return true;
}

// The source profile: --input-profile's, else the image's own unless told
// to ignore it (none for an image that stores ink). A grey profile
// describes grey pixels only; an image's own profile that does not describe
// its pixels (a CMYK JPEG's, now RGB) is left aside with a warning, one the
// user named is refused.
bool ColourPlan::chooseSource(const ColourRequest &opt, SrcImage image, const std::string &inputName,
                              const ImageInk &ink, std::string *sourceName, ColourFailure *failure,
                              std::vector<std::string> *warnings) {
    std::string why;
    if (!opt.inputProfile.empty()) {
        *sourceName = opt.inputProfile;
        if (!readProfile(opt.inputProfile, &source_, &why))
            return failed(failure, *sourceName, LMV_ERR_CMS + QXM_ERR_SOURCE_PROFILE, why);
        if (!isSourceSpace(iccColourSpace(source_.data(), source_.size())))
            return failed(failure, *sourceName, LMV_ERR_CMS + QXM_ERR_NOT_SOURCE, describe(source_));
    } else if (!opt.ignoreEmbeddedProfile && !ink.stored) {
        const void *data = nullptr;
        uint32_t size = 0;
        if (SrcGetIccProfile(image, &data, &size) == 0 && data && size > 0) {
            source_.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
            *sourceName = inputName + " (its embedded profile)";
        }
    }
    int32_t format = 0;
    SrcGetFormat(image, &format);
    const uint32_t space = iccColourSpace(source_.data(), source_.size());
    const bool fits = source_.empty() || space == kIccRgb || (space == kIccGrey && format == SRC_FORMAT_GREY);
    if (!fits && !opt.inputProfile.empty())
        return failed(failure, *sourceName, LMV_ERR_CMS + QXM_ERR_NOT_SOURCE, ": a grey profile for an image in colour");
    if (!fits) {
        warnings->push_back("its ICC profile does not describe its pixels and is left aside");
        source_.clear();
    }
    return true;
}

// Reads the CMYK output profile of --profile and registers the transform
// from the source profile (none: sRGB) into it in qxapi32, which stays
// loaded across the export so that the driver finds the registration.
bool ColourPlan::registerTransform(const ColourRequest &opt, const std::string &sourceName, uint32_t *transformId,
                                   ColourFailure *failure) {
    std::string why;
    if (!readProfile(opt.profile, &output_, &why))
        return failed(failure, opt.profile, LMV_ERR_CMS + QXM_ERR_PROFILE, why);
    cms_ = lmv_LoadLibrary("QXAPI32.DLL");
    auto reg = cms_ ? reinterpret_cast<decltype(&QxmRegisterTransform)>(lmv_GetProcAddress(cms_, "QxmRegisterTransform"))
                    : nullptr;
    if (!reg) return failed(failure, opt.profile, LMV_ERR_CMS, "");
    QxmTransformSpec spec{};
    spec.outputData = output_.data();
    spec.outputSize = static_cast<uint32_t>(output_.size());
    if (!source_.empty()) {
        spec.inputData = source_.data();
        spec.inputSize = static_cast<uint32_t>(source_.size());
    }
    spec.intent = opt.intent;
    spec.flags = opt.bpc ? QXM_FLAG_BPC : 0u;
    const uint16_t n = reg(&spec, transformId);
    if (n == 0) return true;
    const bool sourceAtFault = n == QXM_ERR_SOURCE_PROFILE || n == QXM_ERR_NOT_SOURCE;
    const std::vector<uint8_t> &named = sourceAtFault ? source_ : output_;
    std::string detail = n == QXM_ERR_NOT_CMYK || n == QXM_ERR_NOT_SOURCE ? describe(named) : "";
    if (n == QXM_ERR_NO_LINK) detail = ": " + sourceName + " and " + opt.profile;
    return failed(failure, sourceAtFault ? sourceName : opt.profile, LMV_ERR_CMS + n, detail);
}

// What the finished file carries.
void ColourPlan::chooseEmbedded(const ColourRequest &opt, SrcImage image, uint32_t transformId, const ImageInk &ink) {
    const bool plainTiff = opt.format == "TIF" && !opt.ycc && !opt.cmyk;
    if (opt.noEmbedProfile || opt.format != "TIF") {
        embed_ = &none_;
    } else if (opt.cmyk && ink.stored && !opt.haveTransform && keepsInk(opt, transformId, ink.profile, ink.size)) {
        // the image's ink goes to the file as it is: with the profile it is in
        if (!opt.profile.empty()) {
            embed_ = &output_;
        } else {
            // the file's own, when its ink is read through it (not when the
            // library fell back on its default one)
            const void *own = nullptr;
            uint32_t ownSize = 0;
            if (SrcGetIccProfile(image, &own, &ownSize) == 0 && own && ownSize == ink.size &&
                std::memcmp(own, ink.profile, ink.size) == 0)
                inkProfile_.assign(static_cast<const uint8_t *>(own), static_cast<const uint8_t *>(own) + ownSize);
            embed_ = &inkProfile_;
        }
    } else if (opt.cmyk) {
        embed_ = opt.profile.empty() ? &none_ : &output_;
    } else if (plainTiff && iccColourSpace(source_.data(), source_.size()) == kIccRgb) {
        // RGB and colour-mapped files are RGB; a grey profile cannot go there.
        embed_ = &source_;
    }
}

bool ColourPlan::embed(int fd, std::string *why) const {
    return embed_->empty() || embedIccProfile(fd, embed_->data(), embed_->size(), why);
}

bool ColourPlan::embedInto(int fd, const std::string &shownOutput) const {
    std::string why;
    if (embed(fd, &why)) return true;
    reportStatus(shownOutput, LMV_ERR_WRITE, ": embedding the ICC profile: " + why);
    return false;
}

}  // namespace lmvcli
