// The note on a database whose source is old: said on standard error at most
// once a day for each database and account, with what gives fresher data.
#pragma once

#include <ostream>
#include <string_view>

#include "database/indexed_database.h"

// Says, unless it was said in the last day, when the source of `files`' data
// (from the header at the start of data.dat, `start`) is more than `maxAge`
// days old (0: never).
void SayIfOld(const DatabaseFiles& files, std::string_view start, long maxAge, std::ostream& err);
