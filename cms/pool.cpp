#include "pool.h"

#include "lifetime.h"

namespace qxm {

namespace {
lmv::Workers g_workers(closeCalls);
}  // namespace

lmv::Workers &workers() { return g_workers; }

}  // namespace qxm
