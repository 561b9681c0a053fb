/*
 * Support code that lets the fuzz targets run many inputs in one process without one affecting the
 * next. Export modules stay mapped between runs, so their zero-initialised storage is cleared in
 * place, found through the ELF program headers. This is done for one bound module or for the
 * export modules beside the platform library. If a mapped module's segments cannot be found, the
 * process aborts.
 */
#include "fuzz_util.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <vector>

namespace lmvfuzz {

// opendir holds a descriptor of its own, which the listing shows and n - 1 takes off: with 0, 1
// and 2 open, n is 4 and the result 3.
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
    lmvBindModuleEntries(handle, this);
    reset = reinterpret_cast<void (*)(void)>(lmv_GetProcAddress(handle, "lmvFuzzReset"));
    // reset and convertImageBytes may be null: resetState then zeroes the storage, and callers
    // must test convertImageBytes themselves.
    return startExport2 && getHeaderSize && getHeader && getFooterSize && getFooter;
}

namespace {

struct ZeroJob {
    ElfW(Addr) base;
    bool found;
};

// Plain stores, unchecked by AddressSanitizer: the storage holds the
// redzones of instrumented globals, which the stores leave poisoned.
__attribute__((no_sanitize("address"))) void zeroRange(volatile unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = 0;
}

int zeroSegments(struct dl_phdr_info *info, size_t, void *ctx) {
    auto *job = static_cast<ZeroJob *>(ctx);
    if (info->dlpi_addr != job->base) return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        // Only the part of a writable segment beyond its file bytes is cleared: with p_filesz
        // 0x200 and p_memsz 0x300, the last 0x100 bytes. Statics with a non-zero initial value lie
        // before it and are not put back.
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W) || ph.p_memsz <= ph.p_filesz) continue;
        zeroRange(reinterpret_cast<volatile unsigned char *>(info->dlpi_addr + ph.p_vaddr + ph.p_filesz),
                  ph.p_memsz - ph.p_filesz);
    }
    job->found = true;
    return 1;
}

}  // namespace

void zeroStaticStorage(LMVHMODULE module) {
    struct link_map *map = nullptr;
    if (!module || dlinfo(static_cast<void *>(module), RTLD_DI_LINKMAP, &map) != 0 || !map) std::abort();
    ZeroJob job{map->l_addr, false};
    dl_iterate_phdr(zeroSegments, &job);
    if (!job.found) std::abort();
}

void resetMappedModules() {
    static std::string folder;
    if (folder.empty()) {
        Dl_info info;
        if (!dladdr(reinterpret_cast<void *>(&lmv_LoadLibrary), &info) || !info.dli_fname) std::abort();
        folder = info.dli_fname;
        folder.erase(folder.rfind('/') + 1);
    }
    for (const char *m : {"lmv4tif.so", "lmv4tifk.so", "lmv4ytif.so", "lmv4eps.so", "lmv4epsk.so"}) {
        // RTLD_NOLOAD gives a handle only for a module already mapped; dlclose returns the
        // reference it takes.
        void *h = dlopen((folder + m).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) continue;
        zeroStaticStorage(static_cast<LMVHMODULE>(h));
        dlclose(h);
    }
}

void Module::resetState() const {
    if (reset)
        reset();
    else
        zeroStaticStorage(handle);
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
