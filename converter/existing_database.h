// The databases a refresh rewrites, as they are: the sources and exports
// their headers name, and the ranges and source date that the refresh's
// report sets beside the new ones.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/base/result.h"
#include "make_data_request.h"

struct ExistingDatabase {
    std::string ranges = "none";
    std::string date = "not stated";
};

ExistingDatabase DescribeExisting(const std::string& text);

// Adds the exports the header of the database `text` (at `path`) names to
// `exports`; fails naming one this converter does not know.
Status ExportsNamedBy(const std::string& path, const std::string& text, std::vector<ExportKind>* exports);

struct RefreshedDatabases {
    std::string text;                      // data.dat; empty when there is none
    std::string text6;                     // data6.dat; empty when there is none
    std::optional<SourceFiles> sources;    // the sources data.dat's header names; nothing without data.dat
    std::optional<SourceFiles> asSources;  // the source asn.dat's own header names; nothing without asn.dat
};

// The databases at `output` and `output6`, and the sources data.dat's header
// names, and the source the header of the AS data at `outputAs` names. A
// database written before headers named the kind is from Tor's files, and
// names its IPv6 file in data6.dat. Fails when neither data.dat nor asn.dat
// exists (a refresh has nothing to start from), when either names no source
// it can read again, or when a file it names is not there.
Result<RefreshedDatabases> ReadRefreshed(const std::string& output, const std::string& output6,
                                         const std::string& outputAs);
