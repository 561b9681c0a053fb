// lmvexport: the command line over the export library. It opens INPUT in the
// source-image library and hands it, or a region of it, to LMVIexport, which
// writes OUTPUT through the format module named by the format word. The tool
// adds only what a command line needs: option parsing, an optional ICC
// profile registration, a progress bar on a terminal, and one line of words
// for every status.

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lmv4exp.h"
#include "lmvlib32.h"
#include "lmvplat.h"
#include "qxapi32.h"

#ifndef LMVEXPORT_VERSION
#define LMVEXPORT_VERSION "unknown"
#endif

namespace {

const char kProgram[] = "lmvexport";

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// ---- Status words ---------------------------------------------------------------
// Every status the export library and the source-image library can return,
// in words, in one table. 5000 + n (a colour-management code n) is worded
// from the second table below.

struct StatusWords {
    unsigned code;
    const char *words;
};

const StatusWords kStatusWords[] = {
    {LMV_OK, "success"},
    {LMV_ERR_PROLOG, "the EPS prolog does not fit its 1600-byte buffer"},
    {LMV_ERR_ARGUMENT, "invalid argument"},
    {LMV_ERR_MEMORY,
     "out of memory: a buffer could not be allocated or locked "
     "(or the format module's header block had the wrong size)"},
    {LMV_ERR_CREATE, "the output file cannot be created"},
    {LMV_ERR_LOAD, "the format module cannot be loaded"},
    {LMV_ERR_ENTRY,
     "the format module lacks a required entry (getHeaderSize, getHeader, getFooterSize or getFooter)"},
    {LMV_ERR_WRITE, "a write came up short (is the device full?), or the copyright file could not be read whole"},
    {LMV_ERR_CONVERT,
     "the format module failed to convert a row, or its trailer had the wrong size"},
    {LMV_ERR_CMS, "the colour-management library qxapi32 or one of its entries cannot be bound"},
    {SRC_ERR_ARGUMENT, "the source-image library refused an argument (null or out of range)"},
    {SRC_ERR_OPEN, "the file cannot be opened or read"},
    {SRC_ERR_UNKNOWN_FILE, "not a PNG, JPEG, TIFF or binary PNM (P5, P6) file"},
    {SRC_ERR_CORRUPT, "the file is truncated or corrupt"},
    {SRC_ERR_TOO_LARGE, "the image is too large (wider or taller than 32,767 pixels, or too many pixels)"},
    {SRC_ERR_MEMORY, "out of memory in the source-image library"},
    {SRC_ERR_RECT, "the region lies outside the image or is empty"},
    {SRC_ERR_NO_INFO, "the image carries no information record"},
    {SRC_ERR_FORMAT, "the image's pixel format cannot be changed to the one asked for"},
    {SRC_ERR_UNSUPPORTED, "a file kind or sample layout the source-image library does not decode"},
};

const StatusWords kCmsWords[] = {
    {QXM_ERR_UNKNOWN_XFORM, "no transform with that identifier"},
    {QXM_ERR_NOT_ACTIVE, "the transform was never activated"},
    {QXM_ERR_PROFILE, "the profile file cannot be read"},
    {QXM_ERR_NOT_CMYK, "the profile is not a CMYK output profile"},
    {QXM_ERR_LAYOUT, "a pixel layout the colour management does not take"},
    {QXM_ERR_MEMORY, "out of memory in the colour management"},
    {QXM_ERR_ARGUMENT, "a null argument to the colour management"},
    {QXM_ERR_TOO_MANY, "no room for another registered profile"},
};

const char *lookUp(const StatusWords *table, size_t count, unsigned code) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].code == code) return table[i].words;
    }
    return nullptr;
}

std::string statusWords(unsigned status) {
    if (const char *w = lookUp(kStatusWords, sizeof kStatusWords / sizeof kStatusWords[0], status)) return w;
    if (status > LMV_ERR_CMS && status < LMV_ERR_CMS + 1000) {
        unsigned n = status - LMV_ERR_CMS;
        std::string text = "colour management failed with code " + std::to_string(n);
        if (const char *w = lookUp(kCmsWords, sizeof kCmsWords / sizeof kCmsWords[0], n)) {
            text += ": ";
            text += w;
        }
        return text;
    }
    return "the format module reported an error of its own";
}

// The one error line: "lmvexport: SUBJECT: words (status N)".
void reportStatus(const std::string &subject, unsigned status, const std::string &detail = std::string()) {
    std::fprintf(stderr, "%s: %s: %s%s (status %u)\n", kProgram, subject.c_str(), statusWords(status).c_str(),
                 detail.c_str(), status);
}

// The file the export looks for as the module of this word and variant, as
// the module contract names it ("LMV4%sK.DLL" for CMYK, "LMV4Y%s.DLL" for
// YCC, "LMV4%s.DLL" otherwise), for the words of 4002 and 4003.
std::string moduleFileFor(const std::string &format, int16_t variant) {
    std::string name = variant == LMV_VARIANT_CMYK  ? "LMV4" + format + "K.DLL"
                       : variant == LMV_VARIANT_YCC ? "LMV4Y" + format + ".DLL"
                                                    : "LMV4" + format + ".DLL";
    char file[256];
    if (!lmv_MapLibraryName(name.c_str(), file, sizeof file)) return name;
    return file;
}

// ---- Usage ---------------------------------------------------------------------

const char kUsageLine[] = "usage: lmvexport [options] INPUT OUTPUT";

const char kHelp[] =
    "usage: lmvexport [options] INPUT OUTPUT\n"
    "\n"
    "Exports the image INPUT (PNG, JPEG, TIFF or binary PNM), or a region of it,\n"
    "into OUTPUT: an uncompressed TIFF (RGB, colour-mapped, CMYK or YCbCr) or an\n"
    "Encapsulated PostScript file (RGB, grey or CMYK).\n"
    "\n"
    "Options:\n"
    "  -f, --format WORD       format word, passed as it is: TIF or EPS, or the word of\n"
    "                          a third-party module. Default from OUTPUT's extension:\n"
    "                          .tif and .tiff give TIF, .eps gives EPS.\n"
    "      --cmyk              CMYK output (colour variant 1)\n"
    "      --ycc               YCbCr TIFF with the image's capture metadata (variant 2)\n"
    "      --grey, --gray      read the image as 8-bit grey first: a colour-mapped\n"
    "                          TIFF with a grey ramp, or a grey EPS\n"
    "  -r, --region L,T,R,B    export columns L..R-1 and rows T..B-1 only; the width\n"
    "                          R-L and the height B-T must be multiples of 4, and the\n"
    "                          region must lie within the image. Default: all of it.\n"
    "      --resolution DPI    resolution written into TIFF files (default 300)\n"
    "      --profile ICC       CMYK through this CMYK output profile (implies --cmyk)\n"
    "      --transform ID      CMYK through the colour transform ID (default 0, the\n"
    "                          built-in separation; implies --cmyk). Transforms from 1\n"
    "                          up are registered profiles; here use --profile for them.\n"
    "      --copyright-dir DIR folder where the YCbCr TIFF module looks for the\n"
    "                          copyright file the image names\n"
    "  -q, --quiet             no progress bar\n"
    "  -h, --help              show this help and exit\n"
    "      --version           show the version and exit\n"
    "\n"
    "A progress bar is drawn on standard error when it is a terminal.\n"
    "Palette images (PNG, TIFF) give a colour-mapped TIFF as they are.\n"
    "\n"
    "Exit status: 0 success; 1 the input cannot be read or the export failed (one\n"
    "line on standard error names the file, what went wrong and the status code);\n"
    "2 a usage error. When the export fails or is interrupted, an output file\n"
    "that it created is removed.\n"
    "\n"
    "Examples:\n"
    "  lmvexport photo.png photo.tif                 RGB TIFF\n"
    "  lmvexport --grey photo.png grey.tif           colour-mapped (grey) TIFF\n"
    "  lmvexport --ycc photo.jpg ycc.tif             YCbCr TIFF with metadata\n"
    "  lmvexport --cmyk photo.png cmyk.tif           CMYK TIFF\n"
    "  lmvexport --profile ps_cmyk.icc photo.png cmyk.eps\n"
    "  lmvexport -r 0,0,256,128 photo.png part.eps   a region as RGB EPS\n";

int usageError(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n%s\nTry 'lmvexport --help' for more information.\n", kProgram, message.c_str(),
                 kUsageLine);
    return kExitUsage;
}

// ---- Options -------------------------------------------------------------------

struct Options {
    std::string input;
    std::string output;
    std::string format;
    bool haveFormat = false;
    bool cmyk = false;
    bool ycc = false;
    bool grey = false;
    bool haveRegion = false;
    ImageRect region{0, 0, 0, 0};
    int32_t resolution = 300;
    bool haveTransform = false;
    uint32_t transformId = 0;
    std::string profile;
    bool haveCopyrightDir = false;
    std::string copyrightDir;
    bool quiet = false;
};

// Parses a whole decimal number within [low, high].
bool parseNumber(const char *text, long long low, long long high, long long *value) {
    if (!text || !*text) return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

bool parseRegion(const char *text, ImageRect *rect) {
    std::string s(text);
    int32_t values[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = s.find(',', start);
        if ((i < 3) != (comma != std::string::npos)) return false;
        std::string part = s.substr(start, i < 3 ? comma - start : std::string::npos);
        long long v;
        if (!parseNumber(part.c_str(), INT32_MIN, INT32_MAX, &v)) return false;
        values[i] = static_cast<int32_t>(v);
        start = comma + 1;
    }
    *rect = ImageRect{values[0], values[1], values[2], values[3]};
    return true;
}

bool endsWithNoCase(const std::string &text, const char *suffix) {
    size_t n = std::strlen(suffix);
    return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The format word OUTPUT's extension stands for, or empty.
std::string formatFromExtension(const std::string &output) {
    if (endsWithNoCase(output, ".tif") || endsWithNoCase(output, ".tiff")) return "TIF";
    if (endsWithNoCase(output, ".eps")) return "EPS";
    return std::string();
}

enum OptionId {
    kOptCmyk = 256,
    kOptYcc,
    kOptGrey,
    kOptResolution,
    kOptProfile,
    kOptTransform,
    kOptCopyrightDir,
    kOptVersion,
};

const struct option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"cmyk", no_argument, nullptr, kOptCmyk},
    {"ycc", no_argument, nullptr, kOptYcc},
    {"grey", no_argument, nullptr, kOptGrey},
    {"gray", no_argument, nullptr, kOptGrey},
    {"region", required_argument, nullptr, 'r'},
    {"resolution", required_argument, nullptr, kOptResolution},
    {"profile", required_argument, nullptr, kOptProfile},
    {"transform", required_argument, nullptr, kOptTransform},
    {"copyright-dir", required_argument, nullptr, kOptCopyrightDir},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

enum class ParseResult { kRun, kDone, kUsage };

void printVersion() {
    uint32_t v = 0;
    SrcGetVersion(&v);
    std::printf("lmvexport %s (source-image library %u.%u)\n", LMVEXPORT_VERSION, v & 0xFFu, (v >> 8) & 0xFFu);
}

ParseResult parseArguments(int argc, char **argv, Options *opt, int *exitCode) {
    opterr = 0;  // messages of our own, in the one-line form
    int c;
    while ((c = getopt_long(argc, argv, ":f:r:qh", kLongOptions, nullptr)) != -1) {
        long long v;
        switch (c) {
        case 'f':
            opt->format = optarg;
            opt->haveFormat = true;
            break;
        case kOptCmyk: opt->cmyk = true; break;
        case kOptYcc: opt->ycc = true; break;
        case kOptGrey: opt->grey = true; break;
        case 'r':
            if (!parseRegion(optarg, &opt->region)) {
                *exitCode = usageError(std::string("bad region '") + optarg + "': give LEFT,TOP,RIGHT,BOTTOM");
                return ParseResult::kUsage;
            }
            opt->haveRegion = true;
            break;
        case kOptResolution:
            if (!parseNumber(optarg, 1, INT32_MAX, &v)) {
                *exitCode = usageError(std::string("bad resolution '") + optarg + "': give a whole number of dots per inch");
                return ParseResult::kUsage;
            }
            opt->resolution = static_cast<int32_t>(v);
            break;
        case kOptProfile:
            if (!*optarg) {
                *exitCode = usageError("--profile needs the path of an ICC profile");
                return ParseResult::kUsage;
            }
            opt->profile = optarg;
            break;
        case kOptTransform:
            if (!parseNumber(optarg, 0, UINT32_MAX, &v)) {
                *exitCode = usageError(std::string("bad transform '") + optarg + "': give a whole number");
                return ParseResult::kUsage;
            }
            opt->transformId = static_cast<uint32_t>(v);
            opt->haveTransform = true;
            break;
        case kOptCopyrightDir:
            opt->copyrightDir = optarg;
            opt->haveCopyrightDir = true;
            break;
        case 'q': opt->quiet = true; break;
        case 'h':
            std::fputs(kHelp, stdout);
            *exitCode = kExitOk;
            return ParseResult::kDone;
        case kOptVersion:
            printVersion();
            *exitCode = kExitOk;
            return ParseResult::kDone;
        case ':':
            *exitCode = usageError(std::string("option ") + argv[optind - 1] + " needs a value");
            return ParseResult::kUsage;
        default:
            *exitCode = usageError(std::string("unknown option ") + argv[optind - 1]);
            return ParseResult::kUsage;
        }
    }
    if (argc - optind != 2) {
        *exitCode = usageError(argc - optind < 2 ? "INPUT and OUTPUT are needed" : "too many arguments");
        return ParseResult::kUsage;
    }
    opt->input = argv[optind];
    opt->output = argv[optind + 1];

    // A profile or a transform only means something for CMYK output.
    bool wantsCmyk = opt->cmyk || !opt->profile.empty() || opt->haveTransform;
    if (!opt->profile.empty() && opt->haveTransform) {
        *exitCode = usageError("--profile and --transform both name the transform; give one");
        return ParseResult::kUsage;
    }
    if (wantsCmyk && opt->ycc) {
        *exitCode = usageError("CMYK (--cmyk, --profile, --transform) and --ycc exclude each other");
        return ParseResult::kUsage;
    }
    opt->cmyk = wantsCmyk;
    if (!opt->haveFormat) {
        opt->format = formatFromExtension(opt->output);
        if (opt->format.empty()) {
            *exitCode = usageError("cannot tell the format from '" + opt->output +
                                   "' (use .tif, .tiff or .eps, or give -f WORD)");
            return ParseResult::kUsage;
        }
    }
    if (opt->input.empty() || opt->output.empty()) {
        *exitCode = usageError("INPUT and OUTPUT must not be empty");
        return ParseResult::kUsage;
    }
    return ParseResult::kRun;
}

// ---- Progress bar --------------------------------------------------------------
// Fed by the callback the export calls with (rows done, total rows); the
// total counts ten rows beyond the region for the finishing steps.

// Whether a bar line is open, for the interrupt handler below.
volatile sig_atomic_t gProgressDrawn = 0;

struct ProgressBar {
    bool drawn = false;
    int regionRows = 0;
    struct timespec start {};
};

double secondsSince(const struct timespec &start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

void drawProgress(ProgressBar *bar, unsigned part, unsigned whole) {
    if (whole == 0) return;
    if (part > whole) part = whole;
    unsigned percent = part * 100u / whole;
    const int width = 30;
    int filled = static_cast<int>(percent * width / 100u);
    char cells[width + 1];
    for (int i = 0; i < width; ++i) cells[i] = i < filled ? '#' : '.';
    cells[width] = '\0';
    unsigned rows = part < static_cast<unsigned>(bar->regionRows) ? part : static_cast<unsigned>(bar->regionRows);
    std::fprintf(stderr, "\r[%s] %3u%%  %u/%d rows  %.1f s ", cells, percent, rows, bar->regionRows,
                 secondsSince(bar->start));
    std::fflush(stderr);
    bar->drawn = true;
    gProgressDrawn = 1;
}

void progressCallback(uint16_t part, uint16_t whole, uintptr_t user) {
    drawProgress(reinterpret_cast<ProgressBar *>(user), part, whole);
}

// ---- The colour-management library, for --profile ------------------------------
// The tool registers the profile in the library the driver will bind by the
// same name, and keeps it loaded across the export, so the registered
// transform is still there when the driver loads and releases it.

typedef uint16_t (*RegisterProfileFn)(const char *iccPath, uint32_t *transformId);

struct CmsHold {
    LMVHMODULE module = nullptr;
    ~CmsHold() {
        if (module) lmv_FreeLibrary(module);
    }
};

uint16_t registerProfile(const std::string &path, CmsHold *hold, uint32_t *transformId) {
    hold->module = lmv_LoadLibrary("QXAPI32.DLL");
    if (!hold->module) return LMV_ERR_CMS;
    auto reg = reinterpret_cast<RegisterProfileFn>(lmv_GetProcAddress(hold->module, "QxmRegisterProfileXform"));
    if (!reg) return LMV_ERR_CMS;
    uint16_t n = reg(path.c_str(), transformId);
    return n == 0 ? 0 : static_cast<uint16_t>(LMV_ERR_CMS + n);
}

// ---- Interruption --------------------------------------------------------------
// An export stopped by a signal leaves no partial file that it created: the
// handler removes it (unlink is safe in a handler), ends a drawn progress
// line, and dies of the same signal, so the shell sees the usual status.

const char *volatile gPartialOutput = nullptr;

extern "C" void onInterrupt(int sig) {
    const char *partial = gPartialOutput;
    if (partial) unlink(partial);
    if (gProgressDrawn) {
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

class InterruptGuard {
public:
    // path: the output file the export is about to create, or null when it
    // was there before (then it is never removed).
    explicit InterruptGuard(const char *path) {
        gPartialOutput = path;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignals; ++i) sigaction(kCaught[i], &action, &saved_[i]);
    }
    ~InterruptGuard() {
        gPartialOutput = nullptr;  // the export has ended: its file is the user's now
        for (int i = 0; i < kSignals; ++i) sigaction(kCaught[i], &saved_[i], nullptr);
    }
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

private:
    static constexpr int kSignals = 3;
    static constexpr int kCaught[kSignals] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[kSignals];
};

// ---- The run -------------------------------------------------------------------

struct ImageHold {
    SrcImage image = nullptr;
    ~ImageHold() {
        if (image) SrcCloseImage(image);
    }
};

bool pathExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether two paths name one file: exporting onto the input would truncate
// the image before it is read.
bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int run(const Options &opt) {
    if (sameFile(opt.input, opt.output)) return usageError("OUTPUT is the input file: " + opt.output);
    ImageHold source;
    uint16_t status = SrcOpenImage(opt.input.c_str(), &source.image);
    if (status != 0 || !source.image) {
        reportStatus(opt.input, status != 0 ? status : static_cast<unsigned>(SRC_ERR_OPEN));
        return kExitFailed;
    }
    if (opt.grey) {
        status = SrcSetFormat(source.image, SRC_FORMAT_GREY);
        if (status != 0) {
            reportStatus(opt.input, status);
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
                     opt.output.c_str(), statusWords(SRC_ERR_RECT).c_str(), r.left, r.top, r.right, r.bottom,
                     right - left, bottom - top, static_cast<unsigned>(SRC_ERR_RECT));
        return kExitFailed;
    }

    CmsHold cms;
    ExportOptions options{};
    options.variant = opt.cmyk ? LMV_VARIANT_CMYK : opt.ycc ? LMV_VARIANT_YCC : LMV_VARIANT_PLAIN;
    options.resolution = opt.resolution;
    options.transformId = opt.transformId;
    options.copyrightDir = opt.haveCopyrightDir ? opt.copyrightDir.c_str() : nullptr;
    if (!opt.profile.empty()) {
        status = registerProfile(opt.profile, &cms, &options.transformId);
        if (status != 0) {
            reportStatus(opt.profile, status);
            return kExitFailed;
        }
    }

    ProgressBar bar;
    bar.regionRows = opt.haveRegion ? static_cast<int>(height) : bottom - top;
    clock_gettime(CLOCK_MONOTONIC, &bar.start);
    bool showProgress = !opt.quiet && isatty(STDERR_FILENO);
    if (showProgress) SrcSetProgress(source.image, progressCallback, reinterpret_cast<uintptr_t>(&bar));

    bool existedBefore = pathExists(opt.output);
    ImageRect region = opt.region;  // the export may rewrite it (mirrored formats)
    {
        InterruptGuard guard(existedBefore ? nullptr : opt.output.c_str());
        status = LMVIexport(source.image, opt.haveRegion ? &region : nullptr, opt.format.c_str(),
                            opt.output.c_str(), &options);
    }
    if (showProgress) {
        SrcSetProgress(source.image, nullptr, 0);
        if (status == 0) drawProgress(&bar, static_cast<unsigned>(bar.regionRows), static_cast<unsigned>(bar.regionRows));
        if (bar.drawn) std::fputc('\n', stderr);
    }
    if (status != 0) {
        // Leave no partial file behind; a file that was there before and
        // that the export never reached stays as it was.
        if (!existedBefore && pathExists(opt.output)) unlink(opt.output.c_str());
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
        reportStatus(opt.output, status, detail);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    int exitCode = kExitOk;
    if (parseArguments(argc, argv, &opt, &exitCode) != ParseResult::kRun) return exitCode;
    return run(opt);
}
