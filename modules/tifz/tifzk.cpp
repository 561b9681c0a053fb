// lmv4tifzk: CMYK TIFF with Deflate strips, for the format word "TIFZ" in the
// CMYK variant (lmvexport --cmyk --compress deflate).
#include "tiffstrip.h"

LMV_COMPRESSED_TIFF_MODULE(lmvc::TiffScheme::kDeflate, true)
