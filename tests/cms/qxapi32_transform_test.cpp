// QxmRegisterTransform: the statuses of its record, and its transforms (RGB
// and grey sources, the four intents, black point compensation) against
// Little CMS applied directly to the same 8-bit pixels. The registry has 16
// places per load, so each case that registers runs in a child process of
// its own (forked, under an alarm) and hands its result back through a pipe.
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "cmstest.h"
#include "testutil.h"

namespace {

using cmstest::Link;
using cmstest::qxm;

const std::string kIcc = "/usr/share/color/icc/ghostscript/";
const std::string kDefaultCmyk = kIcc + "default_cmyk.icc", kPsCmyk = kIcc + "ps_cmyk.icc";
const std::string kAdobeRgb = kIcc + "a98.icc", kSrgbFile = kIcc + "srgb.icc";
const std::string kDefaultGrey = kIcc + "default_gray.icc", kSGrey = kIcc + "sgray.icc";
const std::string kLab = kIcc + "lab.icc";

// Runs f in a forked child under a 60 s alarm and returns what it wrote;
// false when the child did not end well.
template <typename T>
bool inChild(const std::function<T()> &f, T *result) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(60);
        const T r = f();
        const bool written = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    const bool read = pid > 0 && ::read(fds[0], result, sizeof *result) == static_cast<ssize_t>(sizeof *result);
    close(fds[0]);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && read;
}

bool allInstalled(std::initializer_list<std::string> files) {
    for (const std::string &f : files)
        if (!lmvtest::fileExists(f)) return false;
    return true;
}

class QxmTransform : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(qxm().ok()) << "qxapi32.so or one of its entries is missing"; }
};

// ---- Statuses of the record ---------------------------------------------------------------

std::vector<uint8_t> fileBytes(const std::string &path) { return lmvtest::readFile(path); }

struct SpecCase {
    const char *name;
    uint16_t expected;
    // Fills the record; dir is a scratch folder for files the case writes.
    std::function<void(QxmTransformSpec &, const lmvtest::ScratchDir &dir)> fill;
};

// The bytes a case hands over, alive until the registration returns.
std::vector<uint8_t> g_bytes;

void outputFile(QxmTransformSpec &s, const std::string &path) { s.outputPath = path.c_str(); }

const SpecCase kSpecCases[] = {
    {"NoOutputProfile", QXM_ERR_ARGUMENT, [](QxmTransformSpec &s, const auto &) { s.inputPath = kAdobeRgb.c_str(); }},
    {"OutputPathAndBytes", QXM_ERR_ARGUMENT,
     [](QxmTransformSpec &s, const auto &) {
         g_bytes = fileBytes(kPsCmyk);
         s.outputPath = kPsCmyk.c_str();
         s.outputData = g_bytes.data();
         s.outputSize = static_cast<uint32_t>(g_bytes.size());
     }},
    {"InputPathAndBytes", QXM_ERR_ARGUMENT,
     [](QxmTransformSpec &s, const auto &) {
         g_bytes = fileBytes(kAdobeRgb);
         outputFile(s, kPsCmyk);
         s.inputPath = kAdobeRgb.c_str();
         s.inputData = g_bytes.data();
         s.inputSize = static_cast<uint32_t>(g_bytes.size());
     }},
    {"IntentPastAbsolute", QXM_ERR_ARGUMENT,
     [](QxmTransformSpec &s, const auto &) {
         outputFile(s, kPsCmyk);
         s.intent = 4;
     }},
    {"UnknownFlag", QXM_ERR_ARGUMENT,
     [](QxmTransformSpec &s, const auto &) {
         outputFile(s, kPsCmyk);
         s.flags = 2;
     }},
    {"OutputMissing", QXM_ERR_PROFILE, [](QxmTransformSpec &s, const auto &d) { s.outputPath = "/nonexistent/x.icc"; (void)d; }},
    {"OutputFolder", QXM_ERR_PROFILE, [](QxmTransformSpec &s, const auto &) { s.outputPath = "/tmp"; }},
    {"OutputNotIcc", QXM_ERR_PROFILE,
     [](QxmTransformSpec &s, const auto &) {
         g_bytes.assign(600, 'x');
         s.outputData = g_bytes.data();
         s.outputSize = 600;
     }},
    {"OutputTruncated", QXM_ERR_PROFILE,
     [](QxmTransformSpec &s, const auto &) {
         g_bytes = fileBytes(kPsCmyk);
         g_bytes.resize(200);
         s.outputData = g_bytes.data();
         s.outputSize = 200;
     }},
    {"OutputRgb", QXM_ERR_NOT_CMYK, [](QxmTransformSpec &s, const auto &) { outputFile(s, kAdobeRgb); }},
    {"OutputGrey", QXM_ERR_NOT_CMYK, [](QxmTransformSpec &s, const auto &) { outputFile(s, kDefaultGrey); }},
    {"InputMissing", QXM_ERR_SOURCE_PROFILE,
     [](QxmTransformSpec &s, const auto &) {
         outputFile(s, kPsCmyk);
         s.inputPath = "/nonexistent/x.icc";
     }},
    {"InputNotIcc", QXM_ERR_SOURCE_PROFILE,
     [](QxmTransformSpec &s, const auto &d) {
         lmvtest::writeFile(d.file("junk.icc"), std::string(700, 'y'));
         outputFile(s, kPsCmyk);
         static std::string path;
         path = d.file("junk.icc");
         s.inputPath = path.c_str();
     }},
    {"InputCmyk", QXM_ERR_NOT_SOURCE,
     [](QxmTransformSpec &s, const auto &) {
         outputFile(s, kPsCmyk);
         s.inputPath = kDefaultCmyk.c_str();
     }},
    {"InputLab", QXM_ERR_NOT_SOURCE,
     [](QxmTransformSpec &s, const auto &) {
         outputFile(s, kPsCmyk);
         s.inputPath = kLab.c_str();
     }},
    {"OutputAsBytes", QXM_OK,
     [](QxmTransformSpec &s, const auto &) {
         g_bytes = fileBytes(kPsCmyk);
         s.outputData = g_bytes.data();
         s.outputSize = static_cast<uint32_t>(g_bytes.size());
     }},
    {"AdobeRgbAsBytesRelativeWithCompensation", QXM_OK,
     [](QxmTransformSpec &s, const auto &) {
         g_bytes = fileBytes(kAdobeRgb);
         outputFile(s, kDefaultCmyk);
         s.inputData = g_bytes.data();
         s.inputSize = static_cast<uint32_t>(g_bytes.size());
         s.intent = QXM_INTENT_RELATIVE;
         s.flags = QXM_FLAG_BPC;
     }},
    {"GreySource", QXM_OK,
     [](QxmTransformSpec &s, const auto &) {
         outputFile(s, kPsCmyk);
         s.inputPath = kDefaultGrey.c_str();
         s.intent = QXM_INTENT_ABSOLUTE;
     }},
};

void PrintTo(const SpecCase &c, std::ostream *os) { *os << c.name; }

class QxmTransformSpecs : public QxmTransform, public ::testing::WithParamInterface<SpecCase> {};

TEST_P(QxmTransformSpecs, Returns) {
    if (!allInstalled({kDefaultCmyk, kPsCmyk, kAdobeRgb, kDefaultGrey, kLab}))
        GTEST_SKIP() << "the Ghostscript profiles are not installed";
    const SpecCase &c = GetParam();
    uint16_t status = 0xFFFF;
    ASSERT_TRUE(inChild<uint16_t>(
        [&c] {
            lmvtest::ScratchDir dir;
            QxmTransformSpec spec{};
            c.fill(spec, dir);
            uint32_t id = 0;
            const uint16_t s = qxm().registerTransform(&spec, &id);
            // A registration that succeeds gives an identifier that activates.
            if (s == QXM_OK && (id < 1 || id > 16 || qxm().activate(id) != QXM_OK)) return uint16_t(0xFFFE);
            return s;
        },
        &status));
    EXPECT_EQ(c.expected, status);
}

INSTANTIATE_TEST_SUITE_P(Records, QxmTransformSpecs, ::testing::ValuesIn(kSpecCases),
                         [](const ::testing::TestParamInfo<SpecCase> &i) { return std::string(i.param.name); });

TEST_F(QxmTransform, NullArgumentsAreRefused) {
    QxmTransformSpec spec{};
    spec.outputPath = kPsCmyk.c_str();
    uint32_t id;
    EXPECT_EQ(QXM_ERR_ARGUMENT, qxm().registerTransform(nullptr, &id));
    EXPECT_EQ(QXM_ERR_ARGUMENT, qxm().registerTransform(&spec, nullptr));
}

// ---- Against Little CMS ----------------------------------------------------------------

const char *const kIntentNames[] = {"Perceptual", "Relative", "Saturation", "Absolute"};

// Runs the pixels through the registered link and through Little CMS, in a
// child process; the difference, or worst 999 when the child failed and
// 998 when Little CMS refused the link.
cmstest::Difference measure(const Link &link, const std::vector<uint8_t> &ycc) {
    cmstest::Difference d;
    d.worst = 999;
    inChild<cmstest::Difference>(
        [&] {
            cmstest::Difference r;
            std::vector<uint8_t> expected, actual;
            uint32_t id = 0;
            if (!cmstest::referenceCmyk(link, ycc, &expected)) {
                r.worst = 998;
            } else if (cmstest::registerLink(link, &id) != QXM_OK ||
                       cmstest::transformPixels(id, ycc, &actual) != QXM_OK) {
                r.worst = 997;
            } else {
                r = cmstest::compareSamples(expected, actual);
            }
            return r;
        },
        &d);
    return d;
}

// {source, output, intent, compensation}
using AccuracyCase = std::tuple<std::string, std::string, uint32_t, bool>;

std::string leaf(const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    std::string out;
    bool up = true;
    for (char ch : name) {
        if (ch == '_') {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        up = false;
    }
    return out;
}

std::string accuracyName(const ::testing::TestParamInfo<AccuracyCase> &i) {
    const std::string source = std::get<0>(i.param).empty() ? "Srgb" : leaf(std::get<0>(i.param));
    return source + "To" + leaf(std::get<1>(i.param)) + kIntentNames[std::get<2>(i.param)] +
           (std::get<3>(i.param) ? "Bpc" : "");
}

void expectClose(const Link &link, const std::vector<uint8_t> &ycc, ::testing::Test *test) {
    if (!allInstalled({link.output}) || (!link.input.empty() && !allInstalled({link.input})))
        GTEST_SKIP() << "the Ghostscript profiles are not installed";
    const cmstest::Difference d = measure(link, ycc);
    ASSERT_LT(d.worst, 997) << "the link could not be measured (" << d.worst << ")";
    const size_t pixel = d.worstAt / 4;
    EXPECT_LE(d.worst, 2) << "YCC " << int(ycc[pixel * 3]) << "," << int(ycc[pixel * 3 + 1]) << ","
                          << int(ycc[pixel * 3 + 2]) << " channel " << d.worstAt % 4;
    EXPECT_LT(d.mean, 0.5);
    test->RecordProperty("max_difference", d.worst);
    test->RecordProperty("mean_difference_x10000", static_cast<int>(d.mean * 10000 + 0.5));
}

// RGB sources: the colours of an RGB image and every YCC code.
class QxmRgbAccuracy : public QxmTransform, public ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(QxmRgbAccuracy, WithinTwoLevelsOfLittleCms) {
    const auto &[source, output, intent, bpc] = GetParam();
    static const std::vector<uint8_t> ycc = cmstest::denseYccSample();
    expectClose(Link{output, source, intent, bpc ? QXM_FLAG_BPC : 0u}, ycc, this);
}

INSTANTIATE_TEST_SUITE_P(Links, QxmRgbAccuracy,
                         ::testing::Combine(::testing::Values(std::string(), kAdobeRgb),
                                            ::testing::Values(kDefaultCmyk, kPsCmyk), ::testing::Range(0u, 4u),
                                            ::testing::Bool()),
                         accuracyName);

// Grey sources: the pixels of a grey image (every level) as the driver reads
// them, in YCC.
class QxmGreyAccuracy : public QxmTransform, public ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(QxmGreyAccuracy, WithinTwoLevelsOfLittleCms) {
    const auto &[source, output, intent, bpc] = GetParam();
    std::vector<uint8_t> ycc;
    for (int v = 0; v < 256; ++v) {
        uint8_t p[3];
        cmstest::encodeYcc(uint8_t(v), uint8_t(v), uint8_t(v), p);
        ycc.insert(ycc.end(), p, p + 3);
    }
    expectClose(Link{output, source, intent, bpc ? QXM_FLAG_BPC : 0u}, ycc, this);
}

INSTANTIATE_TEST_SUITE_P(Links, QxmGreyAccuracy,
                         ::testing::Combine(::testing::Values(kDefaultGrey, kSGrey),
                                            ::testing::Values(kDefaultCmyk, kPsCmyk), ::testing::Range(0u, 4u),
                                            ::testing::Bool()),
                         accuracyName);

// The old registration is the new one with sRGB, perceptual and no
// compensation: the same table, so the same bytes for every YCC code.
TEST_F(QxmTransform, ProfileXformIsSrgbPerceptual) {
    if (!allInstalled({kPsCmyk})) GTEST_SKIP() << "ps_cmyk.icc is not installed";
    const std::vector<uint8_t> ycc = cmstest::denseYccSample();
    int same = 0;
    ASSERT_TRUE(inChild<int>(
        [&] {
            uint32_t a = 0, b = 0;
            std::vector<uint8_t> viaPath, viaSpec;
            if (qxm().registerProfile(kPsCmyk.c_str(), &a) != QXM_OK || qxm().activate(a) != QXM_OK) return -1;
            if (cmstest::registerLink(Link{kPsCmyk, "", QXM_INTENT_PERCEPTUAL, 0}, &b) != QXM_OK) return -2;
            if (cmstest::transformPixels(a, ycc, &viaPath) != QXM_OK) return -3;
            if (cmstest::transformPixels(b, ycc, &viaSpec) != QXM_OK) return -4;
            return viaPath == viaSpec ? 1 : 0;
        },
        &same));
    EXPECT_EQ(1, same);
}

// The bytes of transform links over every YCC code, from a child process;
// empty when a registration failed.
struct Tables {
    static constexpr size_t kLinks = 4;
    uint32_t same[kLinks];  // link i gives the bytes of link 0
};

Tables compareLinks(const std::vector<Link> &links) {
    Tables t{};
    const std::vector<uint8_t> ycc = cmstest::denseYccSample();
    inChild<Tables>(
        [&] {
            Tables r{};
            std::vector<uint8_t> first, next;
            for (size_t i = 0; i < links.size() && i < Tables::kLinks; ++i) {
                uint32_t id = 0;
                if (cmstest::registerLink(links[i], &id) != QXM_OK ||
                    cmstest::transformPixels(id, ycc, i == 0 ? &first : &next) != QXM_OK)
                    return Tables{};
                r.same[i] = i == 0 || next == first;
            }
            return r;
        },
        &t);
    return t;
}

// A source profile that describes sRGB (Ghostscript's, and the one Little CMS
// writes) gives exactly the ink of no source profile, so an image that
// carries sRGB exports as one without a profile.
TEST_F(QxmTransform, SrgbSourceProfileGivesTheBytesOfNone) {
    if (!allInstalled({kPsCmyk, kSrgbFile})) GTEST_SKIP() << "the Ghostscript profiles are not installed";
    lmvtest::ScratchDir dir;
    const std::string written = dir.file("srgb.icc");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, written.c_str()));
    cmsCloseProfile(srgb);
    for (uint32_t intent : {QXM_INTENT_PERCEPTUAL, QXM_INTENT_RELATIVE}) {
        const Tables t = compareLinks({Link{kPsCmyk, "", intent, QXM_FLAG_BPC}, Link{kPsCmyk, kSrgbFile, intent, QXM_FLAG_BPC},
                                       Link{kPsCmyk, written, intent, QXM_FLAG_BPC}});
        EXPECT_EQ(1u, t.same[0]) << "intent " << intent;
        EXPECT_EQ(1u, t.same[1]) << "Ghostscript's sRGB, intent " << intent;
        EXPECT_EQ(1u, t.same[2]) << "Little CMS's sRGB, intent " << intent;
    }
    // Adobe RGB is not sRGB: other ink.
    const Tables t = compareLinks({Link{kPsCmyk, "", 0, 0}, Link{kPsCmyk, kAdobeRgb, 0, 0}});
    EXPECT_EQ(1u, t.same[0]);
    EXPECT_EQ(0u, t.same[1]);
}

// The intent and the compensation reach the table: with default_cmyk.icc
// (whose paper is not the white of the connection space and whose black is
// not the deepest) relative colorimetric differs from absolute and from
// relative with black point compensation.
TEST_F(QxmTransform, IntentAndCompensationChangeTheInk) {
    if (!allInstalled({kDefaultCmyk})) GTEST_SKIP() << "default_cmyk.icc is not installed";
    const Tables t = compareLinks({Link{kDefaultCmyk, "", QXM_INTENT_RELATIVE, 0},
                                   Link{kDefaultCmyk, "", QXM_INTENT_ABSOLUTE, 0},
                                   Link{kDefaultCmyk, "", QXM_INTENT_RELATIVE, QXM_FLAG_BPC}});
    EXPECT_EQ(1u, t.same[0]);
    EXPECT_EQ(0u, t.same[1]);
    EXPECT_EQ(0u, t.same[2]);
}

}  // namespace
