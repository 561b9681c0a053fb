// Fuzz target: the ICC profiles of a registered transform, read and linked
// as QxmRegisterTransform does (cms/profiles.cpp) and, where they link,
// sampled into the transform's table. The input is one byte of choices
// (bits 0-1 the intent, bit 2 black point compensation, bit 3 a source
// profile follows, bit 4 the output as a file rather than bytes), the output
// profile's length (32 bits, little-endian), the output profile, and the
// source profile (the rest). A hostile profile (truncated, huge tag counts or
// sizes, tags that overlap or refer to themselves) must give a status, never
// a crash, a hang or an unbounded block.
//
// Checked on every run: the status is one the entry documents; a link that
// is made samples into a table whose inks all lie within 0..255 levels, and
// a band through it gives the same bytes twice.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "profiles.h"
#include "qxapi32.h"
#include "xformlut.h"

namespace {

std::string g_file;  // where a profile given as a file is written

bool documented(uint16_t s) {
    switch (s) {
    case QXM_OK:
    case QXM_ERR_PROFILE:
    case QXM_ERR_NOT_CMYK:
    case QXM_ERR_MEMORY:
    case QXM_ERR_SOURCE_PROFILE:
    case QXM_ERR_NOT_SOURCE:
    case QXM_ERR_NO_LINK:
        return true;
    default:
        return false;
    }
}

// Every YCC code of a coarse lattice, twice through the table.
void checkTable(qxm::ProfileLink &link) {
    std::vector<qxm::Node> nodes(static_cast<size_t>(qxm::kGridPoints) * qxm::kGridPoints * qxm::kGridPoints);
    LMVFUZZ_CHECK(link.fill(nodes), "a made link does not sample");
    for (const qxm::Node &n : nodes)
        for (int c = 0; c < 4; ++c)
            LMVFUZZ_CHECK(n.c[c] >= 0 && n.c[c] <= 255 * qxm::kNodeUnits, "node ink %d", n.c[c]);
    qxm::XformLut lut;
    LMVFUZZ_CHECK(lut.build(link), "the table does not build");
    std::vector<uint8_t> band;
    for (int y = 0; y < 256; y += 15)
        for (int cb = 0; cb < 256; cb += 15)
            for (int cr = 0; cr < 256; cr += 15) band.insert(band.end(), {uint8_t(y), uint8_t(cb), uint8_t(cr), 0});
    std::vector<uint8_t> again = band;
    const auto columns = static_cast<uint32_t>(band.size() / 4);
    lut.apply(band.data(), band.size(), 0, 1, columns);
    lut.apply(again.data(), again.size(), 0, 1, columns);
    LMVFUZZ_CHECK(band == again, "the same band gives other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/fuzz_profile.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_file = std::string(dir) + "/output.icc";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lmvfuzz::Reader in(data, size);
    const uint8_t choices = in.u8();
    const uint32_t outputSize = in.u32();
    std::vector<uint8_t> output(std::min<size_t>(outputSize, in.left()));
    in.bytes(output.data(), output.size());
    size_t sourceSize = 0;
    const uint8_t *source = in.rest(&sourceSize);

    QxmTransformSpec spec{};
    spec.intent = choices & 3u;
    spec.flags = (choices & 4u) ? QXM_FLAG_BPC : 0u;
    if (choices & 16u) {
        FILE *f = std::fopen(g_file.c_str(), "wb");
        LMVFUZZ_CHECK(f != nullptr, "cannot write %s", g_file.c_str());
        if (!output.empty()) std::fwrite(output.data(), 1, output.size(), f);
        std::fclose(f);
        spec.outputPath = g_file.c_str();
    } else {
        spec.outputData = output.data();
        spec.outputSize = static_cast<uint32_t>(output.size());
        // No bytes: the record has no output profile, which is refused.
        if (output.empty()) spec.outputData = nullptr;
    }
    if ((choices & 8u) && sourceSize > 0) {
        spec.inputData = source;
        spec.inputSize = static_cast<uint32_t>(sourceSize);
    }

    std::unique_ptr<qxm::ProfileLink> link;
    const uint16_t status = qxm::ProfileLink::create(spec, &link);
    if (!spec.outputPath && !spec.outputData) {
        LMVFUZZ_CHECK(status == QXM_ERR_ARGUMENT, "no output profile gave %u", status);
        return 0;
    }
    LMVFUZZ_CHECK(documented(status), "status %u", status);
    LMVFUZZ_CHECK((status == QXM_OK) == (link != nullptr), "status %u with link %p", status,
                  static_cast<void *>(link.get()));
    if (link) checkTable(*link);
    return 0;
}
