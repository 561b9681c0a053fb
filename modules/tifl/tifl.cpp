// lmv4tifl: RGB and colour-mapped TIFF with LZW strips, for the format
// word "TIFL" (lmvexport --compress lzw).
#include "tiffstrip.h"

LMV_COMPRESSED_TIFF_MODULE(lmvc::TiffScheme::kLzw, false)
