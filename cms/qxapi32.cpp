// qxapi32: the colour-management library of the CMYK exports. Holds the
// transforms (the built-in separation and the registered ICC profiles),
// builds each one's lookup table when it is activated, and runs bands of
// 4-byte YCC pixels through it in place, split across worker threads when
// the band is large.
#include "qxapi32.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "lifetime.h"
#include "profiles.h"
#include "pool.h"
#include "xformlut.h"

namespace {

using qxm::Node;
using qxm::XformLut;

// Identifiers 1 .. kMaxRegistered name registered profiles; 0 is built in.
constexpr uint32_t kMaxRegistered = 16;
constexpr uint32_t kTransforms = kMaxRegistered + 1;

// Bands of at least 128 Ki pixels are split across the worker threads, in
// slices of 32 Ki pixels (about 130 us of work each with AVX2; the pool's
// Slicing): the threads take slices until none is left, so the caller and the
// first workers awake do the work of those that wake late. A 1 MiB band
// (the driver's block limit: 256 Ki pixels) makes eight slices, on at most
// eight threads: on a machine far past its processors (load 90 on 15) a
// whole CMYK TIFF export took a median 410 to 420 ms against 565 ms (and
// runs of 1.9 s) with sixty-four slices of 4 Ki pixels on all of them, a
// preempted worker holding up its band's end far more often; on one thread
// alone it took 490. The driver's bands are often a little under the limit,
// hence the half.
constexpr lmv::Slicing kSlicing{128 * 1024, 32 * 1024};
// Rows per progress report on the caller's thread.
constexpr uint32_t kProgressSlices = 8;

struct Transform {
    bool used = false;                   // an identifier handed out (0: always)
    std::vector<uint8_t> output;         // the output profile's bytes (none for 0)
    std::unique_ptr<qxm::ProfileLink> link; // the profiles linked, until the table is built
    std::unique_ptr<XformLut> lut;       // built by QxmActivateXform
};

// The registry: process-wide, alive while any handle keeps the library
// loaded, so a registration made through one handle serves the exports that
// load and release the library through others. A fork happens with its lock
// held (waiting for a table being built), so the child gets it free.
struct Registry {
    std::mutex lock;
    Transform slots[kTransforms];
    QxmProgressProc progress = nullptr;
    Registry();
    ~Registry() { qxm::closeCalls(); }
};
Registry g_registry;

void lockForFork() { g_registry.lock.lock(); }
void unlockAfterFork() { g_registry.lock.unlock(); }

Registry::Registry() {
    slots[0].used = true;
    // The pool first: its fork handlers then run after the registry's (see
    // pool.h).
    (void)qxm::workers();
    // Should the handlers fail to register, a child forked while a table
    // is being built would wait for it for ever: nothing better can be done.
    (void)::pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
}

// Checks the two layouts against the one the driver hands over: interleaved
// 8-bit samples 4 bytes apart, 3 channels in, 4 out, the same rows and
// columns, channels at consecutive bytes of one base shared by input and
// output (the transform works in place), rows far enough apart to hold a
// pixel per column.
bool layoutsAccepted(const XformLayout &in, const XformLayout &out) {
    if (in.layoutKind != QXM_LAYOUT_INTERLEAVED || out.layoutKind != QXM_LAYOUT_INTERLEAVED)
        return false;
    if (in.channels != 3 || out.channels != 4) return false;
    if (in.bitsPerSample != 8 || out.bitsPerSample != 8) return false;
    if (in.pixelSpacing != 4 || out.pixelSpacing != 4) return false;
    if (in.rowStride != out.rowStride || in.rowCount != out.rowCount ||
        in.columnCount != out.columnCount)
        return false;
    const uintptr_t base = in.channel[0].address;
    for (uint32_t c = 0; c < 3; ++c)
        if (in.channel[c].address != base + c) return false;
    for (uint32_t c = 0; c < 4; ++c)
        if (out.channel[c].address != base + c) return false;
    if (in.rowCount > 1 && static_cast<uint64_t>(in.rowStride) < 4ull * in.columnCount) return false;
    return true;
}

// Runs rows [0, rows) through the table, on worker threads when the band is
// large; returns when every row is done. The progress function runs outside
// the call's count (see CallScope); QXM_ERR_CLOSING when the process began
// to end while it ran.
uint16_t evaluateBand(qxm::CallScope &call, const XformLut &lut, uint8_t *base, size_t stride, uint32_t rows,
                      uint32_t columns, QxmProgressProc progress) {
    // Reports in 16 bits: rows done and rows of the band, scaled down
    // together when the band has more rows than 16 bits hold.
    const uint32_t whole = std::min<uint32_t>(rows, 0xFFFF);
    auto report = [&](uint32_t done) {
        const auto part = static_cast<uint16_t>(static_cast<uint64_t>(done) * whole / std::max(rows, 1u));
        return call.callOut([&] { progress(part, static_cast<uint16_t>(whole), 0); });
    };
    const unsigned slices = kSlicing.slices(rows, columns);
    if (slices > 1) {
        qxm::workers().runSlices(rows, slices, [&](uint32_t a, uint32_t b) { lut.apply(base, stride, a, b, columns); });
        return !progress || report(rows) ? QXM_OK : QXM_ERR_CLOSING;
    }
    if (!progress) {
        lut.apply(base, stride, 0, rows, columns);
        return QXM_OK;
    }
    for (uint32_t s = 0; s < kProgressSlices; ++s) {
        const uint32_t a = lmv::sliceStart(rows, s, kProgressSlices);
        const uint32_t b = lmv::sliceStart(rows, s + 1, kProgressSlices);
        if (a == b) continue;
        lut.apply(base, stride, a, b, columns);
        if (!report(b)) return QXM_ERR_CLOSING;
    }
    return QXM_OK;
}

// The output profile of a spec that ProfileLink::create has read: its
// bytes in memory, or the file read whole.
bool readOutputProfile(const QxmTransformSpec &spec, std::vector<uint8_t> *bytes) {
    try {
        if (!spec.outputPath) {
            const auto *p = static_cast<const uint8_t *>(spec.outputData);
            bytes->assign(p, p + spec.outputSize);
            return true;
        }
        std::FILE *f = std::fopen(spec.outputPath, "rb");
        if (!f) return false;
        uint8_t chunk[1 << 14];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
        const bool ok = !std::ferror(f);
        std::fclose(f);
        return ok;
    } catch (...) {
        return false;
    }
}

// The same ICC profile: equal bytes but for the header fields that say how
// it was used rather than what it is (flags 44..47, rendering intent
// 64..67, profile ID 84..99), as the ICC's profile ID leaves them out.
bool sameProfile(const std::vector<uint8_t> &a, const uint8_t *b, size_t size) {
    if (a.size() != size || size < 128) return false;
    for (size_t i = 0; i < size; ++i) {
        if ((i >= 44 && i < 48) || (i >= 64 && i < 68) || (i >= 84 && i < 100)) continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

LMV_EXTERN_C LMV_API uint16_t QxmXformKeepsCmyk(uint32_t transformId, const void *cmykProfile, uint32_t size,
                                                int32_t *keeps) {
    const qxm::CallScope call;
    if (!call.admitted()) return QXM_ERR_CLOSING;
    if (!keeps) return QXM_ERR_ARGUMENT;
    *keeps = 0;
    std::lock_guard<std::mutex> hold(g_registry.lock);
    if (transformId >= kTransforms || !g_registry.slots[transformId].used) return QXM_ERR_UNKNOWN_XFORM;
    if (transformId == 0) {
        *keeps = 1;
    } else if (cmykProfile && size > 0) {
        *keeps = sameProfile(g_registry.slots[transformId].output, static_cast<const uint8_t *>(cmykProfile), size);
    }
    return QXM_OK;
}

LMV_EXTERN_C LMV_API uint16_t QxmRegisterProgress(QxmProgressProc proc) {
    const qxm::CallScope call;
    if (!call.admitted()) return QXM_ERR_CLOSING;
    std::lock_guard<std::mutex> hold(g_registry.lock);
    g_registry.progress = proc;
    return QXM_OK;
}

LMV_EXTERN_C LMV_API uint16_t QxmRegisterTransform(const QxmTransformSpec *spec, uint32_t *transformId) {
    const qxm::CallScope call;
    if (!call.admitted()) return QXM_ERR_CLOSING;
    if (!spec || !transformId) return QXM_ERR_ARGUMENT;
    std::unique_ptr<qxm::ProfileLink> link;
    const uint16_t status = qxm::ProfileLink::create(*spec, &link);
    if (status != QXM_OK) return status;
    // the output profile's bytes, to know a CMYK image already in it
    std::vector<uint8_t> output;
    if (!readOutputProfile(*spec, &output)) return QXM_ERR_PROFILE;

    std::lock_guard<std::mutex> hold(g_registry.lock);
    for (uint32_t id = 1; id < kTransforms; ++id) {
        Transform &t = g_registry.slots[id];
        if (t.used) continue;
        t.used = true;
        t.link = std::move(link);
        t.output = std::move(output);
        *transformId = id;
        return QXM_OK;
    }
    return QXM_ERR_TOO_MANY;
}

LMV_EXTERN_C LMV_API uint16_t QxmRegisterProfileXform(const char *iccPath, uint32_t *transformId) {
    if (!iccPath) return QXM_ERR_ARGUMENT;
    QxmTransformSpec spec{};
    spec.outputPath = iccPath;
    spec.intent = QXM_INTENT_PERCEPTUAL;
    return QxmRegisterTransform(&spec, transformId);
}

LMV_EXTERN_C LMV_API uint16_t QxmActivateXform(uint32_t transformId) {
    const qxm::CallScope call;
    if (!call.admitted()) return QXM_ERR_CLOSING;
    std::lock_guard<std::mutex> hold(g_registry.lock);
    if (transformId >= kTransforms || !g_registry.slots[transformId].used) return QXM_ERR_UNKNOWN_XFORM;
    Transform &t = g_registry.slots[transformId];
    if (t.lut) return QXM_OK;  // built once, kept for the life of the library
    std::unique_ptr<XformLut> lut(new (std::nothrow) XformLut);
    if (!lut) return QXM_ERR_MEMORY;
    bool built;
    if (transformId == 0) {
        qxm::BuiltInSeparation source;
        built = lut->build(source);
    } else {
        built = lut->build(*t.link);
    }
    if (!built) return QXM_ERR_MEMORY;
    t.lut = std::move(lut);
    t.link.reset();
    return QXM_OK;
}

LMV_EXTERN_C LMV_API uint16_t QxmEvaluateXform(uint32_t transformId, const XformLayout *input,
                                               const XformLayout *output) {
    qxm::CallScope call;
    if (!call.admitted()) return QXM_ERR_CLOSING;
    if (!input || !output) return QXM_ERR_ARGUMENT;
    const XformLut *lut;
    QxmProgressProc progress;
    {
        std::lock_guard<std::mutex> hold(g_registry.lock);
        if (transformId >= kTransforms || !g_registry.slots[transformId].used) return QXM_ERR_UNKNOWN_XFORM;
        lut = g_registry.slots[transformId].lut.get();
        progress = g_registry.progress;
    }
    // A table, once built, stays until the library is unloaded.
    if (!lut) return QXM_ERR_NOT_ACTIVE;
    if (!layoutsAccepted(*input, *output)) return QXM_ERR_LAYOUT;
    if (input->rowCount == 0 || input->columnCount == 0) return QXM_OK;
    uint8_t *base = reinterpret_cast<uint8_t *>(input->channel[0].address);
    if (!base) return QXM_ERR_ARGUMENT;
    return evaluateBand(call, *lut, base, input->rowStride, input->rowCount, input->columnCount, progress);
}
