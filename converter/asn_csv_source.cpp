#include "asn_csv_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

#include "country_table.h"
#include "csv_reader.h"
#include "database/base/address_text.h"
#include "database/base/as_data.h"
#include "database/base/text_file.h"
#include "source_kinds.h"
#include "source_reader.h"

namespace {

constexpr char kDbIpAsnShape[] = "expected first,last,ASN,organisation";
constexpr char kIp2LocationAsnShape[] = "expected \"from\",\"to\",\"cidr\",\"ASN\",\"AS\"";
constexpr char kBadAsNumber[] =
    "the AS number must be 1 to 4294967295 in decimal, or AS and the number (0 or - for none)";

bool IsIp2LocationAsnShape(std::string_view line, const std::vector<std::string>& fields)
{
    return fields.size() == 5 && line.front() == '"' && AllDigits(fields[0]) && AllDigits(fields[1]);
}

bool IsDbIpAsnShape(const std::vector<std::string>& fields)
{
    return fields.size() == 4 &&
           (fields[0].find('.') != std::string::npos || fields[0].find(':') != std::string::npos);
}

// The AS a source's field names; 0 for none.
bool ParseSourceAs(std::string_view field, std::uint32_t* asn)
{
    if (field == "0" || field == "-") {
        *asn = 0;
        return true;
    }
    return ParseAsNumber(field, asn) || ParseAsText(field, asn);
}

// Whether the first line of data in `text` has IP2Location's shape.
bool FirstLineIsIp2Location(std::string_view text)
{
    SourceLines lines(text);
    std::string_view line;
    while (lines.Next(&line) && line.empty()) {
    }
    std::vector<std::string> fields;
    return !line.empty() && SplitCsv(line, &fields) && IsIp2LocationAsnShape(line, fields);
}

// The ranges of an ASN CSV as they are read, those of no AS among them, until
// the reader has found those that overlap another; and the ASes' names.
class AsnCsvReader {
public:
    explicit AsnCsvReader(SourceRanges* result) : result_(*result), reader_(result) {}

    SourceReader& Reader() { return reader_; }

    // A range of either family, cut at the IPv4-mapped block's edges (see
    // ForEachFamilyPart).
    void Add(IpAddress first, IpAddress last, std::uint32_t asn, std::size_t line)
    {
        ForEachFamilyPart(first, last, [&](IpAddress from, IpAddress to) {
            ranges_.push_back({from, to, asn, static_cast<std::uint32_t>(line)});
        });
    }

    void Name(std::uint32_t asn, std::string_view name, std::size_t line);

    // Names every range that overlaps another as a bad line of `text`, and
    // keeps the ranges of an AS, in address order. Fails with the bad lines.
    Status Finish(std::string_view text);

private:
    // Sorts the ranges by first address, and notes each line whose range
    // overlaps another's (the parts of a range are of one family, and no
    // range of one family overlaps one of the other).
    void FindOverlaps();
    // The ranges of an AS of the lines that are not bad, and the count of no AS.
    void Keep();

    SourceRanges& result_;
    SourceReader reader_;
    std::vector<AsSourceRange> ranges_;
    std::map<std::size_t, std::size_t> overlaps_;  // a line, and the earlier line its range overlaps
    std::size_t renamed_ = 0;                      // lines that name an AS otherwise than the first did
    std::string firstRenamed_;
};

void AsnCsvReader::Name(std::uint32_t asn, std::string_view name, std::size_t line)
{
    if (asn == 0 || name.empty() || name == "-") {
        return;
    }
    const auto known = result_.as.names.find(asn);
    if (known != result_.as.names.end() && known->second == name) {
        return;
    }
    const std::string where = "line " + std::to_string(line) + ": " + AsText(asn);
    if (known == result_.as.names.end()) {
        result_.as.names.emplace(asn, InUtf8(name, where, &result_.as.notes));
    } else if (known->second != InUtf8(name, where, nullptr) && renamed_++ == 0) {
        firstRenamed_ = where + " \"" + Excerpt(name) + "\"";
    }
}

void AsnCsvReader::FindOverlaps()
{
    std::stable_sort(ranges_.begin(), ranges_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const AsSourceRange* reach = nullptr;  // of the ranges before, the one that reaches furthest
    for (const AsSourceRange& range : ranges_) {
        if (reach != nullptr && !(reach->last < range.first)) {
            overlaps_.emplace(std::max(range.line, reach->line), std::min(range.line, reach->line));
        }
        if (reach == nullptr || reach->last < range.last) {
            reach = &range;
        }
    }
}

void AsnCsvReader::Keep()
{
    SourceAs& as = result_.as;
    for (const AsSourceRange& range : ranges_) {
        if (overlaps_.count(range.line) > 0) {
            continue;  // a bad line
        }
        if (range.asn == 0) {
            as.none.Count(!IsIPv4(range.first));
        } else {
            as.ranges.push_back(range);
        }
    }
}

Status AsnCsvReader::Finish(std::string_view text)
{
    FindOverlaps();
    Keep();
    if (!overlaps_.empty()) {
        SourceLines lines(text);
        std::string_view line;
        for (const auto& [number, earlier] : overlaps_) {
            while (lines.Number() < number && lines.Next(&line)) {
            }
            reader_.Error(number, "the range overlaps that of line " + std::to_string(earlier), line);
        }
    }
    if (renamed_ > 0) {
        result_.warning =
            std::to_string(renamed_) +
            " line(s) name an AS otherwise than an earlier line; each AS keeps its first name (" +
            firstRenamed_ + ")";
    }
    return reader_.Done();
}

void ReadDbIpAsn(SourceLines& lines, AsnCsvReader& as)
{
    SourceReader& reader = as.Reader();
    ForEachRow(
        lines, reader, 4, kDbIpAsnShape, [&](const std::vector<std::string>& fields, std::string_view line) {
            IpAddress low{};
            IpAddress high{};
            std::uint32_t asn = 0;
            if (!ParseAddressPair(fields[0], fields[1], &low, &high)) {
                reader.Error(lines.Number(), "the addresses must be two IPv4 or two IPv6 addresses", line);
            } else if (high < low) {
                reader.Error(lines.Number(), "the first address is above the last", line);
            } else if (!ParseSourceAs(fields[2], &asn)) {
                reader.Error(lines.Number(), kBadAsNumber, line);
            } else {
                as.Add(low, high, asn, lines.Number());
                as.Name(asn, fields[3], lines.Number());
            }
        });
}

void ReadIp2LocationAsn(SourceLines& lines, AsnCsvReader& as)
{
    SourceReader& reader = as.Reader();
    Ip2LocationFamily family;
    ForEachRow(lines, reader, 5, kIp2LocationAsnShape,
               [&](const std::vector<std::string>& fields, std::string_view line) {
                   IpAddress low{};
                   IpAddress high{};
                   std::uint32_t asn = 0;
                   if (!ParseDecimal128(fields[0], &low) || !ParseDecimal128(fields[1], &high)) {
                       reader.Error(lines.Number(), "the addresses must be decimal numbers", line);
                       return;
                   }
                   const bool ipv6File = family.IPv6(high);
                   if (!ipv6File && (high.high != 0 || high.low > 0xFFFFFFFFu)) {
                       reader.Error(lines.Number(),
                                    "the addresses must be decimal numbers from 0 to 4294967295", line);
                   } else if (high < low) {
                       reader.Error(lines.Number(), "the first address is above the last", line);
                   } else if (!ParseSourceAs(fields[3], &asn)) {
                       reader.Error(lines.Number(), kBadAsNumber, line);
                   } else {
                       as.Add(family.Address(low), family.Address(high), asn, lines.Number());
                       as.Name(asn, fields[4], lines.Number());
                   }
               });
}

}  // namespace

bool IsAsnCsvShape(std::string_view line, const std::vector<std::string>& fields)
{
    return !line.empty() && (IsIp2LocationAsnShape(line, fields) || IsDbIpAsnShape(fields));
}

Status ReadAsnCsv(std::string_view text, SourceRanges* result)
{
    AsnCsvReader as(result);
    SourceLines lines(text);
    if (FirstLineIsIp2Location(text)) {
        ReadIp2LocationAsn(lines, as);
        result->licence = InfoOf(SourceKind::Ip2Location).licence;
    } else {
        ReadDbIpAsn(lines, as);
    }
    return as.Finish(text);
}
