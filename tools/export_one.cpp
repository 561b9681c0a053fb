#include "export_one.h"

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "colour.h"
#include "compression.h"
#include "density.h"
#include "iccembed.h"
#include "lmv4bind.h"
#include "lmv4exp.h"
#include "lmv4module.h"
#include "lmvlib32.h"
#include "lmvplat.h"
#include "output.h"
#include "progress.h"
#include "size_checks.h"
#include "status_words.h"

namespace lmvcli {

namespace {

// The source library's warnings about one input, each distinct text once,
// while it lives (it outlives the image, whose close may still warn).
class WarningSink {
public:
    WarningSink(const std::string &inputName, bool quiet) : inputName_(inputName) {
        if (!quiet) SrcSetMessageHandler(onWarning, reinterpret_cast<uintptr_t>(this));
    }
    ~WarningSink() { SrcSetMessageHandler(nullptr, 0); }
    WarningSink(const WarningSink &) = delete;
    WarningSink &operator=(const WarningSink &) = delete;

private:
    static void onWarning(const char *text, uintptr_t user) {
        auto *self = reinterpret_cast<WarningSink *>(user);
        if (text && self->seen_.insert(text).second) reportWarning(self->inputName_, text);
    }
    const std::string &inputName_;
    std::set<std::string> seen_;
};

// The export empties a file it writes in place as soon as it opens it, and
// loads the format module only then: a word without a module, or a module
// without the entries every export needs, would leave an empty file where
// the user's was. The module is loaded here first, as the export loads it.
// (The export binds qxapi32 and activates the CMYK transform before it opens
// the file, so their refusals leave it as it was already.)
uint16_t checkModule(const std::string &format, int16_t variant) {
    LMVHMODULE module = lmv_LoadLibrary(moduleNameFor(format, variant).c_str());
    if (!module) return LMV_ERR_LOAD;
    // the driver's own rule (lmv4bind.h): the required entries, and the
    // optional ones that need each other together
    LmvModuleEntries entries;
    const bool usable = lmvBindModuleEntries(module, &entries) != 0;
    lmv_FreeLibrary(module);
    return usable ? 0 : LMV_ERR_ENTRY;
}

// The resolution a TIFF gets without --resolution (frontend/density.h),
// its warning reported unless quiet.
int32_t defaultResolution(SrcImage image, const std::string &inputName, bool quiet) {
    std::string warning;
    const int32_t dpi = lmvcli::densityOf(image, &warning);
    if (!warning.empty() && !quiet) reportWarning(inputName, warning.c_str());
    return dpi;
}

struct ImageHold {
    SrcImage image = nullptr;
    ~ImageHold() {
        if (image) SrcCloseImage(image);
    }
};

// Opens the input with the page and background asked for, and reads it
// upright unless told otherwise (bounds and regions are then those of the
// image as it is shown) and as grey where asked; on failure prints its
// line and returns the exit status 1.
int openSource(const Options &opt, const Job &job, ImageHold *source) {
    SrcOpenOptions openOptions{};
    openOptions.size = sizeof openOptions;
    if (opt.havePage) {
        openOptions.flags |= SRC_OPEN_PAGE;
        openOptions.page = opt.page;
    }
    if (opt.haveBackground) {
        openOptions.flags |= SRC_OPEN_BACKGROUND;
        for (int i = 0; i < 3; ++i) openOptions.background[i] = opt.background[i];
    }
    uint16_t status = SrcOpenImageWith(job.openPath.c_str(), &openOptions, &source->image);
    if (status != 0 || !source->image) {
        // the library's words for what it refused, after the status's own
        char refused[128] = "";
        const std::string detail =
            SrcGetRefusal(refused, sizeof refused) == SRC_OK ? std::string(": ") + refused : std::string();
        reportStatus(job.inputName, status != 0 ? status : static_cast<unsigned>(SRC_ERR_OPEN), detail);
        return kExitFailed;
    }
    if (!opt.noAutoOrient) {
        status = SrcSetAutoOrient(source->image, 1);
        if (status != 0) {
            reportStatus(job.inputName, status);
            return kExitFailed;
        }
    }
    if (opt.grey) {
        status = SrcSetFormat(source->image, SRC_FORMAT_GREY);
        if (status != 0) {
            reportStatus(job.inputName, status);
            return kExitFailed;
        }
    }
    return kExitOk;
}

// The region asked for and the image's bounds, sizes in 64 bits (the
// coordinates may be any 32-bit values).
struct ExportArea {
    int16_t top = 0, left = 0, bottom = 0, right = 0;  // the image's bounds
    int64_t width = 0, height = 0;                     // of the region asked for
    bool sizeServed = false;  // a region size the export serves: positive multiples of 4
    int64_t exportWidth = 0, exportHeight = 0;         // of what is exported
};

ExportArea areaOf(const Options &opt, SrcImage image) {
    ExportArea a;
    SrcGetBounds(image, &a.top, &a.left, &a.bottom, &a.right);
    const ImageRect &r = opt.region;
    a.width = static_cast<int64_t>(r.right) - r.left;
    a.height = static_cast<int64_t>(r.bottom) - r.top;
    a.sizeServed = a.width > 0 && a.height > 0 && a.width % 4 == 0 && a.height % 4 == 0;
    a.exportWidth = opt.haveRegion ? a.width : a.right - a.left;
    a.exportHeight = opt.haveRegion ? a.height : a.bottom - a.top;
    return a;
}

// A region off the image would fail only after the header is written; it
// is refused here, before a file exists, with its line (true). Regions the
// export itself refuses (sizes not multiples of 4, empty) are left to it.
bool regionOffImage(const Options &opt, const ExportArea &a, const std::string &shownOutput) {
    const ImageRect &r = opt.region;
    if (!opt.haveRegion || !a.sizeServed ||
        !(r.left < a.left || r.top < a.top || r.right > a.right || r.bottom > a.bottom))
        return false;
    const std::string detail = regionOutsideDetail(r.left, r.top, r.right, r.bottom, a.right - a.left, a.bottom - a.top);
    std::fprintf(stderr, "%s: %s: %s%s (status %u)\n", kProgram, shownOutput.c_str(),
                 statusWords(SRC_ERR_RECT).c_str(), detail.c_str(), static_cast<unsigned>(SRC_ERR_RECT));
    return true;
}

// The words after a failed export's status: what was refused, or which
// module file the word named.
std::string failureDetail(const Options &opt, uint16_t status, int16_t variant, OutputKind kind, SrcImage image,
                          const ExportArea &a) {
    if (status == LMV_ERR_ARGUMENT && opt.haveRegion && !a.sizeServed) return regionSizeDetail(a.width, a.height);
    if (status == LMV_ERR_ARGUMENT) return argumentRefusal(opt, kind, image, a.exportWidth, a.exportHeight);
    if (status == LMV_ERR_LOAD || status == LMV_ERR_ENTRY) return moduleDetail(opt.moduleWord, variant);
    return std::string();
}

// The export itself, with the rows' bar on a terminal or the job's own
// progress callback.
uint16_t runExport(const Options &opt, const Job &job, SrcImage image, const std::string &path,
                   const ExportOptions &options, ProgressBar &bar) {
    const bool showProgress = job.rowBar && !opt.quiet && isatty(STDERR_FILENO);
    if (showProgress) {
        SrcSetProgress(image, progressCallback, reinterpret_cast<uintptr_t>(&bar));
    } else if (job.rowsProgress) {
        SrcSetProgress(image, job.rowsProgress, job.rowsUser);
    }
    ImageRect region = opt.region;  // the export may rewrite it (mirrored formats)
    const uint16_t s =
        LMVIexport(image, opt.haveRegion ? &region : nullptr, opt.moduleWord.c_str(), path.c_str(), &options);
    if (showProgress) {
        SrcSetProgress(image, nullptr, 0);
        if (s == 0) drawProgress(&bar, static_cast<unsigned>(bar.regionRows), static_cast<unsigned>(bar.regionRows));
        if (bar.drawn) std::fputc('\n', stderr);
    }
    return s;
}

// What the finished file gets beside the export's bytes: the ICC profile,
// and for rows kept as stored the orientation they are to be turned by, as
// the input said. False after the line of a failure.
bool amendFinished(const Options &opt, OutputTarget &target, const ColourPlan &colour, SrcImage image,
                   const std::string &shownOutput) {
    if (!target.amend([&](int fd) { return colour.embedInto(fd, shownOutput); })) return false;
    int32_t stored = 1;
    SrcGetStoredOrientation(image, &stored);
    if (!opt.noAutoOrient || stored == 1 || opt.format != "TIF") return true;
    return target.amend([&](int fd) {
        std::string why;
        if (embedOrientation(fd, static_cast<uint16_t>(stored), &why)) return true;
        reportStatus(shownOutput, LMV_ERR_WRITE, ": writing its orientation: " + why);
        return false;
    });
}

}  // namespace

int exportOne(const Options &opt, const Job &job) {
    const std::string &output = job.output;
    const std::string shownOutput = output == "-" ? "standard output" : output;  // as messages name it
    if (output != "-" && sameFile(job.openPath, output)) return usageError("OUTPUT is the input file: " + output);
    WarningSink warnings(job.inputName, opt.quiet);
    ImageHold source;
    if (openSource(opt, job, &source) != kExitOk) return kExitFailed;
    const ExportArea area = areaOf(opt, source.image);
    if (regionOffImage(opt, area, shownOutput)) return kExitFailed;

    ExportOptions options{};
    options.variant = opt.cmyk ? LMV_VARIANT_CMYK : opt.ycc ? LMV_VARIANT_YCC : LMV_VARIANT_PLAIN;
    options.resolution =
        opt.haveResolution ? opt.resolution : defaultResolution(source.image, job.inputName, opt.quiet);
    options.transformId = opt.transformId;
    options.copyrightDir = opt.haveCopyrightDir ? opt.copyrightDir.c_str() : nullptr;
    ColourPlan colour;  // holds qxapi32 loaded across the export, for the registration
    if (colour.prepare(opt, source.image, job.inputName, &options.transformId) != 0) return kExitFailed;

    // A TIFF file whose offsets 32 bits cannot hold (its rows and the
    // profile the tool appends after them) is refused before it exists.
    int32_t format = 0;
    SrcGetFormat(source.image, &format);
    const OutputKind kind = outputKind(opt, format);
    const std::string tooLarge = tiffTooLarge(kind, area.exportWidth, area.exportHeight, colour.embedded().size());
    if (!tooLarge.empty()) {
        reportStatus(shownOutput, LMV_ERR_ARGUMENT, tooLarge);
        return kExitFailed;
    }

    ProgressBar bar;
    bar.regionRows = opt.haveRegion ? static_cast<int>(area.height) : area.bottom - area.top;
    clock_gettime(CLOCK_MONOTONIC, &bar.start);

    OutputTarget target;
    const bool embeds = !colour.embedded().empty();
    int prepared = target.prepare(output, opt.sync, embeds, wordSeeks(opt.moduleWord.c_str()));
    if (prepared != 0) return prepared;
    if (embeds && !target.canAmend() && !opt.quiet)
        reportWarning(shownOutput, "the ICC profile is not embedded: the file is written as the export goes");
    uint16_t status = target.writesInPlace() ? checkModule(opt.moduleWord, options.variant) : 0;
    if (status == 0) status = runExport(opt, job, source.image, target.exportPath(), options, bar);
    if (status != 0) {
        // No partial file: the temporary file goes, and OUTPUT stays as it was.
        target.abandon();
        const std::string detail = failureDetail(opt, status, options.variant, kind, source.image, area);
        // A source-library status here means the image's rows could not be
        // read (damage past the header shows only then): the line names the
        // input, as for a file that does not open.
        const bool readFailed = status >= SRC_ERR_ARGUMENT && status <= SRC_ERR_UNSUPPORTED && status != SRC_ERR_RECT;
        reportStatus(readFailed ? job.inputName : shownOutput, status, detail);
        return kExitFailed;
    }
    if (!amendFinished(opt, target, colour, source.image, shownOutput)) return kExitFailed;
    return target.commit() ? kExitOk : kExitFailed;
}

}  // namespace lmvcli
