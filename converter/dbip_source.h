// DB-IP's IP to Country Lite CSV (dbip-country-lite-YYYY-MM.csv): lines of
// first,last,CC, IPv4 and IPv6 addresses in one file.
#pragma once

#include <string_view>

#include "database/base/result.h"
#include "source_ranges.h"

// Reads DB-IP's file; its IPv4-mapped IPv6 ranges are read as IPv4. Fails
// with its bad lines (see SourceReader::Done).
Status ReadDbIp(std::string_view text, SourceRanges* result);
