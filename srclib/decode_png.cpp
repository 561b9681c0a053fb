// Decoder of Png files (being written).
#include "srcimage.h"

namespace srclib {
uint16_t decodePng(const char *, Decoded *) { return SRC_ERR_UNSUPPORTED; }
}  // namespace srclib
