/*
 * Matches the end of a file name against a small table of extensions.
 */
#include "formats.h"

#include <strings.h>

#include <cstring>

namespace lmvcli {

namespace {

struct ExtensionFormat {
    const char *extension;  // with its dot, lower case
    const char *format;     // the format word
};

const ExtensionFormat kExtensionFormats[] = {
    {".tif", "TIF"},
    {".tiff", "TIF"},
    {".eps", "EPS"},
};

}  // namespace

std::string formatFromExtension(const std::string &name) {
    for (const ExtensionFormat &e : kExtensionFormats) {
        const size_t n = std::strlen(e.extension);
        // The length test must come first: size() - n is unsigned and would wrap for a name
        // shorter than the extension.
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, e.extension) == 0) return e.format;
    }
    return std::string();
}

}  // namespace lmvcli
