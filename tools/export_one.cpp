#include "export_one.h"

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "colour.h"
#include "lmv4exp.h"
#include "lmvlib32.h"
#include "lmvplat.h"
#include "output.h"
#include "progress.h"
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

struct ImageHold {
    SrcImage image = nullptr;
    ~ImageHold() {
        if (image) SrcCloseImage(image);
    }
};

}  // namespace

int exportOne(const Options &opt, const Job &job) {
    const std::string &output = job.output;
    const std::string shownOutput = output == "-" ? "standard output" : output;  // as messages name it
    if (output != "-" && sameFile(job.openPath, output)) return usageError("OUTPUT is the input file: " + output);
    WarningSink warnings(job.inputName, opt.quiet);
    ImageHold source;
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
    uint16_t status = SrcOpenImageWith(job.openPath.c_str(), &openOptions, &source.image);
    if (status != 0 || !source.image) {
        // the library's words for what it refused, after the status's own
        char refused[128] = "";
        const std::string detail =
            SrcGetRefusal(refused, sizeof refused) == SRC_OK ? std::string(": ") + refused : std::string();
        reportStatus(job.inputName, status != 0 ? status : static_cast<unsigned>(SRC_ERR_OPEN), detail);
        return kExitFailed;
    }
    if (opt.grey) {
        status = SrcSetFormat(source.image, SRC_FORMAT_GREY);
        if (status != 0) {
            reportStatus(job.inputName, status);
            return kExitFailed;
        }
    }

    // A region off the image would fail only after the header is written;
    // refuse it here, before a file exists. Regions the export itself
    // refuses (sizes not multiples of 4, empty) are left to it.
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    SrcGetBounds(source.image, &top, &left, &bottom, &right);
    const ImageRect &r = opt.region;
    // Sizes in 64 bits: the coordinates may be any 32-bit values.
    const int64_t width = static_cast<int64_t>(r.right) - r.left, height = static_cast<int64_t>(r.bottom) - r.top;
    const bool sizeServed = width > 0 && height > 0 && width % 4 == 0 && height % 4 == 0;
    if (opt.haveRegion && sizeServed &&
        (r.left < left || r.top < top || r.right > right || r.bottom > bottom)) {
        std::fprintf(stderr, "%s: %s: %s: %d,%d,%d,%d is not within the image's %d x %d (status %u)\n", kProgram,
                     shownOutput.c_str(), statusWords(SRC_ERR_RECT).c_str(), r.left, r.top, r.right, r.bottom,
                     right - left, bottom - top, static_cast<unsigned>(SRC_ERR_RECT));
        return kExitFailed;
    }

    ExportOptions options{};
    options.variant = opt.cmyk ? LMV_VARIANT_CMYK : opt.ycc ? LMV_VARIANT_YCC : LMV_VARIANT_PLAIN;
    options.resolution = opt.resolution;
    options.transformId = opt.transformId;
    options.copyrightDir = opt.haveCopyrightDir ? opt.copyrightDir.c_str() : nullptr;
    ColourPlan colour;  // holds qxapi32 loaded across the export, for the registration
    if (colour.prepare(opt, source.image, job.inputName, &options.transformId) != 0) return kExitFailed;

    ProgressBar bar;
    bar.regionRows = opt.haveRegion ? static_cast<int>(height) : bottom - top;
    clock_gettime(CLOCK_MONOTONIC, &bar.start);
    bool showProgress = job.rowBar && !opt.quiet && isatty(STDERR_FILENO);

    OutputTarget target;
    int prepared = target.prepare(output, opt.sync);
    if (prepared != 0) return prepared;
    if (showProgress) {
        SrcSetProgress(source.image, progressCallback, reinterpret_cast<uintptr_t>(&bar));
    } else if (job.rowsProgress) {
        SrcSetProgress(source.image, job.rowsProgress, job.rowsUser);
    }
    ImageRect region = opt.region;  // the export may rewrite it (mirrored formats)
    status = LMVIexport(source.image, opt.haveRegion ? &region : nullptr, opt.format.c_str(),
                        target.exportPath().c_str(), &options);
    if (showProgress) {
        SrcSetProgress(source.image, nullptr, 0);
        if (status == 0) drawProgress(&bar, static_cast<unsigned>(bar.regionRows), static_cast<unsigned>(bar.regionRows));
        if (bar.drawn) std::fputc('\n', stderr);
    }
    if (status != 0) {
        // No partial file: the temporary file goes, and OUTPUT stays as it was.
        target.abandon();
        std::string detail;
        if (status == LMV_ERR_ARGUMENT && opt.haveRegion && !sizeServed)
            detail = ": the region is " + std::to_string(width) + " x " + std::to_string(height) +
                     "; its width and height must be positive multiples of 4";
        else if (status == LMV_ERR_ARGUMENT)
            detail = ": the format word " + opt.format + " cannot name a module, or its module refuses the image";
        else if (status == LMV_ERR_LOAD || status == LMV_ERR_ENTRY)
            detail = ": " + moduleFileFor(opt.format, options.variant) + " for the format word " + opt.format +
                     (options.variant == LMV_VARIANT_CMYK  ? " with --cmyk"
                      : options.variant == LMV_VARIANT_YCC ? " with --ycc"
                                                           : "");
        // A source-library status here means the image's rows could not be
        // read (damage past the header shows only then): the line names the
        // input, as for a file that does not open.
        const bool readFailed = status >= SRC_ERR_ARGUMENT && status <= SRC_ERR_UNSUPPORTED && status != SRC_ERR_RECT;
        reportStatus(readFailed ? job.inputName : shownOutput, status, detail);
        return kExitFailed;
    }
    if (!target.amend([&](int fd) { return colour.embedInto(fd, shownOutput); })) return kExitFailed;
    return target.commit() ? kExitOk : kExitFailed;
}

}  // namespace lmvcli
