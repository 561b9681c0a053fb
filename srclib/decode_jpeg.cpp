// Decoder of JPEG files (libjpeg-turbo). Grey opens as format 10, colour as
// format 11, decoded straight into the library's blue, green, red order.
// The Exif block's Make, Model, Artist, Copyright and date tags fill the
// information record; APP2 ICC_PROFILE segments give the embedded profile.
// The header is read when the file is opened, the rows by scanlines when
// the image's reads need them. Any corrupt-data warning of the decoder (a
// truncated file among them) refuses the rows it reaches instead of handing
// out made-up pixels.
//
// A large single-scan image is decoded by a few helper threads at once, in
// strips of whole block rows taken in turn (ParallelRows): each helper
// skips the strips the others decode, which costs only their entropy
// decoding, and decodes its own in full. The rows are the decoder's own,
// byte for byte; any warning or error a helper meets, and a fork while they
// run, leave the image to the one decoder, row by row from the top, so that
// what a file decodes to and which row it fails at never depend on the path.
//
// libjpeg reports errors through longjmp: what must be released lives in a
// context record outside the function that calls setjmp.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs.h"
#include "icc.h"
#include "srcimage.h"

namespace srclib {

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// The file, read through pread at its own offset.
struct FileSource {
    jpeg_source_mgr mgr;
    const FileReader *file = nullptr;
    uint64_t offset = 0;
    JOCTET buffer[64 << 10];
};

void sourceNoop(j_decompress_ptr) {}

boolean sourceFill(j_decompress_ptr cinfo) {
    auto *s = reinterpret_cast<FileSource *>(cinfo->src);
    size_t n = s->file->readSome(s->buffer, sizeof(s->buffer), s->offset);
    s->offset += n;
    if (n == 0) {
        // the file ends early: a warning (which refuses the rows), and an
        // end-of-image marker so the decoder stops
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->mgr.next_input_byte = s->buffer;
    s->mgr.bytes_in_buffer = n;
    return TRUE;
}

void sourceSkip(j_decompress_ptr cinfo, long count) {
    auto *s = reinterpret_cast<FileSource *>(cinfo->src);
    if (count <= 0) return;
    while (count > static_cast<long>(s->mgr.bytes_in_buffer)) {
        count -= static_cast<long>(s->mgr.bytes_in_buffer);
        sourceFill(cinfo);
    }
    s->mgr.next_input_byte += count;
    s->mgr.bytes_in_buffer -= static_cast<size_t>(count);
}

struct JpegContext {
    FileReader file;
    const FileReader *shared = nullptr;  // a helper's: the image's file, read in its place
    FileSource source;
    jpeg_decompress_struct cinfo;
    JpegError err;
    bool created = false;
    bool started = false;  // decompression begun
    bool invertInk = false;  // CMYK samples stored 255 - ink
    int32_t rowsDone = 0;  // rows of the current read that came out whole
    ~JpegContext() { close(); }
    void close() {
        if (created) jpeg_destroy_decompress(&cinfo);
        created = started = false;
    }
};

void jpegError(j_common_ptr cinfo) {
    auto *e = reinterpret_cast<JpegError *>(cinfo->err);
    std::longjmp(e->jump, 1);
}
// Warnings (level -1) are counted, never shown; trace messages are dropped.
void jpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0) cinfo->err->num_warnings++;
}
void jpegOutput(j_common_ptr) {}

// Reads the header from the top of the file; when out is given it is
// checked and described there.
uint16_t startUnderJump(JpegContext &c, Decoded *out) {
    if (setjmp(c.err.jump)) return SRC_ERR_CORRUPT;
    jpeg_create_decompress(&c.cinfo);
    c.created = true;
    c.source.file = c.shared ? c.shared : &c.file;
    c.source.offset = 0;
    c.source.mgr.init_source = sourceNoop;
    c.source.mgr.fill_input_buffer = sourceFill;
    c.source.mgr.skip_input_data = sourceSkip;
    c.source.mgr.resync_to_restart = jpeg_resync_to_restart;
    c.source.mgr.term_source = sourceNoop;
    c.source.mgr.bytes_in_buffer = 0;
    c.source.mgr.next_input_byte = nullptr;
    c.cinfo.src = &c.source.mgr;
    if (out) {
        jpeg_save_markers(&c.cinfo, JPEG_APP0 + 1, 0xFFFF);  // Exif
        jpeg_save_markers(&c.cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile segments
    }
    if (jpeg_read_header(&c.cinfo, TRUE) != JPEG_HEADER_OK) return SRC_ERR_CORRUPT;
    if (out) {
        // a JFIF density in dots per inch or per centimetre (unit 0 gives
        // only the pixels' aspect ratio); an Exif density stands in for none
        if (c.cinfo.saw_JFIF_marker && (c.cinfo.density_unit == 1 || c.cinfo.density_unit == 2))
            setDensity(c.cinfo.X_density, c.cinfo.Y_density, c.cinfo.density_unit == 2 ? 2.54 : 1.0, out);
        std::vector<MarkerBytes> app2;
        for (jpeg_saved_marker_ptr m = c.cinfo.marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 + 1 && m->data && !out->hasInfo) readExif(m->data, m->data_length, out);
            if (m->marker == JPEG_APP0 + 2 && m->data) app2.push_back(MarkerBytes{m->data, m->data_length});
        }
        if (!joinJpegProfile(app2, &out->icc)) out->profileBroken = true;
    }

    int format;
    switch (c.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        format = SRC_FORMAT_GREY;
        c.cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        format = SRC_FORMAT_RGB;
        c.cinfo.out_color_space = JCS_EXT_BGR;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // Adobe's files (an APP14 marker) store the ink inverted, 0 full
        format = kStoredCmyk;
        c.cinfo.out_color_space = JCS_CMYK;
        c.invertInk = c.cinfo.saw_Adobe_marker != 0;
        break;
    default:
        if (!out) return SRC_ERR_UNSUPPORTED;
        return refuse(out, SRC_ERR_UNSUPPORTED, "JPEG of an unknown colour space");
    }
    const uint32_t width = c.cinfo.image_width, height = c.cinfo.image_height;
    const int bpp = bytesPerPixel(format);
    if (uint16_t st = checkSize(width, height, bpp)) return st;
    // every 8x8 block of every component costs at least one bit of the file;
    // a header claiming more pixels than that is not believed
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > c.source.file->size * 8 * 64 + 65536) return SRC_ERR_CORRUPT;
    // the decoder's own buffers (whole coefficient arrays for progressive
    // files) stay within a bound of the image size
    c.cinfo.mem->max_memory_to_use = static_cast<long>(pixels * 8 + (64L << 20));
    jpeg_calc_output_dimensions(&c.cinfo);
    if (c.cinfo.output_width != width || c.cinfo.output_height != height || c.cinfo.output_components != bpp)
        return SRC_ERR_UNSUPPORTED;
    // a damaged header refuses the file at once
    if (c.err.mgr.num_warnings > 0) return SRC_ERR_CORRUPT;
    if (out) {
        out->width = static_cast<int32_t>(width);
        out->height = static_cast<int32_t>(height);
        out->format = format;
    }
    return SRC_OK;
}

// The next count rows; decompression begins with the first of them and
// ends with the last row of the image.
uint16_t rowsUnderJump(JpegContext &c, uint8_t *dst, size_t stride, int32_t count) {
    c.rowsDone = 0;
    if (setjmp(c.err.jump)) return SRC_ERR_CORRUPT;
    if (!c.started) {
        jpeg_start_decompress(&c.cinfo);
        c.started = true;
    }
    // any corrupt-data warning refuses the row it came with and all after it
    if (c.err.mgr.num_warnings > 0) return SRC_ERR_CORRUPT;
    for (; c.rowsDone < count; ++c.rowsDone) {
        JSAMPROW row = dst + static_cast<size_t>(c.rowsDone) * stride;
        if (jpeg_read_scanlines(&c.cinfo, &row, 1) != 1) return SRC_ERR_CORRUPT;
        if (c.invertInk)
            for (size_t i = 0, n = static_cast<size_t>(c.cinfo.output_width) * 4; i < n; ++i)
                row[i] = static_cast<uint8_t>(255 - row[i]);
        if (c.err.mgr.num_warnings > 0) return SRC_ERR_CORRUPT;
    }
    if (c.cinfo.output_scanline == c.cinfo.output_height) {
        // the file's end belongs to the last row
        c.rowsDone = count - 1;
        jpeg_finish_decompress(&c.cinfo);
        if (c.err.mgr.num_warnings > 0) return SRC_ERR_CORRUPT;
        c.rowsDone = count;
    }
    return SRC_OK;
}

// Opens a context from the top of its file (the header read; when out is
// given, checked and described there).
uint16_t startContext(JpegContext &c, Decoded *out) {
    c.close();
    c.cinfo.err = jpeg_std_error(&c.err.mgr);
    c.err.mgr.error_exit = jpegError;
    c.err.mgr.emit_message = jpegMessage;
    c.err.mgr.output_message = jpegOutput;
    return startUnderJump(c, out);
}

// A helper's strip: rows from `to` on skipped to, then count rows decoded
// into dst; the strip that ends the image ends the decompression. Any
// warning fails the strip.
uint16_t stripUnderJump(JpegContext &c, JDIMENSION to, uint8_t *dst, size_t stride, int32_t count) {
    if (setjmp(c.err.jump)) return SRC_ERR_CORRUPT;
    if (!c.started) {
        jpeg_start_decompress(&c.cinfo);
        c.started = true;
    }
    if (c.err.mgr.num_warnings > 0 || c.cinfo.output_scanline > to) return SRC_ERR_CORRUPT;
    if (to > c.cinfo.output_scanline) jpeg_skip_scanlines(&c.cinfo, to - c.cinfo.output_scanline);
    if (c.err.mgr.num_warnings > 0 || c.cinfo.output_scanline != to) return SRC_ERR_CORRUPT;
    JSAMPROW rows[32];
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min<int32_t>(count - done, 32);
        for (int32_t i = 0; i < n; ++i) rows[i] = dst + static_cast<size_t>(done + i) * stride;
        const JDIMENSION got = jpeg_read_scanlines(&c.cinfo, rows, static_cast<JDIMENSION>(n));
        if (got == 0 || c.err.mgr.num_warnings > 0) return SRC_ERR_CORRUPT;
        if (c.invertInk)
            for (JDIMENSION i = 0; i < got; ++i)
                for (size_t k = 0, w = static_cast<size_t>(c.cinfo.output_width) * 4; k < w; ++k)
                    rows[i][k] = static_cast<uint8_t>(255 - rows[i][k]);
        done += static_cast<int32_t>(got);
    }
    if (c.cinfo.output_scanline == c.cinfo.output_height) {
        jpeg_finish_decompress(&c.cinfo);
        if (c.err.mgr.num_warnings > 0) return SRC_ERR_CORRUPT;
    }
    return SRC_OK;
}

// The rows of a single-scan image decoded by helpers, strip by strip: strip
// s (rows s * stripRows on) by helper s % helpers, into slot s % slots of
// the strips' buffer, which holds slots strips; a helper waits while its
// next strip's slot still holds a strip the reads have not taken. The reads
// take the rows in order; they fail over to the image's own decoder when a
// helper failed before the strip they need came out.
//
// Fork: a child has none of the helpers, and whatever they were doing at
// the fork (a lock held, a decoder in the middle of a call) stays as it was
// in its copy. So a child never touches this record again: its reads fail
// over to the image's own decoder (which only the reads use), and the
// record, its helpers' decoders among it, is let go without being
// destroyed (a few megabytes of the child's until it ends).
class ParallelRows {
public:
    ParallelRows(const JpegContext &image, int helpers, int32_t stripRows)
        : file_(image.shared ? image.shared : &image.file),
          height_(static_cast<int32_t>(image.cinfo.output_height)),
          rowBytes_(static_cast<size_t>(image.cinfo.output_width) * static_cast<size_t>(image.cinfo.output_components)),
          stripRows_(stripRows),
          strips_((height_ + stripRows - 1) / stripRows),
          helpers_(helpers),
          slots_(2 * helpers),
          process_(getpid()) {}
    ParallelRows(const ParallelRows &) = delete;
    ParallelRows &operator=(const ParallelRows &) = delete;
    ~ParallelRows() { stop(); }

    // A forked child's copy: only to be let go, never destroyed.
    bool inherited() const { return getpid() != process_; }

    // Starts the helpers; false (and nothing running) when the memory or a
    // thread cannot be had.
    bool begin() {
        buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(slots_) * static_cast<size_t>(stripRows_) * rowBytes_]);
        tags_.assign(static_cast<size_t>(slots_), -1);
        if (!buffer_) return false;
        contexts_.clear();
        for (int h = 0; h < helpers_; ++h) {
            auto c = std::make_unique<Helper>();
            c->owner = this;
            c->index = h;
            c->context.shared = file_;
            contexts_.push_back(std::move(c));
        }
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        for (auto &h : contexts_) {
            h->running = pthread_create(&h->thread, nullptr, helperMain, h.get()) == 0;
            if (!h->running) break;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (!contexts_.back()->running) {
            // the reads fail over to the image's own decoder
            std::lock_guard<std::mutex> g(mu_);
            failed_ = true;
        }
        return true;
    }

    // Copies rows first .. first + count - 1 (taken in order) into dst;
    // false when they cannot come from the helpers (nothing then copied of
    // the strip that could not).
    bool rows(uint8_t *dst, size_t stride, int32_t first, int32_t count) {
        if (inherited()) return false;
        int32_t row = first;
        const int32_t end = first + count;
        while (row < end) {
            const int32_t s = row / stripRows_;
            const uint8_t *strip;
            {
                std::unique_lock<std::mutex> lock(mu_);
                while (tags_[static_cast<size_t>(s % slots_)] != s && !failed_) taken_.wait(lock);
                if (tags_[static_cast<size_t>(s % slots_)] != s) return false;
                strip = buffer_.get() + static_cast<size_t>(s % slots_) * static_cast<size_t>(stripRows_) * rowBytes_;
            }
            const int32_t stripEnd = std::min(height_, (s + 1) * stripRows_);
            const int32_t n = std::min(end, stripEnd) - row;
            for (int32_t i = 0; i < n; ++i)
                std::memcpy(dst + static_cast<size_t>(row - first + i) * stride,
                            strip + static_cast<size_t>(row + i - s * stripRows_) * rowBytes_, rowBytes_);
            row += n;
            if (row == stripEnd) {
                std::lock_guard<std::mutex> g(mu_);
                consumed_ = s + 1;
                free_.notify_all();
            }
        }
        return true;
    }

    // Stops and joins the helpers.
    void stop() {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
            free_.notify_all();
        }
        for (auto &h : contexts_) {
            if (h->running) pthread_join(h->thread, nullptr);
            h->running = false;
        }
        contexts_.clear();
    }

private:
    struct Helper {
        ParallelRows *owner = nullptr;
        int index = 0;
        JpegContext context;
        pthread_t thread{};
        bool running = false;
    };

    static void *helperMain(void *arg) {
        auto *h = static_cast<Helper *>(arg);
        h->owner->help(*h);
        return nullptr;
    }

    void help(Helper &h) {
        bool ok;
        try {
            ok = startContext(h.context, nullptr) == SRC_OK;
        } catch (...) {
            ok = false;
        }
        if (!ok) {
            std::lock_guard<std::mutex> g(mu_);
            failed_ = true;
            taken_.notify_all();
        }
        for (int32_t s = h.index; ok && s < strips_; s += helpers_) {
            {
                std::unique_lock<std::mutex> lock(mu_);
                while (!stop_ && s >= consumed_ + slots_) free_.wait(lock);
                if (stop_) return;
            }
            uint8_t *dst = buffer_.get() + static_cast<size_t>(s % slots_) * static_cast<size_t>(stripRows_) * rowBytes_;
            const int32_t first = s * stripRows_;
            const int32_t n = std::min(height_, first + stripRows_) - first;
            try {
                ok = stripUnderJump(h.context, static_cast<JDIMENSION>(first), dst, rowBytes_, n) == SRC_OK;
            } catch (...) {
                ok = false;
            }
            std::lock_guard<std::mutex> g(mu_);
            if (ok) tags_[static_cast<size_t>(s % slots_)] = s;
            else failed_ = true;
            taken_.notify_all();
        }
        h.context.close();
    }

    const FileReader *const file_;
    const int32_t height_;
    const size_t rowBytes_;
    const int32_t stripRows_, strips_;
    const int helpers_, slots_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::vector<std::unique_ptr<Helper>> contexts_;

    std::mutex mu_;  // everything below
    std::condition_variable taken_;  // a read waits here for its strip
    std::condition_variable free_;   // a helper waits here for its slot
    std::vector<int32_t> tags_;      // the strip each slot holds whole (-1: none)
    int32_t consumed_ = 0;           // strips 0 .. consumed_ - 1 taken by the reads
    bool failed_ = false;
    bool stop_ = false;
    const pid_t process_;  // the process the helpers run in
};

// Helpers for an image, 0 for none: a large single-scan image, and
// processors that nobody else is using. Each helper decodes the entropy
// of the whole image (about two thirds of a high-quality file's decoding)
// and a share of the rest, so helpers spend about twice the processor
// time of one decoder to finish in about four fifths of its time: worth
// it only on processors that would otherwise stand idle, and never in a
// batch that keeps them all busy. (A progressive or multi-scan file holds
// all its coefficients in each decoder: it stays with one.)
constexpr size_t kParallelBytes = size_t{8} << 20;
constexpr int kMostHelpers = 3;
int helpersFor(const JpegContext &c) {
    if (jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&c.cinfo))) return 0;
    const size_t rowBytes = static_cast<size_t>(c.cinfo.output_width) * static_cast<size_t>(c.cinfo.output_components);
    if (static_cast<uint64_t>(c.cinfo.output_height) * rowBytes < kParallelBytes) return 0;
    if (const int32_t chosen = jpegHelpersChosen(); chosen >= 0) return chosen >= 2 ? std::min(kMostHelpers, chosen) : 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    double load = 0;
    if (getloadavg(&load, 1) != 1) return 0;
    // the export's own threads (the reads, the band writer) keep one
    const int idle = cpus - static_cast<int>(std::ceil(load)) - 1;
    const int helpers = std::min(kMostHelpers, idle);
    return helpers >= 2 ? helpers : 0;
}

// Rows a strip: whole block rows of the image, about kStripBytes of them.
constexpr size_t kStripBytes = size_t{1} << 20;
int32_t stripRowsFor(const JpegContext &c) {
    const size_t rowBytes = static_cast<size_t>(c.cinfo.output_width) * static_cast<size_t>(c.cinfo.output_components);
    const int32_t block = c.cinfo.max_v_samp_factor * DCTSIZE;
    const size_t blocks = std::max<size_t>(1, kStripBytes / (rowBytes * static_cast<size_t>(block)));
    return static_cast<int32_t>(std::min<size_t>(blocks, 64)) * block;
}

class JpegSource : public RowSource {
public:
    JpegContext c;

    ~JpegSource() override { dropParallel(); }

    uint16_t start(Decoded *out) {
        dropParallel();
        next_ = 0;
        return startContext(c, out);
    }
    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        *done = 0;
        if (!c.created) return SRC_ERR_CORRUPT;
        if (next_ == 0 && !c.started && !parallel_) {
            if (const int helpers = helpersFor(c)) {
                parallel_ = std::make_unique<ParallelRows>(c, helpers, stripRowsFor(c));
                if (!parallel_->begin()) parallel_.reset();
            }
        }
        if (parallel_) {
            if (parallel_->rows(dst, stride, next_, count)) {
                next_ += count;
                *done = count;
                return SRC_OK;
            }
            // the rows from here on come from the image's own decoder: the
            // rows before them once more, unseen
            dropParallel();
            if (uint16_t st = skipDecoded()) return st;
        }
        const uint16_t st = rowsUnderJump(c, dst, stride, count);
        *done = c.rowsDone;
        next_ += c.rowsDone;
        return st;
    }
    uint16_t rewind() override { return start(nullptr); }

private:
    void dropParallel() {
        if (parallel_ && parallel_->inherited()) (void)parallel_.release();  // see ParallelRows
        parallel_.reset();
    }

    // The image's decoder brought to row next_, the rows above decoded as
    // they would have been and let go.
    uint16_t skipDecoded() {
        const size_t rowBytes = static_cast<size_t>(c.cinfo.output_width) * static_cast<size_t>(c.cinfo.output_components);
        const int32_t batch = 16;
        std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[rowBytes * batch]);
        if (!scratch) return SRC_ERR_MEMORY;
        for (int32_t row = 0; row < next_;) {
            const int32_t n = std::min(batch, next_ - row);
            if (uint16_t st = rowsUnderJump(c, scratch.get(), rowBytes, n)) return st;
            row += n;
        }
        return SRC_OK;
    }

    std::unique_ptr<ParallelRows> parallel_;
    int32_t next_ = 0;  // rows read since the top
};

}  // namespace

uint16_t decodeJpeg(const char *path, Decoded *out) {
    auto source = std::make_unique<JpegSource>();
    if (uint16_t st = openReader(path, &source->c.file)) return st;
    return runDecoder(out, [&]() -> uint16_t {
        if (uint16_t st = source->start(out)) return st;
        out->source = std::move(source);
        return SRC_OK;
    });
}

}  // namespace srclib
