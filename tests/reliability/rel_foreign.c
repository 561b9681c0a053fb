/* A shared object planted where a library's own folder, taken relative to
   the current folder, would lead: loading it ends the process loudly. */
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void planted(void) {
    fputs("a foreign library was loaded from the current folder\n", stderr);
    _exit(42);
}
