/* export_example: the smallest complete use of the export library from C.
 * It makes a 256 x 128 RGB image in memory with the source-image library,
 * or opens the image file given, and writes it with LMVIexport.
 *
 *   export_example OUTPUT [FORMAT [INPUT]]
 *
 * FORMAT is the format word, "TIF" by default ("EPS", or the word of a
 * third-party module such as "PPM"). Build against an installed tree:
 *
 *   cc export_example.c $(pkg-config --cflags --libs lmvexport) \
 *      -Wl,-rpath,"$(pkg-config --variable=libdir lmvexport)" -o export_example
 */
#include <stdio.h>
#include <stdlib.h>

#include "lmv4exp.h"
#include "lmvlib32.h"

enum { WIDTH = 256, HEIGHT = 128 };

/* A gradient: red rises to the right, blue downwards, a green bar across. */
static SrcImage make_image(void) {
    static unsigned char pixels[HEIGHT][WIDTH * 3];
    SrcImage image = NULL;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            unsigned char *px = &pixels[y][x * 3];
            /* format 11 holds each pixel as blue, green, red */
            px[0] = (unsigned char)(y * 2);
            px[1] = (unsigned char)(y >= 48 && y < 80 ? 200 : 0);
            px[2] = (unsigned char)x;
        }
    }
    if (SrcCreateImage(WIDTH, HEIGHT, SRC_FORMAT_RGB, pixels, WIDTH * 3, &image) != SRC_OK) return NULL;
    return image;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: export_example OUTPUT [FORMAT [INPUT]]\n");
        return 2;
    }
    const char *output = argv[1];
    const char *format = argc > 2 ? argv[2] : "TIF";
    SrcImage image = NULL;
    uint16_t status;

    if (argc > 3) {
        status = SrcOpenImage(argv[3], &image);
        if (status != SRC_OK) {
            fprintf(stderr, "export_example: %s: cannot open (status %u)\n", argv[3], status);
            return 1;
        }
    } else {
        image = make_image();
        if (!image) {
            fprintf(stderr, "export_example: cannot make the image\n");
            return 1;
        }
    }

    /* Plain variant, 300 dpi, no colour transform, no copyright folder. */
    ExportOptions options = {0};
    options.variant = LMV_VARIANT_PLAIN;
    options.resolution = 300;

    /* A null region exports the whole image. */
    status = LMVIexport(image, NULL, format, output, &options);
    SrcCloseImage(image);
    if (status != LMV_OK) {
        fprintf(stderr, "export_example: %s: export failed (status %u)\n", output, status);
        return 1;
    }
    printf("export_example: wrote %s as %s\n", output, format);
    return 0;
}
