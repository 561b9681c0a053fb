// Memory over many exports in one process: an application that exports
// thousands of small images through LMVIexport must not grow with each, in
// any kind (the compressed ones too). Every export loads and unloads its
// format module (and for CMYK the colour-management library); whatever such
// a load sets up that its unload does not give back shows here as resident
// memory that climbs by tens of KiB per export. Skipped in the sanitizer build, whose allocator holds
// freed memory back on purpose (LeakSanitizer covers leaks there).
#include <unistd.h>

#include <cstdio>

#include "rel_util.h"

namespace {

// Resident memory of this process, in bytes.
[[maybe_unused]] long residentBytes() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

constexpr int kWarmUp = 200;    // the allocator's and the loader's caches settle
constexpr int kExports = 3000;  // then this many exports, measured
constexpr long kAllowed = 4L << 20;

class ManyExports : public ::testing::TestWithParam<lmvrel::ExportKind> {};

TEST_P(ManyExports, ResidentMemoryStaysFlat) {
#if defined(LMV_REL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#else
    lmvrel::Job job(GetParam(), 16, 8);
    const std::string out = job.scratch("out");
    // Each export makes its file anew: one that replaced the last export's
    // bytes would have the file system write those out first (ext4 flushes
    // a file truncated to nothing, and the truncation waits for the disk),
    // a wait per export that has nothing to do with memory.
    const auto exportOnce = [&] {
        ::unlink(out.c_str());
        return job.run(out);
    };
    for (int i = 0; i < kWarmUp; ++i) ASSERT_EQ(exportOnce(), 0) << "export " << i;
    const long before = residentBytes();
    ASSERT_GT(before, 0);
    for (int i = 0; i < kExports; ++i) ASSERT_EQ(exportOnce(), 0) << "export " << i;
    const long growth = residentBytes() - before;
    EXPECT_LE(growth, kAllowed) << kExports << " exports grew the process by " << growth / 1024 << " KiB";
    RecordProperty("growth_kib", static_cast<int>(growth / 1024));
    std::printf("%d exports: %+ld KiB resident\n", kExports, growth / 1024);
#endif
}

INSTANTIATE_TEST_SUITE_P(Reliability, ManyExports, ::testing::ValuesIn(lmvrel::allKinds()), lmvrel::kindName);

}  // namespace
