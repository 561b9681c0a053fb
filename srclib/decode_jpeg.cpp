// Decoder of JPEG files (libjpeg-turbo). Grey opens as format 10, colour as
// format 11, decoded straight into the library's blue, green, red order.
// The Exif block's Make, Model, Artist, Copyright and date tags fill the
// information record; APP2 ICC_PROFILE segments give the embedded profile.
// Any corrupt-data warning of the decoder (a truncated file among them)
// refuses the file instead of handing out made-up pixels.
//
// libjpeg reports errors through longjmp: what must be released lives in a
// context record outside the function that calls setjmp.
#include <cstdio>
#include <csetjmp>

#include <jpeglib.h>

#include "icc.h"
#include "srcimage.h"

namespace srclib {

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

struct JpegContext {
    FILE *file = nullptr;
    jpeg_decompress_struct cinfo;
    JpegError err;
    bool created = false;
    uint64_t fileSize = 0;
    ~JpegContext() {
        if (created) jpeg_destroy_decompress(&cinfo);
        if (file) std::fclose(file);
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

uint16_t decodeUnderJump(JpegContext &c, Decoded *out) {
    if (setjmp(c.err.jump)) return SRC_ERR_CORRUPT;
    jpeg_create_decompress(&c.cinfo);
    c.created = true;
    jpeg_stdio_src(&c.cinfo, c.file);
    jpeg_save_markers(&c.cinfo, JPEG_APP0 + 1, 0xFFFF);  // Exif
    jpeg_save_markers(&c.cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile segments
    if (jpeg_read_header(&c.cinfo, TRUE) != JPEG_HEADER_OK) return SRC_ERR_CORRUPT;
    std::vector<MarkerBytes> app2;
    for (jpeg_saved_marker_ptr m = c.cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data && !out->hasInfo) readExif(m->data, m->data_length, out);
        if (m->marker == JPEG_APP0 + 2 && m->data) app2.push_back(MarkerBytes{m->data, m->data_length});
    }
    if (!joinJpegProfile(app2, &out->icc)) out->profileBroken = true;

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
    default:
        return SRC_ERR_UNSUPPORTED;  // CMYK and YCCK
    }
    const uint32_t width = c.cinfo.image_width, height = c.cinfo.image_height;
    const int bpp = bytesPerPixel(format);
    if (uint16_t st = checkSize(width, height, bpp)) return st;
    // every 8x8 block of every component costs at least one bit of the file;
    // a header claiming more pixels than that is not believed
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > c.fileSize * 8 * 64 + 65536) return SRC_ERR_CORRUPT;
    // the decoder's own buffers (whole coefficient arrays for progressive
    // files) stay within a bound of the image size
    c.cinfo.mem->max_memory_to_use = static_cast<long>(pixels * 8 + (64L << 20));

    jpeg_start_decompress(&c.cinfo);
    if (c.cinfo.output_width != width || c.cinfo.output_height != height ||
        c.cinfo.output_components != bpp)
        return SRC_ERR_UNSUPPORTED;
    out->pixels.resize(static_cast<size_t>(pixels) * bpp);
    while (c.cinfo.output_scanline < height) {
        JSAMPROW row = out->pixels.data() + static_cast<size_t>(c.cinfo.output_scanline) * width * bpp;
        if (jpeg_read_scanlines(&c.cinfo, &row, 1) != 1) return SRC_ERR_CORRUPT;
    }
    jpeg_finish_decompress(&c.cinfo);
    if (c.err.mgr.num_warnings > 0) return SRC_ERR_CORRUPT;
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->format = format;
    return SRC_OK;
}

}  // namespace

uint16_t decodeJpeg(const char *path, Decoded *out) {
    JpegContext c;
    if (uint16_t st = openMeasured(path, &c.file, &c.fileSize)) return st;
    c.cinfo.err = jpeg_std_error(&c.err.mgr);
    c.err.mgr.error_exit = jpegError;
    c.err.mgr.emit_message = jpegMessage;
    c.err.mgr.output_message = jpegOutput;
    return runDecoder(out, [&] { return decodeUnderJump(c, out); });
}

}  // namespace srclib
