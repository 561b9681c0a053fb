// The codec module's entry (see codecs.h): the table of its decoders, and
// its postWarning, which passes each warning to the library's queue.
#include "codecs.h"

#include <atomic>

#include "icc.h"
#include "lmvdefs.h"
#include "messages.h"

namespace srclib {

namespace {

PostWarningFn gPost = nullptr;  // set once, before any decoder runs
std::atomic<bool> gPngRowsOnly{false};

void setPngRowsOnly(bool rowsOnly) { gPngRowsOnly.store(rowsOnly); }
std::atomic<int32_t> gJpegHelpers{-1};
void setJpegHelpers(int32_t helpers) { gJpegHelpers.store(helpers); }

// No exception leaves the module: each library carries its own copy of the
// C++ runtime (see the top CMakeLists.txt), so only plain values, and
// objects whose memory comes from malloc, cross between them.
template <DecodeFn Decode>
uint16_t decodeChecked(const char *path, Decoded *out) {
    try {
        const uint16_t st = Decode(path, out);
        if (st != SRC_OK) return st;
        checkProfile(out);
        // ink becomes RGB through the profile the file kept, or the default
        if (out->format == kStoredCmyk && !(out->cmyk = makeCmykTransform(out->icc))) return SRC_ERR_MEMORY;
        return SRC_OK;
    } catch (...) {
        return SRC_ERR_MEMORY;
    }
}

const CodecTable kTable{sizeof(CodecTable), decodeChecked<decodePng>, decodeChecked<decodeJpeg>,
                        decodeChecked<decodeTiff>, decodeChecked<decodeGif>, decodeChecked<decodeWebp>,
                        setPngRowsOnly, setJpegHelpers};

}  // namespace

bool pngRowsOnly() { return gPngRowsOnly.load(); }
int32_t jpegHelpersChosen() { return gJpegHelpers.load(); }

void postWarning(const char *text) {
    if (gPost) gPost(text);
}

}  // namespace srclib

LMV_EXTERN_C LMV_API const srclib::CodecTable *lmvlib32Codecs(srclib::PostWarningFn post) {
    srclib::gPost = post;
    return &srclib::kTable;
}
