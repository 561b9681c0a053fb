// Decoder of Jpeg files (being written).
#include "srcimage.h"

namespace srclib {
uint16_t decodeJpeg(const char *, Decoded *) { return SRC_ERR_UNSUPPORTED; }
}  // namespace srclib
