// The codec module of liblmvlib32. The decoders that need libpng,
// libjpeg-turbo, libtiff, giflib, libwebp and Little CMS live in a module
// of their own, lmvlib32codecs.so beside the library, which the library
// loads the first time it opens a PNG, JPEG, TIFF, GIF or WebP file. A
// process that opens only PNM and BMP files (or none) never maps those libraries, nor the dozen they bring
// with them, which is most of the start-up time of a small export.
//
// The module holds its own copies of the stateless helpers it shares with
// the library (decodeshared.cpp, filereader.cpp); the state it needs is the
// library's: the warning queue, handed to it when it loads, and the tests'
// choice of the PNG path, handed on through its table.
#pragma once

#include <cstdint>

#include "srcimage.h"

namespace srclib {

using DecodeFn = uint16_t (*)(const char *path, Decoded *out);

struct CodecTable {
    uint32_t size;  // sizeof (CodecTable) as the module was built
    // Each decodes the header, as decodePng and the others do, and checks
    // the profile the file carries (checkProfile).
    DecodeFn decodePng;
    DecodeFn decodeJpeg;
    DecodeFn decodeTiff;
    DecodeFn decodeGif;
    DecodeFn decodeWebp;
    // The tests' choice of the PNG row path (SrcTestSetPngRowsOnly), handed
    // on to the module: when set, decodePng leaves every image to libpng
    // row by row.
    void (*setPngRowsOnly)(bool rowsOnly);
    // The tests' number of JPEG decoding helpers (SrcTestSetJpegHelpers):
    // -1 as the machine's idle processors allow, else exactly that many.
    void (*setJpegHelpers)(int32_t helpers);
};

using PostWarningFn = void (*)(const char *text);
// The module's one exported entry: takes the library's postWarning and
// gives the table, which lives as long as the module.
using CodecEntryFn = const CodecTable *(*)(PostWarningFn post);

constexpr const char *kCodecModule = "lmvlib32codecs.so";
constexpr const char *kCodecEntry = "lmvlib32Codecs";

// In the module: the tests' choice of the PNG row path (setPngRowsOnly).
bool pngRowsOnly();
// In the module: the tests' number of JPEG helpers (setJpegHelpers), -1: none chosen.
int32_t jpegHelpersChosen();

// The table, the module loaded by the first call and kept to the process's
// end; null when the module cannot be loaded (then every call).
const CodecTable *codecs();

}  // namespace srclib
