// What terravox-make-data is asked to do, and what a run says back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/source_date.h"
#include "exports.h"
#include "sources.h"

// The files of a source, as given or as a database's header names them.
struct SourceFiles {
    std::optional<SourceKind> kind;  // nothing: recognised from the content
    std::string ranges;              // empty: the default, Tor's files
    std::string ranges6;
    std::string locations;
    std::vector<ExportKind> exports;  // written with the databases (see exports.h)
    std::string exportFolder;         // where they go; empty: beside data.dat
};

struct MakeDataRequest {
    SourceFiles given;
    bool refresh = false;  // from the sources the existing database names
    std::string iso3166Part1;
    std::string iso3166Part3;
    std::string output;
    std::string output6;
    bool output6Named = false;  // --output6 was given: an IPv6-only source may write it alone
    bool verify = true;         // a location database whose signature fails is refused
    bool allowOlder = false;    // a source older than the database it replaces is converted all the same
};

// What a run says, in order: its errors (bad source lines) and, unless the
// user asks for quiet, the rest.
struct MakeDataMessage {
    bool error;
    std::string text;
};

// What a run says, as it goes: a run that stops short (memory ran out) has
// said what it says up to there.
struct MakeDataReport {
    std::vector<MakeDataMessage> messages;
    bool written = false;  // a file was put in place: what a run that stops short says
    // A refresh that changed nothing, of data older than the user allows:
    // its age, for advice on fresher data.
    std::optional<SourceAge> unchangedButOld;
};
