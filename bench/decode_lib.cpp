// The decode an export of a file cannot do without, through the source-image
// library: the file opened and all its rows read in bands of the export's
// 1 MiB block limit, in the format it opened as, nothing written. Beside
// lmvbench_decode (libpng or libjpeg alone) it shows what the library's own
// decoding path costs. bench/run.sh sets each PNG and JPEG export beside it.
//
//   lmvbench_decode_lib FILE
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "lmvlib32.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lmvbench_decode_lib FILE\n");
        return 2;
    }
    SrcImage image = nullptr;
    if (SrcOpenImage(argv[1], &image) != SRC_OK) return 1;
    int16_t top, left, bottom, right;
    int32_t format = 0;
    SrcGetBounds(image, &top, &left, &bottom, &right);
    SrcGetFormat(image, &format);
    const int bpp = format == SRC_FORMAT_RGB ? 3 : 1;
    const size_t stride = (static_cast<size_t>(right) * bpp + 3) & ~size_t{3};
    const int rows = static_cast<int>(std::max<size_t>(1, (size_t{1} << 20) / stride));
    std::vector<uint8_t> band(stride * static_cast<size_t>(rows));
    int status = 0;
    for (int y = top; y < bottom && status == 0; y += rows) {
        const int end = y + rows < bottom ? y + rows : bottom;
        if (SrcReadBlock(image, static_cast<int16_t>(y), left, static_cast<int16_t>(end), right, band.data(),
                         static_cast<int32_t>(stride)) != SRC_OK)
            status = 1;
    }
    SrcCloseImage(image);
    return status;
}
