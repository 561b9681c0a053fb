// Decoder of TIFF files (libtiff), first image of the file. Stripped grey
// and RGB images of 8 or 16 bits are read scanline by scanline, so extra
// samples (alpha) are dropped without touching the colours; palette images
// open as format 13 with their colour map as an RGB palette; every other
// kind libtiff can render (tiles, YCbCr, CMYK, bilevel, ...) goes through
// its RGBA renderer band by band. The Make, Model, DateTime, Artist and
// Copyright tags fill the information record, tag 34675 gives the embedded
// ICC profile. libtiff's messages go to
// per-file handlers (messages.cpp): nothing is printed, and those that mean
// pixels may be wrong become the library's warnings.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

struct TiffFile {
    TIFF *tif = nullptr;
    ~TiffFile() {
        if (tif) TIFFClose(tif);
    }
};

struct RgbaImage {
    TIFFRGBAImage img;
    bool begun = false;
    ~RgbaImage() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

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
    uint32_t size = 0;
    const void *profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) == 1 && profile && size > 0) {
        const auto *p = static_cast<const uint8_t *>(profile);
        out->icc.assign(p, p + size);
    }
}

// Uncompressed 8-bit indices whose strips follow one another in the file
// are already the rows the library holds: the file is mapped and the rows
// read in place, sparing the copy of the whole image into fresh memory.
// False (nothing taken) when the strips are not laid out that way or the
// mapping cannot be made; the caller then reads them into memory.
bool mapStrips(TIFF *tif, uint32_t width, uint32_t height, uint32_t perStrip, uint32_t strips,
               uint64_t fileSize, Decoded *out) {
    uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    if (compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB) return false;
    const uint64_t stripBytes = static_cast<uint64_t>(perStrip) * width;
    const uint64_t first = TIFFGetStrileOffset(tif, 0);
    for (uint32_t s = 0; s < strips; ++s) {
        const uint64_t rows = std::min(perStrip, height - s * perStrip);
        if (TIFFGetStrileOffset(tif, s) != first + s * stripBytes ||
            TIFFGetStrileByteCount(tif, s) < rows * width)
            return false;
    }
    const uint64_t end = first + static_cast<uint64_t>(width) * height;
    if (first == 0 || end > fileSize) return false;
    auto file = mapFile(TIFFFileno(tif), static_cast<size_t>(end));
    if (!file) return false;
    out->mapped = static_cast<const uint8_t *>(file->base) + first;
    out->mapping = std::move(file);
    return true;
}

uint16_t readPalette(TIFF *tif, uint32_t width, uint32_t height, uint16_t bps, uint64_t fileSize,
                     Decoded *out) {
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
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize < static_cast<tmsize_t>((static_cast<uint64_t>(width) * bps + 7) / 8)) return SRC_ERR_CORRUPT;
    out->format = SRC_FORMAT_PALETTE;
    // 8-bit indices in strips are the bytes the library holds: the strips
    // are read in place from a mapping of the file when they lie one after
    // another uncompressed, or else each is read straight into place
    // (libtiff reads an uncompressed strip without a copy of its own).
    uint32_t rowsPerStrip = 0;
    if (bps == 8 && lineSize == static_cast<tmsize_t>(width) && !TIFFIsTiled(tif) &&
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) == 1 && rowsPerStrip > 0) {
        const uint32_t perStrip = std::min(rowsPerStrip, height);
        const uint32_t strips = (height + perStrip - 1) / perStrip;
        if (TIFFNumberOfStrips(tif) >= strips) {
            if (mapStrips(tif, width, height, perStrip, strips, fileSize, out)) return SRC_OK;
            out->pixels.resize(static_cast<size_t>(width) * height);
            for (uint32_t s = 0; s < strips; ++s) {
                const uint32_t rows = std::min(perStrip, height - s * perStrip);
                const tmsize_t want = static_cast<tmsize_t>(rows) * width;
                uint8_t *dst = out->pixels.data() + static_cast<size_t>(s) * perStrip * width;
                if (TIFFReadEncodedStrip(tif, s, dst, want) != want) return SRC_ERR_CORRUPT;
            }
            return SRC_OK;
        }
    }
    out->pixels.resize(static_cast<size_t>(width) * height);
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    const int perByte = 8 / bps;
    const unsigned mask = (1u << bps) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return SRC_ERR_CORRUPT;
        uint8_t *dst = out->pixels.data() + static_cast<size_t>(y) * width;
        if (bps == 8) {
            std::memcpy(dst, line.data(), width);
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const unsigned shift = static_cast<unsigned>(8 - bps * (1 + static_cast<int>(x % perByte)));
                dst[x] = static_cast<uint8_t>((line[x / perByte] >> shift) & mask);
            }
        }
    }
    return SRC_OK;
}

// Stripped, interleaved grey or RGB of 8 or 16 bits: the first one or three
// samples of each pixel are taken, any others (alpha) left out.
uint16_t readScanlines(TIFF *tif, uint32_t width, uint32_t height, uint16_t bps, uint16_t spp,
                       bool colour, bool whiteIsZero, Decoded *out) {
    const int channels = colour ? 3 : 1;
    const size_t sampleBytes = bps / 8;
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize < static_cast<tmsize_t>(static_cast<uint64_t>(width) * spp * sampleBytes)) return SRC_ERR_CORRUPT;
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    out->pixels.resize(static_cast<size_t>(width) * height * channels);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return SRC_ERR_CORRUPT;
        uint8_t *dst = out->pixels.data() + static_cast<size_t>(y) * width * channels;
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const size_t i = static_cast<size_t>(x) * spp + c;
                uint8_t v;
                if (bps == 16) {
                    uint16_t s;
                    std::memcpy(&s, line.data() + 2 * i, 2);  // libtiff hands out host order
                    v = reduce16(s);
                } else {
                    v = line[i];
                }
                if (whiteIsZero) v = static_cast<uint8_t>(255 - v);
                // the library's RGB is blue, green, red
                dst[static_cast<size_t>(x) * channels + (colour ? 2 - c : 0)] = v;
            }
        }
    }
    out->format = colour ? SRC_FORMAT_RGB : SRC_FORMAT_GREY;
    return SRC_OK;
}

// Anything else libtiff can render, in bands of rows through its RGBA
// renderer, in the file's own row order.
uint16_t readRgba(TIFF *tif, uint32_t width, uint32_t height, bool grey, Decoded *out) {
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message)) return SRC_ERR_UNSUPPORTED;
    RgbaImage r;
    if (!TIFFRGBAImageBegin(&r.img, tif, 0, message)) return SRC_ERR_UNSUPPORTED;
    r.begun = true;
    // no reordering: rows come in the order the file stores them
    r.img.req_orientation = r.img.orientation;
    const int channels = grey ? 1 : 3;
    const uint32_t band = 64;
    std::vector<uint32_t> raster(static_cast<size_t>(width) * band);
    out->pixels.resize(static_cast<size_t>(width) * height * channels);
    for (uint32_t y = 0; y < height; y += band) {
        const uint32_t n = height - y < band ? height - y : band;
        r.img.row_offset = static_cast<int>(y);
        r.img.col_offset = 0;
        if (!TIFFRGBAImageGet(&r.img, raster.data(), width, n)) return SRC_ERR_CORRUPT;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t *src = raster.data() + static_cast<size_t>(i) * width;
            uint8_t *dst = out->pixels.data() + static_cast<size_t>(y + i) * width * channels;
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
        }
    }
    out->format = grey ? SRC_FORMAT_GREY : SRC_FORMAT_RGB;
    return SRC_OK;
}

}  // namespace

uint16_t decodeTiff(const char *path, Decoded *out) {
    uint64_t fileSize = 0;
    {
        FILE *f = nullptr;
        if (uint16_t st = openMeasured(path, &f, &fileSize)) return st;
        std::fclose(f);
    }
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts) return SRC_ERR_MEMORY;
    TiffMessages messages;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffErrorHandler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarningHandler, &messages);
    // no single block of libtiff's may exceed what a 32767-pixel image needs
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(1) << 31);
    TiffFile t;
    // Strips are read through the file rather than libtiff's mapping of it,
    // so the file's pages do not count against the process beside the
    // decoded image (rows read in place map only what they replace); tiled
    // files are read through libtiff's mapping as before.
    t.tif = TIFFOpenExt(path, "rm", opts);
    if (t.tif && TIFFIsTiled(t.tif)) {
        TIFFClose(t.tif);
        t.tif = TIFFOpenExt(path, "r", opts);
    }
    TIFFOpenOptionsFree(opts);
    if (!t.tif) return SRC_ERR_CORRUPT;

    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &height))
        return SRC_ERR_CORRUPT;
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(t.tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (width == 0 || height == 0) return SRC_ERR_CORRUPT;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool tiled = TIFFIsTiled(t.tif) != 0;
    // palette indices are held as they are; a palette file the RGBA renderer
    // reads (tiled, several samples, 16-bit) decodes to 3 bytes a pixel
    const bool indices = photometric == PHOTOMETRIC_PALETTE && spp == 1 && !tiled &&
                         (bps == 1 || bps == 2 || bps == 4 || bps == 8);
    const int bpp = indices || grey ? 1 : 3;
    if (uint16_t st = checkSize(width, height, bpp)) return st;
    // compressed data packs at most a few thousand bytes into one; a header
    // claiming more pixels than that is not believed
    const uint64_t raw = static_cast<uint64_t>(width) * height * bpp;
    if (raw > fileSize * 4096 + (64u << 20)) return SRC_ERR_CORRUPT;

    messages.pixelPhase = true;
    uint16_t st;
    const bool contig = planar == PLANARCONFIG_CONTIG || spp == 1;
    if (indices) {
        st = readPalette(t.tif, width, height, bps, fileSize, out);
    } else if (!tiled && contig && (bps == 8 || bps == 16) &&
               ((photometric == PHOTOMETRIC_RGB && spp >= 3) ||
                ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && spp >= 1))) {
        uint16_t format = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLEFORMAT, &format);
        if (format != SAMPLEFORMAT_UINT) return SRC_ERR_UNSUPPORTED;
        st = readScanlines(t.tif, width, height, bps, spp, photometric == PHOTOMETRIC_RGB,
                           photometric == PHOTOMETRIC_MINISWHITE, out);
    } else {
        st = readRgba(t.tif, width, height, grey, out);
    }
    if (st != SRC_OK) {
        out->pixels.clear();
        out->pixels.shrink_to_fit();
        return st;
    }
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    readTags(t.tif, out);
    return SRC_OK;
}

}  // namespace srclib
