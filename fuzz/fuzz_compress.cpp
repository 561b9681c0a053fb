// Fuzz target: the compressed TIFF and EPS modules and their encoders. Each
// input either runs the encoders on its bytes and decodes what they made
// with decoders written here from the formats' own rules (LZW as TIFF
// describes it, PackBits, ASCII85) or with libdeflate, demanding the bytes
// back; or exports a small image made from the input through LMVIexport into
// one of the compressed modules (any word, variant, format, region, block
// limit and one injected platform fault), checking that everything is
// handed back and, for a TIFF that succeeded, that its strip tables point
// inside the file at strips that decode to exactly their rows.
#include <libdeflate.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs.h"
#include "fuzz_util.h"
#include "lmv4exp.h"
#include "lmvlib32.h"

namespace {

// ---- Decoders ---------------------------------------------------------------------------

// TIFF LZW: 9 to 12 bits most significant first, Clear 256, EOI 257, the
// width growing when the next code reaches 511, 1023, 2047 (one early).
bool lzwDecode(const uint8_t *in, size_t n, std::vector<uint8_t> *out) {
    std::vector<std::vector<uint8_t>> table;
    auto reset = [&] {
        // Slots 256 and 257 stay empty to hold the places of Clear and EOI, so the first string
        // learned gets code 258.
        table.assign(258, {});
        for (int i = 0; i < 256; ++i) table[i] = {static_cast<uint8_t>(i)};
    };
    reset();
    size_t bit = 0;
    unsigned width = 9;
    int previous = -1;
    for (;;) {
        // Checked before the bits are read, so the loop below never indexes past n bytes.
        if (bit + width > 8 * n) return false;  // no EOI
        unsigned code = 0;
        for (unsigned b = 0; b < width; ++b, ++bit) code = code << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1);
        if (code == 257) return true;
        if (code == 256) {
            reset();
            width = 9;
            previous = -1;
            continue;
        }
        std::vector<uint8_t> entry;
        if (code < table.size() && !table[code].empty()) {
            entry = table[code];
            // The first code after a Clear has no predecessor and adds nothing. After that each
            // code adds the previous string plus the first byte of this one: 65 then 66 makes 258
            // = "AB".
            if (previous >= 0) {
                std::vector<uint8_t> added = table[previous];
                added.push_back(entry[0]);
                table.push_back(added);
            }
        } else if (code == table.size() && previous >= 0) {
            // The code names the entry that is only now being made, so its string must be the
            // previous one plus that string's own first byte. "AAA" can arrive as 65, 258: with
            // 258 entries in the table and previous = 65, the entry becomes "AA".
            entry = table[previous];
            entry.push_back(entry[0]);
            table.push_back(entry);
        } else {
            return false;
        }
        out->insert(out->end(), entry.begin(), entry.end());
        previous = static_cast<int>(code);
        // table.size() is the next code to be given out. At 510 the test is 511 >= 512 and the
        // width stays 9; at 511 it becomes 10. The width stops at 12.
        if (table.size() + 1 >= (1u << width) && width < 12) ++width;
        // Twelve bits can name 4096 codes, so the stream must send a Clear before the table
        // outgrows that.
        if (table.size() > 4096) return false;
    }
}

// PackBits, stopping at 128 when endOfData.
bool packBitsDecode(const uint8_t *in, size_t n, std::vector<uint8_t> *out, bool endOfData) {
    size_t i = 0;
    while (i < n) {
        const uint8_t h = in[i++];
        // The end mark must be the very last byte, and is refused outright when none is expected.
        if (h == 128) return endOfData && i == n;
        if (h < 128) {
            // A header h below 128 is followed by h + 1 literal bytes: 2 copies three.
            if (i + h + 1 > n) return false;
            out->insert(out->end(), in + i, in + i + h + 1);
            i += h + 1;
        } else {
            if (i >= n) return false;
            // A header above 128 repeats the next byte 257 - h times: 254 gives three copies, 129
            // the longest run of 128.
            out->insert(out->end(), 257 - h, in[i++]);
        }
    }
    // Running out of input is the right ending only when no end mark was asked for.
    return !endOfData;
}

// Succeeds only on reaching "~>", so empty text fails, and nothing after the mark is looked at.
// Digits gather in group until five make four bytes; spaces and newlines may stand anywhere but
// inside the mark.
bool ascii85Decode(const char *in, size_t n, std::vector<uint8_t> *out) {
    uint32_t group[5];
    int k = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = in[i];
        if (c == ' ' || c == '\n') continue;
        if (c == '~') {
            if (i + 1 >= n || in[i + 1] != '>') return false;
            // A single leftover digit cannot carry a whole byte.
            if (k == 1) return false;
            if (k > 0) {
                // A short group of k digits gives k - 1 bytes. Filling with the highest digit
                // makes up for the digits the encoder dropped: byte 77 is written as digits 24 and
                // 63; filled with 84 the value is 1292118999, whose top byte is 77, while filling
                // with 0 would give 1291504875 and 76.
                for (int j = k; j < 5; ++j) group[j] = 84;
                uint64_t v = 0;
                for (int j = 0; j < 5; ++j) v = v * 85 + group[j];
                for (int j = 0; j < k - 1; ++j) out->push_back(static_cast<uint8_t>(v >> (24 - 8 * j)));
            }
            return true;
        }
        // The short form of four zero bytes counts only between groups; inside one, z fails the
        // range test below.
        if (c == 'z' && k == 0) {
            out->insert(out->end(), 4, 0);
            continue;
        }
        if (c < '!' || c > 'u') return false;
        group[k++] = static_cast<uint32_t>(c - '!');
        if (k == 5) {
            uint64_t v = 0;
            for (int j = 0; j < 5; ++j) v = v * 85 + group[j];
            // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, hence the 64-bit
            // sum and this refusal.
            if (v > UINT32_MAX) return false;
            for (int j = 0; j < 4; ++j) out->push_back(static_cast<uint8_t>(v >> (24 - 8 * j)));
            k = 0;
        }
    }
    return false;
}

// Each encoder writes into a buffer of its own stated bound, is cut to the length it returns, and
// must decode back. The bits of sel are shared between settings: 1 to 3 give 1 to 8 rows, 4 the
// PackBits end mark, 5 to 7 a Deflate level of 1 to 8, and 6 and 7 also 1 to 4 samples.
void encoders(lmvfuzz::Reader &in, uint8_t sel) {
    size_t n = 0;
    const uint8_t *p = in.rest(&n);
    const std::vector<uint8_t> raw(p, p + n);

    std::vector<uint8_t> lzw(lmvc::lzwBound(n));
    lzw.resize(lmvc::lzwEncode(raw.data(), n, lzw.data()));
    LMVFUZZ_CHECK(lzw.size() <= lmvc::lzwBound(n), "LZW past its bound");
    std::vector<uint8_t> back;
    LMVFUZZ_CHECK(lzwDecode(lzw.data(), lzw.size(), &back) && back == raw, "LZW of %zu bytes does not decode back", n);

    // The division drops a remainder: 10 bytes in 4 rows make rows of 2, so PackBits sees and is
    // compared on the first 8 only. Fewer bytes than rows give empty rows.
    const size_t rows = 1 + ((sel >> 1) & 7), rowBytes = n / rows;
    std::vector<uint8_t> packed(lmvc::packBitsBound(rows, rowBytes));
    const bool end = (sel & 0x10) != 0;
    packed.resize(lmvc::packBitsEncode(raw.data(), rows, rowBytes, packed.data(), end));
    LMVFUZZ_CHECK(packed.size() <= lmvc::packBitsBound(rows, rowBytes), "PackBits past its bound");
    // The decoders append to their output, so back must be emptied between them.
    back.clear();
    LMVFUZZ_CHECK(packBitsDecode(packed.data(), packed.size(), &back, end) &&
                      back == std::vector<uint8_t>(raw.begin(), raw.begin() + rows * rowBytes),
                  "PackBits does not decode back");

    std::string text(lmvc::ascii85Bound(n), '\0');
    text.resize(lmvc::ascii85Encode(raw.data(), n, &text[0]));
    LMVFUZZ_CHECK(text.size() <= lmvc::ascii85Bound(n), "ASCII85 past its bound");
    back.clear();
    LMVFUZZ_CHECK(ascii85Decode(text.data(), text.size(), &back) && back == raw, "ASCII85 does not decode back");

    std::vector<uint8_t> z(lmvc::deflateBound(n));
    z.resize(lmvc::deflateEncode(raw.data(), n, z.data(), z.size(), 1 + (sel >> 5)));
    LMVFUZZ_CHECK(!z.empty(), "Deflate gave nothing");
    // libdeflate fills a buffer of fixed size, so the length it reports has to be checked as well
    // as the bytes.
    back.assign(n, 0);
    size_t got = 0;
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    const auto r = libdeflate_zlib_decompress(d, z.data(), z.size(), back.data(), n, &got);
    libdeflate_free_decompressor(d);
    LMVFUZZ_CHECK(r == LIBDEFLATE_SUCCESS && got == n && back == raw, "Deflate does not decode back");

    // The predictor undone by summing gives the rows back.
    const size_t samples = 1 + (sel >> 6);
    // Summing runs left to right, so the sample to the left is already restored when it is added:
    // with one sample per pixel, 10, 2, 3 becomes 10, 12, 15. The comparison covers the whole
    // buffer, so bytes left over after the last full row must stay untouched too.
    std::vector<uint8_t> diff = raw;
    lmvc::predictHorizontal(diff.data(), rows, rowBytes, samples);
    for (size_t r2 = 0; r2 < rows; ++r2)
        for (size_t i = samples; i < rowBytes; ++i)
            diff[r2 * rowBytes + i] = static_cast<uint8_t>(diff[r2 * rowBytes + i] + diff[r2 * rowBytes + i - samples]);
    LMVFUZZ_CHECK(diff == raw, "the predictor is not undone by summing");
}

// ---- Exports ----------------------------------------------------------------------------

std::string g_root, g_out;

// Runs at exit. The empty body only uses up the result of system: a failed removal is ignored.
void removeScratch() {
    if (!g_root.empty() && std::system(("rm -rf '" + g_root + "'").c_str()) != 0) {
    }
}

// One planned failure: the call number failAt, counted from 1 at this point alone, gets result.
// seen is raised before the comparison, so a failAt of 0 never fires.
struct Fault {
    LmvFaultPoint point;
    long failAt, result, seen;
};
long faultHook(LmvFaultPoint p, size_t, const char *, void *ctx) {
    auto *f = static_cast<Fault *>(ctx);
    if (p != f->point) return LMV_FAULT_PASS;
    // Fires once: with failAt = 3 the first two calls pass, the third gets result, and later ones
    // pass again.
    return ++f->seen == f->failAt ? f->result : LMV_FAULT_PASS;
}

// The ranges rest on the numeric order of the constants, so a status added outside them makes the
// export check fail until it is allowed here.
bool knownStatus(uint16_t s) {
    if (s == 0 || s == LMV_ERR_PROLOG || s == LMV_ERR_ARGUMENT) return true;
    if (s >= LMV_ERR_MEMORY && s <= LMV_ERR_CONVERT) return true;
    if (s >= SRC_ERR_ARGUMENT && s <= SRC_ERR_UNSUPPORTED) return true;
    return s >= LMV_ERR_CMS && s <= LMV_ERR_CMS + 32;
}

// Reads a little-endian number by taking the highest byte first: 08 00 gives 8. It checks no
// bounds, so callers must prove at + bytes lies inside f.
uint32_t get(const std::vector<uint8_t> &f, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | f[at + i];
    return v;
}

// A finished compressed TIFF: every strip inside the file decodes to its rows.
void checkTiff(const std::vector<uint8_t> &f) {
    LMVFUZZ_CHECK(f.size() > 16 && get(f, 0, 4) == 0x002A4949 && get(f, 4, 4) == 8, "not our TIFF front");
    const uint32_t count = get(f, 8, 2);
    uint32_t width = 0, height = 0, spp = 1, rowsPerStrip = 0, compression = 0, strips = 0;
    uint32_t offsetsAt = 0, countsAt = 0;
    for (uint32_t e = 0; e < count; ++e) {
        // Entries of 12 bytes follow the 8-byte header and the 2-byte count: tag, type, count,
        // then the value at + 8.
        const size_t at = 10 + 12 * e;
        LMVFUZZ_CHECK(at + 12 <= f.size(), "directory past the file");
        const uint32_t tag = get(f, at, 2), type = get(f, at + 2, 2), n = get(f, at + 4, 4);
        // A single value of type 3 (SHORT) fills only the first two bytes of the field.
        const uint32_t value = type == 3 && n == 1 ? get(f, at + 8, 2) : get(f, at + 8, 4);
        if (tag == 256) width = value;
        if (tag == 257) height = value;
        if (tag == 259) compression = value;
        if (tag == 277) spp = value;
        if (tag == 278) rowsPerStrip = value;
        // With one strip the offset sits in the entry itself, so the table is the entry's own
        // field; with more, the field says where the table is. The same holds for the byte counts,
        // and both are read as 4-byte numbers.
        if (tag == 273) strips = n, offsetsAt = n == 1 ? static_cast<uint32_t>(at + 8) : value;
        if (tag == 279) countsAt = n == 1 ? static_cast<uint32_t>(at + 8) : value;
    }
    // The division rounds up: 50 rows in strips of 16 need (50 + 15) / 16 = 4 strips.
    LMVFUZZ_CHECK(strips > 0 && rowsPerStrip > 0 && (height + rowsPerStrip - 1) / rowsPerStrip == strips,
                  "%u strips of %u rows for %u rows", strips, rowsPerStrip, height);
    // 4ull makes the sums 64-bit, so a huge strip count cannot wrap past the test.
    LMVFUZZ_CHECK(offsetsAt + 4ull * strips <= f.size() && countsAt + 4ull * strips <= f.size(), "tables past the file");
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t off = get(f, offsetsAt + 4 * s, 4), bytes = get(f, countsAt + 4 * s, 4);
        LMVFUZZ_CHECK(off >= 8 && static_cast<uint64_t>(off) + bytes <= f.size(), "strip %u past the file", s);
        // The last strip may be shorter: of 50 rows in strips of 16, strip 3 has 2. The strip
        // count checked above keeps the subtraction from wrapping.
        const size_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
        // Counts one byte per sample. Only the decoded length is compared with it, so a
        // predictor's differences need not be undone.
        const size_t want = rows * width * spp;
        std::vector<uint8_t> out;
        bool ok;
        if (compression == 8) {
            out.assign(want, 0);
            size_t got = 0;
            ok = libdeflate_zlib_decompress(d, &f[off], bytes, out.data(), want, &got) == LIBDEFLATE_SUCCESS &&
                 got == want;
        } else if (compression == 5) {
            ok = lzwDecode(&f[off], bytes, &out) && out.size() == want;
        } else {
            ok = packBitsDecode(&f[off], bytes, &out, false) && out.size() == want;
        }
        LMVFUZZ_CHECK(ok, "strip %u (compression %u) does not decode to its %zu bytes", s, compression, want);
    }
    libdeflate_free_decompressor(d);
}

// Settings are drawn from the input in a fixed order, so moving a read changes what saved inputs
// do. In sel, bits 1 and 2 pick the pixel format, 3 a region, 4 the CMYK variant and 5 an injected
// fault.
void exportOne(lmvfuzz::Reader &in, uint8_t sel) {
    const char *const words[] = {"TIFZ", "TIFL", "TIFP", "EPSZ", "EPSR"};
    const char *word = words[in.u8() % 5];
    const int width = in.u8() % 64 + 1, height = in.u8() % 64 + 1;
    const int32_t formats[] = {SRC_FORMAT_RGB, SRC_FORMAT_GREY, SRC_FORMAT_PALETTE, SRC_FORMAT_YCC};
    const int32_t format = formats[(sel >> 1) & 3];
    const int bpp = format == SRC_FORMAT_RGB || format == SRC_FORMAT_YCC ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bpp);
    in.bytes(pixels.data(), std::min<size_t>(pixels.size(), 256));
    // At most 256 bytes come from the input; the rest is derived from them, so a short input still
    // fills the largest image of 64 x 64 x 3 = 12288 bytes.
    for (size_t i = 256; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(pixels[i % 256] * 3 + i / 97);
    SrcImage image = nullptr;
    if (SrcCreateImage(width, height, format, pixels.data(), width * bpp, &image) != 0) return;
    if (format == SRC_FORMAT_PALETTE) {
        std::vector<uint8_t> entries(256 * 4);
        in.bytes(entries.data(), 64);
        SrcSetPaletteEntries(image, entries.data(), in.u16() % 260, in.flag());
    }
    SrcSetBlockLimit(in.u16() % 4096);
    ImageRect region{0, 0, 0, 0};
    ImageRect *regionArg = nullptr;
    if (sel & 0x08) {
        // The corner runs from -8 to 52 and each side from 0 to 64, in steps of 4, so regions may
        // be empty or hang over an edge of the image.
        region.left = in.u8() % 16 * 4 - 8;
        region.top = in.u8() % 16 * 4 - 8;
        region.right = region.left + in.u8() % 17 * 4;
        region.bottom = region.top + in.u8() % 17 * 4;
        regionArg = &region;
    }
    ExportOptions options;
    std::memset(&options, 0, sizeof options);
    options.variant = (sel & 0x10) ? LMV_VARIANT_CMYK : LMV_VARIANT_PLAIN;
    options.resolution = in.i32();
    Fault fault{LMV_FAULT_ALLOC, 0, LMV_FAULT_FAIL, 0};
    const LmvFaultPoint points[] = {LMV_FAULT_ALLOC, LMV_FAULT_LOCK, LMV_FAULT_WRITE, LMV_FAULT_LOAD};
    const bool inject = (sel & 0x20) != 0;
    if (inject) {
        fault.point = points[in.u8() % 4];
        fault.failAt = in.u8() % 24 + 1;
        if (fault.point == LMV_FAULT_WRITE && in.flag()) fault.result = in.u8();
    }
    LmvPlatStats before;
    // Taken after the image is made and just before the export, so that the differences below show
    // what the export itself kept.
    lmv_GetPlatStats(&before);
    const int fdsBefore = lmvfuzz::openFds();
    lmvfuzz::resetMappedModules();
    if (inject) lmv_SetFaultHook(faultHook, &fault);
    const uint16_t status = LMVIexport(image, regionArg, word, g_out.c_str(), &options);
    // Taken off before the checks: the hook holds a pointer to fault, which ends with this
    // function.
    lmv_SetFaultHook(nullptr, nullptr);
    LMVFUZZ_CHECK(knownStatus(status), "status %u", status);
    LmvPlatStats after;
    lmv_GetPlatStats(&after);
    LMVFUZZ_CHECK(after.liveBlocks == before.liveBlocks, "status %u: %ld blocks left", status,
                  after.liveBlocks - before.liveBlocks);
    LMVFUZZ_CHECK(after.loads - before.loads == after.unloads - before.unloads, "status %u: libraries kept", status);
    LMVFUZZ_CHECK(lmvfuzz::openFds() == fdsBefore, "status %u: descriptors left open", status);
    // Only the TIFF words begin with T; an EPS export is checked for its status and for what it
    // hands back, not for its contents.
    if (status == 0 && word[0] == 'T') {
        FILE *f = std::fopen(g_out.c_str(), "rb");
        LMVFUZZ_CHECK(f != nullptr, "no file after success");
        std::vector<uint8_t> bytes;
        uint8_t buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
        std::fclose(f);
        checkTiff(bytes);
    }
    SrcCloseImage(image);
    // Set to a fixed value so that the limit drawn for this input does not carry over to the next.
    SrcSetBlockLimit(1u << 20);
}

}  // namespace

// Runs once, before the first input. The scratch directory must exist before g_out is built from
// it, and each export writes to that one path.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    lmv_SetKeepLibrariesMapped(1);
    g_root = lmvfuzz::makeScratchDir("lmvfuzz-compress");
    std::atexit(removeScratch);
    g_out = g_root + "/out.img";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lmvfuzz::Reader in(data, size);
    const uint8_t sel = in.u8();
    if (sel & 1)
        exportOne(in, sel);
    else
        encoders(in, sel);
    return 0;
}
