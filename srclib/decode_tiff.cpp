// Decoder of Tiff files (being written).
#include "srcimage.h"

namespace srclib {
uint16_t decodeTiff(const char *, Decoded *) { return SRC_ERR_UNSUPPORTED; }
}  // namespace srclib
