// PNG images read two ways give the same result: inflated whole (the path
// of plain 8-bit images of moderate size) and row by row through libpng
// (SrcTestSetPngRowsOnly). For every PNG of the public corpora and for files
// damaged in each way the whole-stream path must notice (a chunk's
// checksum, the stream's data or checksum, too little or too much data, a
// chunk among or after the data, a bad filter, a small window, an index
// past the palette): the open's status, every row's bytes in each format,
// each read's status and the warnings heard are the same; so too for an
// image of a photograph's size, in chunks of libpng's size, read twice.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "srctest.h"
#include "testutil.h"

using namespace lmvtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Everything one open and read of a file gives.
struct Outcome {
    uint16_t open = 0;
    std::vector<uint16_t> reads;
    std::vector<Bytes> bands;
    std::vector<std::string> heard;
    bool operator==(const Outcome &o) const {
        return open == o.open && reads == o.reads && bands == o.bands && heard == o.heard;
    }
};

void hear(const char *text, uintptr_t user) { reinterpret_cast<std::vector<std::string> *>(user)->emplace_back(text); }

// Opens the file, reads it in bands of 7 rows in its own format, then once
// more whole as RGB (a second pass over the rows).
Outcome readAll(const std::string &path, bool rowsOnly) {
    Outcome o;
    SrcTestSetPngRowsOnly(rowsOnly);
    SrcSetMessageHandler(hear, reinterpret_cast<uintptr_t>(&o.heard));
    ImageGuard g;
    o.open = SrcOpenImage(path.c_str(), &g.image);
    if (o.open == SRC_OK) {
        int16_t t, l, b, r;
        SrcGetBounds(g.image, &t, &l, &b, &r);
        int32_t format = 0;
        SrcGetFormat(g.image, &format);
        const int bpp = format == SRC_FORMAT_RGB ? 3 : 1;
        for (int16_t y = 0; y < b; y = static_cast<int16_t>(y + 7)) {
            const int16_t end = std::min<int16_t>(b, static_cast<int16_t>(y + 7));
            Bytes band(static_cast<size_t>(end - y) * r * bpp);
            o.reads.push_back(SrcReadBlock(g.image, y, 0, end, r, band.data(), r * bpp));
            o.bands.push_back(band);
            if (o.reads.back() != SRC_OK) break;
        }
        if (SrcSetFormat(g.image, SRC_FORMAT_RGB) == SRC_OK) {
            Bytes all(static_cast<size_t>(b) * r * 3);
            o.reads.push_back(SrcReadBlock(g.image, 0, 0, b, r, all.data(), r * 3));
            o.bands.push_back(all);
        }
    }
    SrcSetMessageHandler(nullptr, 0);
    SrcTestSetPngRowsOnly(0);
    return o;
}

void expectSamePaths(const std::string &path) {
    SCOPED_TRACE(path);
    const Outcome whole = readAll(path, false), rows = readAll(path, true);
    EXPECT_EQ(whole.open, rows.open);
    EXPECT_EQ(whole.reads, rows.reads);
    EXPECT_EQ(whole.heard, rows.heard);
    EXPECT_TRUE(whole.bands == rows.bands) << "the pixels differ";
}

// ---- PNG files made here ------------------------------------------------------

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void putChunk(Bytes &out, const char *type, const Bytes &data, bool goodCrc = true) {
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + at, static_cast<uInt>(4 + data.size()));
    put32(out, static_cast<uint32_t>(goodCrc ? crc : crc ^ 1));
}

Bytes deflated(const Bytes &raw, int windowBits = 15) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, raw.size()) + 64);
    z.next_in = const_cast<Bytef *>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Spec {
    int colour = 2;               // PNG colour type: 0 grey, 2 RGB, 3 palette
    int paletteEntries = 30;
    bool unfiltered = false;      // every row's filter none
    int badFilterRow = -1;        // a row whose filter byte is 7
    int indexPastPalette = -1;    // a pixel whose index is past the palette
    int dropRows = 0;             // rows missing from the stream's end
    int extraRows = 0;            // rows of data beyond the image
    Bytes trailing;               // bytes after the zlib stream
    int windowBits = 15;
    int flipStreamByte = -1;      // a byte of the stream changed (checksums kept)
    bool badAdler = false;
    bool badDataCrc = false;      // the middle data chunk's checksum
    bool textAmongData = false;
    bool textAfterData = false;
    bool badEndCrc = false;
    size_t chunkBytes = 300;
    uint32_t width = 45, height = 37;
};

Bytes makePng(const Spec &s) {
    const uint32_t w = s.width, h = s.height;
    const int bpp = s.colour == 2 ? 3 : 1;
    Bytes raw;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
    for (uint32_t y = 0; y < h + s.extraRows; ++y) {
        raw.push_back(static_cast<int>(y) == s.badFilterRow ? 7 : s.unfiltered ? 0 : static_cast<uint8_t>(y % 5));
        for (uint32_t x = 0; x < w * bpp; ++x) raw.push_back(s.colour == 3 ? next() % 8 : next());
    }
    if (s.indexPastPalette >= 0) {
        // unfiltered rows, so that the index stands as written
        for (uint32_t y = 0; y < h; ++y) raw[y * (w + 1)] = 0;
        raw[1 + static_cast<size_t>(s.indexPastPalette)] = static_cast<uint8_t>(s.paletteEntries + 3);
    }
    raw.resize(raw.size() - static_cast<size_t>(s.dropRows) * (w * bpp + 1));
    Bytes z = deflated(raw, s.windowBits);
    if (s.badAdler) z.back() ^= 1;
    if (s.flipStreamByte >= 0) z[static_cast<size_t>(s.flipStreamByte)] ^= 0x55;
    z.insert(z.end(), s.trailing.begin(), s.trailing.end());

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(s.colour), 0, 0, 0});
    putChunk(out, "IHDR", ihdr);
    if (s.colour == 3) {
        Bytes plte;
        for (int i = 0; i < 3 * s.paletteEntries; ++i) plte.push_back(static_cast<uint8_t>(i * 37));
        putChunk(out, "PLTE", plte);
    }
    const size_t pieces = (z.size() + s.chunkBytes - 1) / s.chunkBytes;
    for (size_t i = 0; i < pieces; ++i) {
        const Bytes piece(z.begin() + static_cast<long>(i * s.chunkBytes),
                          z.begin() + static_cast<long>(std::min(z.size(), (i + 1) * s.chunkBytes)));
        putChunk(out, "IDAT", piece, !(s.badDataCrc && i == pieces / 2));
        if (s.textAmongData && i == pieces / 2) putChunk(out, "tEXt", Bytes{'A', 'u', 't', 'h', 'o', 'r', 0, 'x'});
    }
    if (s.textAfterData) putChunk(out, "tEXt", Bytes{'A', 'u', 't', 'h', 'o', 'r', 0, 'y'});
    putChunk(out, "IEND", Bytes{}, !s.badEndCrc);
    return out;
}

struct Case {
    const char *name;
    Spec spec;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    auto add = [&c](const char *name, auto edit) {
        Spec s;
        edit(s);
        c.push_back({name, s});
    };
    add("Rgb", [](Spec &) {});
    add("Grey", [](Spec &s) { s.colour = 0; });
    add("Palette", [](Spec &s) { s.colour = 3; });
    add("PaletteUnfiltered", [](Spec &s) { s.colour = 3, s.unfiltered = true; });
    add("FullPalette", [](Spec &s) { s.colour = 3, s.paletteEntries = 256; });
    add("OneDataChunk", [](Spec &s) { s.chunkBytes = 1 << 20; });
    add("BadDataChecksum", [](Spec &s) { s.badDataCrc = true; });
    add("DamagedStream", [](Spec &s) { s.flipStreamByte = 200; });
    add("BadStreamChecksum", [](Spec &s) { s.badAdler = true; });
    add("RowsMissing", [](Spec &s) { s.dropRows = 12; });
    add("RowsBeyond", [](Spec &s) { s.extraRows = 3; });
    add("BytesAfterStream", [](Spec &s) { s.trailing = {1, 2, 3, 4, 5}; });
    add("BadFilterLate", [](Spec &s) { s.badFilterRow = 30; });
    add("BadFilterFirst", [](Spec &s) { s.badFilterRow = 0; });
    add("SmallWindow", [](Spec &s) { s.windowBits = 9; });
    add("TextAmongData", [](Spec &s) { s.textAmongData = true; });
    add("TextAfterData", [](Spec &s) { s.textAfterData = true; });
    add("BadEndChecksum", [](Spec &s) { s.badEndCrc = true; });
    add("IndexPastPalette", [](Spec &s) { s.colour = 3, s.indexPastPalette = 40; });
    add("FilteredPaletteIndexPast", [](Spec &s) { s.colour = 3, s.paletteEntries = 5; });
    // many megabytes of rows through the whole stream, and a second pass over them
    add("LargeRgbReadTwice", [](Spec &s) { s.width = 2400, s.height = 1500, s.chunkBytes = 8192; });
    return c;
}

class PngPaths : public ::testing::TestWithParam<Case> {};

TEST_P(PngPaths, WholeStreamMatchesRows) {
    ScratchDir dir;
    const std::string path = dir.file("case.png");
    writeFile(path, makePng(GetParam().spec));
    expectSamePaths(path);
}

INSTANTIATE_TEST_SUITE_P(Made, PngPaths, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

void collectPngs(const std::string &dir, std::vector<std::string> *out) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string p = dir + "/" + n;
        if (e->d_type == DT_DIR) collectPngs(p, out);
        else if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) out->push_back(p);
    }
    closedir(d);
}

TEST(PngPathsCorpora, EveryFileMatchesRows) {
    // beside the repository, or beside the folder of its worktrees
    std::vector<std::string> files;
    for (const char *root : {"/../shared/corpora/", "/../../shared/corpora/"}) {
        for (const char *folder : {"pngsuite", "testpngs"})
            collectPngs(std::string(LMV_SOURCE_DIR) + root + folder, &files);
        if (!files.empty()) break;
    }
    if (files.empty()) GTEST_SKIP() << "the public corpora are not beside the repository";
    std::sort(files.begin(), files.end());
    for (const std::string &f : files) expectSamePaths(f);
}

}  // namespace
