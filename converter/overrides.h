// The user's own ranges, kept across conversions: overrides.dat beside
// data.dat, in the database's own line format (IPv4 lines as data.dat's,
// IPv6 lines as data6.dat's), written before the source's ranges on every
// conversion and refresh, so that they answer first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "database/base/result.h"

struct Overrides {
    std::string path;    // empty: there is none
    std::string lines4;  // the IPv4 lines, each with its LF
    std::string lines6;
    std::size_t ranges4 = 0;
    std::size_t ranges6 = 0;
    std::vector<std::string> notes;  // names read as Latin-1 (see InUtf8), ranges typed text cannot reach
};

// overrides.dat in `folder`, or none when there is no such file. A name that
// is not UTF-8 is read as Latin-1, with a note; a range where typed text never
// reaches it (LOCAL addresses, IPv4-mapped IPv6 ones) is kept, with a note. Fails, with every bad line
// named, when a line is not exactly a range of either family.
Result<Overrides> ReadOverrides(const std::filesystem::path& folder);
