/* A third-party caller's view of module binding: a C program that includes
 * lmv4bind.h, links no library of the export system, loads the format
 * module named on its command line with dlopen and binds it. It prints the
 * entries it found and whether the module can be served (bind_listing.h). */
#include <stdio.h>

#include "bind_listing.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bind_from_c MODULE\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    LmvModuleEntries entries;
    const int usable = lmvBindModuleEntries(module, &entries);
    char listing[1024];
    if (bindListing(&entries, usable, listing, sizeof listing) >= sizeof listing) return 1;
    fputs(listing, stdout);
    dlclose(module);
    return 0;
}
