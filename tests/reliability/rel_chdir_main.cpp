// rel_chdir: changes to another folder before the codec module, a format
// module or the colour-management library is first loaded, then opens a
// PNG and exports it to an RGB and a CMYK TIFF.
//   rel_chdir FOLDER IN OUT_RGB OUT_CMYK     (IN and the outputs absolute)
// Run with a relative LD_LIBRARY_PATH, so that the loader names the
// libraries by relative paths. Prints the statuses; exits 0 only when both
// exports succeed.
#include <unistd.h>

#include <cstdio>

#include "lmv4exp.h"
#include "lmvlib32.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: rel_chdir FOLDER IN OUT_RGB OUT_CMYK\n");
        return 2;
    }
    if (chdir(argv[1]) != 0) return 3;
    SrcImage image = nullptr;
    const uint16_t opened = SrcOpenImage(argv[2], &image);
    if (opened != SRC_OK) {
        std::printf("open %u\n", opened);
        return 1;
    }
    ExportOptions options{};
    options.resolution = 300;
    options.variant = LMV_VARIANT_PLAIN;
    const uint16_t rgb = LMVIexport(image, nullptr, "TIF", argv[3], &options);
    options.variant = LMV_VARIANT_CMYK;
    const uint16_t cmyk = LMVIexport(image, nullptr, "TIF", argv[4], &options);
    SrcCloseImage(image);
    std::printf("rgb %u cmyk %u\n", rgb, cmyk);
    return rgb == 0 && cmyk == 0 ? 0 : 1;
}
