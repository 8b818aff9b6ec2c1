// A run's exports (see exports.h), made from the databases as written, or as
// they were when a refresh left them unchanged, so that they answer as
// terravox-lookup does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "database/result.h"
#include "exports.h"
#include "sources.h"

// Makes `exports` of the databases at `data` and `data6`, from a source of
// `kind`, and writes them together, each atomically; the caller holds the
// databases' lock. `header` is data.dat's text: the files carry its source
// date. Gives a line for each export, saying where it went; nothing is said
// unless every file is written.
Result<std::vector<std::string>> WriteExports(const std::filesystem::path& data,
                                              const std::filesystem::path& data6, const std::string& header,
                                              SourceKind kind, const std::vector<ExportKind>& exports);
