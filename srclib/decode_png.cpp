// Decoder of PNG files (libpng). Grey opens as format 10, colour as 11
// (alpha dropped, 16-bit samples rounded to 8 bits), palette images as 13
// with their PLTE entries as an RGB palette. Text chunks (tEXt, zTXt, iTXt)
// with the keys Make, Model, Creation Time (or Date), Copyright and Author
// fill the information record; an iCCP chunk gives the embedded profile.
//
// libpng reports errors by longjmp. Everything that must be released lives
// in a context record outside the function that calls setjmp, and that
// function holds no object with a destructor, so an error path skips no
// clean-up.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

struct PngContext {
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    uint64_t fileSize = 0;
    bool iccpChunk = false;  // an iCCP chunk where it belongs, before PLTE and IDAT
    ~PngContext() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

void pngError(png_structp png, png_const_charp) {
    std::longjmp(png_jmpbuf(png), 1);
}

void readText(PngContext &c, Decoded *out) {
    png_textp text = nullptr;
    int count = 0;
    if (png_get_text(c.png, c.info, &text, &count) <= 0 || !text) return;
    bool any = false;
    bool haveDate = false;
    for (int i = 0; i < count; ++i) {
        const char *key = text[i].key;
        const char *value = text[i].text;
        if (!key || !value) continue;
        const size_t len = text[i].itxt_length ? text[i].itxt_length : text[i].text_length;
        if (strcasecmp(key, "Make") == 0) {
            infoSetText(out->info, SRCINFO_VENDOR, SRCINFO_VENDOR_LEN, value, len);
            any = true;
        } else if (strcasecmp(key, "Model") == 0) {
            infoSetText(out->info, SRCINFO_SPID, SRCINFO_SPID_LEN, value, len);
            any = true;
        } else if (strcasecmp(key, "Author") == 0) {
            infoSetText(out->info, SRCINFO_PTOR, SRCINFO_PTOR_LEN, value, len);
            any = true;
        } else if (strcasecmp(key, "Copyright") == 0) {
            out->info.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
            any = true;
        } else if (!haveDate && (strcasecmp(key, "Creation Time") == 0 || strcasecmp(key, "Date") == 0)) {
            int64_t seconds = 0;
            if (parseDate(value, len, &seconds)) {
                infoSetTime(out->info, seconds);
                haveDate = true;
                any = true;
            }
        }
    }
    out->hasInfo = any;
}

// The iCCP profile, inflated by libpng, which has checked its header and tag
// table; one it refused leaves the chunk without a profile.
void readProfile(PngContext &c, Decoded *out) {
    png_charp name = nullptr;
    png_bytep data = nullptr;
    png_uint_32 size = 0;
    int compression = 0;
    if (png_get_iCCP(c.png, c.info, &name, &compression, &data, &size) && data && size > 0)
        out->icc.assign(data, data + size);
    else if (c.iccpChunk)
        out->profileUnreadable = true;
}

// The part that runs under libpng's error jump; returns a status.
uint16_t decodeUnderJump(PngContext &c, Decoded *out) {
    if (setjmp(png_jmpbuf(c.png))) return SRC_ERR_CORRUPT;
    png_init_io(c.png, c.file);
    // the library's own bounds apply below; let libpng read any header
    png_set_user_limits(c.png, 0x7fffffff, 0x7fffffff);
    png_read_info(c.png, c.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(c.png, c.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);

    int format;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        format = SRC_FORMAT_PALETTE;
        if (depth < 8) png_set_packing(c.png);
    } else if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
        format = SRC_FORMAT_GREY;
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(c.png);
    } else {
        format = SRC_FORMAT_RGB;
        png_set_bgr(c.png);
    }
    if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(c.png);
    if (depth == 16) png_set_scale_16(c.png);
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(c.png);

    // the sides are checked before libpng sizes its row buffers by them
    const int bpp = bytesPerPixel(format);
    if (uint16_t st = checkSize(width, height, bpp)) return st;
    // deflate packs at most about 1032 bytes into one; a header claiming
    // more pixels than the file can hold is not believed
    const uint64_t raw = static_cast<uint64_t>(height) * (static_cast<uint64_t>(width) * bpp + 1);
    if (raw > c.fileSize * 1100 + 4096) return SRC_ERR_CORRUPT;
    png_read_update_info(c.png, c.info);
    if (png_get_rowbytes(c.png, c.info) != static_cast<size_t>(width) * bpp) return SRC_ERR_UNSUPPORTED;

    if (format == SRC_FORMAT_PALETTE) {
        png_colorp plte = nullptr;
        int n = 0;
        if (png_get_PLTE(c.png, c.info, &plte, &n) == 0 || !plte || n < 1) return SRC_ERR_CORRUPT;
        out->paletteCount = n > 256 ? 256 : n;
        for (int i = 0; i < out->paletteCount; ++i) {
            out->palette[i][0] = plte[i].blue;
            out->palette[i][1] = plte[i].green;
            out->palette[i][2] = plte[i].red;
            out->palette[i][3] = 0;
        }
    }

    // sized between libpng calls, so a failing allocation throws through C++
    // frames only and reaches decodePng's handler
    out->pixels.resize(static_cast<size_t>(width) * height * bpp);
    c.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        c.rows[y] = out->pixels.data() + static_cast<size_t>(y) * width * bpp;
    png_read_image(c.png, c.rows.data());
    png_read_end(c.png, c.info);

    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->format = format;
    readText(c, out);
    readProfile(c, out);
    return SRC_OK;
}

// Walks the chunk lengths: each chunk must fit in what is left of the file.
// libpng takes (and clears) a buffer of a chunk's stated length before it
// reads it, so a damaged length would cost gigabytes before the read fails.
// Notes an iCCP chunk in its place on the way.
bool chunksFit(FILE *f, uint64_t fileSize, bool *iccpChunk) {
    uint64_t pos = 8;
    bool early = true;  // before PLTE and IDAT
    while (pos + 12 <= fileSize) {
        unsigned char h[8];
        if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(h, 1, 8, f) != 8) return false;
        const uint64_t len = (uint64_t{h[0]} << 24) | (uint64_t{h[1]} << 16) | (uint64_t{h[2]} << 8) | h[3];
        if (len > 0x7fffffffu || pos + 12 + len > fileSize) return false;
        pos += 12 + len;
        if (std::memcmp(h + 4, "PLTE", 4) == 0 || std::memcmp(h + 4, "IDAT", 4) == 0) early = false;
        if (early && std::memcmp(h + 4, "iCCP", 4) == 0) *iccpChunk = true;
        if (std::memcmp(h + 4, "IEND", 4) == 0) return true;
    }
    return false;  // no IEND: the file is cut short
}

}  // namespace

uint16_t decodePng(const char *path, Decoded *out) {
    PngContext c;
    if (uint16_t st = openMeasured(path, &c.file, &c.fileSize)) return st;
    if (!chunksFit(c.file, c.fileSize, &c.iccpChunk)) return SRC_ERR_CORRUPT;
    if (std::fseek(c.file, 0, SEEK_SET) != 0) return SRC_ERR_OPEN;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarningHandler);
    if (!c.png) return SRC_ERR_MEMORY;
    c.info = png_create_info_struct(c.png);
    if (!c.info) return SRC_ERR_MEMORY;
    return runDecoder(out, [&] { return decodeUnderJump(c, out); });
}

}  // namespace srclib
