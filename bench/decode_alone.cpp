// The decode a PNG or JPEG export cannot do without: the file decoded row by
// row with libpng or libjpeg into one row buffer, nothing kept and nothing
// written. bench/run.sh sets each export from such a file beside it.
//
//   lmvbench_decode FILE.png|FILE.jpg
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace {

int decodePng(FILE *file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) return 1;
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // Palette rows stay indices, as the export reads them; interlaced files
    // take one pass per interlace pass over the same row buffer.
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (int p = 0; p < passes; ++p)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

int decodeJpeg(FILE *file) {
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr err{};
    jpeg.err = jpeg_std_error(&err);
    jpeg_create_decompress(&jpeg);
    jpeg_stdio_src(&jpeg, file);
    if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK) return 1;
    jpeg_start_decompress(&jpeg);
    std::vector<uint8_t> row(static_cast<size_t>(jpeg.output_width) * jpeg.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (jpeg.output_scanline < jpeg.output_height) jpeg_read_scanlines(&jpeg, rows, 1);
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png|FILE.jpg\n", argv[0]);
        return 2;
    }
    FILE *file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned char magic[2] = {0, 0};
    const bool jpeg = std::fread(magic, 1, 2, file) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
    std::rewind(file);
    const int status = jpeg ? decodeJpeg(file) : decodePng(file);
    std::fclose(file);
    if (status != 0) std::fprintf(stderr, "%s: cannot be decoded\n", argv[1]);
    return status;
}
