// liblmv4exp: the export driver. LMVIexport checks its arguments, binds the
// colour-management library for CMYK, creates the output file, puts the
// source image into the pixel format the variant needs, loads the format
// module named after the format word, and streams the region band by band
// through the module into the file. Every path ends in one clean-up that
// sets back what was changed on the source image and releases everything
// taken, once.
//
// The export runs in 26 steps; the functions below carry their numbers.

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "bandwriter.h"
#include "lmv4bind.h"
#include "lmv4exp.h"
#include "lmv4module.h"
#include "lmvplat.h"
#include "qxapi32.h"
#include "strips.h"

namespace {

// ---- Static storage, shared by every export of the process -----------------------------

// The module file name: "LMV4" + word + variant letter + ".DLL" and its NUL.
char g_moduleName[16];

// The caller's progress callback and user value, saved for the relay, and the
// last percentage the relay passed on (-1 until the first report).
SrcProgressProc g_callerProgress = nullptr;
uintptr_t g_callerUser = 0;
int16_t g_lastPercent = -1;
// A stop asked for by the progress callback of this thread's export (LMVIstopExport).
thread_local bool t_stopAsked = false;

// The rows the caller's progress reports count in: the region height plus ten
// rows that stand for the header and trailer work.
constexpr int32_t kProgressExtraRows = LMV_PROGRESS_EXTRA_ROWS;
// Bytes of the TIFF colour map: 768 16-bit values.
constexpr uint32_t kColorMapBytes = 2 * LMV_COLOR_MAP_COUNT;
// Every row handed to the file is counted in 16 bits by the module contract,
// unless the module serves wide rows (lmv4module.h); then a row may take up
// to 4 bytes for each of the 65,535 columns a region can span.
constexpr int64_t kMaxRowBytes = 0xFFFF;
constexpr int64_t kMaxWideRowBytes = 4 * 0xFFFF;
// A conversion may give at most this many source rows' worth of bytes for one
// row; the output buffer always has that much room left when a row starts.
constexpr uint32_t kRowOutputFactor = 8;
// A band's output buffer holds 2 1/16 times the band's bytes plus the room of
// eight rows' conversion (kRowOutputFactor): the hexadecimal text of an EPS
// module, two digits a byte and a line feed every 60 (2 1/30 bytes a byte),
// fits whole for a band of any length with that room still free before its
// last row, so the caller's thread never waits for the writer within a band
// (at twice the band's bytes, a band of 64 rows already ran short before its
// last row, and every band of text waited for the file). A module whose
// output runs longer has its band written in several pieces.
constexpr size_t bandOutputBytes(size_t bandBytes, uint32_t rowStride) {
    return 2 * bandBytes + bandBytes / 16 + static_cast<size_t>(kRowOutputFactor) * rowStride;
}
// The source library's coordinates are 16-bit.
bool fits16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// ---- Progress relay -----------------------------------------------------------------

// The export's progress record, handed to the source library as the relay's
// user value. All three counters are 16-bit, as the caller's callback is.
struct ProgressState {
    uint16_t totalRows;
    uint16_t bandRows;  // rows of the band being read
    uint16_t rowsDone;  // rows of all bands read before the current one
};

// Turns the library's per-read fraction into rows of the whole export and
// tells the caller whenever the whole-export percentage rises.
void progressRelay(uint16_t part, uint16_t whole, uintptr_t user) {
    auto *state = reinterpret_cast<ProgressState *>(user);
    // A report of part of nothing says nothing, and cannot be divided by.
    if (whole == 0 || state->totalRows == 0) return;
    const uint16_t rowsOfRead =
        static_cast<uint16_t>(static_cast<uint32_t>(state->bandRows) * part / whole);
    uint16_t rowsDone = static_cast<uint16_t>(rowsOfRead + state->rowsDone);
    const uint32_t percent = static_cast<uint32_t>(rowsDone) * 100u / state->totalRows;
    if (g_lastPercent >= 0 && static_cast<uint32_t>(g_lastPercent) >= percent) return;
    // rowsDone stays within 16 bits, so percent fits the 16-bit record except
    // when a library reports more than the whole of a read; keep it in range.
    g_lastPercent = static_cast<int16_t>(percent > 0x7FFF ? 0x7FFF : percent);
    if (rowsDone > state->totalRows) rowsDone = state->totalRows;
    g_callerProgress(rowsDone, state->totalRows, g_callerUser);
}

// ---- Small helpers ----------------------------------------------------------------------

bool sameWord(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// A block of the global allocator, locked to a pointer while held.
struct Block {
    LMVHGLOBAL handle = nullptr;
    void *data = nullptr;

    bool take(size_t bytes, uint32_t flags) {
        handle = lmv_GlobalAlloc(flags, bytes);
        if (!handle) return false;
        data = lmv_GlobalLock(handle);
        if (!data) {
            lmv_GlobalFree(handle);
            handle = nullptr;
            return false;
        }
        return true;
    }
    void release() {
        if (!handle) return;
        lmv_GlobalUnlock(handle);
        lmv_GlobalFree(handle);
        handle = nullptr;
        data = nullptr;
    }
    uint8_t *bytes() const { return static_cast<uint8_t *>(data); }
};

// A band buffer and, for a module that converts rows, its output buffer.
struct BandSlot {
    Block band;
    Block output;
    size_t outputBytes = 0;
};

// Writes count bytes; false when the file took fewer.
bool writeAll(int32_t file, const void *data, uint32_t count) {
    return lmv_lwrite(file, data, count) == count;
}

// The format word must make a plain file name that fits g_moduleName: letters
// and digits only (a dot or slash would turn it into a path to foreign code),
// at most 7 characters for "LMV4%s.DLL", 6 for the "K" and "Y" patterns.
bool formatWordFits(const char *word, int16_t variant) {
    const size_t limit = (variant == LMV_VARIANT_CMYK || variant == LMV_VARIANT_YCC) ? 6 : 7;
    size_t length = 0;
    for (; word[length] != '\0'; ++length) {
        const char c = word[length];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum || length >= limit) return false;
    }
    return length > 0;
}

// A region the export can serve: width and height above zero (an image has
// at least one pixel), the height within what the 16-bit progress count can
// hold (height + 10), and a row of at least bytesPerPixel bytes a pixel that
// a 16-bit count can still give, or, for a module that serves wide rows, any
// row the source library delivers.
bool regionServable(int64_t width, int64_t height, int64_t bytesPerPixel, bool wideRows = false) {
    return width > 0 && height > 0 && width * bytesPerPixel <= (wideRows ? kMaxWideRowBytes : kMaxRowBytes) &&
           height <= 0xFFFF - kProgressExtraRows;
}

// The fewest bytes a pixel of the export takes, known before the image is
// asked: CMYK pixels are spread to 4, YCC TIFF reads 3, anything else at
// least 1 (the source's own format decides).
int64_t leastBytesPerPixel(int16_t variant, const char *word) {
    if (variant == LMV_VARIANT_CMYK) return 4;
    if (variant == LMV_VARIANT_YCC && sameWord(word, "TIF")) return 3;
    return 1;
}

// ---- The bound format module ------------------------------------------------------------

// The module file name of the format word and variant (steps 6 and 7).
void formModuleName(char *name, size_t size, const char *word, int16_t variant) {
    LMVformModuleName(name, size, word, variant);
}

// For step 1: a given region whose rows a 16-bit count cannot hold is
// refused there, before anything is made, unless the module the export
// would load serves wide rows. The module is loaded for the question only
// and released at once; one that cannot be loaded serves nothing.
bool moduleServesWideRows(const char *word, int16_t variant) {
    char name[sizeof g_moduleName];
    formModuleName(name, sizeof name, word, variant);
    LMVHMODULE handle = lmv_LoadLibrary(name);
    if (!handle) return false;
    LmvModuleEntries entries;
    lmvBindModuleEntries(handle, &entries);
    const bool wide = lmvModuleServesWideRows(&entries);
    lmv_FreeLibrary(handle);
    return wide;
}

// The module's entries (lmv4bind.h), resolved once. startExport is always
// called through the four-argument type: for a word other than "TIF" its
// third and fourth slots are zero, so the two-argument form sees its two
// arguments and a four-argument module loaded under another word sees null
// params.
struct FormatModule : LmvModuleEntries {
    FormatModule() : LmvModuleEntries() {}
    LMVHMODULE handle = nullptr;
    bool wideRows = false;  // servesWideRows answered yes
};

// ---- The bound colour-management library ---------------------------------------------------

using QxmRegisterProgressFn = decltype(&QxmRegisterProgress);
using QxmActivateXformFn = decltype(&QxmActivateXform);
using QxmEvaluateXformFn = decltype(&QxmEvaluateXform);
using QxmXformKeepsCmykFn = decltype(&QxmXformKeepsCmyk);

struct ColorManagement {
    LMVHMODULE handle = nullptr;
    QxmRegisterProgressFn registerProgress = nullptr;
    QxmActivateXformFn activateXform = nullptr;
    QxmEvaluateXformFn evaluateXform = nullptr;
    QxmXformKeepsCmykFn keepsCmyk = nullptr;  // optional: without it every image is separated
};

// 5000 + n, formed in 16 bits from the library's status taken as signed.
uint16_t cmsStatus(uint16_t n) {
    return static_cast<uint16_t>(LMV_ERR_CMS + static_cast<int16_t>(n));
}

// ---- One export ------------------------------------------------------------------------------

class Export {
public:
    Export(SrcImage image, ImageRect *region, const char *word, const char *fileName,
           const ExportOptions &options)
        : image_(image), callerRegion_(region), word_(word), fileName_(fileName), options_(options),
          isTif_(sameWord(word, "TIF")), isBmp_(sameWord(word, "BMP") || sameWord(word, "bmp")) {}

    uint16_t run();

    // In the child of a fork made while another thread ran this export:
    // the image as it was before the export, the bitmap info unlocked and
    // the files closed here; the libraries are handed back for the child's
    // next export to release (lmv_FreeLibrary is not called inside a fork
    // handler, where a library's unloading could wait for threads the
    // child does not have). Its blocks stay taken: the thread that would
    // free them is not in the child.
    template <class List>
    void abandonInChild(List *libraries) {
        restoreImage();
        libraries->add(module_.handle);
        libraries->add(cms_.handle);
        module_.handle = cms_.handle = nullptr;
        if (info_) lmv_GlobalUnlock(infoHandle_);
        info_ = nullptr;
        closeAppendedFile();
        if (file_ >= 0) lmv_lclose(file_);
        file_ = -1;
    }

private:
    // Steps 2 to 25; the first failure ends them with its status.
    uint16_t stream() {
        uint16_t s;
        if (options_.variant == LMV_VARIANT_CMYK && (s = bindColorManagement()) != 0) return s;
        if ((s = createOutputFile()) != 0) return s;
        if ((s = readBounds()) != 0) return s;
        chooseFormat();
        if ((s = loadModule()) != 0) return s;
        if (isBmp_) flipOrientation();
        if ((s = prepareColorMap()) != 0) return s;
        if ((s = startModule()) != 0) return s;
        if ((s = lockBitmapInfo()) != 0) return s;
        if ((s = writeHeader()) != 0) return s;
        if (headerSize_ != 0 && (s = copyAppendedFile()) != 0) return s;
        if ((s = writeColorMap()) != 0) return s;
        if ((s = computeRowStride()) != 0) return s;
        if ((s = allocateBand()) != 0) return s;
        if (module_.encodeStrip) {
            if ((s = beginStrips()) != 0) return s;
        } else {
            chooseRowPath();
            if ((s = allocateRowOutput()) != 0) return s;
            if ((s = allocateSecondBand()) != 0) return s;
        }
        installProgressRelay();
        if (isBmp_ && orientationRead_ && (s = mirrorRegion()) != 0) return s;
        if (options_.variant == LMV_VARIANT_CMYK) prepareLayouts();
        if ((s = streamBands()) != 0) return s;
        if (module_.encodeStrip && (s = strips_.finish()) != 0) return s;
        releaseBands();  // step 23
        if ((s = writeTrailer()) != 0) return s;
        if ((s = writePatches()) != 0) return s;
        finish();
        return 0;
    }

    // Step 2, CMYK only: bind "QXAPI32.DLL", register no progress function
    // and activate the caller's transform, all before the output file exists.
    uint16_t bindColorManagement() {
        cms_.handle = lmv_LoadLibrary("QXAPI32.DLL");
        if (!cms_.handle) return LMV_ERR_CMS;
        // Each entry is looked up even when an earlier one is missing.
        cms_.registerProgress =
            reinterpret_cast<QxmRegisterProgressFn>(lmv_GetProcAddress(cms_.handle, "QxmRegisterProgress"));
        cms_.activateXform =
            reinterpret_cast<QxmActivateXformFn>(lmv_GetProcAddress(cms_.handle, "QxmActivateXform"));
        cms_.evaluateXform =
            reinterpret_cast<QxmEvaluateXformFn>(lmv_GetProcAddress(cms_.handle, "QxmEvaluateXform"));
        if (!cms_.registerProgress || !cms_.activateXform || !cms_.evaluateXform) return LMV_ERR_CMS;
        cms_.keepsCmyk = reinterpret_cast<QxmXformKeepsCmykFn>(lmv_GetProcAddress(cms_.handle, "QxmXformKeepsCmyk"));
        uint16_t n = cms_.registerProgress(nullptr);
        if (n != 0) return cmsStatus(n);
        n = cms_.activateXform(options_.transformId);
        if (n != 0) return cmsStatus(n);
        return 0;
    }

    // Step 3: a new file, or an existing one truncated.
    uint16_t createOutputFile() {
        file_ = lmv_OpenFile(fileName_, LMV_OF_CREATE);
        return file_ < 0 ? LMV_ERR_CREATE : 0;
    }

    // Step 4: the bounds, and the whole image as the region when none is given.
    uint16_t readBounds() {
        int16_t top = 0, left = 0, bottom = 0, right = 0;
        SrcGetBounds(image_, &top, &left, &bottom, &right);
        boundsTop_ = top;
        boundsBottom_ = bottom;
        if (callerRegion_) {
            region_ = callerRegion_;
        } else {
            ownRegion_ = ImageRect{left, top, right, bottom};
            region_ = &ownRegion_;
        }
        const int64_t width = static_cast<int64_t>(region_->right) - region_->left;
        const int64_t height = static_cast<int64_t>(region_->bottom) - region_->top;
        // A given region passed these tests in step 1; the image's own bounds
        // need not be multiples of 4 but must still be servable (the row
        // length is checked in full once the bytes per pixel are known).
        if (!regionServable(width, height, 1)) return LMV_ERR_ARGUMENT;
        width_ = static_cast<int32_t>(width);
        height_ = static_cast<int32_t>(height);
        return 0;
    }

    // Step 5: CMYK and YCC TIFF read the image as YCC; everything else reads it
    // as it is.
    void chooseFormat() {
        SrcGetFormat(image_, &savedFormat_);
        formatRead_ = true;
        targetFormat_ = savedFormat_;
        if (options_.variant == LMV_VARIANT_CMYK) {
            targetFormat_ = SRC_FORMAT_YCC;
            passInk_ = transformKeepsInk();
        } else if (options_.variant == LMV_VARIANT_YCC && isTif_) {
            targetFormat_ = SRC_FORMAT_YCC;
            keepOrder_ = 1;
        }
        if (targetFormat_ != savedFormat_) SrcSetFormat(image_, targetFormat_);
    }

    // A CMYK image whose transform keeps its ink (the built-in separation,
    // or an output profile that is the image's own) is not separated a
    // second time: its samples pass through. The module still sees the
    // YCC source it expects; the image delivers its ink from step 15 on.
    bool transformKeepsInk() {
        const void *profile = nullptr;
        uint32_t size = 0;
        const uint16_t s = SrcGetCmykProfile(image_, &profile, &size);
        if (!cms_.keepsCmyk || (s != 0 && s != SRC_ERR_NO_INFO)) return false;
        int32_t keeps = 0;
        return cms_.keepsCmyk(options_.transformId, profile, size, &keeps) == 0 && keeps == 1;
    }

    // Steps 6 and 7: form the module's file name, load it, resolve its entries.
    uint16_t loadModule() {
        formModuleName(g_moduleName, sizeof g_moduleName, word_, options_.variant);
        module_.handle = lmv_LoadLibrary(g_moduleName);
        if (!module_.handle) return LMV_ERR_LOAD;
        // The one place a module's entries are judged: a required one
        // missing, or an optional one without the one it needs, is 4003.
        if (!lmvBindModuleEntries(module_.handle, &module_)) return LMV_ERR_ENTRY;
        module_.wideRows = lmvModuleServesWideRows(&module_);
        return 0;
    }

    // Step 8: "BMP" rows run bottom up, so the image is read flipped top to
    // bottom: the lowest bit of the orientation code is that flip. A code the
    // library should not hand out (outside 0..7) has no known flip; it is left
    // alone and the region is then not mirrored either.
    void flipOrientation() {
        int32_t code = -1;
        SrcGetOrientation(image_, &code);
        if (code < 0 || code > 7) return;
        savedOrientation_ = code;
        orientationRead_ = true;
        SrcSetOrientation(image_, code ^ 1);
    }

    // Step 9: 8-bit TIFF output carries a colour map behind the header.
    uint16_t prepareColorMap() {
        if (!isTif_ || (targetFormat_ != SRC_FORMAT_GREY && targetFormat_ != SRC_FORMAT_PALETTE)) return 0;
        colorMapCount_ = LMV_COLOR_MAP_COUNT;
        return colorMap_.take(kColorMapBytes, LMV_GMEM_ZEROINIT) ? 0 : LMV_ERR_MEMORY;
    }

    // Step 10: the module reads what it needs of the image and builds its
    // header. The appended-file handle is preset, so a module that never sets
    // it hands over nothing.
    uint16_t startModule() {
        uint16_t s;
        if (module_.setExportOptions && (s = module_.setExportOptions(&options_)) != 0) return s;
        if (!module_.startExport4) return 0;
        if (isTif_) {
            StartExportParams params{options_.copyrightDir, &appendFile_, options_.resolution};
            s = module_.startExport4(image_, region_, colorMapCount_, &params);
            // A YCC TIFF module hands its file over with this call, whatever
            // it returns; for other variants the handle is not read.
            if (options_.variant != LMV_VARIANT_YCC) appendFile_ = -1;
        } else {
            s = module_.startExport4(image_, region_, 0, nullptr);
            appendFile_ = -1;
        }
        return s;
    }

    // Step 11: the bitmap info every later module entry receives, describing
    // the region rather than the whole image.
    uint16_t lockBitmapInfo() {
        static const uint8_t request[16] = {};
        const uint16_t s = SrcGetBitmapInfo(image_, request, &infoHandle_);
        if (s != 0) {
            infoHandle_ = nullptr;
            return s;
        }
        info_ = static_cast<BITMAPINFO *>(lmv_GlobalLock(infoHandle_));
        if (!info_) return LMV_ERR_MEMORY;
        BITMAPINFOHEADER &h = info_->bmiHeader;
        h.biWidth = width_;
        h.biHeight = height_;
        h.biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(h.biBitCount) * width_ * height_ / 8);
        return 0;
    }

    // Step 12: the module's header block at file offset 0.
    uint16_t writeHeader() {
        headerSize_ = module_.getHeaderSize(info_);
        if (headerSize_ == 0) return 0;
        if (!header_.take(headerSize_, LMV_GMEM_FIXED)) return LMV_ERR_MEMORY;
        if (module_.getHeader(info_, header_.data) != headerSize_) return LMV_ERR_MEMORY;
        if (!writeAll(file_, header_.data, headerSize_)) return LMV_ERR_WRITE;
        frontBytes_ += headerSize_;
        header_.release();
        return 0;
    }

    // Step 13: the copyright file a YCC TIFF module opened goes whole behind
    // the header, in one block of its size.
    uint16_t copyAppendedFile() {
        if (!isTif_ || options_.variant != LMV_VARIANT_YCC || appendFile_ < 0) return 0;
        const int64_t size = lmv_llseek(appendFile_, 0, LMV_FILE_END);
        lmv_llseek(appendFile_, 0, LMV_FILE_BEGIN);
        // A size that cannot be had, or that no single read can deliver, means
        // the file cannot be read whole.
        if (size < 0 || size > static_cast<int64_t>(UINT32_MAX) - 1) return LMV_ERR_WRITE;
        const uint32_t bytes = static_cast<uint32_t>(size);
        Block copy;
        if (!copy.take(bytes, LMV_GMEM_FIXED)) return LMV_ERR_MEMORY;
        uint16_t s = 0;
        if (bytes != 0 && lmv_lread(appendFile_, copy.data, bytes) != bytes)
            s = LMV_ERR_WRITE;
        else if (bytes != 0 && !writeAll(file_, copy.data, bytes))
            s = LMV_ERR_WRITE;
        copy.release();
        if (s == 0) frontBytes_ += bytes;
        if (s == 0) closeAppendedFile();
        return s;
    }

    // Step 14: the TIFF colour map, 256 red, 256 green, 256 blue values, each
    // the colour-table component times 256, little-endian.
    uint16_t writeColorMap() {
        if (colorMapCount_ == 0) return 0;
        uint8_t *map = colorMap_.bytes();
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD &q = info_->bmiColors[i];
            const uint8_t components[3] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
            for (int c = 0; c < 3; ++c) {
                // value * 256: low byte 0, high byte the component
                uint8_t *at = map + 2 * (c * 256 + i);
                at[0] = 0;
                at[1] = components[c];
            }
        }
        if (!writeAll(file_, map, kColorMapBytes)) return LMV_ERR_WRITE;
        frontBytes_ += kColorMapBytes;
        colorMap_.release();
        return 0;
    }

    // Steps 15 and 16: CMYK pixels get room for the fourth channel, so the
    // transform can work in place; rows are packed without alignment.
    uint16_t computeRowStride() {
        const int64_t bytesPerPixel = info_->bmiHeader.biBitCount / 8;
        if (bytesPerPixel == 0) return LMV_ERR_ARGUMENT;
        int64_t pad = 0;
        if (passInk_) {
            // the image's own ink, 4 bytes a pixel, in place of the YCC
            if (SrcSetFormat(image_, SRC_FORMAT_CMYK) != 0) return LMV_ERR_ARGUMENT;
            inkSet_ = true;
            pad = 4 - bytesPerPixel;
        } else if (options_.variant == LMV_VARIANT_CMYK && bytesPerPixel < 4) {
            pad = 4 - bytesPerPixel;
            // A spread left behind would make the image's next plain export
            // read 4-byte pixels into packed rows, so a spread this export
            // makes is taken back at the end.
            int32_t mode = 0;
            int16_t spacing = 0;
            SrcGetSampleLayout(image_, &mode, &spacing);
            spreadSet_ = spacing != 4;
            SrcSetPixelStride(image_, 1, 4);
        }
        const int64_t stride = (bytesPerPixel + pad) * width_;
        // Every row handed to the file is a 16-bit count; a longer row cannot
        // be served (checked before any row is written) unless the module
        // serves wide rows.
        if (stride > (module_.wideRows ? kMaxWideRowBytes : kMaxRowBytes)) return LMV_ERR_ARGUMENT;
        rowStride_ = static_cast<uint32_t>(stride);
        // A wide row goes to convertImageBytes in pieces of whole pixels.
        const uint32_t pixelBytes = static_cast<uint32_t>(bytesPerPixel + pad);
        pieceBytes_ = rowStride_;
        if (module_.wideRows && rowStride_ > LMV_ROW_PIECE_BYTES)
            pieceBytes_ = LMV_ROW_PIECE_BYTES / pixelBytes * pixelBytes;
        return 0;
    }

    // Step 17: as many rows as the library's block limit allows, halved while
    // memory is short. A limit below one row still reads one row at a time.
    uint16_t allocateBand() {
        uint32_t limit = 0;
        SrcGetBlockLimit(&limit);
        const uint32_t fit = limit / rowStride_;
        int32_t rows = fit > static_cast<uint32_t>(height_) ? height_ : static_cast<int32_t>(fit);
        if (rows < 1) rows = 1;
        // Only a failed allocation halves the band; a block that was had but
        // cannot be locked ends the export.
        Block &band = slots_[0].band;
        while (!(band.handle = lmv_GlobalAlloc(LMV_GMEM_ZEROINIT, static_cast<size_t>(rows) * rowStride_))) {
            rows /= 2;
            if (rows < 1) return LMV_ERR_MEMORY;
        }
        band.data = lmv_GlobalLock(band.handle);
        if (!band.data) {
            lmv_GlobalFree(band.handle);
            band.handle = nullptr;
            return LMV_ERR_MEMORY;
        }
        rowsPerBand_ = rows;
        return 0;
    }

    // A module whose conversion of this export's rows is a copy, or an
    // exchange of blue and red that the source library can do as it reads,
    // says so (rowConversion, lmv4module.h): its rows go to the file from the
    // band buffer as they stand, as a module's without a conversion do, and
    // the pass of every row into an output buffer is saved. The library's
    // order is set back in the clean-up.
    void chooseRowPath() {
        convertRows_ = module_.convertImageBytes != nullptr;
        if (!convertRows_) return;
        const uint16_t conversion = lmvModuleRowConversion(&module_, info_, keepOrder_);
        if (conversion == LMV_ROWS_COPIED) {
            convertRows_ = false;
        } else if (conversion == LMV_ROWS_RED_FIRST && targetFormat_ == SRC_FORMAT_RGB && !passInk_ &&
                   info_->bmiHeader.biBitCount == 24 && rowStride_ == 3u * static_cast<uint32_t>(width_) &&
                   SrcGetSampleOrder(image_, &savedOrder_) == 0 && SrcSetSampleOrder(image_, 1) == 0) {
            orderSet_ = true;
            convertRows_ = false;
        }
    }

    // Step 18: a module that converts rows gathers a band's converted rows
    // in an output buffer, written at once; otherwise the band's rows go to
    // the file through a table of spans, top row first.
    uint16_t allocateRowOutput() {
        if (convertRows_) return takeOutput(slots_[0]);
        if (!spans_.take(static_cast<size_t>(rowsPerBand_) * sizeof(LmvWriteSpan), LMV_GMEM_FIXED))
            return LMV_ERR_MEMORY;
        return 0;
    }

    uint16_t takeOutput(BandSlot &slot) {
        slot.outputBytes = bandOutputBytes(static_cast<size_t>(rowsPerBand_) * rowStride_, rowStride_);
        return slot.output.take(slot.outputBytes, LMV_GMEM_FIXED) ? 0 : LMV_ERR_MEMORY;
    }

    // A CMYK export of more than one band gets a second band buffer (and
    // output buffer) of the same size, so the next band is read and
    // transformed while one is written. Measured on 4096 x 6144 pictures, the
    // overlap pays where the caller's thread has the transform to do (CMYK
    // TIFF 0.22 s against 0.27 s, CMYK EPS 0.25 s against 0.33 s); for the
    // other kinds the kernel's copy of the band into the file is most of the
    // time, and a second thread gained nothing (grey TIFF, EPS) or cost 5 to
    // 10 % (RGB TIFF), so they write on the caller's thread with one band.
    uint16_t allocateSecondBand() {
        if (rowsPerBand_ >= height_ || options_.variant != LMV_VARIANT_CMYK) return 0;
        BandSlot &slot = slots_[1];
        if (!slot.band.take(static_cast<size_t>(rowsPerBand_) * rowStride_, LMV_GMEM_ZEROINIT))
            return LMV_ERR_MEMORY;
        if (convertRows_ && takeOutput(slot) != 0) return LMV_ERR_MEMORY;
        slotCount_ = 2;
        return 0;
    }

    void releaseBands() {
        writer_.stop();
        strips_.release();
        for (BandSlot &slot : slots_) {
            slot.output.release();
            slot.band.release();
        }
        spans_.release();
    }

    // Step 19: the relay stands in for the caller's callback while bands are
    // read; a caller without one gets no reports.
    void installProgressRelay() {
        progress_.totalRows = static_cast<uint16_t>(height_ + kProgressExtraRows);
        progress_.bandRows = 0;
        progress_.rowsDone = 0;
        g_callerProgress = nullptr;
        g_callerUser = 0;
        if (SrcGetProgress(image_, &g_callerProgress, &g_callerUser) != 0) {
            // Nothing was read, so nothing is put back either.
            g_callerProgress = nullptr;
            g_callerUser = 0;
            return;
        }
        progressRead_ = true;
        if (!g_callerProgress) return;
        SrcSetProgress(image_, progressRelay, reinterpret_cast<uintptr_t>(&progress_));
        g_lastPercent = -1;
    }

    // Step 20: with the image flipped, region rows are counted from the other
    // end. The mirrored rows stay in the caller's record; the module saw the
    // region unmirrored in step 10.
    // Taken in 64 bits; a mirrored row beyond the library's 16-bit
    // coordinates lies outside every image.
    uint16_t mirrorRegion() {
        const int64_t h = static_cast<int64_t>(boundsBottom_) - boundsTop_;
        const int64_t top = h - region_->bottom;
        const int64_t bottom = h - region_->top;
        if (!fits16(top) || !fits16(bottom)) return SRC_ERR_RECT;
        region_->top = static_cast<int32_t>(top);
        region_->bottom = static_cast<int32_t>(bottom);
        return 0;
    }

    // Step 21: the transform reads three YCC bytes of each 4-byte pixel and
    // writes four output bytes over them, so both layouts address the band
    // (set to each band buffer in turn by addressBand).
    void prepareLayouts() {
        for (XformLayout *layout : {&xformIn_, &xformOut_}) {
            std::memset(layout, 0, sizeof *layout);
            layout->layoutKind = QXM_LAYOUT_INTERLEAVED;
            layout->bitsPerSample = 8;
            layout->pixelSpacing = 4;
            layout->rowStride = rowStride_;
            layout->columnCount = static_cast<uint32_t>(width_);
        }
        xformIn_.channels = 3;
        xformOut_.channels = 4;
        // Every page of the band buffers is written once here, on this
        // thread, before the library reads into them: it spreads a pixel to
        // 4 bytes by reading the pad byte before it writes the pixel, and a
        // fresh page of zeros that is read first is mapped shared and then
        // copied on the write, its old mapping flushed on every processor
        // that runs one of the export's threads, with the library's threads
        // in each other's way for the page table (measured: a third of a
        // 4096 x 6144 CMYK TIFF export's system time, 150 ms against 100).
        // The blocks are zero already, and stay so.
        constexpr size_t kPage = 4096;
        const size_t bytes = static_cast<size_t>(rowsPerBand_) * rowStride_;
        for (BandSlot &slot : slots_) {
            auto *band = static_cast<volatile uint8_t *>(slot.band.data);
            if (!band) continue;
            for (size_t at = 0; at < bytes; at += kPage) band[at] = 0;
        }
    }

    void addressBand(const Block &band) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(band.data);
        for (uint32_t c = 0; c < 4; ++c) {
            if (c < 3) xformIn_.channel[c].address = base + c;
            xformOut_.channel[c].address = base + c;
        }
    }

    // Step 22: bands start on multiples of rows per band in the image's row
    // numbering, so every read but the first is aligned for the library. The
    // bands take turns in the band buffers; the writer has one band in hand
    // while the next is read.
    uint16_t streamBands() {
        writer_.open(file_, static_cast<LmvWriteSpan *>(spans_.data));
        if (slotCount_ > 1) writer_.start();
        int32_t nextRow = region_->top;
        int32_t rowsDone = 0;
        for (uint32_t n = 0; rowsDone < height_; ++n) {
            // A failed write ends the export before the next band is read.
            if (writer_.failed()) return LMV_ERR_WRITE;
            if (t_stopAsked) return afterWrites(LMV_ERR_STOPPED);
            BandSlot &slot = slots_[n % slotCount_];
            const int32_t bandTop = nextRow;
            int32_t bandRows;
            if (rowsDone + rowsPerBand_ < height_) {
                int32_t r = bandTop % rowsPerBand_;
                if (r < 0) r += rowsPerBand_;
                bandRows = rowsPerBand_ - r;
            } else {
                bandRows = height_ - rowsDone;
            }
            nextRow = bandTop + bandRows;
            rowsDone += bandRows;
            progress_.bandRows = static_cast<uint16_t>(bandRows);

            // The region's corners fit 16 bits (checked in step 1 and when
            // mirrored), and so do the bands between them.
            uint16_t s = SrcReadBlock(image_, static_cast<int16_t>(bandTop), static_cast<int16_t>(region_->left),
                                      static_cast<int16_t>(nextRow), static_cast<int16_t>(region_->right),
                                      slot.band.data, static_cast<int32_t>(rowStride_));
            if (s != 0) return afterWrites(s);
            if (options_.variant == LMV_VARIANT_CMYK && !passInk_) {
                addressBand(slot.band);
                xformIn_.rowCount = static_cast<uint32_t>(bandRows);
                xformOut_.rowCount = static_cast<uint32_t>(bandRows);
                const uint16_t e = cms_.evaluateXform(options_.transformId, &xformIn_, &xformOut_);
                if (e != 0) return afterWrites(cmsStatus(e));
            }
            progress_.rowsDone = static_cast<uint16_t>(progress_.rowsDone + bandRows);
            if ((s = putBand(slot, bandRows)) != 0) return afterWrites(s);
        }
        return writer_.settle() ? 0 : LMV_ERR_WRITE;
    }

    // A failure on the caller's thread comes after the bands handed over
    // before it: when one of their writes failed, that failure is the
    // export's, as it was the first.
    uint16_t afterWrites(uint16_t status) {
        if (!writer_.settle()) return LMV_ERR_WRITE;
        return status;
    }

    // The library stores a band bottom row first; the file gets the top row
    // first. A module that converts rows gets them from the end of the band
    // buffer back to its start and its rows are gathered in the output
    // buffer; the rows converted before a failed conversion are still
    // written, as they would be one by one.
    uint16_t putBand(BandSlot &slot, int32_t bandRows) {
        if (module_.encodeStrip) return strips_.putBand(slot.band.bytes(), bandRows, rowStride_);
        if (!convertRows_) {
            lmvdrv::BandWriter::Piece piece;
            piece.data = slot.band.bytes();
            piece.rows = static_cast<uint32_t>(bandRows);
            piece.stride = rowStride_;
            return writer_.put(piece) ? 0 : LMV_ERR_WRITE;
        }
        const size_t rowRoom = static_cast<size_t>(kRowOutputFactor) * rowStride_;
        size_t used = 0;
        for (int32_t i = bandRows - 1; i >= 0; --i) {
            if (slot.outputBytes - used < rowRoom) {
                // Only a long band of text gets here: the piece so far goes
                // out, and the buffer is free again once it has been written.
                if (!putOutput(slot, used) || !writer_.settle()) return LMV_ERR_WRITE;
                used = 0;
            }
            const uint8_t *row = slot.band.bytes() + static_cast<size_t>(i) * rowStride_;
            // A row comes whole, or, to a module that serves wide rows, in
            // pieces of pieceBytes_ (the last one the rest), each with 8
            // times its length of room.
            for (uint32_t at = 0; at < rowStride_; at += pieceBytes_) {
                const uint32_t piece = rowStride_ - at < pieceBytes_ ? rowStride_ - at : pieceBytes_;
                const uint32_t count =
                    module_.convertImageBytes(info_, row + at, slot.output.bytes() + used, piece, keepOrder_);
                // A count beyond the piece's room would write bytes the module
                // never filled; it is a failed conversion like 0.
                if (count == 0 || count > static_cast<size_t>(kRowOutputFactor) * piece) {
                    if (used != 0 && !putOutput(slot, used)) return LMV_ERR_WRITE;
                    return LMV_ERR_CONVERT;
                }
                used += count;
            }
        }
        return putOutput(slot, used) ? 0 : LMV_ERR_WRITE;
    }

    bool putOutput(const BandSlot &slot, size_t bytes) {
        lmvdrv::BandWriter::Piece piece;
        piece.data = slot.output.bytes();
        piece.bytes = bytes;
        return writer_.put(piece);
    }

    // A module that encodes strips names their rows and output room once
    // the row length is known; the strips follow what was written so far.
    uint16_t beginStrips() {
        uint32_t rows = 0, room = 0;
        const uint16_t s = module_.getStripLayout(info_, rowStride_, &rows, &room);
        if (s != 0) return s;
        if (rows == 0 || room == 0) return LMV_ERR_CONVERT;
        return strips_.begin(info_, module_.encodeStrip, module_.stripWritten, rowStride_, rows, room, height_,
                             file_, frontBytes_);
    }

    // After the trailer: the module's patches over bytes already written,
    // each within the file, then the file is left at its end.
    uint16_t writePatches() {
        if (!module_.getPatchSize) return 0;
        const int64_t length = lmv_llseek(file_, 0, LMV_FILE_END);
        if (length < 0) return LMV_ERR_WRITE;
        for (uint32_t i = 0; i < LMV_MAX_PATCHES; ++i) {
            uint64_t offset = 0;
            const uint16_t size = module_.getPatchSize(info_, i, &offset);
            if (size == 0) break;
            if (offset > static_cast<uint64_t>(length) || size > static_cast<uint64_t>(length) - offset)
                return LMV_ERR_CONVERT;
            Block patch;
            if (!patch.take(size, LMV_GMEM_FIXED)) return LMV_ERR_MEMORY;
            uint16_t s = 0;
            if (module_.getPatch(info_, i, patch.data) != size)
                s = LMV_ERR_CONVERT;
            else if (lmv_llseek(file_, static_cast<int64_t>(offset), LMV_FILE_BEGIN) != static_cast<int64_t>(offset) ||
                     !writeAll(file_, patch.data, size))
                s = LMV_ERR_WRITE;
            patch.release();
            if (s != 0) return s;
        }
        return lmv_llseek(file_, 0, LMV_FILE_END) == length ? 0 : LMV_ERR_WRITE;
    }

    // Step 24: the module's trailer block after the last row.
    uint16_t writeTrailer() {
        const uint16_t size = module_.getFooterSize(info_);
        if (size == 0) return 0;
        if (!footer_.take(size, LMV_GMEM_FIXED)) return LMV_ERR_MEMORY;
        if (module_.getFooter(info_, footer_.data) != size) return LMV_ERR_CONVERT;
        if (!writeAll(file_, footer_.data, size)) return LMV_ERR_WRITE;
        footer_.release();
        return 0;
    }

    // Step 25: the final report covers the rows the last band's reports left
    // out; finishExport is reached only after full success.
    void finish() {
        if (g_callerProgress && progressRead_ && progress_.rowsDone != progress_.totalRows)
            progressRelay(progress_.totalRows, progress_.totalRows, reinterpret_cast<uintptr_t>(&progress_));
        if (module_.finishExport) module_.finishExport();
    }

    void closeAppendedFile() {
        if (appendFile_ < 0) return;
        lmv_lclose(appendFile_);
        appendFile_ = -1;
    }

    // What the export changed on the image, put back.
    void restoreImage() {
        if (formatRead_ && (targetFormat_ != savedFormat_ || inkSet_)) SrcSetFormat(image_, savedFormat_);
        if (progressRead_) SrcSetProgress(image_, g_callerProgress, g_callerUser);
        if (orientationRead_) SrcSetOrientation(image_, savedOrientation_);
        if (spreadSet_) SrcSetPixelStride(image_, 1, 1);
        if (orderSet_) SrcSetSampleOrder(image_, savedOrder_);
    }

    // Step 26: the one clean-up, in its order, each item at most once.
    void cleanUp() {
        restoreImage();
        releaseBands();
        header_.release();
        footer_.release();
        colorMap_.release();
        if (module_.handle) lmv_FreeLibrary(module_.handle);
        module_.handle = nullptr;
        if (cms_.handle) lmv_FreeLibrary(cms_.handle);
        cms_.handle = nullptr;
        if (info_) lmv_GlobalUnlock(infoHandle_);
        info_ = nullptr;
        closeAppendedFile();
        if (file_ >= 0) lmv_lclose(file_);
        file_ = -1;
    }

    // The call's arguments.
    SrcImage image_;
    ImageRect *callerRegion_;
    const char *word_;
    const char *fileName_;
    const ExportOptions &options_;
    const bool isTif_;  // exactly "TIF"
    const bool isBmp_;  // exactly "BMP" or "bmp"

    uint16_t status_ = 0;
    ColorManagement cms_;
    FormatModule module_;
    int32_t file_ = -1;
    int32_t appendFile_ = -1;

    ImageRect ownRegion_{};
    ImageRect *region_ = nullptr;
    int32_t boundsTop_ = 0;
    int32_t boundsBottom_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;

    int32_t savedFormat_ = 0;
    int32_t targetFormat_ = 0;
    bool formatRead_ = false;
    int32_t savedOrientation_ = 0;
    bool orientationRead_ = false;
    bool progressRead_ = false;
    bool spreadSet_ = false;
    bool passInk_ = false;  // a CMYK image's samples go to the file as they are
    bool inkSet_ = false;   // the image was set to deliver them
    uint32_t keepOrder_ = 0;
    bool convertRows_ = false;  // rows go through convertImageBytes
    int32_t savedOrder_ = 0;
    bool orderSet_ = false;     // the library delivers this export's RGB rows red first

    uint32_t colorMapCount_ = 0;
    LMVHGLOBAL infoHandle_ = nullptr;
    BITMAPINFO *info_ = nullptr;
    uint16_t headerSize_ = 0;
    uint32_t rowStride_ = 0;
    uint32_t pieceBytes_ = 0;  // the most bytes of a row one convertImageBytes call takes
    int32_t rowsPerBand_ = 0;

    Block colorMap_;
    Block header_;
    Block footer_;
    BandSlot slots_[2];
    uint32_t slotCount_ = 1;
    Block spans_;
    lmvdrv::BandWriter writer_;
    lmvdrv::StripBatcher strips_;
    uint64_t frontBytes_ = 0;  // header, appended file and colour map written

    ProgressState progress_{};
    XformLayout xformIn_{};
    XformLayout xformOut_{};
};

// ---- Exports in progress at a fork -------------------------------------------------

// A fork made while another thread exports gives the child a copy of that
// export's changes to the image with no thread to take them back: the
// child's next export of the image would read it in the export's format and
// pixel stride, and its relay as the progress callback. So every export is
// listed while it runs, and the fork's child abandons those of the other
// threads (Export::abandonInChild); an export on the forking thread itself
// (a fork from its progress callback) goes on in the child as in the parent.
// Fixed tables, so that listing an export takes no memory: the system serves
// one export at a time per process, and an export beyond the table runs
// unlisted (a fork then leaves its changes in the child as before).
constexpr int kMaxRunning = 16;
struct Running {
    Export *exportCall;
    pthread_t thread;
};
std::mutex g_runningLock;
Running g_running[kMaxRunning];  // under g_runningLock; null exportCall: free
LMVHMODULE g_abandoned[2 * kMaxRunning];  // the child's, released by its next export
int g_abandonedCount = 0;

struct LibraryList {
    LMVHMODULE *items;
    int *count;
    void add(LMVHMODULE m) {
        if (m) items[(*count)++] = m;
    }
};

void forkPrepare() { g_runningLock.lock(); }
void forkParent() { g_runningLock.unlock(); }
void forkChild() {
    LibraryList abandoned{g_abandoned, &g_abandonedCount};
    for (Running &r : g_running) {
        if (!r.exportCall || pthread_equal(r.thread, pthread_self())) continue;
        r.exportCall->abandonInChild(&abandoned);
        r.exportCall = nullptr;
    }
    g_runningLock.unlock();
}
__attribute__((constructor)) void handleForks() { pthread_atfork(forkPrepare, forkParent, forkChild); }

uint16_t Export::run() {
    LMVHMODULE abandoned[2 * kMaxRunning];
    int abandonedCount = 0;
    Running *slot = nullptr;
    {
        std::lock_guard<std::mutex> g(g_runningLock);
        for (int i = 0; i < g_abandonedCount; ++i) abandoned[abandonedCount++] = g_abandoned[i];
        g_abandonedCount = 0;
        for (Running &r : g_running) {
            if (!r.exportCall) {
                r = Running{this, pthread_self()};
                slot = &r;
                break;
            }
        }
    }
    for (int i = 0; i < abandonedCount; ++i) lmv_FreeLibrary(abandoned[i]);
    t_stopAsked = false;
    status_ = stream();
    cleanUp();
    if (slot) {
        std::lock_guard<std::mutex> g(g_runningLock);
        slot->exportCall = nullptr;
    }
    return status_;
}

}  // namespace

// Step 1 is here: nothing is done or changed before the arguments pass.
uint16_t LMVIexport(SrcImage image, ImageRect *region, const char *formatWord, const char *fileName,
                    const ExportOptions *options) {
    if (!image || !formatWord || !fileName || !options) return LMV_ERR_ARGUMENT;
    if (!formatWordFits(formatWord, options->variant)) return LMV_ERR_ARGUMENT;
    if (region) {
        // The source library's coordinates are 16-bit, so a corner beyond
        // them names rows and columns no image has.
        for (const int32_t corner : {region->left, region->top, region->right, region->bottom})
            if (!fits16(corner)) return LMV_ERR_ARGUMENT;
        // The differences are taken in 64 bits: 32-bit corners can lie more
        // than 2^31 apart.
        const int64_t width = static_cast<int64_t>(region->right) - region->left;
        const int64_t height = static_cast<int64_t>(region->bottom) - region->top;
        if (width % 4 != 0 || height % 4 != 0) return LMV_ERR_ARGUMENT;
        const int64_t least = leastBytesPerPixel(options->variant, formatWord);
        if (!regionServable(width, height, least) &&
            !(regionServable(width, height, least, true) && moduleServesWideRows(formatWord, options->variant)))
            return LMV_ERR_ARGUMENT;
    }
    Export exportCall(image, region, formatWord, fileName, *options);
    return exportCall.run();
}

void LMVIstopExport(void) { t_stopAsked = true; }
