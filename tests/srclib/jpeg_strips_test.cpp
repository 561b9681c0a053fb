// A large single-scan JPEG may be decoded by helper threads in strips
// (decode_jpeg.cpp), when the machine has processors to spare; the tests
// choose the number (SrcTestSetJpegHelpers), none and three. Whichever
// way it is decoded, every read must give libjpeg's own decode of the file,
// row for row, and a damaged file must fail at the band that holds the
// first row libjpeg warns at, with every band above it whole: for each
// sampling of the colour, for grey and for inverted CMYK, for reads taken
// in order, out of order and again, and in a child forked while the
// helpers may be in the middle of a strip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <csetjmp>

#include <jpeglib.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "srctest.h"
#include "testutil.h"

using namespace lmvtest;

namespace {

using Bytes = std::vector<uint8_t>;

enum class Damage { None, Cut, Marker };

struct StripCase {
    const char *name;
    int width, height;
    int components;  // 1 grey, 3 YCbCr, 4 Adobe CMYK (stored inverted)
    int hSample, vSample;  // of the first component; the others 1 x 1
    Damage damage;
};

std::ostream &operator<<(std::ostream &os, const StripCase &c) { return os << c.name; }

// A picture that gives the entropy coder work everywhere: gradients, edges
// and noise, different in every component.
Bytes makeSamples(int width, int height, int components) {
    Bytes s(static_cast<size_t>(width) * height * components);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                noise = noise * 1103515245u + 12345u;
                const int v = (x * (c + 1) + y * (3 - c)) / 4 + ((x / 37 + y / 23) % 2) * 60 + ((noise >> 16) & 31);
                s[(static_cast<size_t>(y) * width + x) * components + c] = static_cast<uint8_t>(v);
            }
    return s;
}

Bytes encode(const StripCase &c) {
    jpeg_compress_struct jc;
    jpeg_error_mgr err;
    jc.err = jpeg_std_error(&err);
    jpeg_create_compress(&jc);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&jc, &mem, &size);
    jc.image_width = static_cast<JDIMENSION>(c.width);
    jc.image_height = static_cast<JDIMENSION>(c.height);
    jc.input_components = c.components;
    jc.in_color_space = c.components == 1 ? JCS_GRAYSCALE : c.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&jc);
    jpeg_set_quality(&jc, 90, TRUE);
    jc.comp_info[0].h_samp_factor = c.hSample;
    jc.comp_info[0].v_samp_factor = c.vSample;
    for (int i = 1; i < jc.num_components; ++i) jc.comp_info[i].h_samp_factor = jc.comp_info[i].v_samp_factor = 1;
    if (c.components == 4) jc.write_Adobe_marker = TRUE;
    jpeg_start_compress(&jc, TRUE);
    const Bytes samples = makeSamples(c.width, c.height, c.components);
    while (jc.next_scanline < jc.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(samples.data()) +
                       static_cast<size_t>(jc.next_scanline) * c.width * c.components;
        jpeg_write_scanlines(&jc, &row, 1);
    }
    jpeg_finish_compress(&jc);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&jc);
    free(mem);
    if (c.damage == Damage::Cut) out.resize(out.size() * 3 / 5);
    if (c.damage == Damage::Marker) {
        // a marker in the middle of the entropy-coded data
        const size_t at = out.size() / 2;
        out[at] = 0xFF;
        out[at + 1] = 0xC4;
    }
    return out;
}

// What the library delivers, as libjpeg decodes it row by row: colour as
// blue, green, red; CMYK as ink (the Adobe file's samples inverted).
// firstBad: the first row after whose decoding libjpeg has warned (the
// image's height when it never does).
struct Reference {
    size_t rowBytes = 0;
    Bytes rows;
    int firstBad = 0;
};

struct CountingError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void countOnly(j_common_ptr cinfo, int level) {
    if (level < 0) cinfo->err->num_warnings++;
}
void jumpOut(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<CountingError *>(cinfo->err)->jump, 1); }

Reference decodeReference(const Bytes &file, const StripCase &c) {
    Reference ref;
    jpeg_decompress_struct jd;
    CountingError err;
    jd.err = jpeg_std_error(&err.mgr);
    err.mgr.emit_message = countOnly;
    err.mgr.error_exit = jumpOut;
    jpeg_create_decompress(&jd);
    ref.rowBytes = static_cast<size_t>(c.width) * c.components;
    ref.rows.assign(ref.rowBytes * c.height, 0);
    ref.firstBad = c.height;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&jd);
        return ref;
    }
    jpeg_mem_src(&jd, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&jd, TRUE);
    jd.out_color_space = c.components == 1 ? JCS_GRAYSCALE : c.components == 3 ? JCS_EXT_BGR : JCS_CMYK;
    jpeg_start_decompress(&jd);
    int row = 0;
    for (; row < c.height; ++row) {
        JSAMPROW p = ref.rows.data() + static_cast<size_t>(row) * ref.rowBytes;
        jpeg_read_scanlines(&jd, &p, 1);
        if (c.components == 4)
            for (size_t i = 0; i < ref.rowBytes; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
        if (jd.err->num_warnings > 0) break;
    }
    if (row == c.height) {
        jpeg_finish_decompress(&jd);
        if (jd.err->num_warnings > 0) row = c.height - 1;
    }
    ref.firstBad = row;
    jpeg_destroy_decompress(&jd);
    return ref;
}

class JpegStrips : public ::testing::TestWithParam<StripCase> {};

// Bands of 100 rows (never a strip's height), in the order given; each band
// read whole must equal the reference, and a band at or below the first
// row libjpeg warns at must fail.
void readBands(SrcImage image, const StripCase &c, const Reference &ref, const std::vector<int> &tops) {
    const size_t stride = (ref.rowBytes + 3) & ~size_t{3};
    const int bandRows = 100;
    Bytes band(stride * bandRows);
    for (int top : tops) {
        const int bottom = std::min(c.height, top + bandRows);
        const uint16_t st = SrcReadBlock(image, static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom),
                                         static_cast<int16_t>(c.width), band.data(), static_cast<int32_t>(stride));
        if (bottom > ref.firstBad) {
            EXPECT_NE(st, SRC_OK) << "band " << top << " holds row " << ref.firstBad << ", which libjpeg warns at";
            continue;
        }
        ASSERT_EQ(st, SRC_OK) << "band " << top;
        for (int y = top; y < bottom; ++y) {
            // the band's rows stand bottom row first
            const uint8_t *got = band.data() + static_cast<size_t>(bottom - 1 - y) * stride;
            ASSERT_EQ(std::memcmp(got, ref.rows.data() + static_cast<size_t>(y) * ref.rowBytes, ref.rowBytes), 0)
                << "row " << y;
        }
    }
}

TEST_P(JpegStrips, ReadsGiveLibjpegsDecode) {
    const StripCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("big.jpg");
    const Bytes file = encode(c);
    writeFile(path, file);
    const Reference ref = decodeReference(file, c);
    if (c.damage == Damage::Cut) {
        ASSERT_LT(ref.firstBad, c.height) << "the cut file must be damaged";
    }

    for (const int helpers : {0, 3}) {
        SCOPED_TRACE(::testing::Message() << helpers << " helpers");
        SrcTestSetJpegHelpers(helpers);
        SrcImage image = nullptr;
        ASSERT_EQ(SrcOpenImage(path.c_str(), &image), SRC_OK);
        if (c.components == 4) {
            ASSERT_EQ(SrcSetFormat(image, SRC_FORMAT_CMYK), SRC_OK);
        }
        std::vector<int> down;
        for (int top = 0; top < c.height; top += 100) down.push_back(top);
        // in order; then bottom up (a restart), then in order once more
        readBands(image, c, ref, down);
        readBands(image, c, ref, {down.back(), down[down.size() / 2], 0});
        readBands(image, c, ref, down);
        SrcCloseImage(image);
    }
    SrcTestSetJpegHelpers(-1);
}

INSTANTIATE_TEST_SUITE_P(
    Samplings, JpegStrips,
    ::testing::Values(StripCase{"Ycc420", 2400, 1400, 3, 2, 2, Damage::None},
                      StripCase{"Ycc422", 2048, 1500, 3, 2, 1, Damage::None},
                      StripCase{"Ycc440", 2048, 1432, 3, 1, 2, Damage::None},
                      StripCase{"Ycc444OddSides", 2051, 1437, 3, 1, 1, Damage::None},
                      StripCase{"Grey", 4000, 2203, 1, 1, 1, Damage::None},
                      StripCase{"AdobeCmyk", 1800, 1250, 4, 2, 2, Damage::None},
                      StripCase{"Ycc420Cut", 2400, 1400, 3, 2, 2, Damage::Cut},
                      StripCase{"Ycc420MarkerInData", 2400, 1400, 3, 2, 2, Damage::Marker}),
    [](const ::testing::TestParamInfo<StripCase> &p) { return std::string(p.param.name); });

// A fork between any two bands, the helpers perhaps in the middle of a
// strip: the child, which has none of them, reads the rest of the image
// right and ends within its time limit; the parent reads on.
TEST(JpegStripsForkDuringAPass, ChildReadsOnAloneAndParentReadsOn) {
    const StripCase c{"Ycc420", 2400, 1400, 3, 2, 2, Damage::None};
    ScratchDir dir;
    const std::string path = dir.file("big.jpg");
    const Bytes file = encode(c);
    writeFile(path, file);
    const Reference ref = decodeReference(file, c);
    SrcTestSetJpegHelpers(3);
    for (int forkAt : {0, 300, 900}) {
        SrcImage image = nullptr;
        ASSERT_EQ(SrcOpenImage(path.c_str(), &image), SRC_OK);
        std::vector<int> before, after;
        for (int top = 0; top < c.height; top += 100) (top <= forkAt ? before : after).push_back(top);
        readBands(image, c, ref, before);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(20);
            readBands(image, c, ref, after);
            SrcCloseImage(image);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child forked after row " << forkAt;
        readBands(image, c, ref, after);
        SrcCloseImage(image);
    }
    SrcTestSetJpegHelpers(-1);
}

}  // namespace
