// The window's lookup of typed text of either family: the IPv6 ranges of
// data6.dat beside the design's IPv4 database (gDatabase), and the answer
// for text of either family.
#pragma once

#include <string>

// Loads the window's IPv6 ranges from the data6.dat at `path`. The window
// needs only data.dat: a data6.dat that is missing or cannot be read leaves
// no IPv6 range, and IPv6 addresses then answer UNKOWN. Returns what to say
// of the file's lines that made no record; empty when there are none.
std::string LoadWindowDatabase6(const char* path);

// LookupCountry for text of either family: IPv4 text exactly as LookupCountry
// answers it, IPv6 text from the window's IPv6 ranges.
const char* LookupCountryOfAnyFamily(const char* address);
