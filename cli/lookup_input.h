// What an argument of terravox-lookup is: an address to look up, or a file of
// addresses.
#pragma once

#include <string>

// One input, in the order given: an address, or a file of addresses ("-" is
// standard input).
struct LookupInput {
    std::string value;
    bool file = false;
};

// Whether an input argument names a file of addresses rather than being one:
// "-", or an existing file that is not a folder.
bool NamesFile(const std::string& value);

// Whether the command line is one input and no option, the commonest call,
// which the command reads without its option parser.
bool OneInputAlone(int argc, const char* const* argv);
