// The worker threads of qxapi32 (a pool of platform/workers.h): the library's
// unload, or the end of the process, stops them once no call is left
// inside the library.
//
// The pool serves both the evaluation of bands and the sampling of a table,
// which runs with the registry's lock held: so the registry locks before
// the pool. A fork takes the locks in the same order, since the pool is
// made (and installs its fork handlers) before the registry installs its
// own, and the prepare handlers run in the opposite order of installation.
#pragma once

#include "workers.h"

namespace qxm {

lmv::Workers &workers();

}  // namespace qxm
