// Reading the text files of the database: a whole regular file, and the
// header of '#' lines at its top.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// The whole of the regular file at `path`, or the reason it cannot be read
// ("not a regular file", or the system's words). A FIFO is refused without
// blocking; a file that shrinks while it is read gives what it still holds.
Result<std::string> ReadRegularFile(const char* path);

// The lines of the header at the top of a database text: the '#' lines
// (and the empty lines between them) before the first other line, without
// their line ends, empty lines left out.
std::vector<std::string_view> HeaderLines(std::string_view text);
