/*
 * Supplies what the reliability tests share: a table of export kinds, the information records and
 * images an export starts from, checks that an export gave back what it took, and a small TIFF
 * reader. A Job turns one kind into a source image, options and a scratch folder, and its run
 * makes the export. A test takes a snapshot before and after and hands both to handedBack. The
 * TIFF helpers expect a file that readTiffDir has already accepted, since they follow its
 * directory again without checking it.
 */
#include "rel_util.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstring>

namespace lmvrel {

// The table is built on the first call and lives until the process ends, so callers may keep
// pointers to its rows, as rel_export does. The CMYK and YCC kinds start from an RGB source. The
// module name must be the file the export really loads: ModuleLifetime asks whether that name is
// still mapped, and a wrong name would pass unnoticed.
const std::vector<ExportKind> &kinds() {
    static const std::vector<ExportKind> k = {
        {"TifRgb", "TIF", LMV_VARIANT_PLAIN, SRC_FORMAT_RGB, "lmv4tif.so", false, true, 3, false, false},
        {"TifGrey", "TIF", LMV_VARIANT_PLAIN, SRC_FORMAT_GREY, "lmv4tif.so", false, true, 1, false, false},
        {"TifPalette", "TIF", LMV_VARIANT_PLAIN, SRC_FORMAT_PALETTE, "lmv4tif.so", false, true, 1, false, false},
        {"TifCmyk", "TIF", LMV_VARIANT_CMYK, SRC_FORMAT_RGB, "lmv4tifk.so", false, true, 4, false, false},
        {"TifYcc", "TIF", LMV_VARIANT_YCC, SRC_FORMAT_RGB, "lmv4ytif.so", true, true, 3, false, false},
        {"EpsRgb", "EPS", LMV_VARIANT_PLAIN, SRC_FORMAT_RGB, "lmv4eps.so", false, false, 3, false, false},
        {"EpsGrey", "EPS", LMV_VARIANT_PLAIN, SRC_FORMAT_GREY, "lmv4eps.so", false, false, 1, false, false},
        {"EpsCmyk", "EPS", LMV_VARIANT_CMYK, SRC_FORMAT_RGB, "lmv4epsk.so", false, false, 4, false, false},
    };
    return k;
}

const std::vector<ExportKind> &compressedKinds() {
    static const std::vector<ExportKind> k = {
        {"TifzRgb", "TIFZ", LMV_VARIANT_PLAIN, SRC_FORMAT_RGB, "lmv4tifz.so", false, true, 3, true, true},
        {"TiflGrey", "TIFL", LMV_VARIANT_PLAIN, SRC_FORMAT_GREY, "lmv4tifl.so", false, true, 1, true, true},
        {"TifpPalette", "TIFP", LMV_VARIANT_PLAIN, SRC_FORMAT_PALETTE, "lmv4tifp.so", false, true, 1, true, true},
        {"TifzCmyk", "TIFZ", LMV_VARIANT_CMYK, SRC_FORMAT_RGB, "lmv4tifzk.so", false, true, 4, true, true},
        {"TiflCmyk", "TIFL", LMV_VARIANT_CMYK, SRC_FORMAT_RGB, "lmv4tiflk.so", false, true, 4, true, true},
        {"EpszRgb", "EPSZ", LMV_VARIANT_PLAIN, SRC_FORMAT_RGB, "lmv4epsz.so", false, false, 3, true, false},
        {"EpsrGrey", "EPSR", LMV_VARIANT_PLAIN, SRC_FORMAT_GREY, "lmv4epsr.so", false, false, 1, true, false},
        {"EpszPalette", "EPSZ", LMV_VARIANT_PLAIN, SRC_FORMAT_PALETTE, "lmv4epsz.so", false, false, 3, true, false},
        {"EpsrCmyk", "EPSR", LMV_VARIANT_CMYK, SRC_FORMAT_RGB, "lmv4epsrk.so", false, false, 4, true, false},
    };
    return k;
}

// Joins both tables into one copy. Names must be unique across the two, because they serve as test
// names, as rel_export arguments and as the key of kindNamed.
const std::vector<ExportKind> &allKinds() {
    static const std::vector<ExportKind> k = [] {
        std::vector<ExportKind> all = kinds();
        all.insert(all.end(), compressedKinds().begin(), compressedKinds().end());
        return all;
    }();
    return k;
}

// GoogleTest accepts only letters, digits and underscores in such a name, which limits what a kind
// may be called.
std::string kindName(const ::testing::TestParamInfo<ExportKind> &info) { return info.param.name; }

// An unknown name ends the process, so a misspelt kind cannot pass as a skipped test.
const ExportKind &kindNamed(const char *name) {
    for (const ExportKind &k : allKinds())
        if (std::strcmp(k.name, name) == 0) return k;
    std::abort();
}

namespace {
// Copies at most width bytes and adds no NUL; a shorter text leaves the rest of the field as it
// was, so the record must start out zeroed. The caller keeps off + width inside the record.
void put(std::vector<uint8_t> &r, size_t off, const char *text, size_t width) {
    size_t n = std::strlen(text);
    std::memcpy(&r[off], text, n < width ? n : width);
}
}  // namespace

std::vector<uint8_t> infoRecord(bool copyright, const char *copyrightFile) {
    std::vector<uint8_t> r(SRCINFO_SIZE, 0);
    int32_t t = 820454400;  // 1996:01:01 00:00:00
    // Copied bytewise, so the field's offset need not be aligned for an int32_t.
    std::memcpy(&r[SRCINFO_IMAGE_TIME], &t, 4);
    r[SRCINFO_MOIR] = 3;
    put(r, SRCINFO_PTOR, "ORDER 4711", SRCINFO_PTOR_LEN);
    put(r, SRCINFO_VENDOR, "ACME IMAGING", SRCINFO_VENDOR_LEN);
    put(r, SRCINFO_SPID, "FILMSCAN", SRCINFO_SPID_LEN);
    put(r, SRCINFO_SFRL, "0102", SRCINFO_SFRL_LEN);
    put(r, SRCINFO_SFRD, "19951224", SRCINFO_SFRD_LEN);
    put(r, SRCINFO_SSN, "SN0042", SRCINFO_SSN_LEN);
    r[SRCINFO_SPS] = 0x12;
    r[SRCINFO_SPS + 1] = 0x34;
    // Gives 1, 4, 7 and so on; stepping by 3 modulo 256 repeats no value within 256 bytes, so a
    // shifted or cut copy shows.
    for (int i = 0; i < SRCINFO_PRIVATE_LEN; ++i) r[SRCINFO_PRIVATE + i] = static_cast<uint8_t>(i * 3 + 1);
    r[SRCINFO_COPYRIGHT_FLAG] = copyright ? 1 : 0;
    // One byte less than the field, so the name keeps a closing NUL even at full length.
    if (copyrightFile) put(r, SRCINFO_COPYRIGHT_FILE, copyrightFile, SRCINFO_COPYRIGHT_FILE_LEN - 1);
    return r;
}

// Starts from infoRecord and overwrites the text fields; any length other than "long" or "short"
// returns that record unchanged.
std::vector<uint8_t> textRecord(const std::string &length, bool copyright) {
    std::vector<uint8_t> r = infoRecord(copyright, copyright ? kCopyrightFile : nullptr);
    if (length != "long" && length != "short") return r;
    const struct {
        size_t at, width;
    } fields[] = {{SRCINFO_PTOR, SRCINFO_PTOR_LEN},       {SRCINFO_VENDOR, SRCINFO_VENDOR_LEN},
                  {SRCINFO_SPID, SRCINFO_SPID_LEN},       {SRCINFO_SFRL, SRCINFO_SFRL_LEN},
                  {SRCINFO_SFRD, SRCINFO_SFRD_LEN},       {SRCINFO_SSN, SRCINFO_SSN_LEN},
                  {SRCINFO_TIF_PRODUCT, SRCINFO_TIF_PRODUCT_LEN}, {SRCINFO_TIF_REVISION, SRCINFO_TIF_REVISION_LEN},
                  {SRCINFO_TIF_MAKE, SRCINFO_TIF_MAKE_LEN}};
    // Fields of the two views overlap. For "long" the letter depends on the position in the
    // record, not in the field, so both views write the same byte: position 55 gives 55 % 26 = 3,
    // a 'D'. For "short" the later field in the list wins.
    for (const auto &f : fields) {
        for (size_t i = 0; i < f.width; ++i)
            r[f.at + i] = length == "long" ? static_cast<uint8_t>('A' + (f.at + i) % 26) : (i == 0 ? 'x' : 0);
    }
    // The two views share bytes 55..76 and 105..124; the SPS digits at
    // 105 and 106 stay valid BCD in both.
    if (length == "long") {
        r[SRCINFO_SPS] = 0x12;
        r[SRCINFO_SPS + 1] = 0x34;
    }
    r[SRCINFO_MOIR] = length == "long" ? 0xFF : 1;
    // The largest 32-bit time, or the start of 1970.
    int32_t t = length == "long" ? 2147483647 : 0;
    std::memcpy(&r[SRCINFO_IMAGE_TIME], &t, 4);
    return r;
}

std::vector<uint8_t> tifViewRecord() {
    std::vector<uint8_t> r(SRCINFO_SIZE, 0);
    put(r, SRCINFO_TIF_PRODUCT, "FILMSCAN", SRCINFO_TIF_PRODUCT_LEN);
    put(r, SRCINFO_TIF_REVISION, "0102", SRCINFO_TIF_REVISION_LEN);
    put(r, SRCINFO_TIF_MAKE, "ACME IMAGING", SRCINFO_TIF_MAKE_LEN);
    return r;
}

void PrintTo(const ExportKind &k, std::ostream *os) { *os << k.name; }

// Does nothing; it gives the image a known callback, so that handedBack can tell whether an export
// put it back.
void jobProgress(uint16_t, uint16_t, uintptr_t) {}

Job::Job(const ExportKind &kind, int width, int height) : kind_(kind), width_(width), height_(height) {
    copyrightDir_ = dir_.file("copyr");
    lmvtest::runCommand("mkdir -p " + lmvtest::shellQuote(copyrightDir_));
    std::string text;
    // Lines of 60 letters and a newline. The letters run on with i, so lines differ: the second
    // starts at i = 61, and 61 % 26 = 9 gives 'j'.
    for (size_t i = 0; i < kCopyrightBytes; ++i) text += static_cast<char>(i % 61 == 60 ? '\n' : 'a' + i % 26);
    lmvtest::writeFile(copyrightDir_ + "/" + kCopyrightFile, text);

    switch (kind.format) {
    case SRC_FORMAT_GREY: image_ = lmvtest::createGreyImage(lmvtest::makeGreyChart(width, height)); break;
    case SRC_FORMAT_PALETTE: {
        std::vector<RGBQUAD> pal;
        lmvtest::Pixels idx = lmvtest::makeIndexChart(width, height, &pal);
        image_ = lmvtest::createPaletteImage(idx, pal);
        break;
    }
    default: image_ = lmvtest::createRgbImage(lmvtest::makeChart(width, height)); break;
    }
    // Creation can fail and leave no image; callers can test image() before they run the job.
    if (image_) {
        std::vector<uint8_t> rec = kind.variant == LMV_VARIANT_YCC
                                       ? infoRecord(kind.appendsFile, kind.appendsFile ? kCopyrightFile : nullptr)
                                       : tifViewRecord();
        SrcSetImageInfo(image_, rec.data());
        SrcSetProgress(image_, jobProgress, kProgressUser);
    }
    options_.variant = kind.variant;
    options_.resolution = 300;
    options_.transformId = 0;  // the built-in separation
    // Points into the member string, which must therefore stay unchanged as long as the options
    // are used.
    options_.copyrightDir = copyrightDir_.c_str();
}

Job::~Job() {
    if (image_) SrcCloseImage(image_);
}

uint16_t Job::run(const std::string &path, ImageRect *region) {
    return LMVIexport(image_, region, kind_.word, path.c_str(), &options_);
}

Snapshot snapshot(SrcImage image) {
    Snapshot s;
    lmv_GetPlatStats(&s.stats);
    s.fds = lmvtest::countOpenFds();
    SrcGetFormat(image, &s.format);
    SrcGetOrientation(image, &s.orientation);
    SrcGetProgress(image, &s.proc, &s.user);
    return s;
}

::testing::AssertionResult handedBack(const Snapshot &b, const Snapshot &a) {
    // b is the state before, a the state after. Counters are compared by their growth, so what was
    // already open or loaded at b does not count: loads going from 3 to 5 need two more unloads.
    // Every mismatch is gathered into one message.
    std::string bad;
    if (a.stats.liveBlocks != b.stats.liveBlocks)
        bad += " blocks left: " + std::to_string(a.stats.liveBlocks - b.stats.liveBlocks) + ";";
    if (a.stats.loads - b.stats.loads != a.stats.unloads - b.stats.unloads)
        bad += " loads " + std::to_string(a.stats.loads - b.stats.loads) + " vs unloads " +
               std::to_string(a.stats.unloads - b.stats.unloads) + ";";
    if (a.stats.locks - b.stats.locks != a.stats.unlocks - b.stats.unlocks)
        bad += " locks " + std::to_string(a.stats.locks - b.stats.locks) + " vs unlocks " +
               std::to_string(a.stats.unlocks - b.stats.unlocks) + ";";
    if (a.stats.opens - b.stats.opens != a.stats.closes - b.stats.closes)
        bad += " files opened " + std::to_string(a.stats.opens - b.stats.opens) + " vs closed " +
               std::to_string(a.stats.closes - b.stats.closes) + ";";
    if (a.fds != b.fds) bad += " descriptors " + std::to_string(b.fds) + " -> " + std::to_string(a.fds) + ";";
    if (a.format != b.format) bad += " format " + std::to_string(b.format) + " -> " + std::to_string(a.format) + ";";
    if (a.orientation != b.orientation)
        bad += " orientation " + std::to_string(b.orientation) + " -> " + std::to_string(a.orientation) + ";";
    if (a.proc != b.proc || a.user != b.user) bad += " progress callback not set back;";
    if (bad.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad;
}

// The pointer leads into entries and is good only while that vector is unchanged.
const TiffEntry *TiffDir::find(uint16_t tag) const {
    for (const TiffEntry &e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Reads only the first directory of a little-endian classic TIFF; ok is set once every entry has
// been read.
TiffDir readTiffDir(const std::vector<uint8_t> &f) {
    TiffDir d;
    if (f.size() < 10 || f[0] != 'I' || f[1] != 'I' || lmvtest::le16(f, 2) != 42) return d;
    uint32_t ifd = lmvtest::le32(f, 4);
    if (static_cast<size_t>(ifd) + 2 > f.size()) return d;
    uint16_t n = lmvtest::le16(f, ifd);
    // Two bytes of count, 12 per entry and 4 for the next directory's offset: one entry at offset
    // 8 needs 26 bytes.
    if (static_cast<size_t>(ifd) + 2 + 12u * n + 4 > f.size()) return d;
    for (uint16_t i = 0; i < n; ++i) {
        size_t at = ifd + 2 + 12u * i;
        TiffEntry e;
        e.tag = lmvtest::le16(f, at);
        e.type = lmvtest::le16(f, at + 2);
        e.count = lmvtest::le32(f, at + 4);
        e.value = lmvtest::le32(f, at + 8);
        d.entries.push_back(e);
    }
    d.ok = true;
    return d;
}

namespace {
size_t typeSize(uint16_t type) {
    switch (type) {
    case 3: return 2;
    case 4: return 4;
    case 5: return 8;
    default: return 1;
    }
}
// Where an entry's values lie: in the value field itself when they fit.
bool valuesAt(const std::vector<uint8_t> &f, const TiffEntry &e, size_t entryValueAt, size_t *at) {
    // Two SHORTs take 4 bytes and lie in the entry itself; three take 6, so the value field is an
    // offset.
    size_t bytes = typeSize(e.type) * e.count;
    *at = bytes <= 4 ? entryValueAt : e.value;
    return *at + bytes <= f.size();
}
// A TiffEntry does not record its own position, so the directory is searched again by tag; the
// first match counts, and 0 means none.
size_t entryValueAt(const std::vector<uint8_t> &f, const TiffEntry &e) {
    uint32_t ifd = lmvtest::le32(f, 4);
    uint16_t n = lmvtest::le16(f, ifd);
    for (uint16_t i = 0; i < n; ++i) {
        size_t at = ifd + 2 + 12u * i;
        if (lmvtest::le16(f, at) == e.tag) return at + 8;
    }
    return 0;
}
}  // namespace

// Empty for types other than SHORT and LONG, or when the values run past the file's end.
std::vector<uint32_t> tiffNumbers(const std::vector<uint8_t> &f, const TiffEntry &e) {
    std::vector<uint32_t> v;
    size_t at;
    if ((e.type != 3 && e.type != 4) || !valuesAt(f, e, entryValueAt(f, e), &at)) return v;
    for (uint32_t i = 0; i < e.count; ++i)
        v.push_back(e.type == 3 ? lmvtest::le16(f, at + 2 * i) : lmvtest::le32(f, at + 4 * i));
    return v;
}

std::vector<uint8_t> tiffBytes(const std::vector<uint8_t> &f, const TiffEntry &e) {
    size_t at;
    if (!valuesAt(f, e, entryValueAt(f, e), &at)) return {};
    // The count is taken as bytes, which fits the one-byte types.
    return std::vector<uint8_t>(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + e.count));
}

std::string tiffText(const std::vector<uint8_t> &f, const TiffEntry &e) {
    std::vector<uint8_t> b = tiffBytes(f, e);
    std::string s(b.begin(), b.end());
    // A TIFF ASCII count includes the closing NUL, which is dropped here.
    size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

// Walks outwards from the innermost frame, passes everything up to and through the platform
// library, and names the first other file after it. Frames that dladdr cannot place are skipped.
Owner callerOfPlatform() {
    void *frames[48];
    int n = backtrace(frames, 48);
    bool inPlatform = false;
    for (int i = 0; i < n; ++i) {
        Dl_info info;
        if (!dladdr(frames[i], &info) || !info.dli_fname) continue;
        const char *base = std::strrchr(info.dli_fname, '/');
        base = base ? base + 1 : info.dli_fname;
        bool platform = std::strstr(base, "lmvplat") != nullptr;
        if (platform) {
            inPlatform = true;
            continue;
        }
        if (!inPlatform) continue;
        if (std::strstr(base, "lmv4exp")) return Owner::Driver;
        if (std::strstr(base, "lmvlib32")) return Owner::Library;
        if (std::strstr(base, "qxapi32")) return Owner::Cms;
        // Format modules start with lmv4, while the driver's file starts with lib and was matched
        // above.
        if (std::strncmp(base, "lmv4", 4) == 0) return Owner::Module;
        return Owner::Other;
    }
    return Owner::Other;
}

const char *ownerName(Owner o) {
    switch (o) {
    case Owner::Driver: return "driver";
    case Owner::Library: return "source library";
    case Owner::Module: return "module";
    case Owner::Cms: return "colour management";
    default: return "other";
    }
}

}  // namespace lmvrel
