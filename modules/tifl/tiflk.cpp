// lmv4tiflk: CMYK TIFF with LZW strips, for the format word "TIFL" in the
// CMYK variant (lmvexport --cmyk --compress lzw).
#include "tiffstrip.h"

LMV_COMPRESSED_TIFF_MODULE(lmvc::TiffScheme::kLzw, true)
