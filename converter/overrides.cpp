#include "overrides.h"

#include "country_table.h"
#include "database/base/address_blocks.h"
#include "database/base/text_file.h"
#include "database/data_lines.h"
#include "source_files.h"

namespace {

// An IPv4 line exactly as the database writes one: both numbers, a two- and
// a three-letter code and a name, nothing the loader would read otherwise.
bool IsRangeLine4(std::string_view line)
{
    const DataLine read = ReadDataLine(line);
    const std::string written = std::to_string(IPv4Number(read.range.first)) + ';' +
                                std::to_string(IPv4Number(read.range.last)) + ';' + read.code2 + ';' +
                                read.code3 + ';' + read.name;
    return !(read.range.last < read.range.first) && read.code2.size() == 2 && read.code3.size() == 3 &&
           !read.name.empty() && written == line;
}

// `line` with its name (what follows the fourth ';') mended as every name is
// (MendedName); the note names `where` and the line's code.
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
    return std::string(line.substr(0, at)) +
           MendedName(std::string(line.substr(at)), where + ": " + std::string(code), notes);
}

// What answers before a range of `first` to `last` wherever it overlaps one
// of `blocks`: a note when some of its addresses can never answer from it.
template <class Address, std::size_t kBlocks>
std::string ShadowNote(Address first, Address last, const Address (&blocks)[kBlocks][2], const char* answer)
{
    for (const Address(&block)[2] : blocks) {
        if (!(last < block[0]) && !(block[1] < first)) {
            const bool all = !(first < block[0]) && !(block[1] < last);
            return std::string(all ? "it can never answer: its addresses" : "some of its addresses") + answer;
        }
    }
    return {};
}

// A note when a range of the line is where typed text never reaches it.
std::string UnreachableNote4(std::string_view line)
{
    const DataLine read = ReadDataLine(line);
    return ShadowNote(IPv4Number(read.range.first), IPv4Number(read.range.last), kLocalBlocks4,
                      " (first number 10 or 127) answer LOCAL before any range");
}

std::string UnreachableNote6(const AddressRange& range)
{
    static constexpr IpAddress kMapped[1][2] = {{kFirstMapped, kLastMapped}};
    const std::string mapped =
        ShadowNote(range.first, range.last, kMapped, " (::ffff:0:0/96) answer from data.dat's IPv4 ranges");
    return !mapped.empty() ? mapped
                           : ShadowNote(range.first, range.last, kLocalBlocks6,
                                        " (::1, fc00::/7, fe80::/10) answer LOCAL before any range");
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
        const std::string where = overrides.path + ": line " + std::to_string(lines.Number()) + ": ";
        std::string unreachable;
        if (const std::optional<DataLine> range6 =
                line.substr(0, line.find(';')).find(':') != std::string_view::npos ? ReadData6Line(line)
                                                                                   : std::nullopt) {
            overrides.lines6 += std::string(line) + '\n';
            ++overrides.ranges6;
            unreachable = UnreachableNote6(range6->range);
        } else if (IsRangeLine4(line)) {
            overrides.lines4 += std::string(line) + '\n';
            ++overrides.ranges4;
            unreachable = UnreachableNote4(line);
        } else {
            errors += "\n" + where +
                      "expected first;last;CC;CCC;Name (decimal address numbers, or IPv6 addresses): \"" +
                      Excerpt(line) + "\"";
        }
        if (!unreachable.empty()) {
            overrides.notes.push_back(where + unreachable);
        }
    }
    if (!errors.empty()) {
        return Failure{"overrides.dat holds lines that are no range; nothing was written" + errors};
    }
    return overrides;
}
