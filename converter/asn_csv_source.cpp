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

    void Add4(std::uint32_t first, std::uint32_t last, std::uint32_t asn, std::size_t line)
    {
        ipv4_.push_back({first, last, asn, line});
    }
    void AddSplit(IpAddress first, IpAddress last, std::uint32_t asn, std::size_t line)
    {
        SplitMapped(
            first, last, [&](std::uint32_t from, std::uint32_t to) { Add4(from, to, asn, line); },
            [&](IpAddress from, IpAddress to) {
                ipv6_.push_back({from, to, asn, line});
            });
    }

    void Name(std::uint32_t asn, std::string_view name, std::size_t line);

    // Names every range that overlaps another as a bad line of `text`, and
    // keeps the ranges of an AS, in address order.
    void Finish(std::string_view text);

private:
    // Sorts the ranges of a family by first address, and notes each line
    // whose range overlaps another's.
    template <class Address>
    void FindOverlaps(std::vector<AsSourceRange<Address>>& ranges);
    // The ranges of an AS of the lines that are not bad, and the count of no AS.
    template <class Address>
    void Keep(const std::vector<AsSourceRange<Address>>& ranges, std::vector<AsSourceRange<Address>>* kept,
              std::size_t* none) const;

    SourceRanges& result_;
    SourceReader reader_;
    std::vector<AsSourceRange<std::uint32_t>> ipv4_;
    std::vector<AsSourceRange<IpAddress>> ipv6_;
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

template <class Address>
void AsnCsvReader::FindOverlaps(std::vector<AsSourceRange<Address>>& ranges)
{
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const AsSourceRange<Address>* reach = nullptr;  // of the ranges before, the one that reaches furthest
    for (const AsSourceRange<Address>& range : ranges) {
        if (reach != nullptr && !(reach->last < range.first)) {
            overlaps_.emplace(std::max(range.line, reach->line), std::min(range.line, reach->line));
        }
        if (reach == nullptr || reach->last < range.last) {
            reach = &range;
        }
    }
}

template <class Address>
void AsnCsvReader::Keep(const std::vector<AsSourceRange<Address>>& ranges,
                        std::vector<AsSourceRange<Address>>* kept, std::size_t* none) const
{
    for (const AsSourceRange<Address>& range : ranges) {
        if (overlaps_.count(range.line) > 0) {
            continue;  // a bad line
        }
        if (range.asn == 0) {
            ++*none;
        } else {
            kept->push_back(range);
        }
    }
}

void AsnCsvReader::Finish(std::string_view text)
{
    FindOverlaps(ipv4_);
    FindOverlaps(ipv6_);
    Keep(ipv4_, &result_.as.ipv4, &result_.as.none4);
    Keep(ipv6_, &result_.as.ipv6, &result_.as.none6);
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
}

void ReadDbIpAsn(SourceLines& lines, AsnCsvReader& as)
{
    SourceReader& reader = as.Reader();
    ForEachRow(
        lines, reader, 4, kDbIpAsnShape, [&](const std::vector<std::string>& fields, std::string_view line) {
            std::uint32_t low = 0;
            std::uint32_t high = 0;
            IpAddress low6{};
            IpAddress high6{};
            std::uint32_t asn = 0;
            const bool ipv4 = ParseIPv4(fields[0], &low) && ParseIPv4(fields[1], &high);
            const bool ipv6 = !ipv4 && fields[0].find(':') != std::string::npos &&
                              fields[1].find(':') != std::string::npos && ParseIPv6(fields[0], &low6) &&
                              ParseIPv6(fields[1], &high6);
            if (!ipv4 && !ipv6) {
                reader.Error(lines.Number(), "the addresses must be two IPv4 or two IPv6 addresses", line);
            } else if (ipv4 ? high < low : high6 < low6) {
                reader.Error(lines.Number(), "the first address is above the last", line);
            } else if (!ParseSourceAs(fields[2], &asn)) {
                reader.Error(lines.Number(), kBadAsNumber, line);
            } else {
                if (ipv4) {
                    as.Add4(low, high, asn, lines.Number());
                } else {
                    as.AddSplit(low6, high6, asn, lines.Number());
                }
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
                       if (ipv6File) {
                           as.AddSplit(low, high, asn, lines.Number());
                       } else {
                           as.Add4(static_cast<std::uint32_t>(low.low), static_cast<std::uint32_t>(high.low),
                                   asn, lines.Number());
                       }
                       as.Name(asn, fields[4], lines.Number());
                   }
               });
}

}  // namespace

bool IsAsnCsvShape(std::string_view line, const std::vector<std::string>& fields)
{
    return !line.empty() && (IsIp2LocationAsnShape(line, fields) || IsDbIpAsnShape(fields));
}

void ReadAsnCsv(std::string_view text, SourceRanges* result)
{
    AsnCsvReader as(result);
    SourceLines lines(text);
    if (FirstLineIsIp2Location(text)) {
        ReadIp2LocationAsn(lines, as);
        result->licence = InfoOf(SourceKind::Ip2Location).licence;
    } else {
        ReadDbIpAsn(lines, as);
    }
    as.Finish(text);
}
