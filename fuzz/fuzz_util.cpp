#include "fuzz_util.h"

#include <dirent.h>
#include <unistd.h>

#include <vector>

namespace lmvfuzz {

int openFds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;
}

bool Module::bind(const char *fileName) {
    lmv_SetKeepLibrariesMapped(1);
    handle = lmv_LoadLibrary(fileName);
    if (!handle) return false;
    void *s = lmv_GetProcAddress(handle, LMV_ENTRY_START_EXPORT);
    start2 = reinterpret_cast<LmvStartExport2Fn>(s);
    start4 = reinterpret_cast<LmvStartExport4Fn>(s);
    headerSize = reinterpret_cast<LmvGetHeaderSizeFn>(lmv_GetProcAddress(handle, LMV_ENTRY_GET_HEADER_SIZE));
    header = reinterpret_cast<LmvGetHeaderFn>(lmv_GetProcAddress(handle, LMV_ENTRY_GET_HEADER));
    convert = reinterpret_cast<LmvConvertImageBytesFn>(lmv_GetProcAddress(handle, LMV_ENTRY_CONVERT_IMAGE_BYTES));
    footerSize = reinterpret_cast<LmvGetFooterSizeFn>(lmv_GetProcAddress(handle, LMV_ENTRY_GET_FOOTER_SIZE));
    footer = reinterpret_cast<LmvGetFooterFn>(lmv_GetProcAddress(handle, LMV_ENTRY_GET_FOOTER));
    reset = reinterpret_cast<void (*)(void)>(lmv_GetProcAddress(handle, "lmvFuzzReset"));
    return start2 && headerSize && header && footerSize && footer;
}

std::string makeScratchDir(const char *stem) {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + stem + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    return buf.data();
}

}  // namespace lmvfuzz
