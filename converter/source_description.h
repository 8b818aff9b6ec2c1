// What a database's header says of its source (SourceDescription, in
// database_writer.h): the files it was made from, their date and licence,
// the user's own ranges written before the source's, and the exports made
// with it, which a refresh reads again.
#pragma once

#include <string>

#include "database_writer.h"
#include "make_data_request.h"
#include "overrides.h"
#include "sources.h"

// The description for data6.dat (`ipv6`) or data.dat, made from `read`:
// what the file at `path`, one of `sources`, held.
SourceDescription DescribeSource(const SourceFiles& sources, const std::string& path,
                                 const SourceRanges& read, const Overrides& overrides, bool ipv6);
