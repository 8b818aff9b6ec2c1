#include "address_finder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "database/base/address_text.h"

namespace {

// What each byte is, looked up once a byte: a line is scanned byte by byte.
enum ByteClass : unsigned char { kDigit = 1, kHex = 2, kWord = 4, kRun = 8 };
constexpr auto kClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        const bool word = hex || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_';
        // The bytes of address text: hex digits, ':' and '.' (IPv6 may end in dotted IPv4).
        const bool run = hex || c == ':' || c == '.';
        classes[static_cast<std::size_t>(c)] = static_cast<unsigned char>(
            (digit ? kDigit : 0) | (hex ? kHex : 0) | (word ? kWord : 0) | (run ? kRun : 0));
    }
    return classes;
}();

bool Is(char c, ByteClass kind) { return (kClasses[static_cast<unsigned char>(c)] & kind) != 0; }
bool IsDigit(char c) { return Is(c, kDigit); }
bool IsHex(char c) { return Is(c, kHex); }
bool IsWordByte(char c) { return Is(c, kWord); }
bool IsRunByte(char c) { return Is(c, kRun); }

// IPv6 text inet_pton takes, with at least one digit ("::" alone is punctuation).
bool IsIPv6(std::string_view text)
{
    if (text.size() > 45 || std::count(text.begin(), text.end(), ':') < 2 ||
        std::none_of(text.begin(), text.end(), IsHex)) {
        return false;
    }
    IpAddress address{};
    return ParseIPv6(text, &address);
}

// The address a run of address bytes holds, from its start; its text is
// empty when there is none.
FoundAddress AddressIn(std::string_view run, std::size_t offset)
{
    std::uint32_t number = 0;
    while (!run.empty()) {
        if (ParseIPv4(run, &number, true)) {
            return {run, offset, true, number};
        }
        if (IsIPv6(run)) {
            return {run, offset};
        }
        // An IPv4 address and its port: "192.0.2.1:8080".
        const std::size_t colon = run.find(':');
        if (colon != std::string_view::npos && colon + 1 < run.size() &&
            std::all_of(run.begin() + static_cast<std::ptrdiff_t>(colon) + 1, run.end(), IsDigit) &&
            ParseIPv4(run.substr(0, colon), &number, true)) {
            return {run.substr(0, colon), offset, true, number};
        }
        // A '.' or ':' that ends a sentence or a field.
        if (run.back() != '.' && run.back() != ':') {
            return {};
        }
        run.remove_suffix(1);
    }
    return {};
}

}  // namespace

bool AddressFinder::Next(FoundAddress* found)
{
    while (at_ < line_.size()) {
        const bool starts = IsRunByte(line_[at_]) && line_[at_] != '.' &&
                            (at_ == 0 || !(IsWordByte(line_[at_ - 1]) || line_[at_ - 1] == '.'));
        if (!starts) {
            ++at_;
            continue;
        }
        std::size_t end = at_;
        while (end < line_.size() && IsRunByte(line_[end])) {
            ++end;
        }
        const std::size_t start = at_;
        at_ = end;
        if (end < line_.size() && IsWordByte(line_[end])) {
            while (at_ < line_.size() && (IsWordByte(line_[at_]) || line_[at_] == '.')) {
                ++at_;  // the rest of the word: "1.2.3.4xyz" is no address
            }
            continue;
        }
        const FoundAddress address = AddressIn(line_.substr(start, end - start), start);
        // After a word and a colon ("client:192.0.2.1") only IPv4 stands
        // apart: IPv6 there is the tail of longer text ("x2001:db8::1").
        const bool glued = start > 0 && line_[start - 1] == ':' && !address.dotted;
        if (!address.text.empty() && !glued) {
            *found = address;
            return true;
        }
    }
    return false;
}

LineField FieldOf(std::string_view line, std::size_t number, std::string_view delimiter)
{
    std::size_t at = 0;
    for (std::size_t field = 1;; ++field) {
        if (delimiter.empty()) {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
                ++at;
            }
        }
        if (at >= line.size() && (delimiter.empty() || at > line.size())) {
            return {{}, line.size()};
        }
        const std::size_t end =
            delimiter.empty() ? std::min(line.find(' ', at), line.find('\t', at)) : line.find(delimiter, at);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (field == number) {
            return {line.substr(at, stop - at), at};
        }
        if (end == std::string_view::npos) {
            return {{}, line.size()};
        }
        at = end + (delimiter.empty() ? 1 : delimiter.size());
    }
}
