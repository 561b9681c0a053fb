#include "formats.h"

#include <strings.h>

#include <cstring>

namespace lmvcli {

const ExtensionFormat kExtensionFormats[] = {
    {".tif", "TIF"},
    {".tiff", "TIF"},
    {".eps", "EPS"},
};
const size_t kExtensionFormatCount = sizeof kExtensionFormats / sizeof kExtensionFormats[0];

std::string formatFromExtension(const std::string &name) {
    for (size_t i = 0; i < kExtensionFormatCount; ++i) {
        const size_t n = std::strlen(kExtensionFormats[i].extension);
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, kExtensionFormats[i].extension) == 0)
            return kExtensionFormats[i].format;
    }
    return std::string();
}

}  // namespace lmvcli
