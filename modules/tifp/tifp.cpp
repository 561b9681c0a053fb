// lmv4tifp: RGB and colour-mapped TIFF with PackBits strips, for the format
// word "TIFP" (lmvexport --compress packbits).
#include "tiffstrip.h"

LMV_COMPRESSED_TIFF_MODULE(lmvc::TiffScheme::kPackBits, false)
