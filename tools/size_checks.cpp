/*
 * Predicts the size of a TIFF export and words the reasons an export is refused. outputKind turns
 * the options and pixel format into a kind, which the other functions take as their key.
 * tiffFileBytes adds up the file, and tiffTooLarge turns a total past the 32-bit limit into a
 * message. argumentRefusal runs the strip planner again to learn which limit was hit, and blames
 * the sample layout once the size limits are ruled out.
 */
#include "size_checks.h"

#include "lmv4module.h"
#include "status_words.h"
#include "tiffkinds.h"

namespace lmvcli {

namespace {

// Entries of each kind's directory: the copy the profile's entry joins.
int directoryEntries(OutputKind kind) { return kind == OutputKind::kColourMapTiff ? 18 : 17; }

bool isTiff(OutputKind kind) {
    return kind == OutputKind::kRgbTiff || kind == OutputKind::kColourMapTiff || kind == OutputKind::kCmykTiff ||
           kind == OutputKind::kYccTiff;
}

// The strips and block of a TIFF kind.
lmvtiff::StripPlanResult plan(OutputKind kind, int64_t width, int64_t height, lmvtiff::BlockPlan *p) {
    // The sample counts (3, 1, 4, 3) and the colour map's bytes must agree with those in
    // tiffFileBytes. Callers check isTiff first, since the default branch plans whatever reaches
    // it as YCbCr.
    switch (kind) {
    case OutputKind::kRgbTiff: return lmvtiff::planStrips(width, height, 3, lmvtiff::kRgbPaletteTables, 0, p);
    case OutputKind::kColourMapTiff:
        return lmvtiff::planStrips(width, height, 1, lmvtiff::kRgbPaletteTables, 2 * LMV_COLOR_MAP_COUNT, p);
    case OutputKind::kCmykTiff: return lmvtiff::planStrips(width, height, 4, lmvtiff::kCmykTables, 0, p);
    default: return lmvtiff::planStrips(width, height, 3, lmvtiff::kYccTables, 0, p);
    }
}

// Rounds up to an even offset: 7 becomes 8, and 8 stays.
uint64_t toWord(uint64_t at) { return at + (at & 1u); }

std::string size(int64_t width, int64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

const char *kindWords(OutputKind kind) {
    switch (kind) {
    case OutputKind::kRgbTiff: return "RGB TIFF";
    case OutputKind::kColourMapTiff: return "colour-mapped TIFF";
    case OutputKind::kCmykTiff: return "CMYK TIFF";
    case OutputKind::kYccTiff: return "YCbCr TIFF";
    case OutputKind::kEps: return "EPS";
    case OutputKind::kCmykEps: return "CMYK EPS";
    default: return "export";
    }
}

}  // namespace

std::string withCommas(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one before
        // the 2 and one before the 5. The test on i keeps 123456 from starting with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

OutputKind outputKind(const Options &opt, int32_t format) {
    if (opt.format == "TIF") {
        // CMYK wins when both flags are set, and either flag outranks the pixel format.
        if (opt.cmyk) return OutputKind::kCmykTiff;
        if (opt.ycc) return OutputKind::kYccTiff;
        return format == SRC_FORMAT_GREY || format == SRC_FORMAT_PALETTE ? OutputKind::kColourMapTiff
                                                                          : OutputKind::kRgbTiff;
    }
    if (opt.format == "EPS" && !opt.ycc) return opt.cmyk ? OutputKind::kCmykEps : OutputKind::kEps;
    return OutputKind::kOther;
}

uint64_t tiffFileBytes(OutputKind kind, int64_t width, int64_t height, size_t profileBytes) {
    // The sides are bounded before they are narrowed to int32_t below. The row bytes are still
    // multiplied in 64 bits, as 60,000 x 60,000 CMYK pixels take 14,400,000,000.
    if (!isTiff(kind) || width < 0 || height < 0 || width > lmvtiff::kMaxSide || height > lmvtiff::kMaxSide) return 0;
    const auto &g = kind == OutputKind::kCmykTiff  ? lmvtiff::kCmykTables
                    : kind == OutputKind::kYccTiff ? lmvtiff::kYccTables
                                                   : lmvtiff::kRgbPaletteTables;
    const int32_t samples = kind == OutputKind::kColourMapTiff ? 1 : kind == OutputKind::kCmykTiff ? 4 : 3;
    // The strip count fixes the block's length, wherever the file ends.
    lmvtiff::StripLayout l;
    if (!lmvtiff::computeStrips(static_cast<int32_t>(width), static_cast<int32_t>(height), samples,
                                lmvtiff::StripTables{0, 0, g.maxSlots}, 0, &l))
        return 0;
    const uint64_t bytes = lmvtiff::blockLengthFor(g, l.stripCount) +
                           (kind == OutputKind::kColourMapTiff ? 2u * LMV_COLOR_MAP_COUNT : 0u) +
                           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(samples);
    if (profileBytes == 0) return bytes;
    // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link to the next. RGB with the
    // profile's entry has 18 entries, so 2 + 216 + 4 = 222 bytes.
    const uint64_t directory = 2 + 12 * static_cast<uint64_t>(directoryEntries(kind) + 1) + 4;
    // Both the profile and the directory start on even offsets: 1,001 bytes and a 501-byte profile
    // give 1,002 + 501 = 1,503, then 1,504 + 222 = 1,726 for RGB.
    return toWord(toWord(bytes) + profileBytes) + directory;
}

std::string tiffTooLarge(OutputKind kind, int64_t width, int64_t height, size_t profileBytes) {
    const uint64_t bytes = tiffFileBytes(kind, width, height, profileBytes);
    // A size of 0, for a region no block can describe, gives the empty string too; argumentRefusal
    // has words for sides too long or strips too many.
    if (bytes <= kTiffLargestFile) return std::string();
    std::string words = ": the " + size(width, height) + " " + kindWords(kind);
    if (profileBytes != 0) words += " with its " + withCommas(profileBytes) + "-byte ICC profile";
    words += " would be " + withCommas(bytes) + " bytes, " + withCommas(bytes - kTiffLargestFile) +
             " more than the " + withCommas(kTiffLargestFile) + " that TIFF's 32-bit offsets reach";
    // Sized again without the profile, so that dropping it is suggested only when that alone
    // brings the file under the limit.
    if (profileBytes != 0 && tiffFileBytes(kind, width, height, 0) <= kTiffLargestFile)
        words += "; without the profile (--no-embed-profile) it fits";
    else
        words += "; export a smaller region";
    return words;
}

std::string argumentRefusal(const Options &opt, OutputKind kind, SrcImage image, int64_t width, int64_t height) {
    const std::string wh = size(width, height);
    if (isTiff(kind)) {
        lmvtiff::BlockPlan p;
        // Only the planner's result matters here; the plan it fills in is not used.
        switch (plan(kind, width, height, &p)) {
        case lmvtiff::kStripsSideTooLong:
            return ": " + wh + " is wider or taller than the 65,535 pixels a TIFF directory's ImageWidth and "
                                "ImageLength hold";
        case lmvtiff::kStripsTooMany:
            return ": " + wh + " needs more strips than the " + kindWords(kind) + " module's tables hold (sides of "
                                "at most 32,767 pixels always fit)";
        case lmvtiff::kStripsPast4GiB: return tiffTooLarge(kind, width, height, 0);
        default: break;
        }
    }
    if ((kind == OutputKind::kEps || kind == OutputKind::kCmykEps) && (width > 32767 || height > 32767))
        return ": " + wh + " is wider or taller than the 32,767 pixels an EPS prolog holds";
    if (kind != OutputKind::kOther) {
        // Zeros give the message definite numbers even if a call below leaves its argument unset.
        int32_t format = 0, mode = 0;
        int16_t spacing = 0;
        SrcGetFormat(image, &format);
        SrcGetSampleLayout(image, &mode, &spacing);
        return std::string(": the ") + kindWords(kind) + " module refuses the " + wh +
               " image's sample layout (pixel format " + std::to_string(format) + ", mode " + std::to_string(mode) +
               ", pixel spacing " + std::to_string(spacing) + ")";
    }
    // Not a size or layout of this system's kinds: the words the Python package gives too.
    return unservedWordDetail(opt.format);
}

}  // namespace lmvcli
