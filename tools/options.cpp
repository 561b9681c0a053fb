/*
 * Turns the command line into an Options value, or into one usage message and an exit status.
 * getopt_long feeds the options one at a time to readOption, which hands the colour and batch ones
 * to their own readers; the values arrive through the global optarg. The operands are read next,
 * and then the checks that span several options run in a fixed order, since the later ones rely on
 * the CMYK choice and the format word that the earlier ones settle. A step returns kRun to go on;
 * any other result ends the parsing with the exit code already set.
 */
#include "options.h"

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "colour.h"
#include "compression.h"
#include "formats.h"
#include "lmvlib32.h"
#include "status_words.h"

#ifndef LMVEXPORT_VERSION
// What --version prints when the build defines no version.
#define LMVEXPORT_VERSION "unknown"
#endif

namespace lmvcli {

namespace {

// Ends without a line break, because usageError adds one after it.
const char kUsageLine[] =
    "usage: lmvexport [options] INPUT OUTPUT\n"
    "       lmvexport [options] -o DIR INPUT...";

// The defaults, value ranges and exit codes in this text are written out by hand. A change to
// kLongOptions, to a check below or to a default has to be repeated here, or the help and the
// behaviour drift apart.
const char kHelp[] =
    "usage: lmvexport [options] INPUT OUTPUT\n"
    "       lmvexport [options] -o DIR INPUT...\n"
    "\n"
    "Exports the image INPUT (PNG, JPEG, TIFF, GIF, WebP, BMP or PNM), or a region\n"
    "of it, into OUTPUT: an uncompressed TIFF (RGB, colour-mapped, CMYK or YCbCr)\n"
    "or an Encapsulated PostScript file (RGB, grey or CMYK). INPUT - reads\n"
    "standard input; OUTPUT - writes standard output (give -f then).\n"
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
    "      --resolution DPI    resolution written into TIFF files (default: the\n"
    "                          input's own pixel density, else 300)\n"
    "      --no-auto-orient    keep the rows in the order the file stores them\n"
    "                          (default: turned upright as its orientation says)\n"
    "      --compress SCHEME   TIFF: none (the default), deflate or lzw (both with the\n"
    "                          horizontal predictor) or packbits; EPS: none (hexadecimal\n"
    "                          text), flate (ASCII85, LanguageLevel 3) or rle (ASCII85,\n"
    "                          LanguageLevel 2)\n"
    "      --page N            the page N of a multi-page TIFF or the frame N of an\n"
    "                          animated GIF, counted from 0 (default: the first, with\n"
    "                          a warning that names the count)\n"
    "      --background R,G,B  the colour transparent pixels are composited over,\n"
    "                          three numbers from 0 to 255 (default 255,255,255)\n"
    "      --profile ICC       CMYK through this CMYK output profile (implies --cmyk);\n"
    "                          a TIFF carries the profile\n"
    "      --input-profile ICC the RGB or grey profile the image's pixels are in,\n"
    "                          over the one it carries (default: the image's own,\n"
    "                          else sRGB); an RGB or colour-mapped TIFF carries it\n"
    "      --intent NAME       rendering intent with --profile: perceptual (the\n"
    "                          default), relative, saturation or absolute\n"
    "      --bpc               black point compensation with --profile\n"
    "      --ignore-embedded-profile\n"
    "                          take the pixels for sRGB whatever profile they carry\n"
    "      --no-embed-profile  write no ICC profile into the TIFF\n"
    "      --transform ID      CMYK through the colour transform ID (default 0, the\n"
    "                          built-in separation; implies --cmyk). Transforms from 1\n"
    "                          up are registered profiles; here use --profile for them.\n"
    "      --copyright-dir DIR folder where the YCbCr TIFF module looks for the\n"
    "                          copyright file the image names\n"
    "      --sync              flush the file and its folder entry to the device\n"
    "                          before reporting success (survives a power cut)\n"
    "  -q, --quiet             no progress bar and no warnings\n"
    "  -h, --help              show this help and exit\n"
    "      --version           show the version and exit\n"
    "\n"
    "Many files at once:\n"
    "  -o, --output-dir DIR    export each INPUT to DIR/NAME.EXT, NAME being the\n"
    "                          INPUT's name without its extension\n"
    "      --ext EXT           the outputs' extension (default: the format word in\n"
    "                          lower case, or tif); it gives the format without -f\n"
    "  -j, --jobs N            N exports at once in worker processes (default: the\n"
    "                          number of processors); -j 1 runs them in turn\n"
    "      --keep-going        go on after a failed file (the default)\n"
    "      --fail-fast         stop at the first failed file\n"
    "\n"
    "OUTPUT is replaced atomically: the export writes a new temporary file\n"
    ".OUTPUT.lmvexport-XXXXXX beside it and renames it over OUTPUT only when it\n"
    "succeeded, keeping OUTPUT's permission bits. A failed or interrupted export\n"
    "leaves an existing OUTPUT as it was and no partial file; after a crash or\n"
    "SIGKILL at most the temporary file remains. When OUTPUT is a symbolic link,\n"
    "the file it points to is replaced. A device (/dev/null), a FIFO, standard\n"
    "output, and a file in a folder the user cannot create files in are written\n"
    "in place: there a failure can leave part of the export.\n"
    "\n"
    "A progress bar is drawn on standard error when it is a terminal.\n"
    "Palette images (PNG, TIFF, BMP) give a colour-mapped TIFF as they are.\n"
    "Alpha is composited over white (or --background).\n"
    "\n"
    "Exit status: 0 success; 1 the input cannot be read or the export failed (one\n"
    "line on standard error names the file, what went wrong and the status code;\n"
    "with -o DIR, any file failed, and a summary line counts them); 2 a usage\n"
    "error, before anything is written.\n"
    "\n"
    "Examples:\n"
    "  lmvexport photo.png photo.tif                 RGB TIFF\n"
    "  lmvexport --grey photo.png grey.tif           colour-mapped (grey) TIFF\n"
    "  lmvexport --ycc photo.jpg ycc.tif             YCbCr TIFF with metadata\n"
    "  lmvexport --cmyk photo.png cmyk.tif           CMYK TIFF\n"
    "  lmvexport --profile ps_cmyk.icc photo.png cmyk.eps\n"
    "  lmvexport --profile press.icc --intent relative --bpc photo.jpg press.tif\n"
    "  lmvexport -r 0,0,256,128 photo.png part.eps   a region as RGB EPS\n"
    "  pngtopam photo.png | lmvexport - - -f TIF > photo.tif\n"
    "  lmvexport -o tiffs scans/*.png                every scan into tiffs/NAME.tif\n";

}  // namespace

// Returns the usage status, so that a caller can print the message and set or return its exit code
// in one expression.
int usageError(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n%s\nTry 'lmvexport --help' for more information.\n", kProgram, message.c_str(),
                 kUsageLine);
    return kExitUsage;
}

namespace {

// Parses a whole decimal number within [low, high].
bool parseNumber(const char *text, long long low, long long high, long long *value) {
    // strtoll gives 0 for an empty string and stops at its end, which the test below would take
    // for a valid number.
    if (!text || !*text) return false;
    // strtoll leaves errno alone when it succeeds, so a value left by an earlier call would look
    // like an overflow here.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // errno catches numbers too large for a long long, which strtoll clamps. A stop before the end
    // of the text means something other than a number follows, so 12x fails, and so does a word
    // with no digits. Leading blanks and a plus sign are accepted, as strtoll skips them.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// Checks the syntax only: an empty or reversed region such as 8,8,4,4 passes, as does one outside
// the image, which is not open yet. The rectangle is written only once all four numbers are read.
bool parseRegion(const char *text, ImageRect *rect) {
    std::string s(text);
    int32_t values[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = s.find(',', start);
        // The first three numbers must have a comma after them and the fourth must not: 0,0,256
        // fails at its third number, and 0,0,4,4,9 at its fourth.
        if ((i < 3) != (comma != std::string::npos)) return false;
        std::string part = s.substr(start, i < 3 ? comma - start : std::string::npos);
        long long v;
        if (!parseNumber(part.c_str(), INT32_MIN, INT32_MAX, &v)) return false;
        values[i] = static_cast<int32_t>(v);
        // After the fourth number comma is npos, and the sum wraps round to 0; the loop ends
        // there, so that value is not used.
        start = comma + 1;
    }
    *rect = ImageRect{values[0], values[1], values[2], values[3]};
    return true;
}

// "R,G,B", three whole numbers from 0 to 255.
bool parseColour(const char *text, uint8_t rgb[3]) {
    const std::string s(text);
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = s.find(',', start);
        // The comma rule of parseRegion for three numbers: 1,2 fails at the second and 1,2,3,4 at
        // the third. An empty part, as in 1,,3, gets past this test and fails in parseNumber.
        if ((i < 2) != (comma != std::string::npos)) return false;
        const std::string part = s.substr(start, i < 2 ? comma - start : std::string::npos);
        long long v;
        if (!parseNumber(part.c_str(), 0, 255, &v)) return false;
        // Stored as each number passes, so 10,20,300 has already written 10 and 20 when it fails.
        // The caller then ends the parsing with a usage error.
        rgb[i] = static_cast<uint8_t>(v);
        start = comma + 1;
    }
    return true;
}

// Codes for the options that have no short letter. They start at 256, above the value of any
// letter and of the ':' and '?' that getopt_long returns, so one switch can tell them all apart.
enum OptionId {
    kOptCmyk = 256,
    kOptYcc,
    kOptGrey,
    kOptResolution,
    kOptProfile,
    kOptTransform,
    kOptCopyrightDir,
    kOptVersion,
    kOptSync,
    kOptExt,
    kOptKeepGoing,
    kOptFailFast,
    kOptInputProfile,
    kOptIntent,
    kOptBpc,
    kOptIgnoreEmbeddedProfile,
    kOptNoEmbedProfile,
    kOptNoAutoOrient,
    kOptCompress,
    kOptPage,
    kOptBackground,
};

// An option with a short form carries its letter, so both spellings reach the same case in
// readOption; the two spellings of grey share a code in the same way. The null third field makes
// getopt_long return the code instead of storing it. The entry of zeros ends the table and has to
// stay last. getopt_long also accepts an unambiguous beginning of a long name, so a new entry can
// make an abbreviation that worked before ambiguous.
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
    {"input-profile", required_argument, nullptr, kOptInputProfile},
    {"intent", required_argument, nullptr, kOptIntent},
    {"bpc", no_argument, nullptr, kOptBpc},
    {"ignore-embedded-profile", no_argument, nullptr, kOptIgnoreEmbeddedProfile},
    {"no-embed-profile", no_argument, nullptr, kOptNoEmbedProfile},
    {"no-auto-orient", no_argument, nullptr, kOptNoAutoOrient},
    {"compress", required_argument, nullptr, kOptCompress},
    {"page", required_argument, nullptr, kOptPage},
    {"background", required_argument, nullptr, kOptBackground},
    {"sync", no_argument, nullptr, kOptSync},
    {"output-dir", required_argument, nullptr, 'o'},
    {"ext", required_argument, nullptr, kOptExt},
    {"jobs", required_argument, nullptr, 'j'},
    {"keep-going", no_argument, nullptr, kOptKeepGoing},
    {"fail-fast", no_argument, nullptr, kOptFailFast},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

void printVersion() {
    uint32_t v = 0;
    SrcGetVersion(&v);
    // The lowest byte is printed before the dot and the next one after it, so 0x0102 shows as 2.1.
    std::printf("lmvexport %s (source-image library %u.%u)\n", LMVEXPORT_VERSION, v & 0xFFu, (v >> 8) & 0xFFu);
}

// The batch mode's own checks, once the options are read: the folder, the
// extension and the format word, and no input that cannot be named.
ParseResult checkBatch(Options *opt, int *exitCode) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder will do. The folder has to exist already,
    // as nothing here creates it.
    if (stat(opt->outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *exitCode = usageError("-o " + opt->outputDir + ": not a folder");
        return ParseResult::kUsage;
    }
    // The extension is taken from --ext, else from the format word in lower case, else it is tif:
    // -f EPS alone gives eps. It has to be settled before the format lookup below, which depends
    // on it when there is no -f.
    if (opt->ext.empty()) {
        opt->ext = "tif";
        if (opt->haveFormat) {
            opt->ext = opt->format;
            // tolower is defined only for unsigned char values and EOF, so a char that may be
            // negative is converted first.
            for (char &c : opt->ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (!opt->haveFormat) {
        // The extension is made into a file name, so that --ext eps is looked up as x.eps by the
        // same function that reads the OUTPUT of a single export.
        opt->format = formatFromExtension("x." + opt->ext);
        if (opt->format.empty()) {
            *exitCode = usageError("cannot tell the format from the extension '" + opt->ext + "': give -f WORD");
            return ParseResult::kUsage;
        }
    }
    for (const std::string &in : opt->inputs) {
        if (in.empty() || in == "-") {
            *exitCode = usageError(in.empty() ? "an INPUT is empty" : "standard input cannot be one of many inputs");
            return ParseResult::kUsage;
        }
    }
    // Zero stands for no -j, which itself accepts nothing below 1. sysconf returns -1 when it
    // cannot tell the number of processors, and that becomes one job; the upper cap is the largest
    // count -j accepts.
    if (opt->jobs == 0) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        opt->jobs = n < 1 ? 1 : n > 1024 ? 1024 : static_cast<int>(n);
    }
    return ParseResult::kRun;
}

}  // namespace

namespace {

// The print-colour options mean something only with --profile; the source
// profile also means what an RGB or colour-mapped TIFF carries.
ParseResult checkColour(Options *opt, int *exitCode) {
    // --transform does not satisfy this, as only --profile brings a profile for these options to
    // act on. When both options were given, the message names --intent.
    if (opt->profile.empty() && (opt->haveIntent || opt->bpc)) {
        *exitCode = usageError(std::string(opt->haveIntent ? "--intent" : "--bpc") +
                               " needs --profile: it chooses how the CMYK output profile is used");
        return ParseResult::kUsage;
    }
    // cmyk already includes what --profile or --transform implies, because checkCmyk ran earlier.
    // The format word is compared exactly, in capitals, as the extension lookup or the user gave
    // it.
    const bool plainTiff = opt->format == "TIF" && !opt->cmyk && !opt->ycc;
    // Without an output profile, the source profile has a use only if the file can carry it, so
    // --input-profile together with -f EPS, or with --cmyk alone, is refused.
    if (opt->profile.empty() && !opt->inputProfile.empty() && !plainTiff) {
        *exitCode = usageError("--input-profile needs --profile, or an RGB or colour-mapped TIFF that carries it");
        return ParseResult::kUsage;
    }
    return ParseResult::kRun;
}

// The module word for the output kind and --compress: a scheme the kind
// does not have, or compression of a kind that has none, is a usage error.
ParseResult checkCompression(Options *opt, int *exitCode) {
    // Without compression the format word itself names the module. The compressed word replaces it
    // only at the end, after every refusal.
    opt->moduleWord = opt->format;
    // Accepted for any format word, including that of a third-party module which has no entry
    // among the schemes.
    if (opt->compress == "none") return ParseResult::kRun;
    const char *word = compressedWord(opt->format.c_str(), opt->compress.c_str());
    if (!word) {
        // Each scheme is added with a comma in front because the message already puts the word
        // none before the list. For a format without any schemes the list stays empty and the
        // other message is used.
        std::string offered;
        for (const CompressionScheme &s : kCompressionSchemes)
            if (opt->format == s.kind) offered += std::string(", ") + s.scheme;
        *exitCode = usageError(hasCompression(opt->format.c_str())
                                   ? "--compress " + opt->compress + ": " + opt->format + " offers none" + offered
                                   : "--compress " + opt->compress + ": only TIF and EPS output can be compressed");
        return ParseResult::kUsage;
    }
    // The lookup above knows only the format word, and a YCbCr TIFF has the same word as an RGB
    // one, so this case gets through it and has to be stopped here.
    if (opt->ycc) {
        *exitCode = usageError("--compress " + opt->compress + ": the YCbCr TIFF (--ycc) is written uncompressed only");
        return ParseResult::kUsage;
    }
    opt->moduleWord = word;
    return ParseResult::kRun;
}

}  // namespace

namespace {

// A usage error for an option's value: "bad WHAT 'VALUE'[: HINT]".
ParseResult badValue(const char *what, const char *hint, int *exitCode) {
    *exitCode = usageError(std::string("bad ") + what + " '" + optarg + "'" + (*hint ? ": " : "") + hint);
    // The message quotes optarg, so this can be called only while its option is being read, before
    // getopt_long moves on to the next one.
    return ParseResult::kUsage;
}

// A usage error of any words.
ParseResult refuse(const std::string &message, int *exitCode) {
    *exitCode = usageError(message);
    return ParseResult::kUsage;
}

// The print-colour options (--profile, --input-profile, --intent, --bpc,
// --ignore-embedded-profile, --no-embed-profile, --transform).
ParseResult readColourOption(int c, Options *opt, int *exitCode) {
    long long v;
    // There is no default case, because readOption passes on only the codes handled here. A new
    // colour option needs a case in both switches; with one only in readOption it would be
    // accepted and ignored.
    switch (c) {
    case kOptProfile:
        // The later checks take an empty profile to mean that the option was not given, so an
        // empty value would silently drop the request.
        if (!*optarg) return refuse("--profile needs the path of an ICC profile", exitCode);
        opt->profile = optarg;
        break;
    case kOptInputProfile:
        if (!*optarg) return refuse("--input-profile needs the path of an ICC profile", exitCode);
        opt->inputProfile = optarg;
        break;
    case kOptIntent:
        if (!intentNumber(optarg, &opt->intent))
            return badValue("intent", "give perceptual, relative, saturation or absolute", exitCode);
        // Records that the option was given at all, so that checkColour can ask for --profile even
        // when the name was the default one, perceptual.
        opt->haveIntent = true;
        break;
    case kOptBpc: opt->bpc = true; break;
    case kOptIgnoreEmbeddedProfile: opt->ignoreEmbeddedProfile = true; break;
    case kOptNoEmbedProfile: opt->noEmbedProfile = true; break;
    case kOptTransform:
        if (!parseNumber(optarg, 0, UINT32_MAX, &v)) return badValue("transform", "give a whole number", exitCode);
        opt->transformId = static_cast<uint32_t>(v);
        // Kept beside the number because 0 is a valid ID: --transform 0 still has to turn on CMYK
        // output in checkCmyk.
        opt->haveTransform = true;
        break;
    }
    return ParseResult::kRun;
}

// The batch mode's options (-o, --ext, -j, --keep-going, --fail-fast);
// *haveBatchOnly is set to the spelling of one that needs -o DIR.
ParseResult readBatchOption(int c, Options *opt, const char **haveBatchOnly, int *exitCode) {
    long long v;
    switch (c) {
    case 'o':
        if (!*optarg) return refuse("-o needs a folder", exitCode);
        opt->outputDir = optarg;
        // Whether an option that needs -o came without it can be told only after the last option,
        // so readOperands decides that.
        opt->batch = true;
        break;
    case kOptExt:
        opt->ext = optarg;
        // One leading dot is dropped, so .tif and tif mean the same. A lone dot leaves nothing and
        // is refused on the next line.
        if (!opt->ext.empty() && opt->ext[0] == '.') opt->ext.erase(0, 1);
        // The extension becomes the end of an output name inside DIR, where a slash would point
        // into another folder.
        if (opt->ext.empty() || opt->ext.find('/') != std::string::npos) return badValue("extension", "", exitCode);
        *haveBatchOnly = "--ext";
        break;
    case 'j':
        // Refusing 0 here leaves it free to mean "not given" in checkBatch.
        if (!parseNumber(optarg, 1, 1024, &v))
            return badValue("job count", "give a whole number from 1 to 1024", exitCode);
        opt->jobs = static_cast<int>(v);
        *haveBatchOnly = "-j";
        break;
    case kOptKeepGoing:
        // --keep-going and --fail-fast set the same field, so the later one on the command line
        // wins.
        opt->failFast = false;
        *haveBatchOnly = "--keep-going";
        break;
    case kOptFailFast:
        opt->failFast = true;
        *haveBatchOnly = "--fail-fast";
        break;
    }
    return ParseResult::kRun;
}

// One option as getopt_long returned it, with its value in optarg.
ParseResult readOption(int c, char **argv, Options *opt, const char **haveBatchOnly, int *exitCode) {
    long long v;
    switch (c) {
    case 'f':
        // Stored as typed and not compared with the known words, since it may belong to a
        // third-party module. haveFormat then keeps the later checks from replacing it with one
        // taken from an extension.
        opt->format = optarg;
        opt->haveFormat = true;
        break;
    case kOptCmyk: opt->cmyk = true; break;
    case kOptYcc: opt->ycc = true; break;
    case kOptGrey: opt->grey = true; break;
    case 'r':
        if (!parseRegion(optarg, &opt->region)) return badValue("region", "give LEFT,TOP,RIGHT,BOTTOM", exitCode);
        opt->haveRegion = true;
        break;
    case kOptResolution:
        // The upper bound keeps the cast below exact, and the lower one refuses zero and negative
        // densities.
        if (!parseNumber(optarg, 1, INT32_MAX, &v))
            return badValue("resolution", "give a whole number of dots per inch", exitCode);
        opt->resolution = static_cast<int32_t>(v);
        opt->haveResolution = true;
        break;
    case kOptPage:
        if (!parseNumber(optarg, 0, INT32_MAX, &v)) return badValue("page", "give a page number from 0", exitCode);
        opt->page = static_cast<int32_t>(v);
        // Page 0 can be asked for by name, so this flag and not the number tells the export
        // whether --page was given.
        opt->havePage = true;
        break;
    case kOptBackground:
        if (!parseColour(optarg, opt->background))
            return badValue("background", "give R,G,B, three numbers from 0 to 255", exitCode);
        opt->haveBackground = true;
        break;
    case kOptNoAutoOrient: opt->noAutoOrient = true; break;
    case kOptCopyrightDir:
        opt->copyrightDir = optarg;
        opt->haveCopyrightDir = true;
        break;
    // Any word is taken for now: which schemes exist depends on the format, and that may come
    // later on the line or from OUTPUT's extension.
    case kOptCompress: opt->compress = optarg; break;
    case kOptSync: opt->sync = true; break;
    case kOptProfile:
    case kOptInputProfile:
    case kOptIntent:
    case kOptBpc:
    case kOptIgnoreEmbeddedProfile:
    case kOptNoEmbedProfile:
    case kOptTransform: return readColourOption(c, opt, exitCode);
    case 'o':
    case kOptExt:
    case 'j':
    case kOptKeepGoing:
    case kOptFailFast: return readBatchOption(c, opt, haveBatchOnly, exitCode);
    case 'q': opt->quiet = true; break;
    case 'h':
        // Acted on as soon as it is met, so mistakes after --help go unnoticed, while one before
        // it has already ended the parsing.
        std::fputs(kHelp, stdout);
        *exitCode = kExitOk;
        return ParseResult::kDone;
    case kOptVersion:
        printVersion();
        *exitCode = kExitOk;
        return ParseResult::kDone;
    // getopt_long reports a missing value this way only because the option string starts with a
    // colon; otherwise it would return '?' and the message would call the option unknown. The
    // option is the last word on the line in this case, and optind stands just past it.
    case ':': return refuse(std::string("option ") + argv[optind - 1] + " needs a value", exitCode);
    default: return refuse(std::string("unknown option ") + argv[optind - 1], exitCode);
    }
    return ParseResult::kRun;
}

// The words after the options: one or more INPUTs with -o DIR, else INPUT
// and OUTPUT.
ParseResult readOperands(int argc, char **argv, Options *opt, const char *haveBatchOnly, int *exitCode) {
    if (opt->batch) {
        if (argc - optind < 1) return refuse("-o DIR needs at least one INPUT", exitCode);
        // GNU getopt_long has moved the options in front of the other words by now, so all that
        // follows optind is an INPUT, even where options stood between the names.
        opt->inputs.assign(argv + optind, argv + argc);
        return ParseResult::kRun;
    }
    // Tested after all the options because -o may follow the one that needs it, as in -j 4 -o DIR.
    // When several were given without -o, the last of them is named.
    if (haveBatchOnly)
        return refuse(std::string(haveBatchOnly) + " applies to many inputs at once, with -o DIR", exitCode);
    if (argc - optind != 2)
        return refuse(argc - optind < 2 ? "INPUT and OUTPUT are needed" : "too many arguments", exitCode);
    opt->input = argv[optind];
    opt->output = argv[optind + 1];
    return ParseResult::kRun;
}

// A profile or a transform only means something for CMYK output: either
// asks for it, and they exclude each other and --ycc.
ParseResult checkCmyk(Options *opt, int *exitCode) {
    const bool wantsCmyk = opt->cmyk || !opt->profile.empty() || opt->haveTransform;
    if (!opt->profile.empty() && opt->haveTransform)
        return refuse("--profile and --transform both name the transform; give one", exitCode);
    if (wantsCmyk && opt->ycc) return refuse("CMYK (--cmyk, --profile, --transform) and --ycc exclude each other", exitCode);
    // From here on this one field says whether the output is CMYK; checkColour and the choice of
    // variant in exportOne read it without looking at the profile or the transform again.
    opt->cmyk = wantsCmyk;
    return ParseResult::kRun;
}

// One export's own checks: the format word from OUTPUT's extension, and
// neither end empty nor a terminal.
ParseResult checkSingle(Options *opt, int *exitCode) {
    if (!opt->haveFormat) {
        // A dash has no extension to take a format from, so it gets a message of its own before
        // the lookup.
        if (opt->output == "-")
            return refuse("standard output as OUTPUT needs the format word: give -f WORD", exitCode);
        opt->format = formatFromExtension(opt->output);
        if (opt->format.empty())
            return refuse("cannot tell the format from '" + opt->output + "' (use .tif, .tiff or .eps, or give -f WORD)",
                          exitCode);
    }
    // Needed even after the lookup above, which is skipped when -f is given and does not look at
    // INPUT.
    if (opt->input.empty() || opt->output.empty()) return refuse("INPUT and OUTPUT must not be empty", exitCode);
    // A terminal gives no end of input until the user types one, so the tool would seem to hang.
    if (opt->input == "-" && isatty(STDIN_FILENO))
        return refuse("standard input is a terminal: pipe the image in, or name INPUT", exitCode);
    if (opt->output == "-" && isatty(STDOUT_FILENO))
        return refuse("standard output is a terminal: redirect it to a file or a pipe, or name OUTPUT", exitCode);
    return ParseResult::kRun;
}

}  // namespace

// Fields of options that are not given are left untouched, so *opt has to arrive holding its
// defaults. *exitCode is written only when the result is something other than kRun.
ParseResult parseArguments(int argc, char **argv, Options *opt, int *exitCode) {
    const char *haveBatchOnly = nullptr;  // an option that needs -o DIR, when given
    opterr = 0;  // messages of our own, in the one-line form
    int c;
    while ((c = getopt_long(argc, argv, ":f:r:o:j:qh", kLongOptions, nullptr)) != -1) {
        const ParseResult r = readOption(c, argv, opt, &haveBatchOnly, exitCode);
        // Stops at the first option that is refused, so no more than one usage message is printed.
        if (r != ParseResult::kRun) return r;
    }
    ParseResult r = readOperands(argc, argv, opt, haveBatchOnly, exitCode);
    // As an example, --profile p.icc in.png out.tif passes through like this: checkCmyk turns cmyk
    // on, checkSingle takes TIF from the extension, checkCompression makes TIF the module word
    // when no scheme was asked for, and checkColour finds a profile and has nothing to refuse.
    if (r == ParseResult::kRun) r = checkCmyk(opt, exitCode);
    if (r == ParseResult::kRun) r = opt->batch ? checkBatch(opt, exitCode) : checkSingle(opt, exitCode);
    if (r == ParseResult::kRun) r = checkCompression(opt, exitCode);
    return r == ParseResult::kRun ? checkColour(opt, exitCode) : r;
}

}  // namespace lmvcli
