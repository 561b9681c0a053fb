// In-process benchmark of LMVIexport: an in-memory photo-like image exported
// whole into every output kind, into fresh files in a scratch folder on the
// local disk. Reports pixels and output bytes per second, and the driver's
// own peak allocations (through the platform layer's counters) against the
// bound block limit + 8 x row + 1 MiB.
//
//   lmvbench_export [--benchmark_filter=...]      (Google Benchmark flags)
//
// LMV_BENCH_PROFILE names the CMYK output profile for the ICC kinds (default
// the ghostscript CMYK profile); LMV_BENCH_DIR the scratch parent (/tmp).
#include "lmv4exp.h"
#include "lmvlib32.h"
#include "lmvplat.h"
#include "qxapi32.h"
#include "picture.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr const char *kDefaultProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// One output kind: the source pixel format, the format word, the variant and
// the colour transform (for CMYK: 0 built in, or the registered profile).
struct Kind {
    const char *name;
    int32_t format;
    const char *word;
    int16_t variant;
    bool icc;
    int outBytesPerPixel; // bytes per pixel of the driver's rows
};

const Kind kKinds[] = {
    {"tif_rgb", SRC_FORMAT_RGB, "TIF", LMV_VARIANT_PLAIN, false, 3},
    {"tif_grey", SRC_FORMAT_GREY, "TIF", LMV_VARIANT_PLAIN, false, 1},
    {"tif_palette", SRC_FORMAT_PALETTE, "TIF", LMV_VARIANT_PLAIN, false, 1},
    {"tif_ycc", SRC_FORMAT_RGB, "TIF", LMV_VARIANT_YCC, false, 3},
    {"tif_cmyk_builtin", SRC_FORMAT_RGB, "TIF", LMV_VARIANT_CMYK, false, 4},
    {"tif_cmyk_icc", SRC_FORMAT_RGB, "TIF", LMV_VARIANT_CMYK, true, 4},
    {"eps_rgb", SRC_FORMAT_RGB, "EPS", LMV_VARIANT_PLAIN, false, 3},
    {"eps_grey", SRC_FORMAT_GREY, "EPS", LMV_VARIANT_PLAIN, false, 1},
    {"eps_cmyk_builtin", SRC_FORMAT_RGB, "EPS", LMV_VARIANT_CMYK, false, 4},
    {"eps_cmyk_icc", SRC_FORMAT_RGB, "EPS", LMV_VARIANT_CMYK, true, 4},
};

std::string gScratch;
uint32_t gProfileXform = 0;
bool gHaveProfile = false;
LMVHMODULE gQxapi = nullptr; // held for the whole run: keeps the registration alive

// Images are made once per format and size and kept for the whole run. The
// memory-only sizes repeat a band of the picture rather than compute every
// row of it.
std::map<std::tuple<int32_t, int, int>, SrcImage> gImages;

SrcImage image(int32_t format, int w, int h, bool repeatBand) {
    const auto key = std::make_tuple(format, w, h);
    auto it = gImages.find(key);
    if (it != gImages.end()) return it->second;
    const int bpp = format == SRC_FORMAT_RGB ? 3 : 1;
    const size_t rowBytes = static_cast<size_t>(bpp) * w;
    std::vector<uint8_t> pixels(rowBytes * h), rgb(3 * static_cast<size_t>(w));
    lmvbench::Grain grain;
    const int distinctRows = repeatBand ? std::min(h, 64) : h;
    for (int y = 0; y < h; ++y) {
        uint8_t *row = pixels.data() + rowBytes * y;
        if (y >= distinctRows) {
            std::copy_n(pixels.data() + rowBytes * (y % distinctRows), rowBytes, row);
            continue;
        }
        lmvbench::makeRow(w, h, y, grain, rgb.data());
        for (int x = 0; x < w; ++x) {
            const uint8_t *p = &rgb[3 * x];
            if (format == SRC_FORMAT_RGB) { // the library's order: blue, green, red
                row[3 * x] = p[2];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[0];
            } else if (format == SRC_FORMAT_GREY) {
                row[x] = lmvbench::greyOf(p);
            } else {
                row[x] = lmvbench::paletteIndex(p);
            }
        }
    }
    SrcImage img = nullptr;
    if (SrcCreateImage(w, h, format, pixels.data(), static_cast<int32_t>(rowBytes), &img) != 0)
        return nullptr;
    if (format == SRC_FORMAT_PALETTE) {
        uint8_t entries[256][4] = {};
        for (int i = 0; i < lmvbench::kPaletteColours; ++i) {
            uint8_t c[3];
            lmvbench::paletteColour(i, c);
            entries[i][0] = c[2];
            entries[i][1] = c[1];
            entries[i][2] = c[0];
        }
        SrcSetPaletteEntries(img, entries, lmvbench::kPaletteColours, 1);
    }
    gImages[key] = img;
    return img;
}

size_t fileSize(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

uint32_t blockLimit() {
    uint32_t bytes = 0;
    SrcGetBlockLimit(&bytes);
    return bytes;
}

// What the driver may hold at most: eight block limits (8 MiB at the default
// 1 MiB). A CMYK export of several bands holds two bands and their output
// buffers (twice a band and eight rows' room each), any other export one.
double boundBytes(const Kind &, int) { return 8.0 * blockLimit(); }

struct RunResult {
    uint16_t status = 0;
    size_t outBytes = 0;
    size_t driverPeak = 0; // the driver's own peak above what was live before
};

// One export of the whole image into a fresh file. The file is removed
// before the export and the counters reset, outside the timed part.
template <typename Pause, typename Resume>
RunResult runOnce(const Kind &kind, SrcImage img, const std::string &out, Pause pause,
                  Resume resume) {
    ::unlink(out.c_str());
    // A CMYK export leaves the image's pixels spread to 4 bytes; an
    // application puts the packed spacing back before its next export.
    SrcSetPixelStride(img, 1, 1);
    ExportOptions options{};
    options.variant = kind.variant;
    options.resolution = 300;
    options.transformId = kind.icc ? gProfileXform : 0;
    lmv_ResetPlatStats();
    LmvPlatStats before{};
    lmv_GetPlatStats(&before);
    resume();
    RunResult r;
    r.status = LMVIexport(img, nullptr, kind.word, out.c_str(), &options);
    pause();
    LmvPlatStats after{};
    lmv_GetPlatStats(&after);
    r.driverPeak = after.peakBytes > before.liveBytes ? after.peakBytes - before.liveBytes : 0;
    r.outBytes = fileSize(out);
    return r;
}

std::string outPath(const Kind &kind, int w, int h) {
    return gScratch + "/" + kind.name + "_" + std::to_string(w) + "x" + std::to_string(h) +
           (kind.word[0] == 'T' ? ".tif" : ".eps");
}

void setMemoryCounters(benchmark::State &state, const Kind &kind, int w, size_t peak) {
    const double bound = boundBytes(kind, w);
    state.counters["drv_peak_KiB"] = benchmark::Counter(peak / 1024.0);
    state.counters["bound_KiB"] = benchmark::Counter(bound / 1024.0);
    state.counters["under_bound"] = benchmark::Counter(peak <= bound ? 1 : 0);
}

// Throughput: Mpix/s and output MB/s, with the driver's peak as a by-product.
void exportSpeed(benchmark::State &state, Kind kind, int w, int h) {
    if (kind.icc && !gHaveProfile) {
        state.SkipWithError("no CMYK profile registered");
        return;
    }
    SrcImage img = image(kind.format, w, h, false);
    if (!img) {
        state.SkipWithError("SrcCreateImage failed");
        return;
    }
    const std::string out = outPath(kind, w, h);
    size_t outBytes = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const RunResult r = runOnce(
            kind, img, out, [&] { state.PauseTiming(); }, [&] { state.ResumeTiming(); });
        if (r.status != 0) {
            state.ResumeTiming();
            state.SkipWithError(("LMVIexport returned " + std::to_string(r.status)).c_str());
            break;
        }
        outBytes = r.outBytes;
        peak = std::max(peak, r.driverPeak);
        state.ResumeTiming();
    }
    ::unlink(out.c_str());
    const double n = static_cast<double>(state.iterations());
    state.counters["Mpix/s"] = benchmark::Counter(n * w * h / 1e6, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(n * outBytes / 1e6, benchmark::Counter::kIsRate);
    setMemoryCounters(state, kind, w, peak);
}

// Memory only: one export of a large image, the driver's peak against the bound.
void exportMemory(benchmark::State &state, Kind kind, int w, int h) {
    if (kind.icc && !gHaveProfile) {
        state.SkipWithError("no CMYK profile registered");
        return;
    }
    SrcImage img = image(kind.format, w, h, true);
    if (!img) {
        state.SkipWithError("SrcCreateImage failed");
        return;
    }
    const std::string out = outPath(kind, w, h);
    RunResult r;
    for (auto _ : state) {
        state.PauseTiming();
        r = runOnce(kind, img, out, [&] { state.PauseTiming(); }, [&] { state.ResumeTiming(); });
        state.ResumeTiming();
    }
    ::unlink(out.c_str());
    if (r.status != 0) {
        state.SkipWithError(("LMVIexport returned " + std::to_string(r.status)).c_str());
        return;
    }
    setMemoryCounters(state, kind, w, r.driverPeak);
}

void registerProfile() {
    const char *path = std::getenv("LMV_BENCH_PROFILE");
    if (!path || !*path) path = kDefaultProfile;
    gQxapi = lmv_LoadLibrary("QXAPI32.DLL");
    if (!gQxapi) return;
    using RegisterFn = uint16_t (*)(const char *, uint32_t *);
    auto reg = reinterpret_cast<RegisterFn>(lmv_GetProcAddress(gQxapi, "QxmRegisterProfileXform"));
    gHaveProfile = reg && ::access(path, R_OK) == 0 && reg(path, &gProfileXform) == 0;
}

// The largest region each kind's format can describe, for the memory figure at
// about 100 Mpix: EPS rows are bounded by their 16-bit text counts (colour
// 10,743 pixels wide, CMYK 8,057), TIFF by the strip tables, which hold
// 4096 x 6144 at most.
std::pair<int, int> largeSize(const Kind &kind) {
    if (kind.word[0] == 'T') return {4096, 6144};
    if (kind.variant == LMV_VARIANT_CMYK) return {8000, 12500};
    return {10000, 10000};
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    gScratch = lmvbench::makeScratchDir("lmvbench");
    if (gScratch.empty()) return 1;
    registerProfile();

    const std::pair<int, int> speedSizes[] = {{4096, 6144}, {1024, 1536}};
    for (const auto &[w, h] : speedSizes)
        for (const Kind &kind : kKinds)
            benchmark::RegisterBenchmark(
                ("export/" + std::string(kind.name) + "/" + std::to_string(w) + "x" +
                 std::to_string(h)).c_str(),
                exportSpeed, kind, w, h)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
    for (const Kind &kind : kKinds) {
        const std::pair<int, int> sizes[] = {{1000, 1000}, largeSize(kind)};
        for (const auto &[w, h] : sizes)
            benchmark::RegisterBenchmark(
                ("memory/" + std::string(kind.name) + "/" + std::to_string(w) + "x" +
                 std::to_string(h)).c_str(),
                exportMemory, kind, w, h)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (auto &entry : gImages) SrcCloseImage(entry.second);
    if (gQxapi) lmv_FreeLibrary(gQxapi);
    ::rmdir(gScratch.c_str());
    return 0;
}
