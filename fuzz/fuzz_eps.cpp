// Fuzz target: the EPS modules' entries, called directly. Each input picks
// the RGB/grey or the CMYK module, a source pixel format and spacing, a
// palette (count, RGB or YCC entries), a region of any 32-bit values, a
// bitmap info with its bit count and colour table, and then a run of rows of
// any length and content.
//
// Checked on every run: the prolog is as long as announced and a PostScript
// text; each converted row stays inside the 8-times output buffer the driver
// provides, holds only lowercase hexadecimal digits and line feeds, and no
// line passes 60 digits; the trailer is the announced bytes.
#include <vector>

#include "fuzz_util.h"
#include "lmvlib32.h"

namespace {

lmvfuzz::Module g_rgb;
lmvfuzz::Module g_cmyk;
int g_column = 0;  // digits on the current line of pixel text, carried over rows

void checkHex(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c == '\n') {
            LMVFUZZ_CHECK(g_column == 60, "line feed after %d digits", g_column);
            g_column = 0;
            continue;
        }
        LMVFUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "byte 0x%02x in pixel text", c);
        ++g_column;
        LMVFUZZ_CHECK(g_column <= 60, "a line of %d digits", g_column);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!g_rgb.bind("LMV4EPS.DLL") || !g_cmyk.bind("LMV4EPSK.DLL")) {
        std::fprintf(stderr, "fuzz_eps: the EPS modules cannot be bound\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lmvfuzz::Reader in(data, size);
    uint8_t sel = in.u8();
    const lmvfuzz::Module &m = (sel & 1) ? g_cmyk : g_rgb;
    const int32_t formats[] = {SRC_FORMAT_RGB, SRC_FORMAT_YCC, SRC_FORMAT_GREY, SRC_FORMAT_PALETTE};
    int32_t format = formats[(sel >> 1) & 3];
    bool wide = (sel & 0x08) != 0;
    ImageRect region;
    if (sel & 0x10) {
        region.left = in.i32();
        region.top = in.i32();
        region.right = in.i32();
        region.bottom = in.i32();
    } else {
        region.left = in.u8();
        region.top = in.u8();
        region.right = region.left + in.u16() % 2048;
        region.bottom = region.top + in.u16() % 2048;
    }
    int32_t count = static_cast<int32_t>(in.u16() % 300);  // past 256 too: the library must refuse it
    int32_t rgbFlag = in.flag() ? 1 : 0;
    std::vector<uint8_t> entries(256 * 4);
    in.bytes(entries.data(), entries.size());

    uint8_t pixels[4 * 4 * 3] = {0};
    SrcImage image = nullptr;
    int is24 = format == SRC_FORMAT_RGB || format == SRC_FORMAT_YCC;
    if (SrcCreateImage(4, 4, format, pixels, is24 ? 12 : 4, &image) != 0) return 0;
    SrcSetPaletteEntries(image, entries.data(), count, rgbFlag);
    if (wide) SrcSetPixelStride(image, 1, 4);

    LmvPlatStats before;
    lmv_GetPlatStats(&before);
    m.resetState();
    g_column = 0;
    uint16_t status = m.startExport2((sel & 0x20) && (sel & 0x40) ? nullptr : image, &region);
    if (status == 0) {
        BITMAPINFO info;
        in.bytes(&info, sizeof info);
        const uint16_t bits[] = {8, 24, 32, 0};
        info.bmiHeader.biBitCount = bits[(sel >> 5) & 3];
        uint16_t hs = m.getHeaderSize(&info);
        LMVFUZZ_CHECK(hs > 0 && hs < 1600, "prolog size %u", hs);
        std::vector<uint8_t> prolog(hs);
        uint16_t got = m.getHeader(&info, prolog.data());
        LMVFUZZ_CHECK(got == hs, "prolog count %u of %u", got, hs);
        LMVFUZZ_CHECK(std::memcmp(prolog.data(), "%!PS-Adobe-3.0 EPSF-3.0\n", 24) == 0, "prolog start");
        for (uint8_t c : prolog) LMVFUZZ_CHECK(c != 0, "NUL inside the prolog");
        uint8_t lenMode = in.u8();
        if (m.convertImageBytes) {
            for (int rowNo = 0; rowNo < 8 && in.left() > 0; ++rowNo) {
                // Mostly short rows; now and then one near the 16-bit limit of a row count.
                uint32_t len = (lenMode & 1) ? in.u16() : in.u16() % 4096u;
                std::vector<uint8_t> row(len ? len : 1);
                in.bytes(row.data(), len);
                // Exactly the driver's output buffer, so that ASan sees a write past it.
                std::vector<uint8_t> out(8 * static_cast<size_t>(len) + (len ? 0 : 1));
                uint16_t n = m.convertImageBytes(&info, row.data(), out.data(), len, in.u8());
                LMVFUZZ_CHECK(n <= 8 * len, "row of %u bytes gave %u", len, n);
                checkHex(out.data(), n);
                if (len == 0) LMVFUZZ_CHECK(n == 0, "an empty row gave %u", n);
            }
        }
        uint16_t fs = m.getFooterSize(&info);
        if (fs) {
            std::vector<uint8_t> foot(fs);
            uint16_t fgot = m.getFooter(&info, foot.data());
            LMVFUZZ_CHECK(fgot == fs, "trailer count %u of %u", fgot, fs);
        }
    }
    LmvPlatStats after;
    lmv_GetPlatStats(&after);
    LMVFUZZ_CHECK(after.liveBlocks == before.liveBlocks, "blocks left: %ld", after.liveBlocks - before.liveBlocks);
    LMVFUZZ_CHECK(after.locks - before.locks == after.unlocks - before.unlocks, "locks not matched by unlocks");
    SrcCloseImage(image);
    return 0;
}
