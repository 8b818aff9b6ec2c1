/*
 * Checks and converts the fields of text sources, and gathers the ranges and bad lines of one
 * reading. A source's reader parses a line with the free functions and passes it on to Add or to
 * Error; neither ends the reading, so one run can report many bad lines. Ranges go straight into
 * the caller's SourceRanges, while the collector itself holds the name index and the errors. Done
 * comes last and turns the errors into a status.
 */
#include "source_reader.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "database/base/address.h"

namespace {

bool IsCodeCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsCode(std::string_view code)
{
    return code.size() == 2 && IsCodeCharacter(code[0]) && IsCodeCharacter(code[1]);
}

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseNumber(std::string_view text, std::uint32_t* value)
{
    // Ten digits hold 4294967295 and cannot overflow the 64-bit number; 4294967296 passes here and
    // is refused by the test after parsing.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Parsing stops at the first character that is no digit, so "12x" gives 12 with `end` short of
    // the text's end.
    if (error != std::errc() || end != text.data() + text.size() || number > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

void SourceReader::Error(std::size_t line, const std::string& problem, std::string_view text)
{
    if (bad_++ == 0) {
        firstProblem_ = "line " + std::to_string(line) + ": " + problem;
    } else {
        errors_ += '\n';
    }
    const std::string excerpt = Excerpt(text);
    errors_.append("line ").append(std::to_string(line)).append(": ").append(problem).append(": \"");
    errors_.append(excerpt).append("\"");
}

void SourceReader::Add(IpAddress first, IpAddress last, const std::string& code, const std::string& name,
                       std::size_t line)
{
    const SourceRange range{first, last, code, NameId(name), static_cast<std::uint32_t>(line)};
    if (result_.ipv6Only) {
        Keep(range);
        return;
    }
    ForEachFamilyPart(first, last, [&](IpAddress from, IpAddress to) {
        SourceRange part = range;
        part.first = from;
        part.last = to;
        Keep(std::move(part));
    });
}

std::uint32_t SourceReader::NameId(const std::string& name)
{
    if (name.empty()) {
        return 0;
    }
    // The names begin with the empty string, so the first real name gets place 1; the size is read
    // before the push, which keeps index and list in step.
    const auto [known, added] = nameIds_.try_emplace(name, static_cast<std::uint32_t>(result_.names.size()));
    if (added) {
        result_.names.push_back(name);
    }
    return known->second;
}

void SourceReader::Keep(SourceRange range)
{
    // The family depends on ipv6Only, which a reader must therefore set before it adds its first
    // range.
    if (range.code.empty()) {
        result_.noCountry.Count(IsIPv6Range(result_, range.first));
    } else {
        result_.ranges.push_back(std::move(range));
    }
}

Status SourceReader::Done() const
{
    if (bad_ == 0) {
        return {};
    }
    const SourceAs& as = result_.as;
    const bool nothingRead =
        result_.ranges.empty() && result_.noCountry.Total() == 0 && as.Empty() && as.none.Total() == 0;
    // A lone bad line is quoted even when nothing was read. Ranges of no country or no AS count as
    // read.
    if (bad_ > 1 && nothingRead) {
        return Failure{"not one of its " + std::to_string(bad_) + " lines of data is a range (" +
                           firstProblem_ + "): it is no source of this kind (its lines are not quoted)",
                       FailureKind::Damaged};
    }
    return Failure{errors_, FailureKind::Damaged};
}

bool ParseAddressPair(std::string_view first, std::string_view last, IpAddress* low, IpAddress* high)
{
    std::uint32_t low4 = 0;
    std::uint32_t high4 = 0;
    if (ParseIPv4(first, &low4) && ParseIPv4(last, &high4)) {
        *low = MappedIPv4(low4);
        *high = MappedIPv4(high4);
        return true;
    }
    // Both texts need a colon, so an IPv4 address paired with an IPv6 one fails. Whether the first
    // is above the last is left to the caller.
    return first.find(':') != std::string_view::npos && last.find(':') != std::string_view::npos &&
           ParseIPv6(first, low) && ParseIPv6(last, high);
}

bool ParseDecimal128(std::string_view text, IpAddress* address)
{
    // 2^128 - 1 has 39 digits, so a longer text is refused, leading zeros or not; a 39-digit
    // number that is too large leaves a carry below.
    if (!AllDigits(text) || text.size() > 39) {
        return false;
    }
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (const char c : text) {
        // (high, low) * 10 + digit, in 32-bit pieces so no product overflows.
        std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
        // The lowest piece comes first. At the last digit of 4294967296 it goes from 429496729 to
        // 4294967290 + 6, which leaves 0 and carries 1 into the next piece.
        std::uint64_t pieces[4] = {low & 0xFFFFFFFFu, low >> 32, high & 0xFFFFFFFFu, high >> 32};
        for (std::uint64_t& piece : pieces) {
            const std::uint64_t value = piece * 10 + carry;
            piece = value & 0xFFFFFFFFu;
            carry = value >> 32;
        }
        if (carry != 0) {
            return false;  // past 128 bits
        }
        low = pieces[0] | pieces[1] << 32;
        high = pieces[2] | pieces[3] << 32;
    }
    *address = {high, low};
    return true;
}
