// The worker threads of qxapi32 (a pool of platform/workers.h): the library's
// unload, or the end of the process, stops them once no call is left
// inside the library.
#pragma once

#include "workers.h"

namespace qxm {

lmv::Workers &workers();

}  // namespace qxm
