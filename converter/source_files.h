// Reading a source's files: their text, gzip or not, and their date.
#pragma once

#include <cstddef>
#include <string>

#include "result.h"
#include "sources.h"

// The largest source the converter reads, uncompressed: the largest real
// one (IP2Location's IPv6 file) is a few hundred MiB.
inline constexpr std::size_t kLargestSource = std::size_t{1} << 30;

// The whole file at `path`, uncompressed when it is gzip. A FIFO is read
// until its writer closes it; a device is refused, and so is more than
// `largest` bytes, so that neither /dev/zero nor a gzip bomb fills memory.
// Fails, saying why, when it cannot.
Result<std::string> ReadSourceFile(const std::string& path, std::size_t largest = kLargestSource);

// The date of a source file for the header: `stated` (from its own header)
// when there is one, otherwise from its file name (DB-IP's
// "dbip-country-lite-2026-06.csv") or folder name (GeoLite2's
// "GeoLite2-Country-CSV_20260602"), otherwise its modification time; each
// labelled with where it comes from.
std::string SourceDate(SourceKind kind, const std::string& path, const std::string& stated);
