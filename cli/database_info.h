// --info: what the command says of the database files it would answer from.
#pragma once

#include <ostream>
#include <string>

#include "database/data_header.h"
#include "database/indexed_database.h"

// For each file: its path, records, whether it is as the converter wrote it
// (and data.dat's load time); then the compiled index, and data.dat's header
// (the seal's checkpoints left out). `database` was opened with its text.
// `noCache`: the compiled index was not looked for. The outcome is the worst
// of the files'.
enum class InfoOutcome {
    AsWritten,     // each file is intact, or has no seal (written by hand)
    Changed,       // a file has been edited since the converter wrote it, and loads
    HoldsNoRange,  // not one line of data.dat, or of data6.dat, converts to a range: it is no database
    Damaged,       // a file was cut short since it was written, or data6.dat does not load
};
InfoOutcome WriteDatabaseInfo(std::ostream& out, const IndexedDatabase& database, bool noCache);
