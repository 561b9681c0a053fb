// Decoder of TIFF files (libtiff), the page asked for (the first by
// default; selectPage counts them). Stripped grey
// and RGB images of 8 or 16 bits are read scanline by scanline, so extra
// samples (alpha) are dropped without touching the colours; palette images
// open as format 13 with their colour map as an RGB palette; every other
// kind libtiff can render (tiles, YCbCr, CMYK, bilevel, ...) goes through
// its RGBA renderer band by band, a tiled image one row of tiles at a time
// so that the renderer always starts at the top of a tile. The directory is
// read when the file is opened, the rows when the image's reads need them,
// strips and tiles alike through pread. The Make, Model, DateTime, Artist and Copyright tags
// fill the information record, tag 34675 gives the embedded ICC profile.
// libtiff's messages go to per-file handlers (messages.cpp): nothing is
// printed, and those that mean pixels may be wrong become the library's
// warnings.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "alpha.h"
#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

// libtiff's view of the file: reads at an offset of its own, no mapping.
struct TiffIo {
    const FileReader *file = nullptr;
    uint64_t pos = 0;
};

tmsize_t ioRead(thandle_t h, void *buf, tmsize_t size) {
    auto *io = static_cast<TiffIo *>(h);
    if (size <= 0) return 0;
    const size_t got = io->file->readSome(buf, static_cast<size_t>(size), io->pos);
    io->pos += got;
    return static_cast<tmsize_t>(got);
}
tmsize_t ioWrite(thandle_t, void *, tmsize_t) { return -1; }
toff_t ioSeek(thandle_t h, toff_t off, int whence) {
    auto *io = static_cast<TiffIo *>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = io->pos;
    if (whence == SEEK_END) base = io->file->size;
    io->pos = base + off;
    return io->pos;
}
int ioClose(thandle_t) { return 0; }
toff_t ioSize(thandle_t h) { return static_cast<TiffIo *>(h)->file->size; }
// No file is mapped: a mapped file cut short under an open image faults
// the read (SIGBUS) instead of failing it.
int ioMap(thandle_t, void **, toff_t *) { return 0; }
void ioUnmap(thandle_t, void *, toff_t) {}

inline uint8_t reduce16(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

void readTags(TIFF *tif, Decoded *out) {
    bool any = false;
    const char *text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_MAKE, &text) == 1 && text) {
        infoSetText(out->info, SRCINFO_VENDOR, SRCINFO_VENDOR_LEN, text, std::strlen(text));
        any = true;
    }
    text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_MODEL, &text) == 1 && text) {
        infoSetText(out->info, SRCINFO_SPID, SRCINFO_SPID_LEN, text, std::strlen(text));
        any = true;
    }
    text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ARTIST, &text) == 1 && text) {
        infoSetText(out->info, SRCINFO_PTOR, SRCINFO_PTOR_LEN, text, std::strlen(text));
        any = true;
    }
    text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_DATETIME, &text) == 1 && text) {
        int64_t seconds = 0;
        if (parseDate(text, std::strlen(text), &seconds)) {
            infoSetTime(out->info, seconds);
            any = true;
        }
    }
    text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COPYRIGHT, &text) == 1 && text && text[0]) {
        out->info.bytes[SRCINFO_COPYRIGHT_FLAG] = 1;
        any = true;
    }
    out->hasInfo = any;
    // how the rows stand, and the density (ResolutionUnit 1 states none)
    uint16_t orientation = ORIENTATION_TOPLEFT, unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) == 1 && orientation >= 1 && orientation <= 8)
        out->orientation = orientation;
    float xRes = 0, yRes = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xRes) == 1 && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yRes) == 1 &&
        (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER))
        setDensity(xRes, yRes, unit == RESUNIT_CENTIMETER ? 2.54 : 1.0, out);
    uint32_t size = 0;
    const void *profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) == 1 && profile && size > 0) {
        const auto *p = static_cast<const uint8_t *>(profile);
        out->icc.assign(p, p + size);
    }
}

uint16_t readColourMap(TIFF *tif, uint16_t bps, Decoded *out) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue)
        return SRC_ERR_CORRUPT;
    const int count = 1 << bps;
    // colour-map values are 16-bit, written as v * 257 or v * 256 (both
    // give v in the high byte); some writers store plain 8-bit values
    bool eightBit = true;
    for (int i = 0; i < count; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    out->paletteCount = count;
    for (int i = 0; i < count; ++i) {
        out->palette[i][0] = static_cast<uint8_t>(eightBit ? blue[i] : blue[i] >> 8);
        out->palette[i][1] = static_cast<uint8_t>(eightBit ? green[i] : green[i] >> 8);
        out->palette[i][2] = static_cast<uint8_t>(eightBit ? red[i] : red[i] >> 8);
        out->palette[i][3] = 0;
    }
    return SRC_OK;
}

// Whether the file's first extra sample is alpha (the ExtraSamples tag
// says associated or unassociated alpha), and how the rows carry it: the
// RGBA renderer premultiplies colour (associated alpha passes as it is,
// unassociated is multiplied) but hands grey out as stored; the scanline
// path hands every sample out as stored.
bool alphaOf(TIFF *tif, uint16_t photometric, uint16_t spp, bool renderer, AlphaLayout *layout) {
    uint16_t count = 0;
    uint16_t *types = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) != 1 || count < 1 || !types) return false;
    if (types[0] != EXTRASAMPLE_ASSOCALPHA && types[0] != EXTRASAMPLE_UNASSALPHA) return false;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (spp < (grey ? 2 : 4) && !renderer) return false;
    const bool associated = types[0] == EXTRASAMPLE_ASSOCALPHA;
    layout->channels = grey ? 2 : 4;
    layout->redFirst = false;
    layout->premultiplied = grey ? associated : (renderer || associated);
    return true;
}

// A TIFF that is not decoded, refused in words that name what it holds:
// "64-bit float samples", "CIE L*a*b* TIFF", "TIFF with JPEG 2000 compression".
uint16_t describeRefusal(TIFF *tif, Decoded *out) {
    uint16_t bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    char words[96];
    if (format == SAMPLEFORMAT_IEEEFP) {
        std::snprintf(words, sizeof words, "%u-bit float samples", unsigned{bps});
    } else if (format == SAMPLEFORMAT_INT) {
        std::snprintf(words, sizeof words, "%u-bit signed samples", unsigned{bps});
    } else if (format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
        std::snprintf(words, sizeof words, "complex samples");
    } else if (!TIFFIsCODECConfigured(compression)) {
        const TIFFCodec *codec = TIFFFindCODEC(compression);
        if (codec && codec->name) std::snprintf(words, sizeof words, "TIFF with %s compression", codec->name);
        else std::snprintf(words, sizeof words, "TIFF with compression %u", unsigned{compression});
    } else if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) {
        std::snprintf(words, sizeof words, "%u-bit samples", unsigned{bps});
    } else if (photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB ||
               photometric == PHOTOMETRIC_ITULAB) {
        std::snprintf(words, sizeof words, "CIE L*a*b* TIFF");
    } else if (photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV) {
        std::snprintf(words, sizeof words, "LogLuv TIFF");
    } else if (photometric == PHOTOMETRIC_SEPARATED) {
        std::snprintf(words, sizeof words, "colour separations other than CMYK");
    } else if (photometric == PHOTOMETRIC_CFA) {
        std::snprintf(words, sizeof words, "colour filter array (raw camera) TIFF");
    } else {
        std::snprintf(words, sizeof words, "TIFF of %u-bit samples, photometric interpretation %u", unsigned{bps},
                      unsigned{photometric});
    }
    return refuse(out, SRC_ERR_UNSUPPORTED, words);
}

// Counts the file's pages (its chain of directories; libtiff stops at a
// loop) and makes the one asked for current.
uint16_t selectPage(TIFF *tif, Decoded *out) {
    const tdir_t count = TIFFNumberOfDirectories(tif);
    out->pages = count < 1 ? 1 : count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    if (!out->request.pageGiven || out->request.page == 0) return SRC_OK;
    if (out->request.page >= out->pages) return SRC_ERR_PAGE;
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(out->request.page))) return SRC_ERR_CORRUPT;
    return SRC_OK;
}

// How the rows are read.
enum class Path {
    Palette,    // stripped indices of 1, 2, 4 or 8 bits, scanline by scanline
    Scanlines,  // stripped, interleaved grey or RGB of 8 or 16 bits
    Rgba        // libtiff's RGBA renderer, in bands
};

class TiffSource : public RowSource {
public:
    FileReader file;
    TiffIo io;
    TiffMessages messages;  // the handlers' record, as long as tif
    TIFF *tif = nullptr;
    Path path = Path::Rgba;
    uint32_t width = 0, height = 0;
    uint16_t bps = 8, spp = 1;
    bool colour = false, whiteIsZero = false, grey = false;
    bool cmyk = false;  // separated into cyan, magenta, yellow, black
    // Rows with alpha (the first extra sample, when the file says it is
    // alpha): colour as blue, green, red and alpha, grey as grey and alpha,
    // for compositing (alpha.h).
    bool alphaRows = false;

    ~TiffSource() override {
        if (rgbaBegun_) TIFFRGBAImageEnd(&rgba_);
        if (tif) TIFFClose(tif);
    }

    // The raw buffer of an uncompressed tiled image. The renderer takes an
    // uncompressed tile only when libtiff's raw buffer holds exactly one
    // tile, which a buffer of libtiff's own (rounded up to 1 KiB) does not
    // unless the tile's size is a multiple of it; so the image lends
    // libtiff one of the tile's size. A tile whose byte count is larger
    // fails its read, as it does when libtiff reads the tile from a mapping.
    uint16_t setUpTileBuffer() {
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (!TIFFIsTiled(tif) || compression != COMPRESSION_NONE) return SRC_OK;
        const tmsize_t size = TIFFTileSize(tif);
        if (size <= 0 || static_cast<uint64_t>(size) > (uint64_t{256} << 20)) return SRC_ERR_CORRUPT;
        tileBuffer_.resize(static_cast<size_t>(size));
        return TIFFReadBufferSetup(tif, tileBuffer_.data(), size) ? SRC_OK : SRC_ERR_MEMORY;
    }

    // Ready to read: the line buffer or the renderer and its band.
    uint16_t prepare() {
        if (path != Path::Rgba) {
            const tmsize_t lineSize = TIFFScanlineSize(tif);
            const uint64_t need = path == Path::Palette ? (static_cast<uint64_t>(width) * bps + 7) / 8
                                                        : static_cast<uint64_t>(width) * spp * (bps / 8);
            if (lineSize < static_cast<tmsize_t>(need)) return SRC_ERR_CORRUPT;
            line_.resize(static_cast<size_t>(lineSize));
            return SRC_OK;
        }
        char message[1024];
        if (!TIFFRGBAImageOK(tif, message)) return SRC_ERR_UNSUPPORTED;
        if (!TIFFRGBAImageBegin(&rgba_, tif, 0, message)) return SRC_ERR_UNSUPPORTED;
        rgbaBegun_ = true;
        // no reordering: rows come in the order the file stores them
        rgba_.req_orientation = rgba_.orientation;
        // a tiled image is rendered one row of tiles at a time, each band
        // starting at the top of its tiles (the renderer cannot start inside
        // a tile of every kind); a stripped one in bands of 64 rows
        bandRows_ = 64;
        uint32_t tileLength = 0;
        if (TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) == 1 && tileLength > 0 &&
            static_cast<uint64_t>(tileLength) * width * 4 <= (uint64_t{256} << 20))
            bandRows_ = tileLength;
        // old-style JPEG decodes a strip front to back once: its bands are
        // whole strips
        uint16_t compression = COMPRESSION_NONE;
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (!TIFFIsTiled(tif) && compression == COMPRESSION_OJPEG &&
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) == 1 && rowsPerStrip > 0 &&
            static_cast<uint64_t>(std::min(rowsPerStrip, height)) * width * 4 <= (uint64_t{256} << 20))
            bandRows_ = std::min(rowsPerStrip, height);
        raster_.resize(static_cast<size_t>(width) * std::min(bandRows_, height));
        return SRC_OK;
    }

    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        *done = 0;
        for (int32_t i = 0; i < count; ++i, ++next_, ++*done) {
            uint8_t *out = dst + static_cast<size_t>(i) * stride;
            if (uint16_t st = path == Path::Rgba ? rgbaRow(out) : scanline(out)) return st;
        }
        return SRC_OK;
    }
    uint16_t rewind() override {
        next_ = 0;
        bandFirst_ = UINT32_MAX;
        return SRC_OK;
    }
    bool intact() const override { return file.intact(); }

private:
    uint16_t scanline(uint8_t *dst) {
        if (TIFFReadScanline(tif, line_.data(), next_, 0) < 0) return SRC_ERR_CORRUPT;
        if (path == Path::Palette) {
            if (bps == 8) {
                std::memcpy(dst, line_.data(), width);
            } else {
                const int perByte = 8 / bps;
                const unsigned mask = (1u << bps) - 1;
                for (uint32_t x = 0; x < width; ++x) {
                    const unsigned shift = static_cast<unsigned>(8 - bps * (1 + static_cast<int>(x % perByte)));
                    dst[x] = static_cast<uint8_t>((line_[x / perByte] >> shift) & mask);
                }
            }
            return SRC_OK;
        }
        // the first one, three or four samples of each pixel, and the alpha
        // sample after them when it is composited; any others left out
        const int channels = cmyk ? 4 : colour ? 3 : 1;
        const int written = channels + (alphaRows ? 1 : 0);
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < written; ++c) {
                const size_t i = static_cast<size_t>(x) * spp + c;
                uint8_t v;
                if (bps == 16) {
                    uint16_t s;
                    std::memcpy(&s, line_.data() + 2 * i, 2);  // libtiff hands out host order
                    v = reduce16(s);
                } else {
                    v = line_[i];
                }
                if (c == channels) {  // alpha
                    dst[static_cast<size_t>(x) * written + c] = v;
                    continue;
                }
                if (whiteIsZero) v = static_cast<uint8_t>(255 - v);
                // the library's RGB is blue, green, red; ink stays in its order
                dst[static_cast<size_t>(x) * written + (colour ? 2 - c : c)] = v;
            }
        }
        return SRC_OK;
    }

    uint16_t rgbaRow(uint8_t *dst) {
        const uint32_t band = next_ / bandRows_ * bandRows_;
        if (band != bandFirst_) {
            const uint32_t n = std::min(bandRows_, height - band);
            rgba_.row_offset = static_cast<int>(band);
            rgba_.col_offset = 0;
            bandFirst_ = UINT32_MAX;
            if (!TIFFRGBAImageGet(&rgba_, raster_.data(), width, n)) return SRC_ERR_CORRUPT;
            bandFirst_ = band;
        }
        const uint32_t *src = raster_.data() + static_cast<size_t>(next_ - band) * width;
        if (alphaRows) {
            rgbaRowWithAlpha(src, dst);
            return SRC_OK;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            if (grey) {
                dst[x] = static_cast<uint8_t>(TIFFGetR(p));
            } else {
                dst[3 * x] = static_cast<uint8_t>(TIFFGetB(p));
                dst[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
                dst[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(p));
            }
        }
        return SRC_OK;
    }

    // The renderer's pixels with their alpha: grey and alpha, or blue,
    // green, red and alpha.
    void rgbaRowWithAlpha(const uint32_t *src, uint8_t *dst) const {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            if (grey) {
                dst[2 * x] = static_cast<uint8_t>(TIFFGetR(p));
                dst[2 * x + 1] = static_cast<uint8_t>(TIFFGetA(p));
            } else {
                dst[4 * x] = static_cast<uint8_t>(TIFFGetB(p));
                dst[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
                dst[4 * x + 2] = static_cast<uint8_t>(TIFFGetR(p));
                dst[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(p));
            }
        }
    }

    uint32_t next_ = 0;
    std::vector<uint8_t> line_;
    TIFFRGBAImage rgba_ = {};
    bool rgbaBegun_ = false;
    uint32_t bandRows_ = 64;
    uint32_t bandFirst_ = UINT32_MAX;
    std::vector<uint32_t> raster_;
    std::vector<uint8_t> tileBuffer_;  // lent to libtiff; outlives tif (closed in the destructor)
};

}  // namespace

uint16_t decodeTiff(const char *path, Decoded *out) {
    auto source = std::make_unique<TiffSource>();
    if (uint16_t st = openReader(path, &source->file)) return st;
    source->io.file = &source->file;
    const uint64_t fileSize = source->file.size;
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts) return SRC_ERR_MEMORY;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffErrorHandler, &source->messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarningHandler, &source->messages);
    // no single block of libtiff's may exceed what a 32767-pixel image needs
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(1) << 31);
    // Strips and tiles are read through the file rather than a mapping of
    // it, so the file's pages do not count against the process and a file
    // cut short fails a read instead of faulting it.
    TIFF *tif = TIFFClientOpenExt(path, "rm", &source->io, ioRead, ioWrite, ioSeek, ioClose, ioSize, ioMap,
                                  ioUnmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return SRC_ERR_CORRUPT;
    source->tif = tif;
    if (uint16_t st = selectPage(tif, out)) return st;
    if (uint16_t st = source->setUpTileBuffer()) return st;

    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        return SRC_ERR_CORRUPT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (width == 0 || height == 0) return SRC_ERR_CORRUPT;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool tiled = TIFFIsTiled(tif) != 0;
    // palette indices are held as they are; a palette file the RGBA renderer
    // reads (tiled, several samples, 16-bit) decodes to 3 bytes a pixel
    const bool indices = photometric == PHOTOMETRIC_PALETTE && spp == 1 && !tiled &&
                         (bps == 1 || bps == 2 || bps == 4 || bps == 8);
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    // stripped CMYK is read as ink (the RGBA renderer's reading of it knows
    // nothing of its profile)
    const bool ink = photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && spp >= 4 && !tiled &&
                     (planar == PLANARCONFIG_CONTIG) && (bps == 8 || bps == 16);
    const int bpp = indices || grey ? 1 : ink ? 4 : 3;
    if (uint16_t st = checkSize(width, height, bpp)) return st;
    // compressed data packs at most a few thousand bytes into one; a header
    // claiming more pixels than that is not believed
    const uint64_t raw = static_cast<uint64_t>(width) * height * bpp;
    if (raw > fileSize * 4096 + (64u << 20)) return SRC_ERR_CORRUPT;

    source->width = width;
    source->height = height;
    source->bps = bps;
    source->spp = spp;
    const bool contig = planar == PLANARCONFIG_CONTIG || spp == 1;
    source->messages.pixelPhase = true;
    return runDecoder(out, [&]() -> uint16_t {
        if (indices) {
            if (uint16_t st = readColourMap(tif, bps, out)) return st;
            source->path = Path::Palette;
            out->format = SRC_FORMAT_PALETTE;
        } else if (ink) {
            uint16_t format = SAMPLEFORMAT_UINT;
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
            if (format != SAMPLEFORMAT_UINT) return SRC_ERR_UNSUPPORTED;
            source->path = Path::Scanlines;
            source->cmyk = true;
            out->format = kStoredCmyk;
        } else if (!tiled && contig && (bps == 8 || bps == 16) &&
                   ((photometric == PHOTOMETRIC_RGB && spp >= 3) ||
                    ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                     spp >= 1))) {
            uint16_t format = SAMPLEFORMAT_UINT;
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
            if (format != SAMPLEFORMAT_UINT) return describeRefusal(tif, out);
            source->path = Path::Scanlines;
            source->colour = photometric == PHOTOMETRIC_RGB;
            source->whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
            out->format = source->colour ? SRC_FORMAT_RGB : SRC_FORMAT_GREY;
        } else {
            source->path = Path::Rgba;
            source->grey = grey;
            out->format = source->grey ? SRC_FORMAT_GREY : SRC_FORMAT_RGB;
        }
        if (uint16_t st = source->prepare()) return st == SRC_ERR_UNSUPPORTED ? describeRefusal(tif, out) : st;
        out->width = static_cast<int32_t>(width);
        out->height = static_cast<int32_t>(height);
        readTags(tif, out);
        AlphaLayout alpha;
        if (source->path != Path::Palette && alphaOf(tif, photometric, spp, source->path == Path::Rgba, &alpha)) {
            source->alphaRows = true;
            const bool greyOut = alpha.channels == 2 && staysGrey(true, out->request.background);
            out->format = greyOut ? SRC_FORMAT_GREY : SRC_FORMAT_RGB;
            out->source = compositing(std::move(source), alpha, out->width, out->request.background, greyOut);
            return SRC_OK;
        }
        out->source = std::move(source);
        return SRC_OK;
    });
}

}  // namespace srclib
