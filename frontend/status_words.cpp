/*
 * Turns numeric statuses into English and prints them to standard error as single lines led by the
 * program's name. A status is looked up in the main table first; one in the range just above
 * LMV_ERR_CMS is reduced to its distance from that base and worded from a second table, and the
 * rest share a fixed sentence. The detail builders only return text, which a caller passes to
 * reportStatus to follow the status's words. Both report functions share one hook, which runs
 * before they print.
 */
#include "status_words.h"

#include <cstdio>
#include <cstring>

#include "lmv4exp.h"
#include "lmvlib32.h"
#include "lmvplat.h"
#include "qxapi32.h"

namespace lmvcli {

// A const array is local to its file by default; the extern declaration in the included header is
// what lets other files link to it.
const char kProgram[] = "lmvexport";

namespace {

// Every status the export library and the source-image library can return,
// in words, in one table. 5000 + n (a colour-management code n) is worded
// from the second table below.

struct StatusWords {
    // The whole status in the main table, but only the distance from LMV_ERR_CMS in the
    // colour-management table.
    unsigned code;
    const char *words;
};

// A status without a row here falls through to the range test or the last sentence of statusWords,
// so a new code needs its row to be worded.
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
    {LMV_ERR_STOPPED, "the export was stopped at its caller's request"},
    {LMV_ERR_CMS, "the colour-management library qxapi32 or one of its entries cannot be bound"},
    {SRC_ERR_ARGUMENT, "the source-image library refused an argument (null or out of range)"},
    {SRC_ERR_OPEN, "the file cannot be opened or read"},
    {SRC_ERR_UNKNOWN_FILE, "not a kind of image file that is read (PNG, JPEG, TIFF, GIF, WebP, BMP or PNM)"},
    {SRC_ERR_CORRUPT, "the file is truncated or corrupt"},
    {SRC_ERR_TOO_LARGE, "the image is too large (wider or taller than 32,767 pixels, or too many pixels)"},
    {SRC_ERR_MEMORY, "out of memory in the source-image library"},
    {SRC_ERR_RECT, "the region lies outside the image or is empty"},
    {SRC_ERR_NO_INFO, "the image carries no information record"},
    {SRC_ERR_FORMAT, "the image's pixel format cannot be changed to the one asked for"},
    {SRC_ERR_UNSUPPORTED, "a file kind or sample layout the source-image library does not decode"},
    {SRC_ERR_PAGE, "the file has no such page or frame"},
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
    {QXM_ERR_CLOSING, "the colour management is closing with the process"},
    {QXM_ERR_SOURCE_PROFILE, "the source profile file cannot be read"},
    {QXM_ERR_NOT_SOURCE, "the source profile is not an RGB or grey profile of the pixels"},
    {QXM_ERR_NO_LINK, "the source and output profiles make no transform together"},
};

// Returns the words of the first row with this code, or null, which leaves the choice of fallback
// to statusWords.
const char *lookUp(const StatusWords *table, size_t count, unsigned code) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].code == code) return table[i].words;
    }
    return nullptr;
}

}  // namespace

std::string statusWords(unsigned status) {
    if (const char *w = lookUp(kStatusWords, sizeof kStatusWords / sizeof kStatusWords[0], status)) return w;
    // Both bounds are strict: LMV_ERR_CMS itself has a row in the main table. With the base at
    // 5000, status 5007 gives n = 7; if the second table has no row for n, the text ends after the
    // number.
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

namespace {
// Set through setBeforeReport and read by both report functions without a lock.
void (*gBeforeReport)() = nullptr;
}  // namespace

void setBeforeReport(void (*fn)()) { gBeforeReport = fn; }

void reportStatus(const std::string &subject, unsigned status, const std::string &detail) {
    if (gBeforeReport) gBeforeReport();
    // detail follows the words with nothing between, so it must bring its own separator; the
    // builders below start with ": ".
    std::fprintf(stderr, "%s: %s: %s%s (status %u)\n", kProgram, subject.c_str(), statusWords(status).c_str(),
                 detail.c_str(), status);
}

void reportWarning(const std::string &subject, const char *text) {
    if (gBeforeReport) gBeforeReport();
    std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, subject.c_str(), text);
}

// The export's own rule (lmv4exp.h), into a buffer of the name's length: a
// word too long for the export is still named whole.
std::string moduleNameFor(const std::string &format, int16_t variant) {
    // For the word TIF, "LMV4TIFK.DLL" is 9 characters longer than the word, so 16 more leave room
    // for that and a terminator.
    std::string name(format.size() + 16, '\0');
    const int length = LMVformModuleName(&name[0], name.size(), format.c_str(), variant);
    // A length of zero or less gives an empty name, so the padding zeros never reach a message.
    name.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return name;
}

std::string moduleFileFor(const std::string &format, int16_t variant) {
    const std::string name = moduleNameFor(format, variant);
    char file[256];
    // When the mapping fails, the message still gets the unmapped module name.
    if (!lmv_MapLibraryName(name.c_str(), file, sizeof file)) return name;
    return file;
}

std::string moduleDetail(const std::string &word, int16_t variant) {
    return ": " + moduleFileFor(word, variant) + " for the format word " + word +
           (variant == LMV_VARIANT_CMYK  ? " with --cmyk"
            : variant == LMV_VARIANT_YCC ? " with --ycc"
                                         : "");
}

// Tests nothing itself: call it once the size has been refused.
std::string regionSizeDetail(int64_t width, int64_t height) {
    return ": the region is " + std::to_string(width) + " x " + std::to_string(height) +
           "; its width and height must be positive multiples of 4";
}

std::string regionOutsideDetail(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t width,
                                int64_t height) {
    // For 0,0,72,40 on an image of 64 x 48 this gives ": 0,0,72,40 is not within the image's 64 x
    // 48".
    return ": " + std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
           std::to_string(bottom) + " is not within the image's " + std::to_string(width) + " x " +
           std::to_string(height);
}

std::string unservedWordDetail(const std::string &word) {
    return ": the format word " + word + " cannot name a module, or its module refuses the image";
}

}  // namespace lmvcli
