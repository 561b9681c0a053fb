// Decoder of GIF files (giflib). The image is the frame asked for (the
// first by default) as a web browser shows it: the frames before it drawn
// in turn on a canvas of the file's screen size, each within its place,
// its transparent index leaving what lies below, and each one's disposal
// applied before the next (2: its place cleared to transparent, 3: the
// canvas as it was before it). What stays transparent is composited over
// the background. The image opens as format 11.
//
// The open reads the screen descriptor and walks the file's records without
// decoding a pixel, to count the frames; the first read decodes the frames
// up to the one asked for onto the canvas. A frame whose data is damaged or
// cut short leaves the rows of the image above the damage readable and
// fails the read of the first row it reaches (a damaged frame before the
// one asked for fails them all).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "alpha.h"
#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

struct GifIo {
    const FileReader *file = nullptr;
    uint64_t offset = 0;
};

int gifRead(GifFileType *gif, GifByteType *dst, int length) {
    auto *io = static_cast<GifIo *>(gif->UserData);
    if (length <= 0) return 0;
    const size_t got = io->file->readSome(dst, static_cast<size_t>(length), io->offset);
    io->offset += got;
    return static_cast<int>(got);
}

// One pass of giflib over the file, closed with its owner.
struct GifPass {
    GifIo io;
    GifFileType *gif = nullptr;
    ~GifPass() { close(); }
    void close() {
        if (gif) DGifCloseFile(gif, nullptr);
        gif = nullptr;
    }
    bool open(const FileReader *file) {
        close();
        io.file = file;
        io.offset = 0;
        int error = 0;
        gif = DGifOpen(&io, gifRead, &error);
        return gif != nullptr;
    }
};

// What the graphic control extension before a frame says of it.
struct FrameControl {
    int disposal = 0;
    int transparent = NO_TRANSPARENT_COLOR;
};

// Reads an extension's blocks to its end; a graphic control block fills *control.
bool readExtension(GifFileType *gif, FrameControl *control) {
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
            control->disposal = gcb.DisposalMode;
            control->transparent = gcb.TransparentColor;
        }
    }
    while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// Counts the frames by walking the records, the pixel data skipped
// undecoded; a file damaged further on counts the frames before the damage.
int32_t countFrames(GifFileType *gif) {
    int32_t frames = 0;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return frames;
        if (type == TERMINATE_RECORD_TYPE) return frames;
        if (type == EXTENSION_RECORD_TYPE) {
            FrameControl ignored;
            if (!readExtension(gif, &ignored)) return frames;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return frames;
            ++frames;
            int codeSize = 0;
            GifByteType *block = nullptr;
            if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return frames;
            while (block) {
                if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return frames;
            }
            // giflib keeps each frame's descriptor; a file of many frames
            // would hold them all until the count is done
            if (gif->ImageCount > 0 && gif->SavedImages) {
                SavedImage &last = gif->SavedImages[gif->ImageCount - 1];
                if (last.ImageDesc.ColorMap) {
                    GifFreeMapObject(last.ImageDesc.ColorMap);
                    last.ImageDesc.ColorMap = nullptr;
                }
            }
        } else {
            return frames;
        }
    }
}

class GifSource : public RowSource {
public:
    FileReader file;
    int32_t width = 0, height = 0;
    int32_t frame = 0;  // the frame shown
    uint8_t background[3] = {255, 255, 255};

    uint16_t read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) override {
        *done = 0;
        if (!drawn_) draw();
        for (int32_t i = 0; i < count; ++i, ++*done) {
            const int32_t y = next_ + i;
            if (y >= goodRows_) return SRC_ERR_CORRUPT;
            compositeRow(canvas_.data() + static_cast<size_t>(y) * width * 4, AlphaLayout{4, true, false}, width,
                         background, false, dst + static_cast<size_t>(i) * stride);
        }
        next_ += count;
        return SRC_OK;
    }
    uint16_t rewind() override {
        next_ = 0;
        return SRC_OK;
    }
    bool intact() const override { return file.intact(); }

private:
    // Draws frames 0 .. frame onto the canvas; goodRows_ rows of it are
    // then sound.
    void draw() {
        drawn_ = true;
        goodRows_ = 0;
        budget_ = file.size * 4096 + (uint64_t{1} << 20);
        canvas_.assign(static_cast<size_t>(width) * height * 4, 0);  // transparent
        GifPass pass;
        if (!pass.open(&file)) return;
        GifFileType *gif = pass.gif;
        FrameControl control;
        for (int32_t n = 0;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) return;
            if (type == EXTENSION_RECORD_TYPE) {
                if (!readExtension(gif, &control)) return;
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) return;
            const bool last = n == frame;
            if (!drawFrame(gif, control, last)) return;
            if (last) {
                goodRows_ = height;
                return;
            }
            control = FrameControl();
            ++n;
        }
    }

    // One frame onto the canvas, its disposal done after it unless it is
    // the last; false when its data fails (goodRows_ then says how far the
    // last frame's rows came out whole).
    bool drawFrame(GifFileType *gif, const FrameControl &control, bool last) {
        const GifImageDesc &d = gif->Image;
        const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        const int32_t fw = d.Width, fh = d.Height, fl = d.Left, ft = d.Top;
        if (fw <= 0 || fh <= 0) return true;
        // LZW gives at most 4,096 pixels a byte (a string of the whole table
        // a code): frames claiming more pixels than the file could hold are
        // damaged, and not decoded row after empty row
        const uint64_t area = static_cast<uint64_t>(fw) * static_cast<uint64_t>(fh);
        if (area > budget_) {
            if (last) goodRows_ = 0;
            return false;
        }
        budget_ -= area;
        if (!last && control.disposal == DISPOSE_PREVIOUS) saved_ = canvas_;
        std::vector<GifPixelType> line(static_cast<size_t>(fw));
        // the rows in the order the file stores them: interlaced in four passes
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        int32_t stored = 0;
        for (int p = 0; p < passes; ++p) {
            for (int32_t r = d.Interlace ? kStart[p] : 0; r < fh; r += d.Interlace ? kStep[p] : 1, ++stored) {
                if (DGifGetLine(gif, line.data(), fw) == GIF_ERROR) {
                    // rows above the damage are whole when the frame is
                    // stored top to bottom; the damage fails the rest
                    if (last) goodRows_ = d.Interlace ? 0 : std::clamp(ft + r, 0, height);
                    return false;
                }
                const int32_t y = ft + r;
                if (y < 0 || y >= height) continue;
                uint8_t *row = canvas_.data() + static_cast<size_t>(y) * width * 4;
                for (int32_t i = 0; i < fw; ++i) {
                    const int32_t x = fl + i;
                    if (x < 0 || x >= width) continue;
                    const int v = line[i];
                    if (v == control.transparent) continue;
                    uint8_t *px = row + static_cast<size_t>(x) * 4;
                    if (!map) {  // no colour table: the index as grey
                        px[0] = px[1] = px[2] = static_cast<uint8_t>(v);
                    } else if (v < map->ColorCount) {
                        px[0] = map->Colors[v].Red;
                        px[1] = map->Colors[v].Green;
                        px[2] = map->Colors[v].Blue;
                    } else {
                        px[0] = px[1] = px[2] = 0;
                    }
                    px[3] = 255;
                }
            }
        }
        (void)stored;
        if (last) return true;
        if (control.disposal == DISPOSE_BACKGROUND) {
            for (int32_t y = std::max(ft, 0); y < std::min(ft + fh, height); ++y) {
                const int32_t x0 = std::max(fl, 0), x1 = std::min(fl + fw, width);
                if (x1 > x0)
                    std::memset(canvas_.data() + (static_cast<size_t>(y) * width + x0) * 4, 0,
                                static_cast<size_t>(x1 - x0) * 4);
            }
        } else if (control.disposal == DISPOSE_PREVIOUS && !saved_.empty()) {
            canvas_.swap(saved_);
            saved_.clear();
        }
        return true;
    }

    int32_t next_ = 0;
    bool drawn_ = false;
    int32_t goodRows_ = 0;
    uint64_t budget_ = 0;  // pixels the frames may still claim
    std::vector<uint8_t> canvas_;  // red, green, blue, alpha
    std::vector<uint8_t> saved_;   // the canvas before a frame that restores it
};

}  // namespace

uint16_t decodeGif(const char *path, Decoded *out) {
    auto source = std::make_unique<GifSource>();
    if (uint16_t st = openReader(path, &source->file)) return st;
    return runDecoder(out, [&]() -> uint16_t {
        GifPass pass;
        if (!pass.open(&source->file)) return SRC_ERR_CORRUPT;
        const int32_t w = pass.gif->SWidth, h = pass.gif->SHeight;
        if (w < 1 || h < 1) return SRC_ERR_CORRUPT;
        if (uint16_t st = checkSize(w, h, 3)) return st;
        // LZW packs at most a few thousand pixels into a byte; a screen far
        // larger than the file could fill is not believed
        if (static_cast<uint64_t>(w) * h > source->file.size * 4096 + (uint64_t{1} << 20)) return SRC_ERR_CORRUPT;
        out->frames = true;
        out->pages = countFrames(pass.gif);
        if (out->pages < 1) return SRC_ERR_CORRUPT;
        const int32_t frame = out->request.pageGiven ? out->request.page : 0;
        if (frame >= out->pages) return SRC_ERR_PAGE;
        source->width = w;
        source->height = h;
        source->frame = frame;
        std::memcpy(source->background, out->request.background, 3);
        out->width = w;
        out->height = h;
        out->format = SRC_FORMAT_RGB;
        out->source = std::move(source);
        return SRC_OK;
    });
}

}  // namespace srclib
