// A run's exports (see exports.h), made from the databases as written, or as
// they were when a refresh left them unchanged, so that they answer as
// terravox-lookup does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "database/base/result.h"
#include "exports.h"
#include "output_files.h"
#include "sources.h"

// What a run exports: `exports` of the databases at `data` and `data6`, from
// a source of `kind`, read from `read` and `read6` (the new databases'
// temporary files before they are put in place; empty: the databases
// themselves), with the AS data read from `asn`. `header` is data.dat's
// text: the files carry its source date.
struct ExportRequest {
    std::filesystem::path data;
    std::filesystem::path data6;
    std::string read;
    std::string read6;
    std::string header;
    SourceKind kind;
    std::vector<ExportKind> exports;
    std::filesystem::path folder;  // where the exports go (made when missing); empty: beside data.dat
    // The asn.dat the exports take the AS from (the new one's temporary file
    // in a run that writes one, else AsDataToExport's); empty: none, and the
    // exports carry no AS. One that does not load fails the exports.
    std::string asn = {};
};

// The asn.dat a run's exports read when the run writes none: `beside`, the
// one beside data.dat where terravox-lookup reads it, when it is a file;
// empty when there is none.
std::string AsDataToExport(const std::string& beside);

// Makes the exports and adds their files to `files`, to be put in place with
// the databases; the caller holds the databases' lock. Gives a line for each
// export, saying where it goes.
Result<std::vector<std::string>> PrepareExports(const ExportRequest& request, PreparedFiles* files);
