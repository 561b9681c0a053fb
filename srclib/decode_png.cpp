// Decoder of PNG files (libpng). Grey opens as format 10, colour as 11
// (16-bit samples rounded to 8 bits), palette images as 13 with their PLTE
// entries as an RGB palette; alpha and tRNS are composited over the
// background (setAlphaTransforms). Text chunks (tEXt, zTXt, iTXt)
// with the keys Make, Model, Creation Time (or Date), Copyright and Author
// fill the information record; an iCCP chunk gives the embedded profile.
//
// The header (and the text chunks before the image data) is read when the
// file is opened; the rows when the image's reads need them. A plain 8-bit
// image (grey, RGB or palette, not interlaced, no alpha) of at most
// kWholeStreamBytes of filtered rows is inflated whole by its first read
// (libdeflate, several times zlib's speed on a whole stream) and its rows
// unfiltered as the reads take them; any doubt about the stream (a damaged
// chunk, data past the image, an index past the palette) leaves it to
// libpng, row by row, as every other image, so that what a file decodes to
// and what it warns of never depends on the path.
//
// libpng reports errors by longjmp. Everything that must be released lives
// in a context record outside the function that calls setjmp, and that
// function holds no object with a destructor, so an error path skips no
// clean-up.
#include <libdeflate.h>
#include <png.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/mman.h>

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

// The pHYs density (in pixels per metre; a unit of 0 gives only the
// aspect ratio) and the eXIf chunk's orientation, and its density when
// there is no pHYs.
void readLayout(png_structp png, png_infop info, Decoded *out) {
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) setDensity(x, y, 0.0254, out);
#ifdef PNG_eXIf_SUPPORTED
    png_bytep exif = nullptr;
    png_uint_32 size = 0;
    if (png_get_eXIf_1(png, info, &size, &exif) && exif && size > 0) readExifTiff(exif, size, false, out);
#endif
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

// Where the chunks lie: the start of the image data and the text chunks
// that follow it (offset and whole length of each).
struct ChunkMap {
    uint64_t firstData = 0;
    // the image data chunks (offset of each chunk, length of its data), and
    // whether they stand one after another with an intact IEND after them
    std::vector<std::pair<uint64_t, uint32_t>> data;
    bool dataThenEnd = false;
    bool iccpChunk = false;  // an iCCP chunk where it belongs, before PLTE and IDAT
    std::vector<std::pair<uint64_t, uint64_t>> textAfterData;
};

// The whole-stream path: the filtered rows of the image inflated at once
// into one buffer (a filter byte and rowBytes bytes a row), each row then
// unfiltered in place when a read first takes it, and copied out.
// Its compressed data is held beside the rows while they are inflated, up
// to kWholeStreamDataBytes: with the process's own few MiB the peak stays
// under the decoded image plus 64 MiB.
constexpr uint64_t kWholeStreamBytes = uint64_t{128} << 20;
constexpr uint64_t kWholeStreamDataBytes = uint64_t{48} << 20;

// A large buffer of its own mapping, its pages made present by the mapping
// call: a buffer of a hundred megabytes otherwise costs tens of thousands
// of page faults as it is first written, on a virtual machine a good part
// of the inflate that fills it. (Huge pages on request cost fewer faults
// but, with the kernel compacting memory to find them, now and then
// several times more time.)
class MappedBuffer {
public:
    MappedBuffer() = default;
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;
    ~MappedBuffer() { reset(); }
    bool allocate(size_t bytes) {
        reset();
        int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_POPULATE)
        flags |= MAP_POPULATE;
#endif
        void *m = ::mmap(nullptr, std::max<size_t>(bytes, 1), PROT_READ | PROT_WRITE, flags, -1, 0);
        if (m == MAP_FAILED) return false;
        data_ = static_cast<uint8_t *>(m);
        length_ = std::max<size_t>(bytes, 1);
        return true;
    }
    void reset() {
        if (data_) ::munmap(data_, length_);
        data_ = nullptr;
        length_ = 0;
    }
    uint8_t *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    size_t length_ = 0;
    uint8_t *data_ = nullptr;
};

struct WholeStream {
    MappedBuffer raw;
    size_t rowBytes = 0;
    int bpp = 1;
    int32_t unfiltered = 0;  // rows 0 .. unfiltered - 1 stand unfiltered
    std::unique_ptr<uint8_t[]> zeroRow;  // the row above the first

    uint8_t *row(int32_t y) const { return raw.get() + static_cast<size_t>(y) * (rowBytes + 1); }
    void unfilterTo(int32_t end);
    void rows(uint8_t *dst, size_t stride, int32_t first, int32_t count) {
        unfilterTo(first + count);
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(dst + static_cast<size_t>(i) * stride, row(first + i) + 1, rowBytes);
    }
};

inline uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// PNG's five filters undone, bpp bytes a pixel; up is the unfiltered row above.
template <int Bpp>
void unfilterRow(uint8_t filter, uint8_t *p, const uint8_t *up, size_t n) {
    switch (filter) {
    case 1:
        for (size_t i = Bpp; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - Bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + up[i]);
        break;
    case 3:
        for (size_t i = 0; i < Bpp && i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + (up[i] >> 1));
        for (size_t i = Bpp; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + ((p[i - Bpp] + up[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < Bpp && i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + up[i]);
        for (size_t i = Bpp; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + paeth(p[i - Bpp], up[i], up[i - Bpp]));
        break;
    default:
        break;
    }
}

// The average filter of 3-byte pixels with the pixel to the left kept in
// registers: its chain of dependences is the filter's cost, and a chain
// through memory (the byte just stored, loaded again) is several times
// longer.
void unfilterAverage3(uint8_t *p, const uint8_t *up, size_t n) {
    unsigned a = 0, b = 0, c = 0;
    for (size_t i = 0; i + 3 <= n; i += 3) {
        a = (p[i] + ((a + up[i]) >> 1)) & 0xFF;
        b = (p[i + 1] + ((b + up[i + 1]) >> 1)) & 0xFF;
        c = (p[i + 2] + ((c + up[i + 2]) >> 1)) & 0xFF;
        p[i] = static_cast<uint8_t>(a);
        p[i + 1] = static_cast<uint8_t>(b);
        p[i + 2] = static_cast<uint8_t>(c);
    }
}

void WholeStream::unfilterTo(int32_t end) {
    for (; unfiltered < end; ++unfiltered) {
        uint8_t *r = row(unfiltered);
        const uint8_t *up = unfiltered == 0 ? zeroRow.get() : row(unfiltered - 1) + 1;
        if (bpp == 3 && r[0] == 3) {
            unfilterAverage3(r + 1, up, rowBytes);
            continue;
        }
        if (bpp == 3) unfilterRow<3>(r[0], r + 1, up, rowBytes);
        else unfilterRow<1>(r[0], r + 1, up, rowBytes);
    }
}

// The largest palette index of the unfiltered rows.
int largestIndex(const WholeStream &s, int32_t height) {
    uint8_t most = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *p = s.row(y) + 1;
        size_t i = 0;
#if defined(__SSE2__)
        __m128i m = _mm_setzero_si128();
        for (; i + 16 <= s.rowBytes; i += 16)
            m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        alignas(16) uint8_t lanes[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), m);
        for (uint8_t v : lanes) most = std::max(most, v);
#endif
        for (; i < s.rowBytes; ++i) most = std::max(most, p[i]);
    }
    return most;
}

// LMVLIB32_PNG_ROWS=1 in the environment leaves every image to libpng row
// by row: the tests compare the two paths with it.
bool rowsOnly() {
    const char *v = std::getenv("LMVLIB32_PNG_ROWS");
    return v && std::strcmp(v, "1") == 0;
}

uint32_t bigEndian32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Inflates the image data of a plain 8-bit image whole into *out, when the
// stream leaves libpng nothing to say: every data chunk's checksum right; a
// zlib header declaring the 32 KiB window (zlib, as libpng drives it, takes
// the header's window and refuses references beyond it, where libdeflate
// would follow them); exactly the image's filtered rows, the stream's
// checksum right and no byte left over; only PNG's five filters; and, for a
// palette image, no index past the palette. False leaves the image to
// libpng; nothing of its pass is touched.
bool inflateWhole(const FileReader &file, const ChunkMap &map, PngContext &c, size_t rowBytes, int32_t height,
                  WholeStream *out) {
    png_uint_32 width = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    if (!png_get_IHDR(c.png, c.info, &width, &h, &depth, &colour, &interlace, nullptr, nullptr)) return false;
    if (depth != 8 || interlace != PNG_INTERLACE_NONE) return false;
    if (colour != PNG_COLOR_TYPE_GRAY && colour != PNG_COLOR_TYPE_RGB && colour != PNG_COLOR_TYPE_PALETTE) return false;
    const int bpp = colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
    if (rowBytes != static_cast<size_t>(width) * bpp || static_cast<int32_t>(h) != height) return false;
    const uint64_t rawBytes = static_cast<uint64_t>(height) * (rowBytes + 1);
    if (!map.dataThenEnd || map.data.empty() || rawBytes > kWholeStreamBytes) return false;

    // the data chunks stand one after another: one read of all of them,
    // then each chunk's data moved down over the headers before it
    const uint64_t start = map.data.front().first;
    const uint64_t span = map.data.back().first + 12 + map.data.back().second - start;
    if (span > kWholeStreamDataBytes) return false;
    MappedBuffer packed;
    if (!packed.allocate(span) || !file.readAt(packed.get(), span, start)) return false;
    size_t packedBytes = 0;
    for (const auto &chunk : map.data) {
        const uint8_t *at = packed.get() + (chunk.first - start);
        const uint32_t crc = libdeflate_crc32(0, at + 4, 4 + size_t{chunk.second});
        if (crc != bigEndian32(at + 8 + chunk.second)) return false;
        std::memmove(packed.get() + packedBytes, at + 8, chunk.second);
        packedBytes += chunk.second;
    }
    const uint8_t *z = packed.get();
    if (packedBytes < 2 || z[0] != 0x78 || (z[1] & 0x20) != 0 || ((z[0] << 8) | z[1]) % 31 != 0)
        return false;

    std::unique_ptr<uint8_t[]> zero(new (std::nothrow) uint8_t[rowBytes]());
    if (!zero || !out->raw.allocate(rawBytes)) return false;
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    if (!d) return false;
    size_t used = 0, made = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress_ex(d, packed.get(), packedBytes, out->raw.get(), rawBytes, &used, &made);
    libdeflate_free_decompressor(d);
    packed.reset();
    if (r != LIBDEFLATE_SUCCESS || used != packedBytes || made != rawBytes) {
        out->raw.reset();
        return false;
    }
    out->zeroRow = std::move(zero);
    out->rowBytes = rowBytes;
    out->bpp = bpp;
    out->unfiltered = 0;
    bool filtered = false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t f = out->row(y)[0];
        if (f > 4) {
            out->raw.reset();
            return false;
        }
        filtered = filtered || f != 0;
    }
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        // libpng warns at the end of an image with an index past its
        // palette; such an image is its to decode
        png_colorp plte = nullptr;
        int entries = 0;
        if (!png_get_PLTE(c.png, c.info, &plte, &entries)) entries = 0;
        if (entries < 256) {
            if (filtered) out->unfilterTo(height);
            if (largestIndex(*out, height) >= entries) {
                out->raw.reset();
                return false;
            }
        }
    }
    return true;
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
        if (next_ == 0 && !triedWhole_ && chunks_ && !rowsOnly()) {
            triedWhole_ = true;
            wholeStream_ = inflateWhole(file, *chunks_, c_, rowBytes, height, &stream_);
        }
        if (wholeStream_) {
            stream_.rows(dst, stride, next_, count);
        } else if (interlaced_) {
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
        if (wholeStream_ || (interlaced_ && !whole_.empty())) {
            next_ = 0;
            return SRC_OK;
        }
        return start(nullptr);
    }

    PngContext &c() { return c_; }
    // Where the image data lies, for the whole-stream path.
    const ChunkMap *chunks_ = nullptr;
    void keepChunks(std::unique_ptr<ChunkMap> map) { chunkStore_ = std::move(map); }

private:
    PngContext c_;
    bool triedWhole_ = false, wholeStream_ = false;
    WholeStream stream_;
    std::unique_ptr<ChunkMap> chunkStore_;
    bool interlaced_ = false;
    int32_t next_ = 0;
    std::vector<uint8_t> whole_;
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
        const bool isData = std::memcmp(h + 4, "IDAT", 4) == 0;
        if (std::memcmp(h + 4, "IEND", 4) == 0) {
            static const unsigned char endCrc[4] = {0xAE, 0x42, 0x60, 0x82};
            unsigned char crc[4];
            map->dataThenEnd = map->dataThenEnd && len == 0 && f.readAt(crc, 4, pos + 8) &&
                               std::memcmp(crc, endCrc, 4) == 0;
            return true;
        }
        if (isData) {
            if (map->firstData == 0) {
                map->firstData = pos;
                map->dataThenEnd = true;
            } else if (map->data.empty() || map->data.back().first + 12 + map->data.back().second != pos) {
                map->dataThenEnd = false;  // data chunks apart: libpng's to judge
            }
            map->data.emplace_back(pos, static_cast<uint32_t>(len));
        } else if (map->firstData != 0) {
            map->dataThenEnd = false;  // a chunk between the data and IEND
        }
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
    auto map = std::make_unique<ChunkMap>();
    if (!chunksFit(source->file, map.get())) return SRC_ERR_CORRUPT;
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
        readProfile(source->c().png, source->c().info, map->iccpChunk, out);
        readLayout(source->c().png, source->c().info, out);
        if (map->textAfterData.empty()) {
            readText(source->c(), out);
        } else if (uint16_t st = readAllText(source->file, *map, out)) {
            return st;
        }
        source->chunks_ = map.get();
        source->keepChunks(std::move(map));
        if (alphaRows)
            out->source = compositing(std::move(source), alpha, out->width, out->request.background,
                                      out->format == SRC_FORMAT_GREY);
        else
            out->source = std::move(source);
        return SRC_OK;
    });
}

}  // namespace srclib
