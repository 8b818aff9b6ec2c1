#include "tor_source.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "database/base/address_text.h"
#include "source_reader.h"

namespace {

// The value of a source's own "#   Key: value" comment line, if `line` is
// one: any '#' and spaces before the key, any spaces after the colon.
std::string SourceHeaderValue(std::string_view line, std::string_view key)
{
    line.remove_prefix(std::min(line.find_first_not_of("# "), line.size()));
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":") {
        return {};
    }
    line.remove_prefix(key.size() + 1);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return std::string(line);
}

// One comment line of the header of Tor's file: kept, and its date and
// licence taken.
void ReadTorComment(std::string_view line, SourceRanges* result)
{
    std::string_view comment = line.substr(std::min(line.find_first_not_of('#'), line.size()));
    if (!comment.empty() && comment.front() == ' ') {
        comment.remove_prefix(1);
    }
    result->header += comment;
    result->header += '\n';
    if (const std::string date = SourceHeaderValue(line, "Generated"); !date.empty()) {
        result->date = date;
    }
    if (const std::string licence = SourceHeaderValue(line, "License"); !licence.empty()) {
        result->licence = licence;
    }
}

// An address of a file of `family`: a decimal number in the IPv4 file, IPv6
// text in the other.
bool ParseTorAddress(std::string_view text, Family family, IpAddress* address)
{
    std::uint32_t number = 0;
    if (family == Family::IPv6) {
        return ParseIPv6(text, address);
    }
    if (!ParseNumber(text, &number)) {
        return false;
    }
    *address = MappedIPv4(number);
    return true;
}

// One line of data (line `number`): its range, or why it is bad.
void ReadTorRange(std::string_view line, std::size_t number, Family family, SourceReader& reader)
{
    const std::size_t comma1 = line.find(',');
    const std::size_t comma2 = comma1 == std::string_view::npos ? comma1 : line.find(',', comma1 + 1);
    const std::string_view code =
        comma2 == std::string_view::npos ? std::string_view() : line.substr(comma2 + 1);
    if (comma2 == std::string_view::npos || code.find(',') != std::string_view::npos) {
        reader.Error(number, "expected first,last,CC", line);
        return;
    }
    const std::string_view first = line.substr(0, comma1);
    const std::string_view last = line.substr(comma1 + 1, comma2 - comma1 - 1);
    IpAddress low{};
    IpAddress high{};
    if (!ParseTorAddress(first, family, &low) || !ParseTorAddress(last, family, &high)) {
        reader.Error(number,
                     family == Family::IPv4 ? "the addresses must be decimal numbers from 0 to 4294967295"
                                            : "the addresses must be IPv6 addresses",
                     line);
    } else if (high < low) {
        reader.Error(number, "the first address is above the last", line);
    } else if (code != "??" && !IsCode(code)) {
        reader.Error(number, "the country code must be two capital letters or \"??\"", line);
    } else {
        // "??" and "ZZ" (in the IPv6 file) both stand for no country.
        const std::string country = code == "??" || code == "ZZ" ? std::string() : std::string(code);
        reader.Add(low, high, country, {}, number);
    }
}

}  // namespace

Status ReadTor(std::string_view text, Family family, SourceRanges* result)
{
    result->ipv6Only = family == Family::IPv6;
    SourceReader reader(result);
    SourceLines lines(text);
    bool inLeadingComments = true;
    for (std::string_view line; lines.Next(&line);) {
        if (line.empty() || line.front() == '#') {
            if (inLeadingComments && !line.empty()) {
                ReadTorComment(line, result);
            }
            continue;
        }
        inLeadingComments = false;
        ReadTorRange(line, lines.Number(), family, reader);
    }
    return reader.Done();
}
