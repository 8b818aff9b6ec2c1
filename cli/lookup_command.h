// terravox-lookup: answers many addresses at once from the command line.
#pragma once

#include <iosfwd>
#include <memory>

class IndexedDatabase;

// The command's name, as its messages begin.
inline constexpr char kLookupCommandName[] = "terravox-lookup";

// The command's exit statuses.
enum class LookupStatus {
    AllFound = 0,       // every input got a country or "LOCAL"
    SomeNotFound = 1,   // some input got "UNKOWN" or was empty
    UsageError = 2,     // the command line did not parse
    DatabaseError = 3,  // the database (or the command's library) did not load, or memory ran out
    IoError = 4,        // reading the addresses or writing the answers failed
    Changed = 5,        // --info: a database file has been edited since the converter wrote it
    NoRange = 6,        // --info: not one line of data.dat or of data6.dat converts to a range
    Damaged = 7,        // --info: a database file was cut short, or data6.dat does not load
};

// Runs the command with its arguments, reading addresses from `in` when none
// are given. Returns a LookupStatus. With `kept`, the database the run opened
// is handed to it rather than closed: for a program that ends right after
// the run, whose exit then takes back the compiled index's memory at once.
int RunLookupCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                     std::ostream& err, std::unique_ptr<IndexedDatabase>* kept = nullptr);
