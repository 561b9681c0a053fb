// Decoder of JPEG files (libjpeg-turbo). Grey opens as format 10, colour as
// format 11, decoded straight into the library's blue, green, red order.
// The Exif block's Make, Model, Artist, Copyright and date tags fill the
// information record; APP2 ICC_PROFILE segments give the embedded profile.
// The header is read when the file is opened, the rows by scanlines when
// the image's reads need them. Any corrupt-data warning of the decoder (a
// truncated file among them) refuses the rows it reaches instead of handing
// out made-up pixels.
//
// libjpeg reports errors through longjmp: what must be released lives in a
// context record outside the function that calls setjmp.
#include <cstdio>
#include <csetjmp>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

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
    c.source.file = &c.file;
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
    if (pixels > c.file.size * 8 * 64 + 65536) return SRC_ERR_CORRUPT;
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

class JpegSource : public RowSource {
public:
    JpegContext c;

    uint16_t start(Decoded *out) {
        c.close();
        c.cinfo.err = jpeg_std_error(&c.err.mgr);
        c.err.mgr.error_exit = jpegError;
        c.err.mgr.emit_message = jpegMessage;
        c.err.mgr.output_message = jpegOutput;
        return startUnderJump(c, out);
    }
    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        *done = 0;
        if (!c.created) return SRC_ERR_CORRUPT;
        const uint16_t st = rowsUnderJump(c, dst, stride, count);
        *done = c.rowsDone;
        return st;
    }
    uint16_t rewind() override { return start(nullptr); }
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
