/*
 * Turns an image's stated density into whole dots per inch, falling back to the default when there
 * is none to use.
 */
#include "density.h"

#include <climits>
#include <cmath>

namespace lmvcli {

int32_t densityOf(SrcImage image, std::string *warning) {
    warning->clear();
    double x = 0, y = 0;
    if (SrcGetResolution(image, &x, &y) != 0) return kDefaultDpi;
    const long across = std::lround(x), down = std::lround(y);
    // Tested before the warning is built, so a fallback carries none.
    if (across < 1 || across > INT32_MAX) return kDefaultDpi;
    if (across != down)
        *warning = "its pixel density differs across (" + std::to_string(across) + " dpi) and down (" +
                   std::to_string(down) + " dpi); the TIFF gets " + std::to_string(across) + " dpi";
    return static_cast<int32_t>(across);
}

}  // namespace lmvcli
