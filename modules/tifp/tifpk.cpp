// lmv4tifpk: CMYK TIFF with PackBits strips, for the format word "TIFP" in the
// CMYK variant (lmvexport --cmyk --compress packbits).
#include "tiffstrip.h"

LMV_COMPRESSED_TIFF_MODULE(lmvc::TiffScheme::kPackBits, true)
