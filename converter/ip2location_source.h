// IP2Location's LITE DB1 CSV files (IP2LOCATION-LITE-DB1.CSV and
// IP2LOCATION-LITE-DB1.IPV6.CSV): lines of "from","to","CC","name", the
// addresses as decimal numbers.
#pragma once

#include <string_view>

#include "database/base/result.h"
#include "source_ranges.h"

// Reads either file: the IPv6 one is told from the IPv4 one by its first
// range, and its IPv4-mapped ranges are read as IPv4. Fails with its bad
// lines (see SourceReader::Done).
Status ReadIp2Location(std::string_view text, SourceRanges* result);
