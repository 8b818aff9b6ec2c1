// Finding the IPv4 and IPv6 addresses in a line of text people have: a web
// server's log line, a header, a firewall's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One address in a line: its text, where it starts (0-based byte offset),
// and, for dotted IPv4, its address number.
struct FoundAddress {
    std::string_view text;
    std::size_t offset = 0;
    bool dotted = false;
    std::uint32_t number = 0;
};

// The addresses of a line, in order. An address is a whole word: dotted IPv4
// (four numbers of 1 to 3 digits) or IPv6 text that inet_pton takes, with no
// letter, digit or '_' right before or after it. So "1.2.3.4:80",
// "[2001:db8::1]:443", "for=192.0.2.1", "\"2001:db8::1\"" and lists with
// commas give their addresses, while a version number ("1.2.3.4.5"), a time
// ("13:55:36"), a date or a MAC address gives none. A trailing '.' or ':'
// ends a sentence or a field, not the address; after "word:" only IPv4 is
// taken ("client:192.0.2.1").
class AddressFinder {
public:
    explicit AddressFinder(std::string_view line) : line_(line) {}

    // The next address; false when there is none left.
    bool Next(FoundAddress* found);

private:
    std::string_view line_;
    std::size_t at_ = 0;
};

// A field of a line, and where in the line it starts.
struct LineField {
    std::string_view text;
    std::size_t offset = 0;
};

// Field `number` (1 is the first) of `line`: split at each `delimiter`, or,
// when it is empty, at runs of spaces and tabs (leading ones skipped, as awk
// does). Empty, at the line's end, when the line has fewer fields.
LineField FieldOf(std::string_view line, std::size_t number, std::string_view delimiter);
