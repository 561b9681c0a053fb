// lmv4epsrk: CMYK EPS, the samples run-length-compressed in ASCII85 text, for
// the format word "EPSR" in the CMYK variant (lmvexport --cmyk --compress rle).
#include "epsstrip.h"

LMV_COMPRESSED_EPS_MODULE(lmvc::EpsFilter::kRunLength, true)
