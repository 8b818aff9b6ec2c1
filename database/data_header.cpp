/*
 * Turns a DataHeader into the comment lines at the top of a data file, and such lines back into a
 * DataHeader. Writing and reading share the key constants below, so the text WriteDataHeader puts
 * before a value is the text ReadDataHeader looks for. Some empty fields are left out, while an
 * empty date or licence is written as a placeholder that the reader turns back into an empty
 * string. SourceDifference compares two headers by their kind and ranges file.
 */
#include "database/data_header.h"

#include <tuple>

#include "database/base/text_file.h"

namespace {

// These keys are part of the file format: after a change to one, ReadDataHeader no longer finds
// that field in files written with the old key.
constexpr std::string_view kSource = "Source";
constexpr std::string_view kKind = "Source kind";
constexpr std::string_view kRanges = "Source ranges";
constexpr std::string_view kRanges6 = "Source ranges6";
constexpr std::string_view kLocations = "Source locations";
constexpr std::string_view kDate = "Source date";
constexpr std::string_view kLicence = "Licence";
constexpr std::string_view kOverrides = "Overrides";
constexpr std::string_view kExports = "Exports";
constexpr std::string_view kExportFolder = "Export folder";
constexpr std::string_view kUnknownCodes = "Codes not in ISO 3166, written as regions";
constexpr std::string_view kNotStated = "not stated";
constexpr std::string_view kAsDataTitle = "# Terravox Locator AS data:";

std::string Line(std::string_view key, const std::string& field)
{
    return "# " + std::string(key) + ": " + field + "\n";
}

std::string OrNotStated(const std::string& value)
{
    return value.empty() ? std::string(kNotStated) : HeaderField(value);
}

std::string ValueOf(std::string_view text, std::string_view key)
{
    // A key that is not found gives empty text, the same as a field that was never set.
    return HeaderValue(text, key).value_or("");
}

}  // namespace

std::string WriteDataHeader(const DataHeader& header)
{
    // asData is tested first, so it decides the title even if ipv6 is set too. ReadDataHeader
    // recognises the file by this title and spells the IPv6 one out again up to its colon, so the
    // two places must change together.
    std::string text = header.asData ? std::string(kAsDataTitle) + " AS<number>;name, then first;last;AS\n"
                       : header.ipv6 ? "# Terravox Locator IPv6 country database: first;last;CC;CCC;Name\n"
                                     : "# Terravox Locator country database: first;last;CC;CCC;Name\n";
    text += Line(kSource, PathField(header.source));
    text += Line(kKind, HeaderField(header.kind));
    // The pairs hold references to the header's own strings, so no path is copied.
    for (const auto& [key, path] : {std::pair<std::string_view, const std::string&>{kRanges, header.ranges},
                                    {kRanges6, header.ranges6},
                                    {kLocations, header.locations}}) {
        if (!path.empty()) {
            text += Line(key, PathField(path));
        }
    }
    text += Line(kDate, OrNotStated(header.date));
    text += Line(kLicence, OrNotStated(header.licence));
    if (!header.overrides.empty()) {
        // ReadDataHeader cuts this value at its last " (" to get the path back, so the text added
        // here must not hold a second " (".
        text += Line(kOverrides, PathField(header.overrides) + " (" + std::to_string(header.overrideRanges) +
                                     " ranges, written first, so they answer before the source's)");
    }
    if (!header.exports.empty()) {
        text += Line(kExports, HeaderField(header.exports));
    }
    // A folder is written only along with exports; on its own it is dropped.
    if (!header.exports.empty() && !header.exportFolder.empty()) {
        text += Line(kExportFolder, PathField(header.exportFolder));
    }
    // The header of the AS data ends here: the notes below concern country names and codes, and
    // unknownCodes is not written for it.
    if (header.asData) {
        text += "# Ranges of no AS are left out. The ranges of each family are sorted by first address and\n";
        text += "# do not overlap; the names of the ASes come first.\n";
        return text;
    }
    text += "# Country names: ISO 3166 (Debian iso-codes)\n";
    if (!header.unknownCodes.empty()) {
        text += Line(kUnknownCodes, HeaderField(header.unknownCodes));
    }
    text +=
        "# Ranges of unknown country are left out. EU, AP and other regions, and withdrawn codes, carry\n";
    text += "# three-letter codes starting with X; UK is written as GB.\n";
    text += "# Ranges are sorted by first address; where the source's overlapped, the first in it answers.\n";
    return text;
}

DataHeader ReadDataHeader(std::string_view text)
{
    DataHeader header;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that never scans the rest of the text.
    header.ipv6 = text.rfind("# Terravox Locator IPv6 country database:", 0) == 0;
    header.asData = text.rfind(kAsDataTitle, 0) == 0;
    // Held apart from header.overrides because the line carries the count and a remark after the
    // path.
    std::string overrides;
    const std::pair<std::string_view, std::string*> fields[] = {{kSource, &header.source},
                                                                {kKind, &header.kind},
                                                                {kRanges, &header.ranges},
                                                                {kRanges6, &header.ranges6},
                                                                {kLocations, &header.locations},
                                                                {kDate, &header.date},
                                                                {kLicence, &header.licence},
                                                                {kOverrides, &overrides},
                                                                {kExports, &header.exports},
                                                                {kExportFolder, &header.exportFolder},
                                                                {kUnknownCodes, &header.unknownCodes}};
    // The header's lines are split once (a lookup reads the date at every start), each line read
    // as the one-line header it is.
    for (const std::string_view line : HeaderLines(text)) {
        for (const auto& [key, field] : fields) {
            // Offset 2 skips the "# " before the key. Requiring ": " right after the key keeps it
            // from matching a longer one: in "# Source kind: tor" the key "Source" fits, but " k"
            // follows it, so only "Source kind" takes the line. A field that is already filled is
            // left alone, so the first line with a value wins.
            if (field->empty() && line.substr(2, key.size()) == key &&
                line.substr(2 + key.size(), 2) == ": ") {
                *field = ValueOf(line, key);
            }
        }
    }
    // Undoes OrNotStated, so callers test for an empty string and never see the placeholder.
    header.date = header.date == kNotStated ? "" : header.date;
    header.licence = header.licence == kNotStated ? "" : header.licence;
    // "my (old).txt (12 ranges, ...)" becomes "my (old).txt", since the last " (" is the one the
    // writer added. Without any, rfind gives npos and the whole text stays. The count is not read
    // back, so overrideRanges keeps its 0.
    header.overrides = overrides.substr(0, overrides.rfind(" ("));
    return header;
}

std::string SourceDifference(const DataHeader& one, const DataHeader& other)
{
    // Only the first difference is returned, the kind's before the ranges file's.
    for (const auto& [key, a, b] :
         {std::tuple<std::string_view, const std::string&, const std::string&>{kKind, one.kind, other.kind},
          {kRanges, one.ranges, other.ranges}}) {
        if (!a.empty() && !b.empty() && a != b) {
            return std::string(key) + ": " + b + ", not " + a;
        }
    }
    return {};
}
