// The format words that an output's extension stands for, in one table
// that the command line and the Python module both read: ".tif" and
// ".tiff" give TIF, ".eps" gives EPS. Other words (a third-party module's)
// are given by name.
#pragma once

#include <string>

namespace lmvcli {

// The format word the extension of name stands for (case aside), or empty.
// A name that is only the extension (".tif") stands for none.
std::string formatFromExtension(const std::string &name);

}  // namespace lmvcli
