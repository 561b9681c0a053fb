// INPUT "-": standard input, spooled whole into an anonymous in-memory file,
// so that every decoder reads it as it reads a file (with seeks and
// mappings), whatever standard input is.
#pragma once

#include <string>

namespace lmvcli {

// Copies standard input into a new in-memory file and gives the path that
// opens it in *path. Prints its line and returns false on failure. The file
// lives as long as the process.
bool spoolStandardInput(std::string *path);

}  // namespace lmvcli
