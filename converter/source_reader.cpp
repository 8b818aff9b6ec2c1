#include "source_reader.h"

#include <algorithm>
#include <charconv>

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
    if (text.empty() || text.size() > 10) {
        return false;
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

void SourceReader::Error(std::size_t line, const std::string& problem, std::string_view text)
{
    if (result_.errors.empty()) {
        result_.firstProblem = "line " + std::to_string(line) + ": " + problem;
    }
    const std::string excerpt = Excerpt(text);
    std::string& message = result_.errors.emplace_back();
    message.reserve(32 + problem.size() + excerpt.size());
    message.append("line ").append(std::to_string(line)).append(": ").append(problem).append(": \"");
    message.append(excerpt).append("\"");
}

void SourceReader::AddSplit(IpAddress first, IpAddress last, const std::string& code, const std::string& name,
                            std::size_t line)
{
    SplitMapped(
        first, last, [&](std::uint32_t from, std::uint32_t to) { Add4(from, to, code, name, line); },
        [&](IpAddress from, IpAddress to) { Add6(from, to, code, name, line); });
}

bool ParseDecimal128(std::string_view text, IpAddress* address)
{
    if (!AllDigits(text) || text.size() > 39) {
        return false;
    }
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (const char c : text) {
        // (high, low) * 10 + digit, in 32-bit pieces so no product overflows.
        std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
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
