// The embedded-profile check against profiles whose multi-process pipeline
// (an mpet D2B0 tag) lists its parts many times over shared offsets, which
// ICC allows and Little CMS reads anew for each listing. Each file is a
// 16 x 16 PNG made here, whose iCCP chunk deflates to a few hundred bytes.
// The open must succeed with the profile ignored and the "cannot be read"
// warning, in a child process that takes a few megabytes, where the
// unbounded check took hundreds of megabytes and seconds (1.7 s and 526 MB
// for 3000 listings of one colour table). The same pipeline listing its
// element once is kept, so the check refuses the repetition, not the kind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lmvlib32.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void putSig(Bytes &b, const char *sig) { b.insert(b.end(), sig, sig + 4); }
void putFloat(Bytes &b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(b, v);
}
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// A colour-table element: 3 channels in and out, `grid` points a side.
Bytes clutElement(int grid) {
    Bytes e;
    putSig(e, "clut");
    put32(e, 0);
    put16(e, 3);
    put16(e, 3);
    for (int i = 0; i < 16; ++i) e.push_back(i < 3 ? static_cast<uint8_t>(grid) : 0);
    for (int i = 0; i < grid * grid * grid * 3; ++i) putFloat(e, 0.5f);
    return e;
}

// A curve-set element of 3 curves, all one curve (a shared offset) of
// `segments` straight segments over [0, 1].
Bytes curveSetElement(int segments) {
    Bytes curve;
    putSig(curve, "curf");
    put32(curve, 0);
    put16(curve, static_cast<uint16_t>(segments));
    put16(curve, 0);
    for (int i = 1; i < segments; ++i) putFloat(curve, static_cast<float>(i) / segments);
    for (int i = 0; i < segments; ++i) {
        putSig(curve, "parf");
        put32(curve, 0);
        put16(curve, 0);  // Y = (a X + b) ^ g + c
        put16(curve, 0);
        for (float p : {1.0f, 1.0f, 0.0f, 0.0f}) putFloat(curve, p);
    }
    Bytes e;
    putSig(e, "cvst");
    put32(e, 0);
    put16(e, 3);
    put16(e, 3);
    const uint32_t at = 12 + 3 * 8;
    for (int i = 0; i < 3; ++i) {
        put32(e, at);
        put32(e, static_cast<uint32_t>(curve.size()));
    }
    append(e, curve);
    return e;
}

// A display RGB profile (version 4) whose D2B0 pipeline lists `element`
// `listings` times, every listing at the same offset.
Bytes profileListing(const Bytes &element, uint32_t listings) {
    Bytes mpet;
    putSig(mpet, "mpet");
    put32(mpet, 0);
    put16(mpet, 3);
    put16(mpet, 3);
    put32(mpet, listings);
    const uint32_t at = 16 + 8 * listings;
    for (uint32_t i = 0; i < listings; ++i) {
        put32(mpet, at);
        put32(mpet, static_cast<uint32_t>(element.size()));
    }
    append(mpet, element);
    Bytes white;
    putSig(white, "XYZ ");
    put32(white, 0);
    for (uint32_t v : {63190u, 65536u, 54061u}) put32(white, v);

    const uint32_t tableEnd = 128 + 4 + 2 * 12;
    const uint32_t whiteAt = tableEnd;
    const uint32_t mpetAt = whiteAt + static_cast<uint32_t>(white.size());
    Bytes p(128, 0);
    const uint32_t size = mpetAt + static_cast<uint32_t>(mpet.size());
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    p[8] = 4;
    p[9] = 0x30;
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);
    std::memcpy(&p[36], "acsp", 4);
    const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&p[68], d50, 12);
    put32(p, 2);
    putSig(p, "wtpt");
    put32(p, whiteAt);
    put32(p, static_cast<uint32_t>(white.size()));
    putSig(p, "D2B0");
    put32(p, mpetAt);
    put32(p, static_cast<uint32_t>(mpet.size()));
    append(p, white);
    append(p, mpet);
    return p;
}

Bytes deflated(const Bytes &b) {
    uLongf n = compressBound(static_cast<uLong>(b.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, b.data(), static_cast<uLong>(b.size()), 9), Z_OK);
    out.resize(n);
    return out;
}

void chunk(Bytes &png, const char *type, const Bytes &data) {
    put32(png, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    append(body, data);
    append(png, body);
    put32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A 16 x 16 RGB PNG carrying the profile in its iCCP chunk.
Bytes pngWithProfile(const Bytes &profile) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, 16);
    put32(ihdr, 16);
    for (uint8_t v : {8, 2, 0, 0, 0}) ihdr.push_back(v);
    chunk(png, "IHDR", ihdr);
    Bytes iccp = {'p', 0, 0};
    append(iccp, deflated(profile));
    chunk(png, "iCCP", iccp);
    Bytes rows;
    for (int y = 0; y < 16; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) rows.push_back(static_cast<uint8_t>(x * 16 + c * 40 + y));
    }
    chunk(png, "IDAT", deflated(rows));
    chunk(png, "IEND", {});
    return png;
}

std::vector<std::string> gHeard;
void hear(const char *text, uintptr_t) { gHeard.emplace_back(text); }

struct Case {
    const char *name;
    Bytes (*element)();
    uint32_t listings;
    bool kept;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SrcProfileRepeats : public ::testing::TestWithParam<Case> {};

// Opens the file in a child process: its exit says whether the open
// succeeded, the profile was (not) kept and the warnings were as wanted;
// its peak memory beyond this process's is returned in KiB.
TEST_P(SrcProfileRepeats, IgnoredWithAWarningInBoundedMemory) {
    const Case &c = GetParam();
    lmvtest::ScratchDir dir;
    const std::string path = dir.file("p.png");
    const Bytes png = pngWithProfile(profileListing(c.element(), c.listings));
    ASSERT_LT(png.size(), 160u * 1024);
    lmvtest::writeFile(path, png);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SrcSetMessageHandler(hear, 0);
        SrcImage image = nullptr;
        if (SrcOpenImage(path.c_str(), &image) != SRC_OK) _exit(10);
        const void *data = nullptr;
        uint32_t size = 0;
        const bool kept = SrcGetIccProfile(image, &data, &size) == SRC_OK;
        SrcCloseImage(image);
        if (kept != c.kept) _exit(11);
        const std::vector<std::string> want =
            c.kept ? std::vector<std::string>{}
                   : std::vector<std::string>{"the embedded colour profile cannot be read and is ignored"};
        _exit(gHeard == want ? 0 : 12);
    }
    int status = 0;
    rusage child{};
    ASSERT_EQ(wait4(pid, &status, 0, &child), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the open failed, 11: the profile kept or dropped wrongly, "
                                         "12: the warnings differ";
    // ru_maxrss in KiB; the child starts with this process's pages
    EXPECT_LT(child.ru_maxrss - before.ru_maxrss, 64L << 10) << "KiB beyond the parent's peak";
}

Bytes smallTable() { return clutElement(17); }   // 59 KB of floats
Bytes manySegments() { return curveSetElement(2000); }
Bytes fewSegments() { return curveSetElement(4); }

INSTANTIATE_TEST_SUITE_P(
    Profiles, SrcProfileRepeats,
    ::testing::Values(Case{"TableOnce", smallTable, 1, true},
                      // within the element bound, its tables beyond the budget
                      Case{"TableListed200Times", smallTable, 200, false},
                      // beyond the element bound, refused before it is read
                      Case{"TableListed3000Times", smallTable, 3000, false},
                      Case{"CurvesOnce", fewSegments, 1, true},
                      // 3 x 2000 segments, then the curve set listed again
                      Case{"ManySegmentsListedTwice", manySegments, 2, false},
                      Case{"CurvesListed10Times", fewSegments, 10, true},
                      // within both counts, its curve tables beyond the budget
                      Case{"CurvesListed250Times", fewSegments, 250, false}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
