// CSV as RFC 4180 reads it, for every CSV source (DB-IP's, IP2Location's,
// GeoLite2's Blocks and locations files): the fields of a line, a header row
// that says where each column is, and the rows that follow.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/base/result.h"
#include "source_reader.h"

// The fields of a CSV line (a field in double quotes may hold commas, and ""
// for a quote). False when a quote is left open or a closing quote is
// followed by anything but a comma.
bool SplitCsv(std::string_view line, std::vector<std::string>* fields);

// Where each column a header row names is.
using Columns = std::unordered_map<std::string, std::size_t>;

// A CSV file's header row: its columns, and how many fields every row has.
struct HeaderRow {
    Columns columns;
    std::size_t width = 0;
};

// Reads the first line that is not empty (left in `line`) as a header row
// naming at least `required`; fails saying what is wrong when it does not.
Result<HeaderRow> ReadHeaderRow(SourceLines& lines, const std::vector<const char*>& required,
                                const char* shape, std::string_view* line);

// Calls `each(fields, line)` for every line of `lines` that is not empty and
// splits into `width` CSV fields; every other line is an error that says it
// `expected` something else.
template <class Each>
void ForEachRow(SourceLines& lines, SourceReader& reader, std::size_t width, const std::string& expected,
                const Each& each)
{
    std::vector<std::string> fields;
    for (std::string_view line; lines.Next(&line);) {
        if (line.empty()) {
            continue;
        }
        if (!SplitCsv(line, &fields) || fields.size() != width) {
            reader.Error(lines.Number(), expected, line);
            continue;
        }
        each(fields, line);
    }
}
