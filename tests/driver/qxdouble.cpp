// The colour-management stand-ins; see qxdouble.h. QXD_REGISTER_STATUS,
// QXD_ACTIVATE_STATUS and QXD_EVALUATE_STATUS give the statuses returned
// (QXD_EVALUATE_FROM: the first evaluation that returns it, 1-based).
#include <cstring>

#include "qxdouble.h"

#ifndef QXD_REGISTER_STATUS
// Each status can be set on the compiler's command line; without that the call succeeds.
#define QXD_REGISTER_STATUS 0
#endif
#ifndef QXD_ACTIVATE_STATUS
#define QXD_ACTIVATE_STATUS 0
#endif
#ifndef QXD_EVALUATE_STATUS
#define QXD_EVALUATE_STATUS 0
#endif
#ifndef QXD_EVALUATE_FROM
#define QXD_EVALUATE_FROM 1
#endif

namespace {
QxrecLog g_log;
}

LMV_EXTERN_C LMV_API const QxrecLog *qxrecLog() { return &g_log; }

uint16_t QxmRegisterProgress(QxmProgressProc proc) {
    ++g_log.registerCalls;
    g_log.registerArg = reinterpret_cast<uintptr_t>(proc);
    return QXD_REGISTER_STATUS;
}

uint16_t QxmActivateXform(uint32_t transformId) {
    ++g_log.activateCalls;
    g_log.activateId = transformId;
    return QXD_ACTIVATE_STATUS;
}

// Converts the pixels in place: the output layout is recorded, but the result goes over the input
// bytes. Four bytes are written per pixel, so a pixelSpacing below 4 would spoil the next pixel
// before it is read.
uint16_t QxmEvaluateXform(uint32_t transformId, const XformLayout *input, const XformLayout *output) {
    const uint32_t call = g_log.evaluateCalls++;
    g_log.evaluateId = transformId;
    // Calls past the array size are still counted, but their layouts are not kept.
    if (call < kQxrecMaxBands) {
        g_log.input[call] = *input;
        g_log.output[call] = *output;
    }
    // call is 0-based and the limit 1-based: with QXD_EVALUATE_FROM 3, calls 0 and 1 convert and
    // call 2 returns the status with its pixels untouched.
    if (QXD_EVALUATE_STATUS != 0 && call + 1 >= QXD_EVALUATE_FROM) return QXD_EVALUATE_STATUS;
    auto *base = reinterpret_cast<uint8_t *>(input->channel[0].address);
    for (uint32_t r = 0; r < input->rowCount; ++r) {
        for (uint32_t c = 0; c < input->columnCount; ++c) {
            uint8_t *p = base + static_cast<size_t>(r) * input->rowStride + static_cast<size_t>(c) * input->pixelSpacing;
            uint8_t out[4];
            qxrecOutput(p[0], p[1], p[2], out);
            std::memcpy(p, out, 4);
        }
    }
    return 0;
}
