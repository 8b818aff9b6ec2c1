// The note on a database whose source is old: said on standard error at most
// once a day for each database and account, with what gives fresher data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/indexed_database.h"

// The note's line, when the source of `files`' data (from the header at the
// start of data.dat, `start`) is more than `maxAge` days old (0: never) and
// the note was not said in the last day; it then counts as said.
std::optional<std::string> AgeNote(const DatabaseFiles& files, std::string_view start, long maxAge);
