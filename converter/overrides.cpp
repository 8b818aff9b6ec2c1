#include "overrides.h"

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
    for (std::string_view line; lines.Next(&line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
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
