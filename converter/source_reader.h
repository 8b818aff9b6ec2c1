// What the readers of text sources share: a source's lines, the collector of
// its ranges and bad lines, and the checks of its codes and addresses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/base/address.h"
#include "database/base/address_text.h"
#include "database/base/result.h"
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

// Two IPv4 addresses (as their IPv4-mapped addresses) or two IPv6 ones, as
// DB-IP's files give a range; false for anything else.
bool ParseAddressPair(std::string_view first, std::string_view last, IpAddress* low, IpAddress* high);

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
    // A number of the file as an address: the IPv4 file's are IPv4
    // addresses. Only once IPv6() has told the file.
    IpAddress Address(IpAddress number) const { return *ipv6_ ? number : MappedIPv4(IPv4Number(number)); }

private:
    std::optional<bool> ipv6_;
};

// Collects a source's ranges and its bad lines.
class SourceReader {
public:
    explicit SourceReader(SourceRanges* result) : result_(*result) {}

    void Error(std::size_t line, const std::string& problem, std::string_view text);

    // A range of either family; an empty code is a range of no country. A
    // range of IPv6 that reaches into the IPv4-mapped block is cut there
    // (see ForEachFamilyPart), but in a file of IPv6 only it is kept whole.
    void Add(IpAddress first, IpAddress last, const std::string& code, const std::string& name,
             std::size_t line);

    // How the reading went: fails with the bad lines, one per line of the
    // message ("line N: what is wrong: "the line""); a file of which not
    // one line is a range is no source of the kind at all (a password file
    // given by mistake, say), said in one line that quotes none of them.
    Status Done() const;

private:
    void Keep(SourceRange range);
    // The place of `name` in the source's names, added the first time.
    std::uint32_t NameId(const std::string& name);

    SourceRanges& result_;
    std::unordered_map<std::string, std::uint32_t> nameIds_;
    std::string errors_;  // the bad lines, one per line
    std::size_t bad_ = 0;
    std::string firstProblem_;  // "line N: what is wrong", of the first bad line
};
