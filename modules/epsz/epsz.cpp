// lmv4epsz: RGB and grey EPS, the samples Flate-compressed in ASCII85
// text, for the format word "EPSZ" (lmvexport --compress flate).
#include "epsstrip.h"

LMV_COMPRESSED_EPS_MODULE(lmvc::EpsFilter::kFlate, false)
