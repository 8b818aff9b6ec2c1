#include "database_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <type_traits>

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

// What befell a range of the source as the pieces were laid, by its place in
// the list: it answers an address; it was joined to a piece begun by another.
enum RangeMark : std::uint8_t { kAnswers = 1, kJoined = 2 };

template <class Address>
std::vector<Piece<Address>> Resolve(const SourceRanges& read, bool ipv6, Conversion* result)
{
    const std::vector<Span<Address, SourceRange>> spans = SpansOf<Address>(read, ipv6);
    std::vector<Address> starts;
    std::vector<const SourceRange*> owners;
    SweepSegments(spans, &starts, &owners);
    std::vector<std::uint8_t> marks(read.ranges.size());
    const auto mark = [&](const SourceRange* range, RangeMark what) {
        marks[range - read.ranges.data()] |= what;
    };
    std::vector<Piece<Address>> pieces;
    for (std::size_t at = 0; at < starts.size(); ++at) {
        const SourceRange* owner = owners[at];
        if (owner == nullptr) {
            continue;
        }
        mark(owner, kAnswers);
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
                mark(owner, kJoined);
                before.last = last;
                before.latest = owner;
                continue;
            }
        }
        pieces.push_back({starts[at], last, owner, owner});
    }
    const auto marked = [&marks](RangeMark what) {
        return static_cast<std::size_t>(
            std::count_if(marks.begin(), marks.end(), [what](std::uint8_t m) { return (m & what) != 0; }));
    };
    result->shadowed = spans.size() - marked(kAnswers);
    result->merged = marked(kJoined);
    return pieces;
}

// Appends the range lines of the pieces to `lines`, each read back before it
// is taken; fails with the lines that would not, one per line of the message.
template <class Address>
Status WriteBody(const SourceRanges& read, bool ipv6, const CountryTable& table, Conversion* result,
                 std::string* lines)
{
    const std::vector<Piece<Address>> pieces = Resolve<Address>(read, ipv6, result);
    // A line is some 40 bytes of IPv4 or 70 of IPv6, and the header comes before them.
    lines->reserve(lines->size() + pieces.size() * (ipv6 ? 160 : 96) + kHeadRoom);
    std::string errors;
    std::string record;  // one line's, its memory kept from line to line
    for (const Piece<Address>& piece : pieces) {
        const SourceRange& owner = *piece.owner;
        const auto found = table.byCode.find(owner.code);
        const bool known = found != table.byCode.end();
        std::vector<std::string> notes;
        const Country made = known ? Country{} : CountryOf(table, owner.code, read.NameOf(owner), &notes);
        const Country& country = known ? found->second : made;
        if (!known && !result->unknownCodes.count(owner.code)) {
            for (const std::string& note : notes) {
                result->warnings.push_back(owner.line > 0 ? "line " + std::to_string(owner.line) + ": " + note
                                                          : note);
            }
        }
        record.assign(RecordAddress(piece.first)).append(1, ';').append(RecordAddress(piece.last));
        record.append(1, ';').append(country.code2).append(1, ';').append(country.code3).append(1, ';');
        record.append(country.name);
        // The line must read back as exactly these fields, or the database would answer wrongly.
        if (!ReadsBack(record, piece.first, piece.last, country)) {
            errors += (errors.empty() ? "line " : "\nline ") + std::to_string(owner.line) + ": the code " +
                      country.code2 + " would not read back from the database: \"" + record + "\"";
            continue;
        }
        *lines += record;
        *lines += '\n';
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
    return {};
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
    std::string lines = source.overrides;
    if (const Status body = WriteBody<Address>(read, ipv6, table, &result, &lines); !body) {
        return body.Why();
    }
    result.ranges += source.overrideRanges;
    const std::string head =
        SourceDescriptionLines(!ipv6, source, result) + SealLines(lines) + SourceHeaderLines(source.header);
    result.text = HeadThenBody(head, std::move(lines));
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

std::string HeadThenBody(std::string_view head, std::string body)
{
    body.insert(0, head);
    return body;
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
