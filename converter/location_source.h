// IPFire's location database (the file "location update" keeps fresh), read
// through libloc: the networks of both families with their countries and
// autonomous systems, the ASes' names, and the database's own creation time,
// vendor, licence and signature.
#pragma once

#include <string>
#include <string_view>

#include "command_line/source_paths.h"
#include "database/base/result.h"
#include "source_kinds.h"
#include "source_ranges.h"

// The key libloc's own tools sign the database (kLocationDatabase) with.
inline constexpr char kLocationSigningKey[] = "/var/lib/location/signing-key.pem";

// Whether `start`, the first bytes of a file, are a location database's.
bool IsLocationDatabase(std::string_view start);

// Every network of the database at `path`, flattened so that none overlaps,
// in address order, each with its country and its AS (SourceRanges::as). A
// network without a country, or of AS 0, is counted, not listed. The
// date is the database's creation time; the header holds its vendor,
// description and whether its signature verifies with `signingKey`. Fails,
// saying why, when libloc cannot open the file, or when the signature does
// not verify and `verify` is true (false: read, with a warning); with no key
// at `signingKey` the signature is not checked.
Result<SourceRanges> ReadLocationDatabase(const std::string& path, bool verify = true,
                                          const std::string& signingKey = kLocationSigningKey);
