// _lmvexport: the native half of the Python module lmvexport. It holds
// images of the source-image library (opened from a file, or made from
// pixels in memory) and runs LMVIexport on them with the interpreter lock
// released. The Python half (lmvexport/__init__.py) checks the arguments,
// writes through a temporary sibling file and turns statuses into
// exceptions worded from the command line's table (frontend/status_words);
// everything here returns the library's statuses as they are. The colour
// side of an export (profiles, intent, the transform's registration, the
// profile embedded into a finished TIFF) is the command line's own plan
// (frontend/colour), as are the compression schemes' module words
// (frontend/compression.h), the default density (frontend/density) and the
// orientation a TIFF of rows kept as stored carries (frontend/iccembed), so
// the two give the same bytes.
//
// The export library serves one export at a time per process, so every
// call into it is made under one process-wide lock, taken only after the
// interpreter lock has been let go (a progress callback waiting for the
// interpreter lock while another thread waits for the export lock with the
// interpreter lock held would otherwise deadlock).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lmv4exp.h"
#include "lmvlib32.h"
#include "lmvplat.h"
#include "qxapi32.h"
#include "colour.h"
#include "compression.h"
#include "density.h"
#include "formats.h"
#include "iccembed.h"
#include "lmvbgr.h"
#include "status_words.h"

namespace py = pybind11;

namespace {

std::mutex gExportLock;

// Set while this thread runs an export: a progress callback that starts
// another export would wait for the lock it holds itself.
thread_local bool tInExport = false;

// ---- Warnings ---------------------------------------------------------------------------
// The source library's warnings go to one process-wide handler, called on
// the thread whose call raised them. It keeps what the thread that is
// listening hears (each distinct text once), to be issued as Python warnings
// once that thread holds the interpreter lock again; a warning heard on any
// other thread (an image closed by the collector while another thread
// exports) is dropped.

PyObject *gSourceWarning = nullptr;  // lmvexport.SourceWarning

struct WarningCollector {
    std::atomic<std::thread::id> thread{};
    std::vector<std::string> *into = nullptr;  // touched only by that thread
};
WarningCollector gCollector;

void hearWarning(const char *text, uintptr_t) {
    if (!text || gCollector.thread.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
    std::vector<std::string> &heard = *gCollector.into;
    if (std::find(heard.begin(), heard.end(), text) == heard.end()) heard.emplace_back(text);
}

// Listens while it lives; made under gExportLock, so one thread listens at a time.
class HearWarnings {
public:
    explicit HearWarnings(std::vector<std::string> &into) {
        gCollector.into = &into;
        gCollector.thread.store(std::this_thread::get_id(), std::memory_order_release);
    }
    ~HearWarnings() { gCollector.thread.store(std::thread::id(), std::memory_order_release); }
    HearWarnings(const HearWarnings &) = delete;
    HearWarnings &operator=(const HearWarnings &) = delete;
};

// With the interpreter lock: each text as a SourceWarning, "SUBJECT: text".
// A warning filter that turns them into errors raises the first.
void issueWarnings(const std::vector<std::string> &heard, const std::string &subject) {
    for (const std::string &text : heard) {
        const std::string message = subject.empty() ? text : subject + ": " + text;
        if (PyErr_WarnEx(gSourceWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    }
}

// A child of fork has only the thread that forked: an export another thread
// had under way is not its own, so the lock starts free there (the driver and the modules set their state up anew per export).
// A fork from a progress callback leaves the child inside that export,
// holding its lock.
// The export that holds gExportLock, for a fork's child: what it changed on
// its image before calling the library (the grey format, the progress
// relay) and the image's busy mark. The library puts back its own changes
// in the child; these are put back here.
struct RunningExport {
    SrcImage source = nullptr;
    int32_t format = 0;
    bool progressSaved = false;
    SrcProgressProc proc = nullptr;
    uintptr_t user = 0;
    int *busy = nullptr;
};
RunningExport *gRunning = nullptr;  // under gExportLock

void startFreeInChild() {
    if (tInExport) return;
    if (RunningExport *r = gRunning) {
        // the exporting thread is not in the child: its image as before
        SrcSetFormat(r->source, r->format);
        if (r->progressSaved) SrcSetProgress(r->source, r->proc, r->user);
        if (r->busy) *r->busy = 0;
        gRunning = nullptr;
    }
    new (&gExportLock) std::mutex;
    gCollector.thread.store(std::thread::id());
}

void refuseNestedExport() {
    if (tInExport) throw std::runtime_error("lmvexport: an export cannot be started from a progress callback");
}

// ---- Images ---------------------------------------------------------------------------

const char *formatName(int32_t format) {
    switch (format) {
    case SRC_FORMAT_GREY: return "grey";
    case SRC_FORMAT_RGB: return "rgb";
    case SRC_FORMAT_YCC: return "ycc";
    case SRC_FORMAT_PALETTE: return "palette";
    default: return "unknown";
    }
}

bool writeAt(int fd, const void *data, size_t count, off_t offset) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (count > 0) {
        const ssize_t n = pwrite(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// A large array's rows are copied by a few threads at once: one thread
// does not reach the memory's bandwidth (14 ms for 75 MB where the export
// itself takes about 50).
void copyRows(uint8_t *to, const uint8_t *from, size_t bytes) {
    constexpr size_t kSlice = 16u << 20;  // below this one thread does it
    const size_t threads = std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()), bytes / kSlice});
    if (threads < 2) {
        std::memcpy(to, from, bytes);
        return;
    }
    const size_t share = (bytes / threads + 4095) & ~size_t{4095};
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < threads; ++i) {
        const size_t start = std::min(bytes, i * share), end = std::min(bytes, start + share);
        if (start < end) helpers.emplace_back([=] { std::memcpy(to + start, from + start, end - start); });
    }
    std::memcpy(to, from, std::min(bytes, share));
    for (std::thread &t : helpers) t.join();
}

// Grey and red, green, blue rows reach the library as a binary PNM in an
// anonymous file: it reads an 8-bit pixmap's rows in place from a mapping,
// red first as they come, which is the command line's road for a PPM. The
// one copy made is the write into that file (SrcCreateImage would want blue
// first, and copy again into memory of its own). One such file is kept for
// the process, mapped, and written by the next image once the last one is
// closed, so its pages are not taken and given back for every export; it is
// made anew for a larger image or a much smaller one.
class PixmapFiles {
public:
    // Opens the rows as an image; false when no anonymous file can be had
    // (the caller then makes the image another way). *shared says whether
    // the process's kept file holds the image's pixels.
    bool open(const uint8_t *rows, int32_t width, int32_t height, bool rgb, uint16_t *status, SrcImage *image,
              bool *shared) {
        char header[48];
        const int headerBytes = std::snprintf(header, sizeof header, "%s\n%d %d\n255\n", rgb ? "P6" : "P5", width, height);
        const size_t bytes = static_cast<size_t>(width) * (rgb ? 3 : 1) * static_cast<size_t>(height);
        const size_t total = static_cast<size_t>(headerBytes) + bytes;
        bool expected = false;
        *shared = enabled_ && inUse_.compare_exchange_strong(expected, true);
        uint8_t *kept = *shared ? keptFile(total) : nullptr;
        int fd = kept ? fd_ : -1;
        bool done;
        if (kept) {
            std::memcpy(kept, header, static_cast<size_t>(headerBytes));
            copyRows(kept + headerBytes, rows, bytes);
            done = true;
        } else {
            if (*shared) inUse_.store(false);
            *shared = false;
            fd = memfd_create("lmvexport-pixels", MFD_CLOEXEC);
            if (fd < 0) return false;
            done = writeAt(fd, header, static_cast<size_t>(headerBytes), 0) && writeAt(fd, rows, bytes, headerBytes);
        }
        if (done) {
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            *status = SrcOpenImage(path.c_str(), image);
            done = *status == 0;  // else the caller makes the image another way
        }
        if (!*shared) ::close(fd);  // the library holds a descriptor of its own
        if (!done && *shared) inUse_.store(false);
        return done;
    }
    // The image that the kept file held is closed.
    void release() { inUse_.store(false); }
    void enable(bool on) { enabled_ = on; }

private:
    // The kept file, at least total bytes long, mapped for writing; null
    // when it cannot be had.
    uint8_t *keptFile(size_t total) {
        if (fd_ >= 0 && owner_ != getpid()) forget();  // inherited through fork: the parent's
        if (fd_ >= 0 && (total > size_ || total < size_ / 4)) forget();  // grown, or shrunk to fit
        if (fd_ < 0) {
            fd_ = memfd_create("lmvexport-pixels", MFD_CLOEXEC);
            if (fd_ < 0) return nullptr;
            owner_ = getpid();
            void *map = MAP_FAILED;
            if (ftruncate(fd_, static_cast<off_t>(total)) == 0)
                map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
            if (map == MAP_FAILED) {
                forget();
                return nullptr;
            }
            map_ = static_cast<uint8_t *>(map);
            size_ = total;
        }
        return map_;
    }
    void forget() {
        if (map_) munmap(map_, size_);
        if (fd_ >= 0) ::close(fd_);
        map_ = nullptr;
        fd_ = -1;
        size_ = 0;
    }

    std::atomic<bool> inUse_{false};
    bool enabled_ = true;
    int fd_ = -1;
    pid_t owner_ = 0;
    uint8_t *map_ = nullptr;
    size_t size_ = 0;  // of the file and its mapping
};

PixmapFiles gPixmaps;  // used under gExportLock

// Pixel memory that is itself a pixmap file, for arrays made by
// lmvexport.new_array: a header page, then the rows, in an anonymous file
// mapped for the caller to fill. An export opens the file as it stands, so
// its rows are never copied. The header is written for each export, for the
// shape the array has then; a comment pads it to the page.
class PixmapBuffer {
public:
    static constexpr size_t kHeaderBytes = 4096;

    explicit PixmapBuffer(size_t bytes) : size_(kHeaderBytes + bytes) {
        fd_ = memfd_create("lmvexport-array", MFD_CLOEXEC);
        void *map = MAP_FAILED;
        if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size_)) == 0)
            map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) {
            if (fd_ >= 0) ::close(fd_);
            throw std::bad_alloc();
        }
        map_ = static_cast<uint8_t *>(map);
    }
    ~PixmapBuffer() {
        munmap(map_, size_);
        ::close(fd_);
    }
    PixmapBuffer(const PixmapBuffer &) = delete;
    PixmapBuffer &operator=(const PixmapBuffer &) = delete;

    uint8_t *pixels() const { return map_ + kHeaderBytes; }
    size_t capacity() const { return size_ - kHeaderBytes; }

    // Opens the first height rows of width pixels; called under gExportLock.
    uint16_t open(int32_t width, int32_t height, bool rgb, SrcImage *image) {
        if (static_cast<size_t>(width) * (rgb ? 3 : 1) * static_cast<size_t>(height) > capacity())
            return SRC_ERR_ARGUMENT;
        char tail[48];
        const int tailBytes = std::snprintf(tail, sizeof tail, "\n%d %d\n255\n", width, height);
        std::memcpy(map_, rgb ? "P6\n#" : "P5\n#", 4);
        std::memset(map_ + 4, ' ', kHeaderBytes - 4 - static_cast<size_t>(tailBytes));
        std::memcpy(map_ + kHeaderBytes - tailBytes, tail, static_cast<size_t>(tailBytes));
        const std::string path = "/proc/self/fd/" + std::to_string(fd_);
        return SrcOpenImage(path.c_str(), image);
    }

private:
    int fd_ = -1;
    uint8_t *map_ = nullptr;
    size_t size_;
};

class Image {
public:
    Image() = default;
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() {
        if (handle_) SrcCloseImage(handle_);
        releasePixmap();
    }

    // Decodes the file, page page (-1: the first, with a warning when there
    // are more) with alpha over background (red, green, blue; empty: white);
    // the status, 0 when the image is open. name is how warnings and
    // messages name it (the path, by default). A refusal's words are kept
    // for refusal().
    uint16_t openFile(const std::string &path, const std::optional<std::string> &name, int32_t page,
                      const std::vector<int> &background) {
        refuseNestedExport();
        closeUnused();
        SrcImage image = nullptr;
        uint16_t status;
        std::vector<std::string> heard;
        SrcOpenOptions options{};
        options.size = sizeof options;
        if (page >= 0) {
            options.flags |= SRC_OPEN_PAGE;
            options.page = page;
        }
        if (background.size() == 3) {
            options.flags |= SRC_OPEN_BACKGROUND;
            for (int i = 0; i < 3; ++i) options.background[i] = static_cast<uint8_t>(background[i]);
        }
        char refused[128] = "";
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(gExportLock);
            HearWarnings listen(heard);
            status = SrcOpenImageWith(path.c_str(), &options, &image);
            if (status != 0) SrcGetRefusal(refused, sizeof refused);
        }
        refusal_ = refused;
        if (status == 0 && !image) status = SRC_ERR_OPEN;
        if (status == 0) take(image);
        else if (image) SrcCloseImage(image);
        name_ = name ? *name : path;
        if (status == 0) issueWarnings(heard, name_);
        return status;
    }

    // An image from the packed rows of a buffer, top row first: kind "rgb"
    // (red, green, blue bytes), "grey" or "palette" (one index a pixel, with
    // the palette's red, green, blue triples). The library keeps a copy.
    uint16_t create(const py::buffer &pixels, const std::string &kind, int32_t width, int32_t height,
                    const std::optional<py::bytes> &palette) {
        refuseNestedExport();
        closeUnused();
        const py::buffer_info view = pixels.request();
        const int32_t format = kind == "rgb"       ? SRC_FORMAT_RGB
                               : kind == "grey"    ? SRC_FORMAT_GREY
                               : kind == "palette" ? SRC_FORMAT_PALETTE
                                                   : 0;
        if (format == 0) throw py::value_error("unknown pixel kind " + kind);
        const size_t pixelBytes = format == SRC_FORMAT_RGB ? 3 : 1;
        const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
        if (width <= 0 || height <= 0 || !PyBuffer_IsContiguous(view.view(), 'C') ||
            static_cast<size_t>(view.size * view.itemsize) != rowBytes * static_cast<size_t>(height))
            throw py::value_error("the pixel buffer does not hold exactly its packed rows");
        std::vector<uint8_t> entries;
        if (format == SRC_FORMAT_PALETTE) {
            const std::string rgb = palette ? std::string(*palette) : std::string();
            if (rgb.size() % 3 != 0 || rgb.size() > 256 * 3)
                throw py::value_error("a palette is at most 256 red, green, blue triples");
            for (size_t i = 0; i < rgb.size(); i += 3) {
                entries.insert(entries.end(), {static_cast<uint8_t>(rgb[i + 2]), static_cast<uint8_t>(rgb[i + 1]),
                                               static_cast<uint8_t>(rgb[i]), 0});
            }
        }
        const auto *rows = static_cast<const uint8_t *>(view.ptr);
        SrcImage image = nullptr;
        uint16_t status = 0;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(gExportLock);
            if (format == SRC_FORMAT_PALETTE ||
                !gPixmaps.open(rows, width, height, format == SRC_FORMAT_RGB, &status, &image, &sharedPixmap_)) {
                sharedPixmap_ = false;
                std::unique_ptr<uint8_t[]> swapped;
                const void *first = rows;
                if (format == SRC_FORMAT_RGB) {
                    const size_t bytes = rowBytes * static_cast<size_t>(height);
                    // SrcCreateImage takes blue first
                    swapped.reset(new (std::nothrow) uint8_t[bytes]);
                    if (swapped) lmv::exchangeBlueRed(rows, swapped.get(), bytes);
                    first = swapped.get();
                }
                status = first ? SrcCreateImage(width, height, format, first, static_cast<int32_t>(rowBytes), &image)
                               : static_cast<uint16_t>(SRC_ERR_MEMORY);
            }
            if (status == 0 && format == SRC_FORMAT_PALETTE)
                status = SrcSetPaletteEntries(image, entries.data(), static_cast<int32_t>(entries.size() / 4), 1);
        }
        if (status == 0) {
            take(image);
        } else {
            if (image) SrcCloseImage(image);
            releasePixmap();
        }
        return status;
    }

    // An image of the rows in a pixmap buffer, read in place.
    uint16_t openBuffer(PixmapBuffer &buffer, const std::string &kind, int32_t width, int32_t height) {
        refuseNestedExport();
        closeUnused();
        if ((kind != "rgb" && kind != "grey") || width <= 0 || height <= 0)
            throw py::value_error("a pixmap buffer holds grey or rgb rows");
        SrcImage image = nullptr;
        uint16_t status;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(gExportLock);
            status = buffer.open(width, height, kind == "rgb", &image);
        }
        if (status == 0) take(image);
        else if (image) SrcCloseImage(image);
        return status;
    }

    void close() {
        if (busy_ > 0) throw std::runtime_error("lmvexport: the image is being exported");
        SrcImage image = handle_;
        handle_ = nullptr;
        std::vector<std::string> heard;
        if (image && tInExport) {
            SrcCloseImage(image);  // from a progress callback: heard by that export
        } else if (image) {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(gExportLock);
            HearWarnings listen(heard);
            SrcCloseImage(image);
        }
        releasePixmap();
        issueWarnings(heard, name_);
    }

    // Gives the image the ICC profile its pixels are in (bytes; empty for none).
    uint16_t setIccProfile(const py::bytes &profile) {
        const std::string data(profile);
        SrcImage image = open();
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(gExportLock);
        return SrcSetIccProfile(image, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()));
    }

    bool closed() const { return handle_ == nullptr; }
    SrcImage handle() const { return open(); }
    const std::string &name() const { return name_; }
    void setName(const std::string &name) { name_ = name; }

    // Read when the image was made: an export that reads the image as grey
    // changes its format for a while, and may run on another thread. The
    // size is the upright image's, as an export shows it by default; the
    // rows as stored are that turned back (width and height swapped for a
    // stored orientation 5 to 8).
    int32_t width() const { return open(), quarterTurned() ? height_ : width_; }
    int32_t height() const { return open(), quarterTurned() ? width_ : height_; }
    int32_t storedOrientation() const { return open(), stored_; }

    // Delivers the rows upright (or as stored); under gExportLock.
    uint16_t orient(bool upright) {
        if (upright == upright_) return 0;
        const uint16_t status = SrcSetAutoOrient(handle_, upright ? 1 : 0);
        if (status == 0) upright_ = upright;
        return status;
    }
    int32_t formatCode() const { return open(), format_; }
    int32_t pages() const {
        int32_t count = 1;
        SrcGetPageCount(open(), &count);
        return count;
    }
    const std::string &refusal() const { return refusal_; }

    // The palette as a list of (red, green, blue), or None for an image
    // that has none.
    py::object palette() const {
        LMVHGLOBAL handle = nullptr;
        if (SrcGetPalette(open(), &handle) != 0 || !handle) return py::none();
        py::list entries;
        if (const auto *p = static_cast<const SrcPalette *>(lmv_GlobalLock(handle))) {
            for (int32_t i = 0; i < p->count && i < 256; ++i) {
                uint8_t quad[4];
                std::memcpy(quad, p->entries[i], 4);
                if (!p->rgbFlag) SrcConvertPixels(p->entries[i], 1, 4, quad, 1, 4, 1);
                entries.append(py::make_tuple(quad[2], quad[1], quad[0]));
            }
            lmv_GlobalUnlock(handle);
        }
        SrcFreePalette(handle);
        if (entries.empty()) return py::none();
        return std::move(entries);
    }

    // The 360-byte information record, or None.
    py::object info() const {
        SrcImageInfo record;
        if (SrcGetImageInfo(open(), &record) != 0) return py::none();
        return py::bytes(reinterpret_cast<const char *>(record.bytes), sizeof record.bytes);
    }

    // Marks the image as taken by an export; close() refuses meanwhile.
    struct Busy {
        explicit Busy(Image &image) : image_(image) { ++image_.busy_; }
        ~Busy() { --image_.busy_; }
        int *mark() { return &image_.busy_; }
        Image &image_;
    };

private:
    SrcImage open() const {
        if (!handle_) throw py::value_error("lmvexport: the image is closed");
        return handle_;
    }
    void closeUnused() {
        if (handle_) close();
    }
    void take(SrcImage image) {
        handle_ = image;
        int16_t top = 0, left = 0, bottom = 0, right = 0;
        SrcGetBounds(image, &top, &left, &bottom, &right);
        width_ = right - left;
        height_ = bottom - top;
        SrcGetFormat(image, &format_);
        stored_ = 1;
        SrcGetStoredOrientation(image, &stored_);
        upright_ = false;  // the library's default: the rows as stored
    }
    bool quarterTurned() const { return stored_ >= 5 && stored_ <= 8; }
    void releasePixmap() {
        if (sharedPixmap_) gPixmaps.release();
        sharedPixmap_ = false;
    }

    SrcImage handle_ = nullptr;
    std::string name_;  // the file it was opened from, for warnings
    std::string refusal_;  // what the last failed open refused, in words
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t format_ = 0;
    int32_t stored_ = 1;    // the orientation the file states
    bool upright_ = false;  // SrcSetAutoOrient's setting
    int busy_ = 0;
    bool sharedPixmap_ = false;  // the process's kept pixmap file holds the pixels
};

// ---- Export -----------------------------------------------------------------------------

// What the progress relay needs, on the stack of the export.
struct ProgressContext {
    py::object callback;  // None: only interruptions are looked for
    std::optional<py::error_already_set> raised;
};

// Called by the export library on the exporting thread, interpreter lock
// released. It takes the lock, gives a pending Ctrl-C its chance, and calls
// the callback; an exception from either asks the export to stop, which it
// does before its next band, and the Python half removes the file.
void progressRelay(uint16_t done, uint16_t total, uintptr_t user) {
    auto *context = reinterpret_cast<ProgressContext *>(user);
    if (context->raised) return;
    py::gil_scoped_acquire locked;
    try {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!context->callback.is_none()) context->callback(done, total);
    } catch (py::error_already_set &e) {
        context->raised.emplace(std::move(e));
        LMVIstopExport();
    }
}

// The colour options of one export, from the Python half's checked keywords.
lmvcli::ColourRequest colourRequest(const py::dict &colour, const std::string &word, int variant) {
    lmvcli::ColourRequest r;
    r.format = word;
    r.cmyk = variant == LMV_VARIANT_CMYK;
    r.ycc = variant == LMV_VARIANT_YCC;
    const auto text = [&colour](const char *key) {
        return colour.contains(key) && !colour[key].is_none() ? colour[key].cast<std::string>() : std::string();
    };
    const auto flag = [&colour](const char *key, bool otherwise) {
        return colour.contains(key) && !colour[key].is_none() ? colour[key].cast<bool>() : otherwise;
    };
    r.profile = text("profile");
    r.inputProfile = text("input_profile");
    r.intent = colour.contains("intent") && !colour["intent"].is_none() ? colour["intent"].cast<uint32_t>() : 0u;
    r.bpc = flag("bpc", false);
    r.ignoreEmbeddedProfile = flag("ignore_embedded_profile", false);
    r.noEmbedProfile = !flag("embed_profile", true);
    r.haveTransform = colour.contains("transform") && !colour["transform"].is_none();
    return r;
}

// Amends the finished file at path with amend(fd, why), where that is a
// regular file (a TIFF streamed into a pipe or a device carries nothing
// added after the export).
template <class Amend>
bool amendFile(const std::string &path, std::string *why, Amend amend) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    const bool ok = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || amend(fd, why);
    ::close(fd);
    return ok;
}

// What one export came to: the status, the file a failure concerns as the
// command line names it ("" for output), the words after the status's own,
// and the system's reason a file could not be created or written (0 where
// none is known).
struct ExportOutcome {
    uint16_t status = 0;
    std::string subject;
    std::string detail;
    int systemError = 0;
};

// Turns the image as asked, as the command line turns it (the density, the
// grey reading and the region are then the upright image's), then reads it
// as grey where asked; a failure names the image.
void readAsAsked(Image &image, bool upright, bool grey, ExportOutcome *o) {
    o->status = image.orient(upright);
    if (o->status == 0 && grey) o->status = SrcSetFormat(image.handle(), SRC_FORMAT_GREY);
    if (o->status != 0) o->subject = image.name();
}

// LMVIexport, with the progress relay standing in for the image's own
// callback (put back after it; running keeps it for a fork's child).
void exportWithRelay(SrcImage source, RunningExport &running, ProgressContext &context, std::optional<ImageRect> rect,
                     const std::string &moduleWord, const std::string &output, const ExportOptions &options,
                     ExportOutcome *o) {
    SrcProgressProc savedProc = nullptr;
    uintptr_t savedUser = 0;
    SrcGetProgress(source, &savedProc, &savedUser);
    running.proc = savedProc;
    running.user = savedUser;
    running.progressSaved = true;
    SrcSetProgress(source, progressRelay, reinterpret_cast<uintptr_t>(&context));
    errno = 0;
    o->status = LMVIexport(source, rect ? &*rect : nullptr, moduleWord.c_str(), output.c_str(), &options);
    o->systemError = o->status == LMV_ERR_CREATE || o->status == LMV_ERR_WRITE ? errno : 0;
    SrcSetProgress(source, savedProc, savedUser);
}

// What the finished file gets beside the export's bytes: the ICC profile
// the plan embeds, and, for a TIFF of rows kept as stored, the orientation
// they are to be turned by, as the input said.
void amendFinished(const std::string &output, const lmvcli::ColourPlan &colour, bool carriesOrientation,
                   int32_t stored, ExportOutcome *o) {
    std::string why;
    if (!colour.embedded().empty() &&
        !amendFile(output, &why, [&](int fd, std::string *w) { return colour.embed(fd, w); })) {
        o->status = LMV_ERR_WRITE;
        o->detail = ": embedding the ICC profile: " + why;
        return;
    }
    if (carriesOrientation && !amendFile(output, &why, [&](int fd, std::string *w) {
            return lmvcli::embedOrientation(fd, static_cast<uint16_t>(stored), w);
        })) {
        o->status = LMV_ERR_WRITE;
        o->detail = ": writing its orientation: " + why;
    }
}

// One export of image into output. Returns (status, subject, detail,
// errno) as ExportOutcome holds them. An exception raised by the progress
// callback (or a Ctrl-C) is raised again here once the export has ended.
//
// word is the output kind the user named (TIF, EPS, a third party's word),
// moduleWord the word of the module that writes it (a compressed kind's
// own). upright turns the rows as the file's orientation says; a TIFF of
// rows kept as stored carries that orientation instead. resolution 0: the
// image's own density (frontend/density.h).
std::tuple<int, std::string, std::string, int> exportImage(
    Image &image, const std::string &output, const std::string &word, const std::string &moduleWord, int variant,
    bool grey, bool upright, std::optional<std::tuple<int32_t, int32_t, int32_t, int32_t>> region,
    int32_t resolution, uint32_t transformId, const py::dict &colourOptions, std::optional<std::string> copyrightDir,
    py::object progress) {
    refuseNestedExport();
    SrcImage source = image.handle();
    Image::Busy busy(image);
    ProgressContext context{std::move(progress), std::nullopt};
    const lmvcli::ColourRequest request = colourRequest(colourOptions, word, variant);
    std::optional<ImageRect> rect;
    if (region) rect = ImageRect{std::get<0>(*region), std::get<1>(*region), std::get<2>(*region), std::get<3>(*region)};
    ExportOutcome o;
    std::vector<std::string> heard, colourWarnings;
    const int32_t stored = image.storedOrientation();
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(gExportLock);
        HearWarnings listen(heard);
        tInExport = true;
        lmvcli::ColourPlan colour;  // holds qxapi32 loaded across the export, for the registration
        ExportOptions options{};
        options.variant = static_cast<int16_t>(variant);
        options.transformId = transformId;
        options.copyrightDir = copyrightDir ? copyrightDir->c_str() : nullptr;
        RunningExport running;
        running.source = source;
        SrcGetFormat(source, &running.format);
        running.busy = busy.mark();
        gRunning = &running;
        readAsAsked(image, upright, grey, &o);
        std::string densityWarning;
        options.resolution = resolution > 0 ? resolution : lmvcli::densityOf(source, &densityWarning);
        if (!densityWarning.empty()) heard.push_back(densityWarning);
        lmvcli::ColourFailure failure;
        if (o.status == 0 && !colour.plan(request, source, image.name(), &options.transformId, &failure, &colourWarnings)) {
            o.status = static_cast<uint16_t>(failure.status);
            o.subject = failure.subject;
            o.detail = failure.detail;
        }
        if (o.status == 0) exportWithRelay(source, running, context, rect, moduleWord, output, options, &o);
        if (o.status == 0 && !context.raised)
            amendFinished(output, colour, !upright && stored != 1 && word == "TIF", stored, &o);
        SrcSetFormat(source, running.format);
        gRunning = nullptr;
        tInExport = false;
    }
    if (context.raised) throw std::move(*context.raised);
    for (std::string &text : colourWarnings) heard.push_back(std::move(text));
    issueWarnings(heard, image.name());
    return {o.status, o.subject, o.detail, o.systemError};
}

// fork() at a moment when no other thread is inside an export: the export
// lock is held across it, so a child of export_many starts with the
// library's state between exports, whatever the caller's other threads
// do. The child's lock is made free by the fork handler (startFreeInChild);
// the parent's is let go here. Python's own fork steps run as for os.fork.
int forkBetweenExports() {
    refuseNestedExport();
    std::unique_lock<std::mutex> hold(gExportLock, std::defer_lock);
    {
        py::gil_scoped_release unlocked;  // an export's progress callback may want the interpreter lock meanwhile
        hold.lock();
    }
    PyOS_BeforeFork();
    const pid_t pid = fork();
    const int saved = errno;
    if (pid == 0) {
        PyOS_AfterFork_Child();
        hold.release();  // the child's lock is a fresh one already
    } else {
        PyOS_AfterFork_Parent();
    }
    if (pid < 0) {
        errno = saved;
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
    return pid;
}

int32_t libraryVersion() {
    uint32_t v = 0;
    SrcGetVersion(&v);
    return static_cast<int32_t>(v);
}

// ---- The module's bindings ------------------------------------------------------------

// lmvexport.SourceWarning, and the handler that hears the source library's warnings.
void declareWarnings(py::module_ &m) {
    gSourceWarning = PyErr_NewExceptionWithDoc(
        "lmvexport.SourceWarning",
        "The source-image library's warning about a file it read: the image opened, but some of its pixels "
        "may be wrong or missing, or something it carried was left out.",
        PyExc_UserWarning, nullptr);
    if (!gSourceWarning) throw py::error_already_set();
    m.attr("SourceWarning") = py::handle(gSourceWarning);
    SrcSetMessageHandler(hearWarning, 0);
}

// The images: Image, and the pixel memory of lmvexport.new_array.
void declareImages(py::module_ &m) {
    py::class_<PixmapBuffer>(m, "_PixmapBuffer", py::buffer_protocol())
        .def(py::init<size_t>(), py::arg("bytes"))
        .def_property_readonly("address", [](const PixmapBuffer &b) { return reinterpret_cast<uintptr_t>(b.pixels()); })
        .def_buffer([](PixmapBuffer &b) {
            return py::buffer_info(b.pixels(), 1, py::format_descriptor<uint8_t>::format(), 1,
                                   {static_cast<py::ssize_t>(b.capacity())}, {1});
        });

    py::class_<Image>(m, "Image")
        .def(py::init<>())
        .def("_open_file", &Image::openFile, py::arg("path"), py::arg("name") = py::none(), py::arg("page") = -1,
             py::arg("background") = std::vector<int>())
        .def("_set_icc_profile", &Image::setIccProfile, py::arg("profile"))
        .def_property("_name", &Image::name, &Image::setName)
        .def_property_readonly("_refusal", [](const Image &i) { return i.refusal(); })
        .def_property_readonly("_stored_orientation", &Image::storedOrientation)
        .def_property_readonly("pages", &Image::pages,
                               "The pages (frames) of the file it was opened from; 1 for one of a page.")
        .def("_create", &Image::create, py::arg("pixels"), py::arg("kind"), py::arg("width"), py::arg("height"),
             py::arg("palette") = py::none())
        .def("_open_buffer", &Image::openBuffer, py::arg("buffer"), py::arg("kind"), py::arg("width"),
             py::arg("height"))
        .def("close", &Image::close, "Closes the image; later use raises ValueError.")
        .def_property_readonly("closed", &Image::closed)
        .def_property_readonly("width", &Image::width)
        .def_property_readonly("height", &Image::height)
        .def_property_readonly("format", [](const Image &i) { return formatName(i.formatCode()); },
                               "The pixel format: 'grey', 'rgb', 'ycc' or 'palette'.")
        .def_property_readonly("palette", &Image::palette,
                               "The palette as a list of (red, green, blue), or None.")
        .def_property_readonly("info", &Image::info, "The 360-byte image information record, or None.");

    // For the tests: images from arrays made by SrcCreateImage instead.
    m.def("_use_pixmaps", [](bool on) {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(gExportLock);
        gPixmaps.enable(on);
    });
}

// The export, and the fork that export_many's workers are made by.
void declareExport(py::module_ &m) {
    m.def("_export", &exportImage, py::arg("image"), py::arg("output"), py::arg("format"), py::arg("module_word"),
          py::arg("variant"), py::arg("grey"), py::arg("upright"), py::arg("region"), py::arg("resolution"),
          py::arg("transform"), py::arg("colour"), py::arg("copyright_dir"), py::arg("progress"));
    m.def("_fork", &forkBetweenExports);
    m.def("_library_version", &libraryVersion);
}

// What the Python half takes from the front end and the headers rather
// than writing out again: the status words and codes, the module file of a
// word, the extension, compression and intent tables.
void declareTables(py::module_ &m) {
    // The variants and the statuses the Python half tells apart, as the
    // libraries' headers name them.
    const std::pair<const char *, long> kCodes[] = {
        {"LMV_VARIANT_PLAIN", LMV_VARIANT_PLAIN}, {"LMV_VARIANT_CMYK", LMV_VARIANT_CMYK},
        {"LMV_VARIANT_YCC", LMV_VARIANT_YCC},     {"LMV_ERR_ARGUMENT", LMV_ERR_ARGUMENT},
        {"LMV_ERR_CREATE", LMV_ERR_CREATE},       {"LMV_ERR_LOAD", LMV_ERR_LOAD},
        {"LMV_ERR_ENTRY", LMV_ERR_ENTRY},         {"LMV_ERR_WRITE", LMV_ERR_WRITE},
        {"LMV_ERR_CMS", LMV_ERR_CMS},             {"SRC_ERR_ARGUMENT", SRC_ERR_ARGUMENT},
        {"SRC_ERR_OPEN", SRC_ERR_OPEN},           {"SRC_ERR_RECT", SRC_ERR_RECT},
        {"SRC_ERR_UNSUPPORTED", SRC_ERR_UNSUPPORTED}, {"QXM_ERR_PROFILE", QXM_ERR_PROFILE},
        {"QXM_ERR_SOURCE_PROFILE", QXM_ERR_SOURCE_PROFILE},
    };
    for (const auto &code : kCodes) m.attr(code.first) = code.second;
    // The command line's words, from its one table.
    m.def("_status_words", [](unsigned status) { return lmvcli::statusWords(status); });
    // The words after a status's own, as the command line gives them.
    m.def("_module_detail", [](const std::string &word, int variant) {
        return lmvcli::moduleDetail(word, static_cast<int16_t>(variant));
    });
    m.def("_region_size_detail", &lmvcli::regionSizeDetail);
    m.def("_region_outside_detail", &lmvcli::regionOutsideDetail);
    m.def("_unserved_word_detail", &lmvcli::unservedWordDetail);
    // The format word an output name's extension stands for, or None; the
    // name comes as bytes (any str encodes, lone surrogates too).
    m.def("_format_from_extension", [](const py::bytes &name) -> std::optional<std::string> {
        const std::string word = lmvcli::formatFromExtension(name);
        return word.empty() ? std::nullopt : std::optional<std::string>(word);
    });
    // The compression schemes, as (kind, scheme, module word, needs a seekable output).
    m.def("_compression_schemes", []() {
        py::list rows;
        for (const lmvcli::CompressionScheme &s : lmvcli::kCompressionSchemes)
            rows.append(py::make_tuple(s.kind, s.scheme, s.word, s.seeks));
        return rows;
    });
    // The rendering intents by name, in ICC numbering.
    m.def("_intent_names", []() {
        py::list names;
        for (const char *name : lmvcli::kIntentNames) names.append(name);
        return names;
    });
}

}  // namespace

PYBIND11_MODULE(_lmvexport, m) {
    pthread_atfork(nullptr, nullptr, startFreeInChild);
    m.doc() = "Native half of lmvexport: images of the source-image library and LMVIexport.";
    declareWarnings(m);
    declareImages(m);
    declareExport(m);
    declareTables(m);
}
