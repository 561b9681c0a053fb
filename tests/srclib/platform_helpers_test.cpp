// The platform's helpers of the hot paths. The CPU limit lowers the vector
// paths that lmvcpu.h reports, each limit turning off its paths and the
// ones above it, never turning on a path the processor lacks: it is how the
// tests run the older paths (the colour transform's) on a newer processor.
// The worker pool's one slicing rule cuts the bands of the source library
// and of qxapi32 as each cut them before, and runSlices does every row
// exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "lmvcpu.h"
#include "lmvplat.h"
#include "workers.h"

namespace {

struct LimitCase {
    int32_t limit;
    bool avx512, avx2, sse41, ssse3;  // may stay on
};

TEST(CpuLimit, TurnsOffEachPathAndThoseAbove) {
    const LimitCase cases[] = {
        {LMV_CPU_ALL, true, true, true, true},
        {LMV_CPU_AT_MOST_AVX2, false, true, true, true},
        {LMV_CPU_AT_MOST_SSE41, false, false, true, true},
        {LMV_CPU_AT_MOST_SSSE3, false, false, false, true},
        {LMV_CPU_SCALAR, false, false, false, false},
    };
    lmv_SetCpuLimit(LMV_CPU_ALL);
    const lmv::CpuFeatures all = lmv::detectCpu();
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.limit);
        lmv_SetCpuLimit(c.limit);
        EXPECT_EQ(lmv_GetCpuLimit(), c.limit);
        const lmv::CpuFeatures f = lmv::detectCpu();
        EXPECT_EQ(f.avx512, all.avx512 && c.avx512);
        EXPECT_EQ(f.avx2, all.avx2 && c.avx2);
        EXPECT_EQ(f.sse41, all.sse41 && c.sse41);
        EXPECT_EQ(f.ssse3, all.ssse3 && c.ssse3);
    }
    // a value past the lowest is the lowest
    lmv_SetCpuLimit(LMV_CPU_SCALAR + 5);
    EXPECT_EQ(lmv_GetCpuLimit(), LMV_CPU_SCALAR);
    lmv_SetCpuLimit(LMV_CPU_ALL);
}

// The source library's conversions (slices of 64 Ki pixels from two of
// them) and qxapi32's transform (slices of 32 Ki pixels from 128 Ki).
constexpr lmv::Slicing kSource{uint64_t{2} << 16, uint64_t{1} << 16};
constexpr lmv::Slicing kTransform{128 * 1024, 32 * 1024};

struct SliceCase {
    uint64_t rows, columns;
    unsigned source, transform;
};

TEST(Slicing, CutsEachLibrarysBandsAsBefore) {
    const SliceCase cases[] = {
        {0, 1024, 1, 1},          // nothing to do
        {1, 1, 1, 1},             // one pixel
        {127, 1024, 1, 1},        // just under the threshold: the caller alone
        {128, 1024, 2, 4},        // at it
        {256, 1024, 4, 8},        // a 1 MiB band of 4-byte pixels
        {255, 1021, 3, 7},        // a little under, as the driver's bands often are
        {3, 1 << 20, 3, 3},       // a few long rows: at most one slice a row
        {4096, 4096, 256, 512},   // a large read
    };
    for (const SliceCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.columns);
        EXPECT_EQ(kSource.slices(c.rows, c.columns), c.source);
        EXPECT_EQ(kTransform.slices(c.rows, c.columns), c.transform);
    }
}

TEST(Slicing, RunSlicesDoesEveryRowOnceInContiguousSlices) {
    lmv::Workers pool(nullptr, 4);
    for (uint32_t rows : {0u, 1u, 7u, 50u}) {
        for (unsigned slices = 1; slices <= 9; ++slices) {
            SCOPED_TRACE(::testing::Message() << rows << " rows, " << slices << " slices");
            std::vector<std::atomic<int>> done(rows);
            std::mutex lock;
            std::vector<std::pair<uint32_t, uint32_t>> seen;
            pool.runSlices(rows, slices, [&](uint32_t a, uint32_t b) {
                for (uint32_t r = a; r < b; ++r) ++done[r];
                std::lock_guard<std::mutex> hold(lock);
                seen.emplace_back(a, b);
            });
            for (uint32_t r = 0; r < rows; ++r) EXPECT_EQ(done[r].load(), 1) << "row " << r;
            ASSERT_EQ(seen.size(), slices);
            for (const auto &ab : seen) {
                EXPECT_LE(ab.first, ab.second);
                unsigned i = 0;
                while (i < slices && lmv::sliceStart(rows, i, slices) != ab.first) ++i;
                ASSERT_LT(i, slices);
            }
        }
    }
}

}  // namespace
