// Which vector instructions the processor offers, for the hot paths that
// pick a vector form at run time.
//
// Asked of the processor once, at the first question, with the two CPUID
// leaves that say it. The compiler's own detection (__builtin_cpu_supports)
// runs a constructor with a full CPUID survey in every library that uses
// it, whether or not a hot path runs; on a virtual machine each CPUID is a
// trap to the host, and those surveys were a tenth of a small export's time.
//
// The platform's lmv_SetCpuLimit lowers what is used, so that the tests can
// run the paths for older processors on a newer one.
#pragma once

#include "lmvplat.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace lmv {

struct CpuFeatures {
    bool ssse3 = false;
    bool sse41 = false;
    bool avx2 = false;  // and the system saves the 256-bit registers
    bool avx512 = false;  // foundation and byte/word, the 512-bit and mask registers saved
};

inline CpuFeatures detectCpu() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.ssse3 = (c & bit_SSSE3) != 0;
    f.sse41 = (c & bit_SSE4_1) != 0;
    const bool avx = (c & bit_AVX) != 0 && (c & bit_OSXSAVE) != 0;
    if (avx && __get_cpuid_max(0, nullptr) >= 7) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        (void)hi;
        if ((lo & 6) == 6) {  // the XMM and YMM states are saved
            __cpuid_count(7, 0, a, b, c, d);
            f.avx2 = (b & bit_AVX2) != 0;
            // the mask and 512-bit register states are saved too
            f.avx512 = f.avx2 && (lo & 0xE0) == 0xE0 && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0;
        }
    }
#endif
    const int32_t limit = lmv_GetCpuLimit();
    if (limit >= LMV_CPU_AT_MOST_AVX2) f.avx512 = false;
    if (limit >= LMV_CPU_AT_MOST_SSE41) f.avx2 = false;
    if (limit >= LMV_CPU_AT_MOST_SSSE3) f.sse41 = false;
    if (limit >= LMV_CPU_SCALAR) f.ssse3 = false;
    return f;
}

inline const CpuFeatures &cpu() {
    static const CpuFeatures features = detectCpu();
    return features;
}

}  // namespace lmv
