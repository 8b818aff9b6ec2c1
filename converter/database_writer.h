// Writes the text of a data.dat or data6.dat from a source's country ranges
// (see sources.h) and the country table: the header that names the source,
// its seal, and the range lines.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "country_table.h"
#include "database/base/result.h"
#include "database/data_header.h"
#include "sources.h"

// A code the country table did not know, written as a region of its own.
struct UnknownCode {
    std::string name;        // the name it was written with
    std::size_t ranges = 0;  // range lines written with it
};

struct Conversion {
    std::string text;                   // the data.dat text, sealed
    std::size_t ranges = 0;             // range lines written
    std::size_t unknown = 0;            // ranges of no country ("??", "ZZ", "-", none) left out
    std::size_t shadowed = 0;           // ranges left out: wholly under ranges before them in the source
    std::size_t merged = 0;             // ranges joined with an overlapping range of the same country
    std::vector<std::string> warnings;  // source names of unknown codes that had to be mended
    std::map<std::string, UnknownCode> unknownCodes;  // codes the table did not know, by code
};

// The text of a database: `head` (its header and seal), then `body`, which
// is most of it and is built first, for its seal. Made in `body`'s own
// memory where it has room for the head: a body is reserved with kHeadRoom
// to spare.
inline constexpr std::size_t kHeadRoom = 64 * 1024;
std::string HeadThenBody(std::string_view head, std::string body);

// Says in one line which codes the table did not know, how they were written
// and in how many ranges: `AB (2 ranges, "Unrecognised region AB"), ...`.
std::string DescribeUnknownCodes(const std::map<std::string, UnknownCode>& codes);

// What the header says of the source, and what a refresh reads again.
struct SourceDescription {
    SourceKind kind = SourceKind::Tor;
    std::string name;    // the file this database comes from
    std::string ranges;  // the files given as --ranges, --ranges6 and --locations; empty: none
    std::string ranges6;
    std::string locations;
    std::string date;     // empty: not stated
    std::string licence;  // empty: not stated
    std::string header;   // the source's own leading comment lines
    // The user's own range lines of this family, written first (see
    // overrides.h); empty: none.
    std::string overridesPath;
    std::string overrides;
    std::size_t overrideRanges = 0;
    std::string exports;       // the exports made with it, for a refresh: "mmdb, clickhouse"; empty: none
    std::string exportFolder;  // where they go; empty: beside the database
};

// The header's fields every data file of a source states (data.dat,
// data6.dat, asn.dat): its file, kind, the files a refresh reads again, its
// date and licence.
DataHeader SourceHeader(const SourceDescription& source);

// The source's own header, each line a comment ("# | ..."), after the seal.
std::string SourceHeaderLines(std::string_view header);

// Writes data6.dat (`ipv6`) or data.dat of the ranges of that family that a
// source file held (see IsIPv6Range). The ranges are written by first
// address; where two overlap, the one first in the source keeps the
// addresses they share (the database answers with the first range in file
// order that holds an address, so its answers are the source's). Overlapping
// ranges of one country become one. Fails Damaged with the lines that would
// not read back as written, one per line of the message ("line N: what is
// wrong").
Result<Conversion> WriteDatabase(const SourceRanges& read, bool ipv6, const SourceDescription& source,
                                 const CountryTable& table);
