// lmv4tifz: RGB and colour-mapped TIFF with Deflate strips, for the format
// word "TIFZ" (lmvexport --compress deflate).
#include "tiffstrip.h"

LMV_COMPRESSED_TIFF_MODULE(lmvc::TiffScheme::kDeflate, false)
