#include "pool.h"

#include "lifetime.h"

namespace qxm {

// Made at its first use, which the registry's constructor makes before it
// installs its own fork handlers; see pool.h.
lmv::Workers &workers() {
    static lmv::Workers pool(closeCalls);
    return pool;
}

}  // namespace qxm
