// GeoLite2's Country CSV: a Blocks file (IPv4, IPv6 or both) of networks in
// CIDR form with their geoname_ids, and the locations file that gives each id
// its country (GeoNames and ReadGeoNames, declared in sources.h beside
// ReadSource, which takes them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/base/result.h"
#include "source_ranges.h"

// GeoLite2's locations file: a geoname_id's country code and name.
struct GeoNames {
    struct Place {
        std::string code;  // empty for a continent
        std::string name;
    };
    std::unordered_map<std::uint64_t, Place> byId;
    std::vector<std::string> notes;  // names read as Latin-1 (see InUtf8), by line
};

// Reads the locations file; fails with its bad lines, one per line of the
// message ("line N: what is wrong: "the line"").
Result<GeoNames> ReadGeoNames(std::string_view text);

// Reads a Blocks file, with the countries `names` gives its geoname_ids; its
// IPv4-mapped IPv6 networks are read as IPv4. Fails with its bad lines (see
// SourceReader::Done).
Status ReadGeoLite2(std::string_view text, const GeoNames& names, SourceRanges* result);
