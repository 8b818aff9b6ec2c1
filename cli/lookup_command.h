// terravox-lookup: answers many addresses at once from the command line.
#pragma once

#include <iosfwd>
#include <memory>

#include "lookup_status.h"

class IndexedDatabase;

// Runs the command with its arguments, reading addresses from `in` when none
// are given. Returns a LookupStatus. With `kept`, the database the run opened
// is handed to it rather than closed: for a program that ends right after
// the run, whose exit then takes back the compiled index's memory at once.
int RunLookupCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                     std::ostream& err, std::unique_ptr<IndexedDatabase>* kept = nullptr);
