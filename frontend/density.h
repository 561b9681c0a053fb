// The resolution a TIFF gets when the user names none: the pixel density
// the input states (SrcGetResolution, as reads deliver the image, so after
// any turn upright), to the nearest dot per inch; its horizontal one when
// the two differ, with a warning saying so; 300 when it states none.
// The command line and the Python module both use it.
#pragma once

#include <cstdint>
#include <string>

#include "lmvlib32.h"

namespace lmvcli {

constexpr int32_t kDefaultDpi = 300;

// The density of image; *warning gets the words of the warning (empty for
// none), to be reported against the input's name.
int32_t densityOf(SrcImage image, std::string *warning);

}  // namespace lmvcli
