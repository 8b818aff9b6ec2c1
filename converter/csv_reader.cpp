/*
 * Splits CSV text a line at a time and checks the header row that says where the columns are.
 * SplitCsv walks one line with a single index and refuses bad quoting; ReadHeaderRow puts the
 * first line that is not empty through it. A quoted field cannot run on into the next line.
 */
#include "csv_reader.h"

#include <algorithm>
#include <utility>

bool SplitCsv(std::string_view line, std::vector<std::string>* fields)
{
    fields->clear();
    std::size_t at = 0;
    for (;;) {
        std::string field;
        if (at < line.size() && line[at] == '"') {
            for (++at;; ++at) {
                if (at == line.size()) {
                    return false;
                }
                // A doubled quote is one quote of the field and a lone one closes it: "a""b",c
                // gives a"b and c.
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        field += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += line[at];
            }
            if (at < line.size() && line[at] != ',') {
                return false;
            }
        } else {
            const std::size_t comma = std::min(line.find(',', at), line.size());
            field.assign(line.substr(at, comma - at));
            if (field.find('"') != std::string::npos) {
                return false;
            }
            at = comma;
        }
        fields->push_back(std::move(field));
        // Tested before the comma is skipped, so a trailing comma still yields its empty last
        // field: "a," gives two fields.
        if (at == line.size()) {
            return true;
        }
        ++at;  // the comma
    }
}

Result<HeaderRow> ReadHeaderRow(SourceLines& lines, const std::vector<const char*>& required,
                                const char* shape, std::string_view* line)
{
    while (lines.Next(line) && line->empty()) {
    }
    std::vector<std::string> fields;
    HeaderRow header;
    std::string missing = "its fields";
    if (SplitCsv(*line, &fields)) {
        for (std::size_t at = 0; at < fields.size(); ++at) {
            // A name that occurs twice keeps its first column, as emplace does not overwrite.
            header.columns.emplace(fields[at], at);
        }
        const auto absent = std::find_if(required.begin(), required.end(),
                                         [&](const char* name) { return header.columns.count(name) == 0; });
        if (absent == required.end()) {
            header.width = fields.size();
            return header;
        }
        missing = *absent;
    }
    return Failure{std::string("expected the header row ") + shape + "; it lacks " + missing};
}
