// Tor's geoip files (tor-geoipdb's geoip and geoip6): a header of comments,
// then lines of first,last,CC; IPv4 addresses as decimal numbers, IPv6 ones
// in text.
#pragma once

#include <string_view>

#include "database/base/result.h"
#include "source_ranges.h"

// Which family one of Tor's files holds: nothing in the file says it.
enum class Family { IPv4, IPv6 };

// Reads one of Tor's files, which holds the one family `family`: its ranges
// and its header with the date and licence it states. Fails with its bad
// lines (see SourceReader::Done).
Status ReadTor(std::string_view text, Family family, SourceRanges* result);
