// The platform's CPU limit lowers the vector paths that lmvcpu.h reports,
// each limit turning off its paths and the ones above it, and never turns
// on a path the processor lacks: it is how the tests run the older paths
// (the colour transform's) on a newer processor.
#include <gtest/gtest.h>

#include "lmvcpu.h"
#include "lmvplat.h"

namespace {

struct LimitCase {
    int32_t limit;
    bool avx2, sse41, ssse3;  // may stay on
};

TEST(CpuLimit, TurnsOffEachPathAndThoseAbove) {
    const LimitCase cases[] = {
        {LMV_CPU_ALL, true, true, true},
        {LMV_CPU_AT_MOST_SSE41, false, true, true},
        {LMV_CPU_AT_MOST_SSSE3, false, false, true},
        {LMV_CPU_SCALAR, false, false, false},
    };
    lmv_SetCpuLimit(LMV_CPU_ALL);
    const lmv::CpuFeatures all = lmv::detectCpu();
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.limit);
        lmv_SetCpuLimit(c.limit);
        EXPECT_EQ(lmv_GetCpuLimit(), c.limit);
        const lmv::CpuFeatures f = lmv::detectCpu();
        EXPECT_EQ(f.avx2, all.avx2 && c.avx2);
        EXPECT_EQ(f.sse41, all.sse41 && c.sse41);
        EXPECT_EQ(f.ssse3, all.ssse3 && c.ssse3);
    }
    // a value past the lowest is the lowest
    lmv_SetCpuLimit(LMV_CPU_SCALAR + 5);
    EXPECT_EQ(lmv_GetCpuLimit(), LMV_CPU_SCALAR);
    lmv_SetCpuLimit(LMV_CPU_ALL);
}

}  // namespace
