// GeoLite2's Country CSV: a Blocks file (IPv4, IPv6 or both) of networks in
// CIDR form with their geoname_ids, and the locations file that gives each id
// its country (GeoNames and ReadGeoNames, declared in sources.h beside
// ReadSource, which takes them).
#pragma once

#include <string_view>

#include "sources.h"

// Reads a Blocks file, with the countries `names` gives its geoname_ids; its
// IPv4-mapped IPv6 networks are read as IPv4.
void ReadGeoLite2(std::string_view text, const GeoNames& names, SourceRanges* result);
