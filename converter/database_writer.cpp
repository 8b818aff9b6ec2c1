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

bool Overlap(const SourceRange& a, const SourceRange& b)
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
    const SourceRange* owner;   // the range it began with
    const SourceRange* latest;  // the range its last addresses came from
};

// The ranges of `read` that the database of IPv6 (`ipv6`) or of IPv4 holds,
// in source order.
template <class Address>
std::vector<Span<Address, SourceRange>> SpansOf(const SourceRanges& read, bool ipv6)
{
    std::vector<Span<Address, SourceRange>> spans;
    spans.reserve(read.ranges.size());
    for (const SourceRange& range : read.ranges) {
        if (IsIPv6Range(read, range.first) == ipv6) {
            spans.push_back({InFamily<Address>(range.first), InFamily<Address>(range.last), &range});
        }
    }
    return spans;
}

template <class Address>
std::vector<Piece<Address>> Resolve(const std::vector<Span<Address, SourceRange>>& spans, Conversion* result)
{
    std::vector<Address> starts;
    std::vector<const SourceRange*> owners;
    SweepSegments(spans, &starts, &owners);
    std::vector<Piece<Address>> pieces;
    std::unordered_set<const SourceRange*> answering;  // ranges that own an address
    std::unordered_set<const SourceRange*> joined;     // ranges joined to a piece begun by another
    for (std::size_t at = 0; at < starts.size(); ++at) {
        const SourceRange* owner = owners[at];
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
    result->shadowed = spans.size() - answering.size();
    result->merged = joined.size();
    return pieces;
}

// The range lines of the pieces, each read back before it is taken; fails
// with the lines that would not, one per line of the message.
template <class Address>
Result<std::string> WriteBody(const std::vector<Span<Address, SourceRange>>& spans, const CountryTable& table,
                              Conversion* result)
{
    std::string body;
    std::string errors;
    for (const Piece<Address>& piece : Resolve(spans, result)) {
        const SourceRange& owner = *piece.owner;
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
            errors += (errors.empty() ? "line " : "\nline ") + std::to_string(owner.line) + ": the code " +
                      country.code2 + " would not read back from the database: \"" + record + "\"";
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
    if (!errors.empty()) {
        return Failure{errors, FailureKind::Damaged};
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
Result<Conversion> Write(const SourceRanges& read, bool ipv6, const SourceDescription& source,
                         const CountryTable& table)
{
    Conversion result;
    result.unknown = read.noCountry.Of(ipv6);
    const Result<std::string> body = WriteBody(SpansOf<Address>(read, ipv6), table, &result);
    if (!body) {
        return body.Why();
    }
    result.ranges += source.overrideRanges;
    const std::string lines = source.overrides + *body;
    result.text = SourceDescriptionLines(!ipv6, source, result) + SealLines(lines) +
                  SourceHeaderLines(source.header) + lines;
    // The whole file must hold exactly the range lines written: nothing in the
    // header may read as a range.
    const IntegrityCheck check = CheckIntegrity(result.text);
    if (check.integrity != Integrity::Intact || check.ranges != result.ranges) {
        return Failure{"the header would not read back as comments only", FailureKind::Damaged};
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

Result<Conversion> WriteDatabase(const SourceRanges& read, bool ipv6, const SourceDescription& source,
                                 const CountryTable& table)
{
    return ipv6 ? Write<IpAddress>(read, ipv6, source, table)
                : Write<std::uint32_t>(read, ipv6, source, table);
}
