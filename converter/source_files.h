// Reading a source's files: their text, gzip or not, and their date.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "database/base/result.h"
#include "sources.h"
#include "utc_date.h"

// The largest source the converter reads, uncompressed: the largest real
// one (IP2Location's IPv6 file) is a few hundred MiB.
inline constexpr std::size_t kLargestSource = std::size_t{1} << 30;

// The whole file at `path`, uncompressed when it is gzip. A FIFO is read
// until its writer closes it; a device is refused, and so is more than
// `largest` bytes, so that neither /dev/zero nor a gzip bomb fills memory.
// Fails, saying why, when it cannot.
Result<std::string> ReadSourceFile(const std::string& path, std::size_t largest = kLargestSource);

// The kind of binary database the file at `path` is (IPFire's location
// database by its magic, a MaxMind DB by the marker before its metadata), or
// nothing when it is not a regular file or neither.
std::optional<SourceKind> BinaryKindOf(const std::string& path);

// Reads the binary database of `kind` at `path`, which must be a regular
// file, through its library, into `read`. Fails, saying why, when it cannot
// be read; fails Damaged with its bad records (see ReadMaxMindDb).
Status ReadBinarySource(SourceKind kind, const std::string& path, bool verify, SourceRanges* read);

// The date of a source file for the header: `stated` (from its own header)
// when there is one, otherwise from its file name (DB-IP's
// "dbip-country-lite-2026-06.csv", "dbip-asn-lite-2026-06.csv") or folder name (GeoLite2's
// "GeoLite2-Country-CSV_20260602"), otherwise its modification time; each
// labelled with where it comes from.
std::string SourceDate(SourceKind kind, const std::string& path, const std::string& stated);
