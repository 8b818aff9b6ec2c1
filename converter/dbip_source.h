// DB-IP's IP to Country Lite CSV (dbip-country-lite-YYYY-MM.csv): lines of
// first,last,CC, IPv4 and IPv6 addresses in one file.
#pragma once

#include <string_view>

#include "source_ranges.h"

// Reads DB-IP's file; its IPv4-mapped IPv6 ranges are read as IPv4.
void ReadDbIp(std::string_view text, SourceRanges* result);
