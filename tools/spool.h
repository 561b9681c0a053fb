// Spools: files with no name that hold bytes for a while, for standard input
// (read whole before any decoder sees it) and for standard output (the
// export made whole, and amended, before it is copied out).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <string>

namespace lmvcli {

// A new, empty file with no name, open for reading and writing, in the
// folder TMPDIR names (else /tmp), so that its bytes are on the disk and not
// in memory. Gone when its descriptor is closed. -1 with the reason in *why
// when none can be made.
int unlinkedTemporaryFile(std::string *why);

// The path that reopens descriptor fd (the export and the source library
// open files by name).
std::string descriptorName(int fd);

// Writes n bytes at p to fd, however many calls it takes. Returns false
// with errno set on failure.
bool writeAll(int fd, const void *p, size_t n);

// Copies the whole of file fd into out with write(2): at out's own offset,
// which moves past them, or at its end when out was opened to append.
// Returns false with errno set on failure.
bool copyOut(int fd, int out);

}  // namespace lmvcli
