// Where the time of an export goes: each stage of the pipeline measured on
// its own, over the rows of a 4096 x 6144 picture, through the public entries
// (the source library, the format modules loaded by name, the
// colour-management library, the platform's file writes).
//
//   lmvbench_stages [--benchmark_filter=...]
//
// Stages: decoding the binary PPM and PGM (SrcOpenImage); reading the image
// band by band in each pixel format (SrcReadBlock); the blue/red exchange of
// the RGB TIFF module; the hexadecimal row writers of the EPS modules; the
// CMYK transform (activation and per-band evaluation); writing rows to a file,
// one call a row or one gathered call a band.
#include "lmv4bind.h"
#include "lmvlib32.h"
#include "lmvplat.h"
#include "qxapi32.h"
#include "picture.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Both sizes stay below 32768 because the block reads take their row bounds as int16_t; a taller
// picture would wrap in those casts.
constexpr int kWidth = 4096, kHeight = 6144;
constexpr const char *kDefaultProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

std::string gScratch;
std::string gPpm, gPgm;
// Opened once in makeInputs, shared by the benchmarks and closed at the end of main. Format and
// pixel stride belong to the image, so a benchmark that changes them must put them back before the
// next one runs.
SrcImage gRgb = nullptr, gGrey = nullptr;
LMVHMODULE gQxapi = nullptr;
// Meaningful only while gHaveProfile is true; the ICC benchmarks test that flag before they use
// the id.
uint32_t gProfileXform = 0;
bool gHaveProfile = false;

void setPixels(benchmark::State &state, double pixels, double bytes) {
    const double n = static_cast<double>(state.iterations());
    state.counters["Mpix/s"] = benchmark::Counter(n * pixels / 1e6, benchmark::Counter::kIsRate);
    if (bytes > 0)
        state.counters["MB/s"] = benchmark::Counter(n * bytes / 1e6, benchmark::Counter::kIsRate);
}

// The picture as binary PPM and PGM files, and as in-memory images.
bool makeInputs() {
    gPpm = gScratch + "/in.ppm";
    gPgm = gScratch + "/in.pgm";
    FILE *ppm = std::fopen(gPpm.c_str(), "wb");
    FILE *pgm = std::fopen(gPgm.c_str(), "wb");
    if (!ppm || !pgm) return false;
    std::fprintf(ppm, "P6\n%d %d\n255\n", kWidth, kHeight);
    std::fprintf(pgm, "P5\n%d %d\n255\n", kWidth, kHeight);
    std::vector<uint8_t> rgb(3 * kWidth), grey(kWidth);
    // One generator runs through the whole picture, so each row's grain depends on the rows before
    // it: the rows must be made in order, from 0, to give the same pixels on every run.
    lmvbench::Grain grain;
    for (int y = 0; y < kHeight; ++y) {
        lmvbench::makeRow(kWidth, kHeight, y, grain, rgb.data());
        for (int x = 0; x < kWidth; ++x) grey[x] = lmvbench::greyOf(&rgb[3 * x]);
        std::fwrite(rgb.data(), 1, rgb.size(), ppm);
        std::fwrite(grey.data(), 1, grey.size(), pgm);
    }
    // Closing flushes the buffered rows, so a write that fails late shows here. It also has to
    // come before SrcOpenImage, which would otherwise find files without their last rows.
    const bool ok = std::fclose(ppm) == 0 && std::fclose(pgm) == 0;
    return ok && SrcOpenImage(gPpm.c_str(), &gRgb) == 0 && SrcOpenImage(gPgm.c_str(), &gGrey) == 0;
}

// Whole rows that fit the source library's block limit, kept between 1 and the picture's height.
// With a limit of 1 MiB and an RGB stride of 12288, 1048576 / 12288 gives 85 rows. A row larger
// than the limit still gives a band of one, so the band loops always advance. rowStride must not
// be 0.
uint32_t rowsPerBand(uint32_t rowStride) {
    uint32_t limit = 0;
    SrcGetBlockLimit(&limit);
    return std::max<uint32_t>(1, std::min<uint32_t>(limit / rowStride, kHeight));
}

// ---- decoding -----------------------------------------------------------------------
void decode(benchmark::State &state, const std::string *path, int bytesPerPixel) {
    for (auto _ : state) {
        SrcImage img = nullptr;
        const uint16_t st = SrcOpenImage(path->c_str(), &img);
        // Only the open is timed: the status check and the close run with the clock stopped. Each
        // way out of this part resumes the timer first, to keep pause and resume paired.
        state.PauseTiming();
        if (st != 0) {
            state.SkipWithError(("SrcOpenImage returned " + std::to_string(st)).c_str());
            state.ResumeTiming();
            break;
        }
        SrcCloseImage(img);
        state.ResumeTiming();
    }
    // The bytes are those of the decoded samples, 3 or 1 a pixel, without the file's header.
    setPixels(state, double(kWidth) * kHeight, double(kWidth) * kHeight * bytesPerPixel);
}

// ---- band reads -----------------------------------------------------------------------
// The whole image read band by band into one band buffer, as the driver does,
// in the given pixel format (and, for the CMYK path, at 4 bytes a pixel).
void readBands(benchmark::State &state, SrcImage *image, int32_t format, bool spread) {
    SrcImage img = *image;
    int32_t saved = 0;
    // The format is saved because the image is shared; it is restored after the loop, together
    // with a pixel stride of 1.
    SrcGetFormat(img, &saved);
    SrcSetFormat(img, format);
    if (spread) SrcSetPixelStride(img, 1, 4);
    int32_t mode = 0;
    int16_t spacing = 0;
    // Asked only after the format and pixel stride are set, since the spacing follows from them. A
    // spacing of 4 makes the stride 16384 bytes.
    SrcGetSampleLayout(img, &mode, &spacing);
    const uint32_t stride = static_cast<uint32_t>(spacing) * kWidth;
    const uint32_t band = rowsPerBand(stride);
    std::vector<uint8_t> buffer(static_cast<size_t>(band) * stride);
    for (auto _ : state) {
        for (uint32_t top = 0; top < kHeight; top += band) {
            // The last band may be short: with bands of 85 rows, 72 full ones cover 6120 rows and
            // the last reads the remaining 24.
            const uint32_t bottom = std::min<uint32_t>(top + band, kHeight);
            const uint16_t st = SrcReadBlock(img, static_cast<int16_t>(top), 0,
                                             static_cast<int16_t>(bottom), kWidth, buffer.data(),
                                             static_cast<int32_t>(stride));
            if (st != 0) {
                state.SkipWithError(("SrcReadBlock returned " + std::to_string(st)).c_str());
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    if (spread) SrcSetPixelStride(img, 1, 1);
    SrcSetFormat(img, saved);
    state.counters["band_rows"] = band;
    // Counts whole strides, so in the spread layout the fourth byte of each pixel is part of the
    // MB/s figure.
    setPixels(state, double(kWidth) * kHeight, double(stride) * kHeight);
}

// ---- module row conversions -----------------------------------------------------------
struct Module : LmvModuleEntries {
    // Value-initialises the base, so that the entry pointers of a plain struct start as null and
    // can be tested even when nothing was bound.
    Module() : LmvModuleEntries() {}
    LMVHMODULE handle = nullptr;
};

// Returns a null handle when the module cannot be loaded. Module has no destructor that unloads
// it, so it can be returned by value, and the caller must free the handle.
Module loadModule(const char *name) {
    Module m;
    m.handle = lmv_LoadLibrary(name);
    if (m.handle) lmvBindModuleEntries(m.handle, &m);
    return m;
}

// Every row of the picture through the module's convertImageBytes, the rows
// taken from one band-sized buffer filled by the source library, as in an
// export. word: the module; format: the pixel format the driver reads in.
void convertRows(benchmark::State &state, const char *moduleName, bool tif, SrcImage *image,
                 int32_t format, bool spread) {
    SrcImage img = *image;
    int32_t saved = 0;
    SrcGetFormat(img, &saved);
    SrcSetFormat(img, format);
    if (spread) SrcSetPixelStride(img, 1, 4);
    Module m = loadModule(moduleName);
    // A module without this entry has no conversion to time, so the benchmark is reported as
    // skipped. This early way out has to undo the same things as the normal end: the module, the
    // pixel stride and the format.
    if (!m.handle || !m.convertImageBytes) {
        state.SkipWithError(m.handle ? "no convertImageBytes: rows are written unchanged"
                                     : "module not found");
        if (m.handle) lmv_FreeLibrary(m.handle);
        if (spread) SrcSetPixelStride(img, 1, 1);
        SrcSetFormat(img, saved);
        return;
    }
    ImageRect region{0, 0, kWidth, kHeight};
    int32_t append = -1;
    StartExportParams params{nullptr, &append, 300};
    // Stays 0 when the module offers neither start entry, and the conversion then goes ahead
    // without one. A TIFF module that lacks startExport4 falls back to startExport2.
    uint16_t st = 0;
    if (m.startExport4 && tif)
        st = m.startExport4(img, &region, format == SRC_FORMAT_RGB || format == SRC_FORMAT_YCC ? 0 : 768,
                            &params);
    else if (m.startExport2)
        st = m.startExport2(img, &region);
    LMVHGLOBAL infoHandle = nullptr;
    static const uint8_t request[16] = {};
    SrcGetBitmapInfo(img, request, &infoHandle);
    auto *info = static_cast<BITMAPINFO *>(lmv_GlobalLock(infoHandle));
    int32_t mode = 0;
    int16_t spacing = 0;
    SrcGetSampleLayout(img, &mode, &spacing);
    const uint32_t stride = static_cast<uint32_t>(spacing) * kWidth;
    const uint32_t band = rowsPerBand(stride);
    // The output row gets eight times the input stride. Hexadecimal text needs two characters for
    // each byte, so a CMYK row of 16384 bytes becomes 32768 digits, which also fits the 16-bit
    // count that convertImageBytes returns.
    std::vector<uint8_t> buffer(static_cast<size_t>(band) * stride), out(8 * stride);
    if (st == 0 && info) {
        info->bmiHeader.biWidth = kWidth;
        info->bmiHeader.biHeight = kHeight;
        // Read once, before the loop, so that the source library's work stays out of the
        // conversion's time.
        SrcReadBlock(img, 0, 0, static_cast<int16_t>(band), kWidth, buffer.data(),
                     static_cast<int32_t>(stride));
        size_t produced = 0;
        for (auto _ : state) {
            // Reset at each pass, so that after the loop it holds the output of one picture, which
            // is what setPixels expects.
            produced = 0;
            for (uint32_t y = 0; y < kHeight; ++y) {
                // The one band is used again for the whole height: with 85 rows in it, picture row
                // 86 takes buffer row 1. The pixels repeat, but the row count and the walk through
                // memory are those of an export.
                const uint8_t *row = buffer.data() + static_cast<size_t>(y % band) * stride;
                const uint16_t n = m.convertImageBytes(info, row, out.data(), stride, 0);
                if (n == 0) {
                    state.SkipWithError("convertImageBytes returned 0");
                    break;
                }
                produced += n;
            }
            benchmark::DoNotOptimize(out.data());
        }
        // MB/s here measures what the module produced, not what it read, so a hexadecimal writer
        // shows about twice its input.
        setPixels(state, double(kWidth) * kHeight, double(produced));
    } else {
        state.SkipWithError(("startExport returned " + std::to_string(st)).c_str());
    }
    if (info) lmv_GlobalUnlock(infoHandle);
    lmv_FreeLibrary(m.handle);
    if (spread) SrcSetPixelStride(img, 1, 1);
    SrcSetFormat(img, saved);
}

// ---- the CMYK transform -------------------------------------------------------------
using ActivateFn = uint16_t (*)(uint32_t);
using EvaluateFn = uint16_t (*)(uint32_t, const XformLayout *, const XformLayout *);

// The profile was registered once in main, so its reading is not in this time. The same id is
// activated at each iteration, which makes this mostly the cost of activating a transform again.
void cmykActivate(benchmark::State &state, bool icc) {
    auto activate = reinterpret_cast<ActivateFn>(lmv_GetProcAddress(gQxapi, "QxmActivateXform"));
    if (!activate || (icc && !gHaveProfile)) {
        state.SkipWithError("no colour-management library or profile");
        return;
    }
    for (auto _ : state) {
        const uint16_t st = activate(icc ? gProfileXform : 0);
        if (st != 0) {
            state.SkipWithError(("QxmActivateXform returned " + std::to_string(st)).c_str());
            break;
        }
    }
}

// Every band of the picture (YCC at 4 bytes a pixel, band-limit rows, or
// bandRows when not 0) through QxmEvaluateXform, as the driver calls it; the
// band is refilled from a saved copy before each call, outside the timing.
void cmykEvaluate(benchmark::State &state, bool icc, uint32_t bandRows) {
    auto activate = reinterpret_cast<ActivateFn>(lmv_GetProcAddress(gQxapi, "QxmActivateXform"));
    auto evaluate = reinterpret_cast<EvaluateFn>(lmv_GetProcAddress(gQxapi, "QxmEvaluateXform"));
    if (!activate || !evaluate || (icc && !gHaveProfile)) {
        state.SkipWithError("no colour-management library or profile");
        return;
    }
    const uint32_t id = icc ? gProfileXform : 0;
    // Done before the loop, so that the evaluation figures hold no activation time.
    if (activate(id) != 0) {
        state.SkipWithError("QxmActivateXform failed");
        return;
    }
    SrcImage img = gRgb;
    SrcSetFormat(img, SRC_FORMAT_YCC);
    SrcSetPixelStride(img, 1, 4);
    // Four bytes a pixel make a stride of 16384. With bandRows 16 the picture takes 6144 / 16 =
    // 384 calls an iteration.
    const uint32_t stride = 4 * kWidth, band = bandRows ? bandRows : rowsPerBand(stride);
    std::vector<uint8_t> source(static_cast<size_t>(band) * stride), buffer(source.size());
    // Only the top band of the picture is read; it stands in for each later band too.
    SrcReadBlock(img, 0, 0, static_cast<int16_t>(band), kWidth, source.data(),
                 static_cast<int32_t>(stride));
    // The shared image goes back to RGB at stride 1 at once, as the evaluation works on the
    // buffers alone.
    SrcSetPixelStride(img, 1, 1);
    SrcSetFormat(img, SRC_FORMAT_RGB);
    XformLayout in{}, out{};
    // Both layouts point at the same buffer, so the transform works in place: it reads three
    // samples from each 4-byte pixel and writes four over them. That is why the buffer needs
    // refilling before each call; a second call would take ink values for YCC.
    for (XformLayout *l : {&in, &out}) {
        l->layoutKind = QXM_LAYOUT_INTERLEAVED;
        l->bitsPerSample = 8;
        l->pixelSpacing = 4;
        l->rowStride = stride;
        l->columnCount = kWidth;
        for (int c = 0; c < 4; ++c) l->channel[c].address = reinterpret_cast<uintptr_t>(buffer.data() + c);
    }
    in.channels = 3;
    out.channels = 4;
    for (auto _ : state) {
        for (uint32_t top = 0; top < kHeight; top += band) {
            const uint32_t rows = std::min<uint32_t>(band, kHeight - top);
            state.PauseTiming();
            std::copy(source.begin(), source.end(), buffer.begin());
            state.ResumeTiming();
            in.rowCount = out.rowCount = rows;
            const uint16_t st = evaluate(id, &in, &out);
            if (st != 0) {
                state.SkipWithError(("QxmEvaluateXform returned " + std::to_string(st)).c_str());
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["band_rows"] = band;
    // Passes 0 bytes, so only Mpix/s is reported.
    setPixels(state, double(kWidth) * kHeight, 0);
}

// ---- the write path ------------------------------------------------------------------
// kHeight rows of rowBytes into a fresh file: one lmv_lwrite a row, or (with
// rows a band) one lmv_lwritev of the band's rows, bottom row of the buffer
// last, as the driver writes them.
void writeRows(benchmark::State &state, bool bands) {
    const uint32_t rowBytes = static_cast<uint32_t>(state.range(0));
    // As many rows as fit in 1 MiB, at least one: 256 rows of 4096 bytes, 85 of 12288, 64 of 16384
    // or 42 of 24830.
    const uint32_t bandRows = bands ? std::max<uint32_t>(1, (1u << 20) / rowBytes) : 1;
    std::vector<uint8_t> band(static_cast<size_t>(bandRows) * rowBytes, 0x5a);
    std::vector<LmvWriteSpan> spans(bandRows);
    const std::string path = gScratch + "/rows.out";
    for (auto _ : state) {
        // The old file is removed with the clock stopped, so that each iteration creates a new one
        // instead of cutting an existing one short. Opening, writing and closing are timed.
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
        const int32_t f = lmv_OpenFile(path.c_str(), LMV_OF_CREATE);
        for (int y = 0; y < kHeight;) {
            const uint32_t rows = std::min<uint32_t>(bandRows, static_cast<uint32_t>(kHeight - y));
            bool ok;
            if (!bands) {
                ok = lmv_lwrite(f, band.data(), rowBytes) == rowBytes;
            } else {
                // The spans run backwards through the buffer: with 64 rows, span 0 is buffer row
                // 63 and span 63 is row 0. Counting from rows rather than bandRows keeps a short
                // last band within its own rows.
                for (uint32_t i = 0; i < rows; ++i)
                    spans[i] = {band.data() + static_cast<size_t>(rows - 1 - i) * rowBytes, rowBytes};
                ok = lmv_lwritev(f, spans.data(), rows) == static_cast<int64_t>(rows) * rowBytes;
            }
            if (!ok) {
                state.SkipWithError("short write");
                break;
            }
            y += static_cast<int>(rows);
        }
        lmv_lclose(f);
    }
    ::unlink(path.c_str());
    // The pixel count is that of the 4096-wide picture whatever rowBytes is, so MB/s is the figure
    // to compare between row sizes.
    setPixels(state, double(kWidth) * kHeight, double(rowBytes) * kHeight);
}

} // namespace

// The order matters: Initialize takes the benchmark options out of argv, the inputs must be open
// before a benchmark runs, and the profile must be registered before the ICC cases look at
// gHaveProfile.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    gScratch = lmvbench::makeScratchDir("lmvstages");
    if (gScratch.empty()) return 1;
    if (!makeInputs()) {
        std::fprintf(stderr, "cannot make or open the inputs\n");
        return 1;
    }
    gQxapi = lmv_LoadLibrary("QXAPI32.DLL");
    if (gQxapi) {
        using RegisterFn = uint16_t (*)(const char *, uint32_t *);
        auto reg = reinterpret_cast<RegisterFn>(lmv_GetProcAddress(gQxapi, "QxmRegisterProfileXform"));
        const char *profile = std::getenv("LMV_BENCH_PROFILE");
        // An empty variable counts as unset.
        if (!profile || !*profile) profile = kDefaultProfile;
        // Tested from left to right, so a missing entry is never called and an unreadable file
        // never registered. A failure here only makes the ICC benchmarks skip; the others still
        // run.
        gHaveProfile = reg && ::access(profile, R_OK) == 0 && reg(profile, &gProfileXform) == 0;
    }

    // Returns the registered benchmark, so that a caller can add arguments to it. Real time is
    // used because the work may be spread over worker threads, whose time the main thread's CPU
    // clock does not count.
    auto reg = [](const std::string &name, auto fn, auto... args) {
        return benchmark::RegisterBenchmark(name.c_str(), fn, args...)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
    };
    reg("decode/ppm", decode, &gPpm, 3);
    reg("decode/pgm", decode, &gPgm, 1);
    reg("read_block/rgb", readBands, &gRgb, SRC_FORMAT_RGB, false);
    reg("read_block/grey_from_rgb", readBands, &gRgb, SRC_FORMAT_GREY, false);
    reg("read_block/ycc_from_rgb", readBands, &gRgb, SRC_FORMAT_YCC, false);
    reg("read_block/ycc_from_rgb_spread4", readBands, &gRgb, SRC_FORMAT_YCC, true);
    reg("read_block/grey", readBands, &gGrey, SRC_FORMAT_GREY, false);
    reg("convert/tif_bgr_swap", convertRows, "LMV4TIF.DLL", true, &gRgb, SRC_FORMAT_RGB, false);
    reg("convert/tif_8bit_copy", convertRows, "LMV4TIF.DLL", true, &gGrey, SRC_FORMAT_GREY, false);
    reg("convert/eps_hex_rgb", convertRows, "LMV4EPS.DLL", false, &gRgb, SRC_FORMAT_RGB, false);
    reg("convert/eps_hex_grey", convertRows, "LMV4EPS.DLL", false, &gGrey, SRC_FORMAT_GREY, false);
    reg("convert/epsk_hex_cmyk", convertRows, "LMV4EPSK.DLL", false, &gRgb, SRC_FORMAT_YCC, true);
    reg("convert/tifk_cmyk", convertRows, "LMV4TIFK.DLL", true, &gRgb, SRC_FORMAT_YCC, true);
    reg("cmyk/activate_builtin", cmykActivate, false);
    reg("cmyk/activate_icc", cmykActivate, true);
    reg("cmyk/evaluate_builtin", cmykEvaluate, false, 0u);
    reg("cmyk/evaluate_icc", cmykEvaluate, true, 0u);
    // Bands below the library's threading threshold: one thread.
    reg("cmyk/evaluate_icc_small_bands", cmykEvaluate, true, 16u);
    // The argument is the bytes in a row: the first three stand for 1, 3 and 4 bytes a pixel at
    // 4096 pixels.
    reg("write/rows", writeRows, false)->Arg(4096)->Arg(3 * 4096)->Arg(4 * 4096)->Arg(24830);
    reg("write/bands", writeRows, true)->Arg(4096)->Arg(3 * 4096)->Arg(4 * 4096)->Arg(24830);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The images are closed before their files are deleted, and both files must be gone before
    // rmdir, which removes only an empty folder; writeRows deletes its own output.
    SrcCloseImage(gRgb);
    SrcCloseImage(gGrey);
    if (gQxapi) lmv_FreeLibrary(gQxapi);
    ::unlink(gPpm.c_str());
    ::unlink(gPgm.c_str());
    ::rmdir(gScratch.c_str());
    return 0;
}
