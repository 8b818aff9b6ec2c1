// Writes the text of asn.dat (see database/as_data.h) from what a source says
// of the autonomous systems (SourceAs, sources.h): the header that names the
// source, its seal, the names of the ASes that hold a range, then the ranges
// of IPv4 and those of IPv6, each family in address order, adjacent ranges of
// one AS joined. The text is read back as the lookups read it before it is
// taken.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "database/base/result.h"
#include "database_writer.h"
#include "sources.h"

struct AsConversion {
    std::string text;         // the asn.dat text, sealed
    std::size_t ranges = 0;   // range lines written
    std::size_t systems = 0;  // the ASes that hold them
    std::size_t named = 0;    // name lines written
    std::size_t none = 0;     // ranges of no AS left out
};

// The AS data of the IPv4 ranges of `from4` and the IPv6 ranges of `from6`
// (one source's, or two files' of one), with their names. The ranges of each
// family must not overlap: fails Damaged, saying so, when the text would not
// read back.
Result<AsConversion> WriteAsData(const SourceAs& from4, const SourceAs& from6,
                                 const SourceDescription& source);
