// Warnings about the file being read, in the library's own words. The
// decoders never let libtiff, libpng or libjpeg print; they turn the
// messages that mean pixels may be wrong or missing into one of the texts
// below and queue it. The caller's handler sees the queue on its own thread,
// handed over by SrcOpenImage, SrcReadBlock and SrcCloseImage before they
// return.
#pragma once

#include <cstdarg>
#include <cstddef>

// the decoder libraries' handles, as their headers declare them
typedef struct tiff TIFF;
struct png_struct_def;
typedef struct png_struct_def png_struct;

namespace srclib {

// Thread-safe: queues one warning (a text already waiting is not queued
// twice, and a file that raises hundreds stops adding after a bound).
void postWarning(const char *text);
// On the caller's thread: hands each queued warning to the handler, oldest
// first; without a handler they are dropped.
void deliverWarnings();

// The texts the library says. Kept in one place, so that tools and tests
// can rely on them.
namespace warning {
// A decoder ran short, or met damaged data and carried on.
constexpr const char *kDamagedData = "the image data is damaged or incomplete; some pixels may be wrong or missing";
// A PNG ancillary chunk failed its checksum and was skipped.
constexpr const char *kSkippedChunk = "a damaged PNG chunk (checksum error) was skipped; what it carried is not used";
// The embedded ICC profile is left out.
constexpr const char *kBadProfile = "the embedded colour profile cannot be read and is ignored";
constexpr const char *kIncompleteProfile = "the embedded colour profile is incomplete and is ignored";
// A CMYK file's profile that is no CMYK profile: its ink is read through the default one.
constexpr const char *kNotCmykProfile =
    "the embedded colour profile does not describe CMYK; the ink is read through the default CMYK profile";
}  // namespace warning

// libtiff's per-file message handlers (TIFFOpenOptionsSet...HandlerExtR),
// the user value a TiffMessages record of the decoder's own. Until
// pixelPhase is set (the directory is being read) messages are about tags
// and are not shown; from then on an error libtiff carries on from, or a
// warning of a decoder running short, damages pixels.
struct TiffMessages {
    bool pixelPhase = false;
};
int tiffWarningHandler(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap);
int tiffErrorHandler(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap);

// libpng's warning handler: a CRC error in an ancillary chunk, or image data
// that runs short or long, is queued in the library's words; everything
// else (odd or misplaced chunks, profile checks) is dropped.
void pngWarningHandler(png_struct *png, const char *text);

}  // namespace srclib
