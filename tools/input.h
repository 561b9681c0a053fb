// INPUT "-": standard input, spooled whole into a file of its own, so that
// every decoder reads it as it reads a file (with seeks and mappings),
// whatever standard input is. The spool is in memory up to
// kStdinMemoryLimit and moves to an unlinked temporary file on the disk
// past it, so that a large (or endless) standard input takes disk space,
// never unbounded memory.
#pragma once

#include <sys/types.h>

#include <string>

namespace lmvcli {

constexpr off_t kStdinMemoryLimit = off_t{64} << 20;

// Copies standard input into a new spool and gives the path that opens it
// in *path. Prints its line and returns false on failure. The spool lives
// as long as the process.
bool spoolStandardInput(std::string *path);

}  // namespace lmvcli
