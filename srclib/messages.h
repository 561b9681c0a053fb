// Warnings about the file being read, in the library's own words. The
// decoders never let libtiff, libpng or libjpeg print; they turn the
// messages that mean pixels may be wrong or missing into one of the texts
// below and queue it. Each image has a queue of its own (an open has one
// until its image exists), so that a warning a decoder thread raises for
// one image never comes out with another's calls: the caller's handler
// sees an image's queue on its own thread, handed over by SrcOpenImage,
// SrcReadBlock and SrcCloseImage for that image before they return.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// the decoder libraries' handles, as their headers declare them
typedef struct tiff TIFF;
struct png_struct_def;
typedef struct png_struct_def png_struct;

namespace srclib {

// One image's (or one open's) waiting warnings. A text already waiting is
// not queued twice, and a file that raises hundreds stops adding after a
// bound.
class WarningQueue {
public:
    void post(const char *text);
    std::vector<std::string> take();
    // held across a fork, so that a child never starts with it locked
    std::mutex &lock() { return mu_; }

private:
    std::mutex mu_;
    std::vector<std::string> texts_;
};

// While a scope lives, the warnings posted on its thread go to its queue
// (null: to the process-wide one, for warnings raised outside any image's
// work). Scopes nest.
class WarningScope {
public:
    explicit WarningScope(WarningQueue *queue);
    ~WarningScope();
    WarningScope(const WarningScope &) = delete;
    WarningScope &operator=(const WarningScope &) = delete;

private:
    WarningQueue *previous_;
};

// Thread-safe: queues one warning in the queue of the thread's scope.
void postWarning(const char *text);
// On the caller's thread: hands each warning of the queue (null: none), then
// those of the process-wide queue, to the handler, oldest first; without a
// handler they are dropped.
void deliverWarnings(WarningQueue *queue = nullptr);
// The same for texts already taken from a queue.
void deliverWarnings(std::vector<std::string> &&texts);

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
