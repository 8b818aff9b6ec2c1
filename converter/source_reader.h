// What the readers of text sources share: a source's lines, the collector of
// its ranges and bad lines, and the checks of its codes and addresses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/base/address.h"
#include "database/base/address_text.h"
#include "database/base/text_file.h"
#include "source_ranges.h"

// Two capital letters or digits: every source's country codes, and the
// special codes (A1, ZZ) some of them use for no country.
bool IsCode(std::string_view code);

// At least one digit, and nothing else.
bool AllDigits(std::string_view text);

// A decimal number of 32 bits at most: Tor's IPv4 address numbers, a
// network's prefix length.
bool ParseNumber(std::string_view text, std::uint32_t* value);

// The 128-bit decimal number `text` as an address; false for anything else.
bool ParseDecimal128(std::string_view text, IpAddress* address);

// The lines of a text: LF or CR LF ends a line; a UTF-8 byte order mark
// before the first is dropped.
class SourceLines {
public:
    explicit SourceLines(std::string_view text)
        : lines_(text.substr(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0))
    {
    }
    bool Next(std::string_view* line)
    {
        if (!lines_.Next(line)) {
            return false;
        }
        if (!line->empty() && line->back() == '\r') {
            line->remove_suffix(1);  // a last line without LF, too
        }
        return true;
    }
    std::size_t Number() const { return lines_.Number(); }

private:
    TextLines lines_;
};

// Gives the parts of the IPv6 range first..last outside the IPv4-mapped block
// to on6(first, last), and the part inside it to on4(first, last) as IPv4.
template <class On4, class On6>
void SplitMapped(IpAddress first, IpAddress last, const On4& on4, const On6& on6)
{
    if (first < kFirstMapped) {
        on6(first, std::min(last, Previous(kFirstMapped)));
    }
    if (!(last < kFirstMapped) && !(kLastMapped < first)) {
        const IpAddress from = std::max(first, kFirstMapped);
        const IpAddress to = std::min(last, kLastMapped);
        on4(static_cast<std::uint32_t>(from.low), static_cast<std::uint32_t>(to.low));
    }
    if (kLastMapped < last) {
        on6(std::max(first, Next(kLastMapped)), last);
    }
}

// IP2Location's files of both kinds: the IPv6 file's numbers are of 128 bits
// (the IPv4-mapped block among them), which its first range, ending past 32
// bits, tells; the IPv4 file's are of 32 bits.
class Ip2LocationFamily {
public:
    // Whether the file is the IPv6 one, told by its first range's last address.
    bool IPv6(IpAddress last)
    {
        if (!ipv6_) {
            ipv6_ = last.high != 0 || last.low > 0xFFFFFFFFu;
        }
        return *ipv6_;
    }

private:
    std::optional<bool> ipv6_;
};

// Collects a source's ranges and its bad lines.
class SourceReader {
public:
    explicit SourceReader(SourceRanges* result) : result_(*result) {}

    void Error(std::size_t line, const std::string& problem, std::string_view text);

    // A range of either family; an empty code is a range of no country.
    void Add4(std::uint32_t first, std::uint32_t last, const std::string& code, const std::string& name,
              std::size_t line)
    {
        Add(result_.ipv4, result_.noCountry4, {first, last, code, name, line});
    }
    void Add6(IpAddress first, IpAddress last, const std::string& code, const std::string& name,
              std::size_t line)
    {
        Add(result_.ipv6, result_.noCountry6, {first, last, code, name, line});
    }
    // An IPv6 range, the part of it in the IPv4-mapped block as IPv4.
    void AddSplit(IpAddress first, IpAddress last, const std::string& code, const std::string& name,
                  std::size_t line);

private:
    template <class Address>
    static void Add(std::vector<SourceRange<Address>>& ranges, std::size_t& noCountry,
                    SourceRange<Address> range)
    {
        if (range.code.empty()) {
            ++noCountry;
        } else {
            ranges.push_back(std::move(range));
        }
    }

    SourceRanges& result_;
};
