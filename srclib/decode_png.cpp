// Decoder of PNG files (libpng). Grey opens as format 10, colour as 11
// (16-bit samples rounded to 8 bits), palette images as 13 with their PLTE
// entries as an RGB palette; alpha and tRNS are composited over the
// background (setAlphaTransforms). Text chunks (tEXt, zTXt, iTXt)
// with the keys Make, Model, Creation Time (or Date), Copyright and Author
// fill the information record; an iCCP chunk gives the embedded profile.
//
// The header (and the text chunks before the image data) is read when the
// file is opened; the rows when the image's reads need them.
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

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "alpha.h"
#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

// The iCCP profile, inflated by libpng, which has checked its header and tag
// table; one it refused leaves the chunk (iccpChunk: one where it belongs,
// before PLTE and IDAT) without a profile.
void readProfile(png_structp png, png_infop info, bool iccpChunk, Decoded *out) {
    png_charp name = nullptr;
    png_bytep data = nullptr;
    png_uint_32 size = 0;
    int compression = 0;
    if (png_get_iCCP(png, info, &name, &compression, &data, &size) && data && size > 0)
        out->icc.assign(data, data + size);
    else if (iccpChunk)
        out->profileUnreadable = true;
}

// One pass of libpng over the file, read through pread at its own offset.
struct PngContext {
    const FileReader *file = nullptr;
    uint64_t offset = 0;
    const uint8_t *background = nullptr;  // what alpha is composited over (red, green, blue)
    AlphaLayout alpha;  // the rows' layout when alphaRows
    bool alphaRows = false;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int32_t rowsDone = 0;  // rows of the current read that came out whole
    ~PngContext() { close(); }
    void close() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
    }
};

void pngError(png_structp png, png_const_charp) {
    std::longjmp(png_jmpbuf(png), 1);
}

void pngRead(png_structp png, png_bytep data, size_t length) {
    auto *c = static_cast<PngContext *>(png_get_io_ptr(png));
    if (!c->file->readAt(data, length, c->offset)) png_error(png, "file cut short");
    c->offset += length;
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

// Alpha: rows of a grey or colour file with an alpha channel, or with a
// tRNS colour (made an alpha channel), come with their alpha samples, for
// compositing (alpha.h); a grey one over a colour that is not grey comes as
// colour. A palette's tRNS entries are composited into the palette itself
// (compositePalette). Returns the samples a pixel of the rows holds.
int setAlphaTransforms(PngContext &c, int colour, int format) {
    c.alphaRows = false;
    if (colour == PNG_COLOR_TYPE_PALETTE) return 1;
    const bool trns = png_get_valid(c.png, c.info, PNG_INFO_tRNS) != 0;
    if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !trns) return bytesPerPixel(format);
    if (trns) png_set_tRNS_to_alpha(c.png);
    const bool grey = format == SRC_FORMAT_GREY;
    if (grey && !staysGrey(true, c.background)) png_set_gray_to_rgb(c.png);
    c.alphaRows = true;
    c.alpha.channels = grey && staysGrey(true, c.background) ? 2 : 4;
    c.alpha.redFirst = true;
    c.alpha.premultiplied = false;
    return c.alpha.channels;
}

void compositePalette(PngContext &c, Decoded *out) {
    png_bytep alpha = nullptr;
    int count = 0;
    if (!png_get_tRNS(c.png, c.info, &alpha, &count, nullptr) || !alpha) return;
    for (int i = 0; i < count && i < out->paletteCount; ++i) {
        uint8_t *e = out->palette[i];  // blue, green, red
        e[0] = overStraight(e[0], alpha[i], c.background[2]);
        e[1] = overStraight(e[1], alpha[i], c.background[1]);
        e[2] = overStraight(e[2], alpha[i], c.background[0]);
    }
}

// Where a pass of libpng reads the header, under its error jump: the
// transforms into the library's rows are set, and, when out is given, the
// header checked and described in it. Returns a status.
uint16_t startUnderJump(PngContext &c, Decoded *out, bool *interlaced) {
    if (setjmp(png_jmpbuf(c.png))) return SRC_ERR_CORRUPT;
    png_set_read_fn(c.png, &c, pngRead);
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
        // rows stay red first, as libpng writes them; reads deliver them in
        // the order asked for (a pass of libpng's own over every row spared)
        format = SRC_FORMAT_RGB;
    }
    const int stored = setAlphaTransforms(c, colour, format);
    if (c.alphaRows && c.alpha.channels == 4) format = SRC_FORMAT_RGB;
    if (depth == 16) png_set_scale_16(c.png);
    *interlaced = interlace != PNG_INTERLACE_NONE;
    if (*interlaced) png_set_interlace_handling(c.png);

    // the sides are checked before libpng sizes its row buffers by them
    const int bpp = bytesPerPixel(format);
    if (uint16_t st = checkSize(width, height, bpp)) return st;
    // deflate packs at most about 1032 bytes into one; a header claiming
    // more pixels than the file can hold is not believed
    const uint64_t raw = static_cast<uint64_t>(height) * (static_cast<uint64_t>(width) * bpp + 1);
    if (raw > c.file->size * 1100 + 4096) return SRC_ERR_CORRUPT;
    png_read_update_info(c.png, c.info);
    if (png_get_rowbytes(c.png, c.info) != static_cast<size_t>(width) * stored) return SRC_ERR_UNSUPPORTED;
    if (!out) return SRC_OK;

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
        compositePalette(c, out);
    }
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->format = format;
    out->redFirst = format == SRC_FORMAT_RGB && !c.alphaRows;
    return SRC_OK;
}

// rows next .. next + count - 1 of a pass, under libpng's error jump; the
// pass reads the file's end after its last row
uint16_t rowsUnderJump(PngContext &c, uint8_t *dst, size_t stride, int32_t count, bool last) {
    c.rowsDone = 0;
    if (setjmp(png_jmpbuf(c.png))) return SRC_ERR_CORRUPT;
    for (; c.rowsDone < count; ++c.rowsDone)
        png_read_row(c.png, dst + static_cast<size_t>(c.rowsDone) * stride, nullptr);
    // the file's end belongs to the last row: its damage fails that row
    if (last) {
        c.rowsDone = count - 1;
        png_read_end(c.png, c.info);
        c.rowsDone = count;
    }
    return SRC_OK;
}

// the whole image of an interlaced file, whose passes cover all of it
uint16_t imageUnderJump(PngContext &c, png_bytep *rows) {
    if (setjmp(png_jmpbuf(c.png))) return SRC_ERR_CORRUPT;
    png_read_image(c.png, rows);
    png_read_end(c.png, c.info);
    return SRC_OK;
}

// A PNG file's rows: row by row through libpng, or, for an interlaced
// file, the whole image decoded by the first read.
class PngSource : public RowSource {
public:
    FileReader file;
    int32_t width = 0, height = 0;
    size_t rowBytes = 0;
    uint8_t background[3] = {255, 255, 255};

    // A new pass from the top of the file; when out is given, it is
    // described there (the header once read, text chunks before the data).
    uint16_t start(Decoded *out) {
        c_.close();
        c_.file = &file;
        c_.offset = 0;
        c_.background = background;
        next_ = 0;
        c_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarningHandler);
        if (!c_.png) return SRC_ERR_MEMORY;
        c_.info = png_create_info_struct(c_.png);
        if (!c_.info) return SRC_ERR_MEMORY;
        return startUnderJump(c_, out, &interlaced_);
    }
    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        *done = 0;
        if (!c_.png) return SRC_ERR_CORRUPT;
        if (interlaced_) {
            if (whole_.empty()) {
                // sized between libpng calls, so a failing allocation throws
                // through C++ frames only
                whole_.resize(rowBytes * static_cast<size_t>(height));
                std::vector<png_bytep> rows(static_cast<size_t>(height));
                for (int32_t y = 0; y < height; ++y) rows[y] = whole_.data() + static_cast<size_t>(y) * rowBytes;
                if (uint16_t st = imageUnderJump(c_, rows.data())) {
                    whole_.clear();
                    whole_.shrink_to_fit();
                    return st;
                }
            }
            for (int32_t i = 0; i < count; ++i)
                std::memcpy(dst + static_cast<size_t>(i) * stride,
                            whole_.data() + static_cast<size_t>(next_ + i) * rowBytes, rowBytes);
        } else if (uint16_t st = rowsUnderJump(c_, dst, stride, count, next_ + count == height)) {
            *done = c_.rowsDone;
            return st;
        }
        next_ += count;
        *done = count;
        return SRC_OK;
    }
    uint16_t rewind() override {
        if (interlaced_ && !whole_.empty()) {
            next_ = 0;
            return SRC_OK;
        }
        return start(nullptr);
    }

    PngContext &c() { return c_; }

private:
    PngContext c_;
    bool interlaced_ = false;
    int32_t next_ = 0;
    std::vector<uint8_t> whole_;
};

// Where the chunks lie: the start of the image data and the text chunks
// that follow it (offset and whole length of each).
struct ChunkMap {
    uint64_t firstData = 0;
    bool iccpChunk = false;  // an iCCP chunk where it belongs, before PLTE and IDAT
    std::vector<std::pair<uint64_t, uint64_t>> textAfterData;
};

// Walks the chunk lengths: each chunk must fit in what is left of the file.
// libpng takes (and clears) a buffer of a chunk's stated length before it
// reads it, so a damaged length would cost gigabytes before the read fails.
bool chunksFit(const FileReader &f, ChunkMap *map) {
    uint64_t pos = 8;
    bool early = true;  // before PLTE and IDAT
    while (pos + 12 <= f.size) {
        unsigned char h[8];
        if (!f.readAt(h, 8, pos)) return false;
        const uint64_t len = (uint64_t{h[0]} << 24) | (uint64_t{h[1]} << 16) | (uint64_t{h[2]} << 8) | h[3];
        if (len > 0x7fffffffu || pos + 12 + len > f.size) return false;
        if (std::memcmp(h + 4, "PLTE", 4) == 0 || std::memcmp(h + 4, "IDAT", 4) == 0) early = false;
        if (early && std::memcmp(h + 4, "iCCP", 4) == 0) map->iccpChunk = true;
        if (std::memcmp(h + 4, "IEND", 4) == 0) return true;
        if (std::memcmp(h + 4, "IDAT", 4) == 0 && map->firstData == 0) map->firstData = pos;
        if (map->firstData != 0 && (std::memcmp(h + 4, "tEXt", 4) == 0 || std::memcmp(h + 4, "zTXt", 4) == 0 ||
                                    std::memcmp(h + 4, "iTXt", 4) == 0))
            map->textAfterData.emplace_back(pos, 12 + len);
        pos += 12 + len;
    }
    return false;  // no IEND: the file is cut short
}

// The text of a file that carries some after its image data: libpng reads
// the chunks before the data and then those text chunks (their checksums
// cover only their own bytes, so they read as well there), up to the start
// of an empty data chunk, where it stops without decoding a pixel.
struct TextPass {
    const FileReader *file = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;  // of the file, in order
    size_t piece = 0;
    uint64_t at = 0;     // within the piece
    int tailRead = 0;    // of the empty data chunk's 8 bytes
};

void textPassRead(png_structp png, png_bytep data, size_t length) {
    auto *t = static_cast<TextPass *>(png_get_io_ptr(png));
    static const unsigned char tail[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    while (length > 0) {
        if (t->piece == t->pieces.size()) {
            if (t->tailRead + length > sizeof(tail)) png_error(png, "past the text");
            std::memcpy(data, tail + t->tailRead, length);
            t->tailRead += static_cast<int>(length);
            return;
        }
        const auto &p = t->pieces[t->piece];
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, p.second - t->at));
        if (!t->file->readAt(data, n, p.first + t->at)) png_error(png, "file cut short");
        data += n;
        length -= n;
        t->at += n;
        if (t->at == p.second) {
            ++t->piece;
            t->at = 0;
        }
    }
}

uint16_t textUnderJump(PngContext &c) {
    if (setjmp(png_jmpbuf(c.png))) return SRC_ERR_CORRUPT;
    png_set_user_limits(c.png, 0x7fffffff, 0x7fffffff);
    png_read_info(c.png, c.info);
    return SRC_OK;
}

uint16_t readAllText(const FileReader &file, const ChunkMap &map, Decoded *out) {
    TextPass t;
    t.file = &file;
    t.pieces.emplace_back(0, map.firstData);
    t.pieces.insert(t.pieces.end(), map.textAfterData.begin(), map.textAfterData.end());
    PngContext c;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarningHandler);
    if (!c.png) return SRC_ERR_MEMORY;
    c.info = png_create_info_struct(c.png);
    if (!c.info) return SRC_ERR_MEMORY;
    png_set_read_fn(c.png, &t, textPassRead);
    if (uint16_t st = textUnderJump(c)) return st;
    readText(c, out);
    return SRC_OK;
}

}  // namespace

uint16_t decodePng(const char *path, Decoded *out) {
    auto source = std::make_unique<PngSource>();
    if (uint16_t st = openReader(path, &source->file)) return st;
    ChunkMap map;
    if (!chunksFit(source->file, &map)) return SRC_ERR_CORRUPT;
    std::memcpy(source->background, out->request.background, 3);
    return runDecoder(out, [&]() -> uint16_t {
        if (uint16_t st = source->start(out)) return st;
        source->width = out->width;
        source->height = out->height;
        const bool alphaRows = source->c().alphaRows;
        const AlphaLayout alpha = source->c().alpha;
        source->rowBytes = static_cast<size_t>(out->width) * (alphaRows ? alpha.channels : bytesPerPixel(out->format));
        // the record must be known when the file is opened, text chunks
        // after the image data among it
        readProfile(source->c().png, source->c().info, map.iccpChunk, out);
        if (map.textAfterData.empty()) {
            readText(source->c(), out);
        } else if (uint16_t st = readAllText(source->file, map, out)) {
            return st;
        }
        if (alphaRows)
            out->source = compositing(std::move(source), alpha, out->width, out->request.background,
                                      out->format == SRC_FORMAT_GREY);
        else
            out->source = std::move(source);
        return SRC_OK;
    });
}

}  // namespace srclib
