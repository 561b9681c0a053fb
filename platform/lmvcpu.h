// Which vector instructions the processor offers, for the hot paths that
// pick a vector form at run time.
//
// Asked of the processor once, at the first question, with the two CPUID
// leaves that say it. The compiler's own detection (__builtin_cpu_supports)
// runs a constructor with a full CPUID survey in every library that uses
// it, whether or not a hot path runs; on a virtual machine each CPUID is a
// trap to the host, and those surveys were a tenth of a small export's time.
//
// LMV_CPU_LIMIT in the environment lowers what is used, so that the paths
// for older processors can be run on a newer one: "avx2" turns AVX-512 off,
// "sse41" AVX2 as well, "ssse3" SSE4.1 as well, "none" every vector path.
#pragma once

#include <cstdlib>
#include <cstring>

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
    if (const char *limit = std::getenv("LMV_CPU_LIMIT")) {
        const bool none = std::strcmp(limit, "none") == 0, ssse3 = std::strcmp(limit, "ssse3") == 0;
        const bool sse41 = std::strcmp(limit, "sse41") == 0;
        if (none || ssse3 || sse41 || std::strcmp(limit, "avx2") == 0) f.avx512 = false;
        if (none || ssse3 || sse41) f.avx2 = false;
        if (none || ssse3) f.sse41 = false;
        if (none) f.ssse3 = false;
    }
    return f;
}

inline const CpuFeatures &cpu() {
    static const CpuFeatures features = detectCpu();
    return features;
}

}  // namespace lmv
