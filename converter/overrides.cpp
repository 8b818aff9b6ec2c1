#include "overrides.h"

#include "country_table.h"
#include "database/database6.h"
#include "database/text_conversion.h"
#include "database/text_file.h"
#include "source_files.h"

namespace {

// An IPv4 line exactly as the database writes one: both numbers, a two- and
// a three-letter code and a name, nothing the loader would read otherwise.
bool IsRangeLine4(std::string_view line)
{
    LineFields fields;
    ConvertLine(line, &fields);
    const std::string written = std::to_string(fields.low) + ';' + std::to_string(fields.high) + ';' +
                                fields.code2 + ';' + fields.code3 + ';' + fields.name;
    return fields.low <= fields.high && std::string_view(fields.code2).size() == 2 &&
           std::string_view(fields.code3).size() == 3 && fields.nameLength > 0 && written == line;
}

// `line` with its name (what follows the fourth ';') in UTF-8, as InUtf8
// makes it; the note names `where` and the line's code.
std::string WithUtf8Name(std::string_view line, const std::string& where, std::vector<std::string>* notes)
{
    std::size_t at = 0;
    std::string_view code;
    for (int field = 0; field < 4; ++field) {
        const std::size_t semicolon = line.find(';', at);
        if (semicolon == std::string_view::npos) {
            return std::string(line);
        }
        code = field == 2 ? line.substr(at, semicolon - at) : code;
        at = semicolon + 1;
    }
    return std::string(line.substr(0, at)) + InUtf8(line.substr(at), where + ": " + std::string(code), notes);
}

}  // namespace

Result<Overrides> ReadOverrides(const std::filesystem::path& folder)
{
    Overrides overrides;
    const std::filesystem::path path = folder / "overrides.dat";
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) {
        return overrides;
    }
    const Result<std::string> text = ReadSourceFile(path.string());
    if (!text) {
        return Failure{text.Message()};
    }
    overrides.path = path.string();
    std::string errors;
    TextLines lines(*text);
    for (std::string_view given; lines.Next(&given);) {
        if (given.empty() || given.front() == '#') {
            continue;
        }
        const std::string mended = WithUtf8Name(
            given, overrides.path + ": line " + std::to_string(lines.Number()), &overrides.notes);
        const std::string_view line = mended;
        if (line.substr(0, line.find(';')).find(':') != std::string_view::npos && ParseRangeLine6(line)) {
            overrides.lines6 += std::string(line) + '\n';
            ++overrides.ranges6;
        } else if (IsRangeLine4(line)) {
            overrides.lines4 += std::string(line) + '\n';
            ++overrides.ranges4;
        } else {
            errors += "\n" + overrides.path + ": line " + std::to_string(lines.Number()) +
                      ": expected first;last;CC;CCC;Name (decimal address numbers, or IPv6 addresses): \"" +
                      Excerpt(line) + "\"";
        }
    }
    if (!errors.empty()) {
        return Failure{"overrides.dat holds lines that are no range; nothing was written" + errors};
    }
    return overrides;
}
