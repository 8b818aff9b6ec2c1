/*
 * Loads IPv6 country ranges from a text file, and parses, formats and looks up IPv6 addresses.
 * LoadDatabase6 hands each data line to ParseRangeLine6, which reads both addresses through
 * ParseAddressField6; refused lines are counted, and RejectedLinesNote words them for a message.
 * ParseAddress6 is the more lenient way in, taking brackets, a zone and surrounding spaces; its
 * result suits IsLocal6 and FindRange6. An address is held as two 64-bit halves, the high one made
 * of its first eight bytes.
 */
#include "database6.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "text_file.h"

namespace {

// Limits only the line numbers that are kept; the count of rejected lines goes on past it.
constexpr std::size_t kRejectedLinesNamed = 5;

// The second test covers tab to carriage return, codes 9 to 13. The cast wraps anything below tab
// to a large value, so one comparison checks both ends.
constexpr bool IsSpace(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

// inet_pton on a view: false for anything too long to be an address.
bool ParseBytes(std::string_view text, unsigned char (&bytes)[16])
{
    char buffer[INET6_ADDRSTRLEN + 1];
    // inet_pton stops at a zero byte, so without the second test it would accept an address
    // followed by a zero byte and other text.
    if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) {
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return ::inet_pton(AF_INET6, buffer, bytes) == 1;
}

// Size counts the terminator, so a char[3] takes a code of exactly two characters. Nothing is
// written to the array when the text is refused.
template <std::size_t Size>
bool CodeField(std::string_view text, char (&code)[Size])
{
    if (text.size() != Size - 1 ||
        std::any_of(text.begin(), text.end(), [](char c) { return IsSpace(c) || c == '\0'; })) {
        return false;
    }
    text.copy(code, text.size());
    code[Size - 1] = '\0';
    return true;
}

}  // namespace

Address6 Address6FromBytes(const unsigned char* bytes)
{
    Address6 address{0, 0};
    // Bytes come in network order, the most significant first: for ::1 only bytes[15] is 1, which
    // gives high 0 and low 1.
    for (int i = 0; i < 8; ++i) {
        address.high = (address.high << 8) | bytes[i];
        address.low = (address.low << 8) | bytes[8 + i];
    }
    return address;
}

void Address6ToBytes(Address6 address, unsigned char* bytes)
{
    // Runs from the last byte of each half to the first, since the cast keeps the lowest eight
    // bits and the shift then brings down the next.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(address.high);
        bytes[8 + i] = static_cast<unsigned char>(address.low);
        address.high >>= 8;
        address.low >>= 8;
    }
}

namespace {

// The value of each hex digit; 16 for every other byte.
constexpr auto kHexValue = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61) and gives 10.
        table[c] = c >= '0' && c <= '9' ? static_cast<unsigned char>(c - '0')
                   : (c | 0x20) >= 'a' && (c | 0x20) <= 'f'
                       ? static_cast<unsigned char>((c | 0x20) - 'a' + 10)
                       : 16;
    }
    return table;
}();

// The common shape, in one pass: hex groups of one to four digits separated by
// single colons, with at most one "::". Gives up (false) on anything else, an
// embedded IPv4 address among it, which inet_pton then reads; everything it
// takes, inet_pton takes as the same address.
bool ParseHexGroups(std::string_view text, Address6* address)
{
    std::uint16_t groups[8];
    int count = 0;
    int gap = -1;  // where "::" stands, in groups
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (n >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        i = 2;
    } else if (n == 0 || text[0] == ':') {
        // Empty text, or a single leading colon as in ":1".
        return false;
    }
    while (i < n) {
        unsigned value = 0;
        std::size_t digits = 0;
        // Reads up to five digits, one more than a group may have, so that an overlong group is
        // seen and refused below while the value stays small.
        for (unsigned digit = 0;
             i < n && digits < 5 && (digit = kHexValue[static_cast<unsigned char>(text[i])]) < 16;
             ++i, ++digits) {
            value = value * 16 + digit;
        }
        // The count is checked before the group is stored, which keeps a ninth one from being
        // written past the array.
        if (digits == 0 || digits > 4 || count == 8) {
            return false;
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (i == n) {
            break;
        }
        if (text[i] != ':') {
            return false;  // a '.' of an embedded IPv4 address, or anything else
        }
        ++i;
        if (i < n && text[i] == ':') {
            if (gap >= 0) {
                return false;
            }
            gap = count;
            ++i;
        } else if (i == n) {
            return false;  // a single trailing colon
        }
    }
    // Without "::" all eight groups must be there; with it at most seven, as it stands for at
    // least one group of zeros.
    if (gap < 0 ? count != 8 : count > 7) {
        return false;
    }
    std::uint16_t full[8] = {};
    // The groups after the gap move to the end and the zeros of full fill the middle. For
    // "2001:db8::1", count is 3 and gap is 2, so tail is 1: the first two groups stay in front and
    // the 1 lands in full[7].
    const int tail = gap < 0 ? 0 : count - gap;
    for (int k = 0; k < count - tail; ++k) {
        full[k] = groups[k];
    }
    for (int k = 0; k < tail; ++k) {
        full[8 - tail + k] = groups[gap + k];
    }
    // The caller's address is first written here, after every check, so a refused text leaves it
    // as it was.
    address->high = 0;
    address->low = 0;
    for (int k = 0; k < 4; ++k) {
        address->high = (address->high << 16) | full[k];
        address->low = (address->low << 16) | full[4 + k];
    }
    return true;
}

}  // namespace

bool ParseAddressField6(std::string_view text, Address6* address)
{
    if (ParseHexGroups(text, address)) {
        return true;
    }
    unsigned char bytes[16];
    if (!ParseBytes(text, bytes)) {
        return false;
    }
    *address = Address6FromBytes(bytes);
    return true;
}

std::string FormatAddress6(Address6 address)
{
    unsigned char bytes[16];
    Address6ToBytes(address, bytes);
    // INET6_ADDRSTRLEN has room for the longest IPv6 text and its terminator.
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}

std::optional<Range6> ParseRangeLine6(std::string_view line)
{
    std::string_view fields[5];
    // Four semicolons are required; whatever follows the fourth is the name, which may be empty.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t semicolon = line.find(';');
        if (semicolon == std::string_view::npos) {
            return std::nullopt;
        }
        fields[i] = line.substr(0, semicolon);
        line.remove_prefix(semicolon + 1);
    }
    fields[4] = line;
    Range6 range;
    // The view is given its length of 2 because the set holds a zero byte, at which a plain
    // literal would end. A further semicolon refuses the line. Equal first and last addresses are
    // accepted, as a range of one address.
    if (fields[4].find_first_of(std::string_view(";\0", 2)) != std::string_view::npos ||
        !ParseAddressField6(fields[0], &range.first) || !ParseAddressField6(fields[1], &range.last) ||
        range.last < range.first || !CodeField(fields[2], range.code2) ||
        !CodeField(fields[3], range.code3)) {
        return std::nullopt;
    }
    // A longer name is cut to kNameCapacity bytes; the line still makes a record.
    range.name.assign(fields[4].substr(0, kNameCapacity));
    return range;
}

Status LoadDatabase6(const char* path, Database6* database)
{
    *database = Database6();
    Result<std::string> read = ReadRegularFile(path);
    if (!read) {
        return Failure{read.Message()};
    }
    const std::string text = std::move(*read);
    // One more than the line ends bounds the number of records, so the vector never has to grow
    // while loading.
    std::size_t lines = 1;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        ++lines;
    }
    database->ranges.reserve(lines);
    std::string_view rest = text;
    // The number advances for empty and comment lines too, so it is the line's place in the file,
    // counted from 1.
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // A last line without LF leaves nothing behind, which ends the loop.
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // A refused line does not fail the load. It is always counted, but only the first few are
        // kept by number.
        if (std::optional<Range6> range = ParseRangeLine6(line)) {
            database->ranges.push_back(std::move(*range));
        } else if (++database->rejected <= kRejectedLinesNamed) {
            database->rejectedLines.push_back(number);
        }
    }
    return {};
}

std::string RejectedLinesNote(const char* path, const Database6& database)
{
    if (database.rejected == 0) {
        return {};
    }
    std::string lines;
    for (const std::size_t number : database.rejectedLines) {
        lines += (lines.empty() ? "" : ", ") + std::to_string(number);
    }
    return std::string(path) + ": " + std::to_string(database.rejected) + " line(s) made no record (line " +
           lines + (database.rejected > database.rejectedLines.size() ? ", ..." : "") + ")";
}

Text6Kind ParseAddress6(const char* text, Address6* address, char (&ipv4)[16])
{
    if (text == nullptr) {
        return Text6Kind::Invalid;
    }
    std::string_view view(text);
    while (!view.empty() && IsSpace(view.front())) {
        view.remove_prefix(1);
    }
    while (!view.empty() && IsSpace(view.back())) {
        view.remove_suffix(1);
    }
    // Brackets come off before the zone is looked for, so "[fe80::1%eth0]" is read as fe80::1,
    // while "[fe80::1]%eth0" is refused because it does not end in a bracket.
    if (!view.empty() && view.front() == '[') {
        if (view.size() < 2 || view.back() != ']') {
            return Text6Kind::Invalid;
        }
        view = view.substr(1, view.size() - 2);
    }
    if (const std::size_t percent = view.find('%'); percent != std::string_view::npos) {
        const std::string_view zone = view.substr(percent + 1);
        // The zone is checked for form only and then dropped; it has no part in the result.
        if (zone.empty() ||
            std::any_of(zone.begin(), zone.end(), [](char c) { return IsSpace(c) || c == '%'; })) {
            return Text6Kind::Invalid;
        }
        view = view.substr(0, percent);
    }
    unsigned char bytes[16];
    if (!ParseBytes(view, bytes)) {
        return Text6Kind::Invalid;
    }
    static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        std::snprintf(ipv4, sizeof ipv4, "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
        return Text6Kind::MappedIPv4;
    }
    *address = Address6FromBytes(bytes);
    return Text6Kind::Address;
}

bool IsLocal6(Address6 address)
{
    const std::uint64_t top = address.high;
    // Loopback ::1, unique local fc00::/7 and link-local fe80::/10. Shifting by 57 leaves the top
    // 7 bits and by 54 the top 10, so the 16-bit constants drop 9 and 6 bits to match: fd12::
    // gives 0x7E, as does 0xFC00 >> 9.
    return (address.high == 0 && address.low == 1) || (top >> 57) == (0xFC00ull >> 9) ||
           (top >> 54) == (0xFE80ull >> 6);
}

const Range6* FindRange6(const Database6& database, Address6 address)
{
    // Goes through the ranges in file order, so where they overlap the earlier line answers. The
    // pointer refers into database.ranges and is valid only while that vector is unchanged.
    for (const Range6& range : database.ranges) {
        if (range.first <= address && address <= range.last) {
            return &range;
        }
    }
    return nullptr;
}
