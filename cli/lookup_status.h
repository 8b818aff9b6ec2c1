// What every part of terravox-lookup shares of the command: its name and its
// exit statuses.
#pragma once

// The command's name, as its messages begin.
inline constexpr char kLookupCommandName[] = "terravox-lookup";

// The command's exit statuses.
enum class LookupStatus {
    AllFound = 0,       // every input got a country or "LOCAL"
    SomeNotFound = 1,   // some input got "UNKOWN" or was empty
    UsageError = 2,     // the command line did not parse
    DatabaseError = 3,  // the database did not load, or memory ran out
    IoError = 4,        // reading the addresses or writing the answers failed
    Changed = 5,        // --info: a database file has been edited since the converter wrote it
    NoRange = 6,        // --info: not one line of data.dat or of data6.dat converts to a range
    Damaged = 7,        // --info: a database file was cut short, or data6.dat does not load
};
