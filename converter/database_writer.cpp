#include "database_writer.h"

#include <charconv>
#include <type_traits>
#include <unordered_set>

#include "database/base/address.h"
#include "database/base/address_text.h"
#include "database/base/segments.h"
#include "database/base/text_file.h"
#include "database/data_header.h"
#include "database/data_lines.h"
#include "database/integrity.h"

namespace {

// Whether `record` reads back through the database's own loader as exactly
// this range and country.
bool ReadsBack(const DataLine& line, IpAddress first, IpAddress last, const Country& country)
{
    return line.range.first == first && line.range.last == last && country.code2 == line.code2 &&
           country.code3 == line.code3 && country.name == line.name;
}

bool ReadsBack(const std::string& record, std::uint32_t first, std::uint32_t last, const Country& country)
{
    return ReadsBack(ReadDataLine(record), MappedIPv4(first), MappedIPv4(last), country);
}

bool ReadsBack(const std::string& record, IpAddress first, IpAddress last, const Country& country)
{
    const std::optional<DataLine> line = ReadData6Line(record);
    return line && ReadsBack(*line, first, last, country);
}

std::string RecordAddress(std::uint32_t address) { return std::to_string(address); }

std::string RecordAddress(const IpAddress& address) { return FormatAddress6(address); }

template <class Address>
bool Overlap(const SourceRange<Address>& a, const SourceRange<Address>& b)
{
    return !(a.last < b.first) && !(b.last < a.first);
}

// The pieces the ranges of one family are written as: the earliest range in
// the source that holds an address answers it, and overlapping ranges of one
// country are joined.
template <class Address>
struct Piece {
    Address first;
    Address last;
    const SourceRange<Address>* owner;   // the range it began with
    const SourceRange<Address>* latest;  // the range its last addresses came from
};

template <class Address>
std::vector<Piece<Address>> Resolve(const std::vector<SourceRange<Address>>& ranges, Conversion* result)
{
    std::vector<Span<Address, SourceRange<Address>>> spans;
    spans.reserve(ranges.size());
    for (const SourceRange<Address>& range : ranges) {
        spans.push_back({range.first, range.last, &range});
    }
    std::vector<Address> starts;
    std::vector<const SourceRange<Address>*> owners;
    SweepSegments(spans, &starts, &owners);
    std::vector<Piece<Address>> pieces;
    std::unordered_set<const SourceRange<Address>*> answering;  // ranges that own an address
    std::unordered_set<const SourceRange<Address>*> joined;     // ranges joined to a piece begun by another
    for (std::size_t at = 0; at < starts.size(); ++at) {
        const SourceRange<Address>* owner = owners[at];
        if (owner == nullptr) {
            continue;
        }
        answering.insert(owner);
        const Address last = at + 1 < starts.size() ? AddressFamily<Address>::Previous(starts[at + 1])
                                                    : AddressFamily<Address>::kTop;
        if (!pieces.empty() &&
            owners[at - 1] != nullptr) {  // the piece before ends right before this segment
            Piece<Address>& before = pieces.back();
            if (before.latest == owner) {
                before.last = last;
                continue;
            }
            if (before.latest->code == owner->code && Overlap(*before.latest, *owner)) {
                joined.insert(owner);
                before.last = last;
                before.latest = owner;
                continue;
            }
        }
        pieces.push_back({starts[at], last, owner, owner});
    }
    result->shadowed = ranges.size() - answering.size();
    result->merged = joined.size();
    return pieces;
}

// The range lines of the pieces, each read back before it is taken; what
// went wrong goes to `result`.
template <class Address>
std::string WriteBody(const std::vector<SourceRange<Address>>& ranges, const CountryTable& table,
                      Conversion* result)
{
    std::string body;
    for (const Piece<Address>& piece : Resolve(ranges, result)) {
        const SourceRange<Address>& owner = *piece.owner;
        std::vector<std::string> notes;
        const Country country = CountryOf(table, owner.code, owner.name, &notes);
        const bool known = table.byCode.count(owner.code) > 0;
        if (!known && !result->unknownCodes.count(owner.code)) {
            for (const std::string& note : notes) {
                result->warnings.push_back(owner.line > 0 ? "line " + std::to_string(owner.line) + ": " + note
                                                          : note);
            }
        }
        const std::string record = RecordAddress(piece.first) + ';' + RecordAddress(piece.last) + ';' +
                                   country.code2 + ';' + country.code3 + ';' + country.name;
        // The line must read back as exactly these fields, or the database would answer wrongly.
        if (!ReadsBack(record, piece.first, piece.last, country)) {
            result->errors.push_back("line " + std::to_string(owner.line) + ": the code " + country.code2 +
                                     " would not read back from the database: \"" + record + "\"");
            continue;
        }
        body += record;
        body += '\n';
        ++result->ranges;
        if (!known) {
            UnknownCode& unknown = result->unknownCodes[owner.code];
            unknown.name = country.name;
            ++unknown.ranges;
        }
    }
    return body;
}

// The header's lines about the source, before the seal.
std::string SourceDescriptionLines(bool ipv4, const SourceDescription& source, const Conversion& result)
{
    DataHeader header = SourceHeader(source);
    header.ipv6 = !ipv4;
    header.overrides = source.overridesPath;
    header.overrideRanges = source.overrideRanges;
    header.exports = source.exports;
    header.exportFolder = source.exportFolder;
    header.unknownCodes = DescribeUnknownCodes(result.unknownCodes);
    return WriteDataHeader(header);
}

template <class Address>
Conversion Write(const std::vector<SourceRange<Address>>& ranges, std::size_t noCountry,
                 const SourceDescription& source, const CountryTable& table)
{
    Conversion result;
    result.unknown = noCountry;
    const std::string body = source.overrides + WriteBody(ranges, table, &result);
    result.ranges += source.overrideRanges;
    if (!result.errors.empty()) {
        return result;
    }
    result.text = SourceDescriptionLines(std::is_same_v<Address, std::uint32_t>, source, result) +
                  SealLines(body) + SourceHeaderLines(source.header) + body;
    // The whole file must hold exactly the range lines written: nothing in the
    // header may read as a range.
    const IntegrityCheck check = CheckIntegrity(result.text);
    if (check.integrity != Integrity::Intact || check.ranges != result.ranges) {
        result.errors.push_back("the header would not read back as comments only");
        result.text.clear();
    }
    return result;
}

}  // namespace

DataHeader SourceHeader(const SourceDescription& source)
{
    const SourceKindInfo& kind = InfoOf(source.kind);
    DataHeader header;
    header.source = source.name;
    header.kind = std::string(kind.name) + " (" + kind.title + ")";
    header.ranges = source.ranges;
    header.ranges6 = source.ranges6;
    header.locations = source.locations;
    header.date = source.date;
    header.licence = source.licence;
    return header;
}

std::string SourceHeaderLines(std::string_view header)
{
    std::string text;
    if (!header.empty()) {
        text += "# The source's own header:\n";
        while (!header.empty()) {
            const std::size_t lf = header.find('\n');
            text += "# | " + HeaderField(header.substr(0, lf)) + "\n";
            header.remove_prefix(lf == std::string_view::npos ? header.size() : lf + 1);
        }
    }
    return text;
}

std::string DescribeUnknownCodes(const std::map<std::string, UnknownCode>& codes)
{
    std::string text;
    for (const auto& [code, unknown] : codes) {
        text += (text.empty() ? "" : ", ") + code + " (" + std::to_string(unknown.ranges) +
                (unknown.ranges == 1 ? " range, \"" : " ranges, \"") + unknown.name + "\")";
    }
    return text;
}

Conversion WriteDatabase(const std::vector<SourceRange<std::uint32_t>>& ranges, std::size_t noCountry,
                         const SourceDescription& source, const CountryTable& table)
{
    return Write(ranges, noCountry, source, table);
}

Conversion WriteDatabase(const std::vector<SourceRange<IpAddress>>& ranges, std::size_t noCountry,
                         const SourceDescription& source, const CountryTable& table)
{
    return Write(ranges, noCountry, source, table);
}

Conversion WriteDatabase(const SourceRanges& read, Family family, const SourceDescription& source,
                         const CountryTable& table)
{
    return family == Family::IPv4 ? Write(read.ipv4, read.noCountry4, source, table)
                                  : Write(read.ipv6, read.noCountry6, source, table);
}
