// Tor's geoip files (tor-geoipdb's geoip and geoip6): a header of comments,
// then lines of first,last,CC; IPv4 addresses as decimal numbers, IPv6 ones
// in text.
#pragma once

#include <string_view>

#include "source_ranges.h"

// Reads one of Tor's files, which holds the one family `family`: its ranges,
// its bad lines, and its header with the date and licence it states.
void ReadTor(std::string_view text, Family family, SourceRanges* result);
