// terravox-lookup: answers many addresses at once from the command line.
#pragma once

#include <iosfwd>

// Runs the command with its arguments, reading addresses from `in` when none
// are given. Returns the exit status: 0 when every input got a country or
// "LOCAL", 1 when some did not, 2 for a usage error, 3 when the database does
// not load.
int RunLookupCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);
