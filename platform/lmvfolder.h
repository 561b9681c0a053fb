// The folder that holds a loaded library, for finding the modules that stand
// beside it. The loader names a library by the path it found it under, which
// is relative when it came through a relative LD_LIBRARY_PATH entry; after
// a chdir that path names another folder, where a foreign module could
// wait. So the folder is resolved with realpath while the library is being
// loaded (the caller keeps the first answer), and a folder that cannot be
// resolved to an absolute path is refused: nothing is then looked up beside
// the library, and the current folder is never searched.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

namespace lmv {

// The absolute folder, with a trailing slash, of the library that holds
// `symbol`; empty when it cannot be told.
inline std::string resolvedFolderOf(void *symbol) {
    Dl_info info;
    if (dladdr(symbol, &info) == 0 || !info.dli_fname) return std::string();
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved) || resolved[0] != '/') return std::string();
    std::string path(resolved);
    const size_t slash = path.rfind('/');
    return path.substr(0, slash + 1);
}

}  // namespace lmv
