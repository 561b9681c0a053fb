// rel_export: one export of one kind in a process of its own, for the tests
// that need a fresh process (a module loaded for the first time) or a run
// under valgrind.
//   rel_export KIND OUT TEXTS WIDTH HEIGHT
// KIND is a name of the kind table (TifRgb, EpsCmyk, ...); TEXTS is "long"
// (every text field of the information record filled to its width, no NUL),
// "short" (one character each) or "normal". Prints the status; exits 0 only
// for a successful export.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rel_util.h"

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: rel_export KIND OUT long|short|normal WIDTH HEIGHT\n");
        return 2;
    }
    const lmvrel::ExportKind *kind = nullptr;
    for (const lmvrel::ExportKind &k : lmvrel::allKinds())
        if (std::strcmp(k.name, argv[1]) == 0) kind = &k;
    if (!kind) {
        std::fprintf(stderr, "rel_export: no kind %s\n", argv[1]);
        return 2;
    }
    lmvrel::Job job(*kind, std::atoi(argv[4]), std::atoi(argv[5]));
    if (!job.image()) return 3;
    std::vector<uint8_t> record = lmvrel::textRecord(argv[3], kind->appendsFile);
    SrcSetImageInfo(job.image(), record.data());
    uint16_t status = job.run(argv[2]);
    std::printf("status %u\n", status);
    return status == 0 ? 0 : 1;
}
