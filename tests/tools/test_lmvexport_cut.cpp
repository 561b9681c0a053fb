// An input cut short while the tool exports it: a tiled TIFF loses all but
// its first bytes once the first rows are written. The export fails with
// 6004 on one line, exit 1, and leaves nothing behind: no OUTPUT and no
// temporary file. (Tiled files were once read through a mapping, and the
// cut killed the tool with SIGBUS, its temporary file left in the folder.)
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "toolutil.h"

namespace {

// Larger than the rows the decoder reads ahead of the export.
constexpr uint32_t kW = 2048, kH = 1536;

void writeTiledTiff(const std::string &path, uint16_t compression) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 128);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 128);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    std::vector<uint8_t> tile(128 * 128 * 3);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(i * 13 % 253);
    for (uint32_t i = 0; i < TIFFNumberOfTiles(t); ++i)
        ASSERT_GE(TIFFWriteEncodedTile(t, i, tile.data(), static_cast<tmsize_t>(tile.size())), 0);
    TIFFClose(t);
}

class CutDuringExport : public ::testing::TestWithParam<uint16_t> {};

TEST_P(CutDuringExport, FailsWith6004AndLeavesNoFile) {
    lmvtest::ScratchDir dir;
    const std::string in = dir.file("in.tif");
    writeTiledTiff(in, GetParam());
    for (const char *name : {"out.tif", "out.eps"}) {
        SCOPED_TRACE(name);
        lmvtool::Spawn s;
        s.args = {"-q", in, dir.file(name)};
        s.env = lmvtool::faultEnv("cut:2");
        s.env.push_back("LMV_TOOL_FAULT_CUT=" + in);
        const lmvtest::CommandResult r = lmvtool::spawnTool(s);
        EXPECT_EQ(r.exitCode, 1) << r.err << " (128 + signal when killed)";
        EXPECT_NE(r.err.find("(status 6004)"), std::string::npos) << r.err;
        EXPECT_EQ(lmvtool::listFolder(dir.path()), std::vector<std::string>{"in.tif"});
        writeTiledTiff(in, GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, CutDuringExport, ::testing::Values(COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE),
                         [](const ::testing::TestParamInfo<uint16_t> &i) {
                             return std::string(i.param == COMPRESSION_NONE ? "Uncompressed" : "Deflated");
                         });

}  // namespace
