// lmv4epszk: CMYK EPS, the samples Flate-compressed in ASCII85 text, for
// the format word "EPSZ" in the CMYK variant (lmvexport --cmyk --compress flate).
#include "epsstrip.h"

LMV_COMPRESSED_EPS_MODULE(lmvc::EpsFilter::kFlate, true)
