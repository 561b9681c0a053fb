// lmv4epsr: RGB and grey EPS, the samples run-length-compressed in ASCII85
// text, for the format word "EPSR" (lmvexport --compress rle).
#include "epsstrip.h"

LMV_COMPRESSED_EPS_MODULE(lmvc::EpsFilter::kRunLength, false)
