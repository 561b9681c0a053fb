// The handlers that turn libtiff's and libpng's messages into the library's
// own warnings (messages.h), part of the codec module.
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>

#include "messages.h"

namespace srclib {

namespace {

bool contains(const char *text, const char *part) { return std::strstr(text, part) != nullptr; }

// Words of libtiff's codecs (and of libjpeg through them) that mean rows
// came out short, long or made up: "Premature EOL at line 3 of strip 0",
// "Corrupt JPEG data: 12 extraneous bytes", "Application transferred too
// many scanlines", "Not enough data at scanline 9".
bool damageWords(const char *text) {
    static const char *const words[] = {"Premature", "orrupt", "too many scanlines", "Not enough",
                                        "Bad code", "overflow", "mismatch", "runcated"};
    for (const char *w : words)
        if (contains(text, w)) return true;
    return false;
}

}  // namespace

int tiffWarningHandler(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    // while the directory is read, warnings are about tags the decoder
    // reads past (unknown or private tags, odd field types, tag order)
    const auto *m = static_cast<const TiffMessages *>(user);
    if (!m || !m->pixelPhase) return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // the fax codecs warn only of rows of the wrong length
    if ((module && std::strncmp(module, "Fax", 3) == 0) || damageWords(text)) postWarning(warning::kDamagedData);
    return 1;
}

int tiffErrorHandler(TIFF *, void *user, const char *, const char *, va_list) {
    // an error while pixels are decoded: the strip or tile is left as far as
    // it got, or the read fails and the open with it
    const auto *m = static_cast<const TiffMessages *>(user);
    if (m && m->pixelPhase) postWarning(warning::kDamagedData);
    return 1;
}

void pngWarningHandler(png_struct *, const char *text) {
    if (!text) return;
    // libpng names the chunk first: "tEXt: CRC error"; an ancillary chunk
    // that fails its checksum is skipped (a critical one is an error)
    if (contains(text, "CRC error")) {
        postWarning(warning::kSkippedChunk);
    } else if (contains(text, "image data") || contains(text, "compressed data")) {
        // "Too much image data", "Extra compressed data": the rows do not
        // match the header
        postWarning(warning::kDamagedData);
    }
    // anything else is about a chunk the decoder does not use, or about the
    // iCCP chunk, which the decoder checks for itself
}

}  // namespace srclib
