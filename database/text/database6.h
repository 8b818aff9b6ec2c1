// IPv6 beside the IPv4 database: the ranges of data6.dat, their loader, the
// reading of typed IPv6 text, and the lookup.
//
// Each line of data6.dat reads "first;last;CC;CCC;Name", where first and last
// are IPv6 addresses in text (any form inet_pton accepts). Empty lines and
// lines that begin with '#' are skipped; lines end in LF or CR LF. Unlike
// data.dat this is read strictly: a line that is not exactly five fields with
// two valid addresses, first <= last, a two- and a three-character code makes
// no record. Names are cut to 99 bytes, as in data.dat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/address.h"
#include "database/base/result.h"

struct Range6 {
    IpAddress first;
    IpAddress last;  // inclusive
    char code2[3];
    char code3[4];
    std::string name;
};

// Reads one data6.dat line (without its line end) into `range`, in place, as
// the loader fills its records; fails, saying why, when the line makes no
// record (`range` then left partly written).
Status ParseRangeLine6(std::string_view line, Range6* range);

struct Database6 {
    std::vector<Range6> ranges;              // in file order
    std::size_t rejected = 0;                // lines that made no record
    std::vector<std::size_t> rejectedLines;  // the first few of them, numbered from 1
};

// Loads the file at `path` into `database`, replacing what it held. Fails,
// with the reason, when the file cannot be read (missing, not a regular file,
// unreadable). Lines that make no record are counted, the first few kept in
// `rejectedLines`, and the rest still loads.
Status LoadDatabase6(const char* path, Database6* database);

// What a program says of the lines of `database` (loaded from `path`) that
// made no record: "PATH: N line(s) made no record (line 4, 5, ...)"; empty
// when there are none.
std::string RejectedLinesNote(const char* path, const Database6& database);

// The first range of `database`, in file order, that holds `address`, or
// nullptr.
const Range6* FindRange6(const Database6& database, IpAddress address);
