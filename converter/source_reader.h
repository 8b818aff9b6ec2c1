// What the readers of text sources share: a source's lines, the collector of
// its ranges and bad lines, and the checks of its codes and addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/address_text.h"
#include "database/database6.h"
#include "database/text_file.h"
#include "sources.h"

// Two capital letters or digits: every source's country codes, and the
// special codes (A1, ZZ) some of them use for no country.
bool IsCode(std::string_view code);

// At least one digit, and nothing else.
bool AllDigits(std::string_view text);

// A decimal number of 32 bits at most: Tor's IPv4 address numbers, a
// network's prefix length.
bool ParseNumber(std::string_view text, std::uint32_t* value);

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
    void Add6(Address6 first, Address6 last, const std::string& code, const std::string& name,
              std::size_t line)
    {
        Add(result_.ipv6, result_.noCountry6, {first, last, code, name, line});
    }
    // An IPv6 range, the part of it in the IPv4-mapped block as IPv4.
    void AddSplit(Address6 first, Address6 last, const std::string& code, const std::string& name,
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
