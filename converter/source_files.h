// Reading a source's files: their text, gzip or not, and their date.
#pragma once

#include <string>

#include "result.h"
#include "sources.h"

// The whole file at `path`, uncompressed when it is gzip. A FIFO is read
// until its writer closes it. Fails, saying why, when it cannot.
Result<std::string> ReadSourceFile(const std::string& path);

// The date of a source file for the header: `stated` (from its own header)
// when there is one, otherwise from its file name (DB-IP's
// "dbip-country-lite-2026-06.csv") or folder name (GeoLite2's
// "GeoLite2-Country-CSV_20260602"), otherwise its modification time; each
// labelled with where it comes from.
std::string SourceDate(SourceKind kind, const std::string& path, const std::string& stated);
