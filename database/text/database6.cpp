/*
 * Loads IPv6 ranges from text into memory and searches them one by one. LoadDatabase6 reads the
 * whole file, hands each data line to ParseRangeLine6, and either keeps the record or counts the
 * line as rejected; RejectedLinesNote later words those counts for the user. FindRange6 relies on
 * the ranges staying in file order, since the first one that holds an address wins where ranges
 * overlap.
 */
#include "database/text/database6.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "database/base/address_text.h"
#include "database/base/text_file.h"
#include "database/text/line_conversion.h"

namespace {

// Limits the line numbers kept, not the count: after 7 bad lines `rejected` is 7 and
// `rejectedLines` holds 5 numbers.
constexpr std::size_t kRejectedLinesNamed = 5;

// Size includes the terminator, so a char[3] takes exactly two characters. A zero byte is refused
// because it would end the stored code early.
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

Status ParseRangeLine6(std::string_view line, Range6* range)
{
    std::string_view fields[5];
    // Each pass cuts one field off the front, and what is left after four is the name. "a;b;c;d"
    // has three semicolons, so it fails at i = 3.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t semicolon = line.find(';');
        if (semicolon == std::string_view::npos) {
            return Failure{"not five fields: first;last;CC;CCC;Name", FailureKind::Damaged};
        }
        fields[i] = line.substr(0, semicolon);
        line.remove_prefix(semicolon + 1);
    }
    fields[4] = line;
    // Two scans of the name, each in one memchr: find_first_of would call
    // memchr for every byte of it.
    if (fields[4].find(';') != std::string_view::npos || fields[4].find('\0') != std::string_view::npos) {
        return Failure{"the name holds a ';' or a zero byte", FailureKind::Damaged};
    }
    if (!ParseIPv6(fields[0], &range->first) || !ParseIPv6(fields[1], &range->last)) {
        return Failure{"an address is not an IPv6 address", FailureKind::Damaged};
    }
    // Equal ends pass, giving a range of one address.
    if (range->last < range->first) {
        return Failure{"the first address is above the last", FailureKind::Damaged};
    }
    if (!CodeField(fields[2], range->code2) || !CodeField(fields[3], range->code3)) {
        return Failure{"the codes are not of two and three characters", FailureKind::Damaged};
    }
    range->name.assign(fields[4].substr(0, kNameCapacity));
    return {};
}

Status LoadDatabase6(const char* path, Database6* database)
{
    *database = Database6();
    Result<std::string> read = ReadRegularFile(path);
    if (!read) {
        return read.Why();
    }
    const std::string text = std::move(*read);
    // The extra one leaves room for a last line without a line end.
    database->ranges.reserve(CountLineEnds(text) + 1);
    TextLines lines(text);
    for (std::string_view line; lines.Next(&line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Read in place, into the record the line may become.
        if (!ParseRangeLine6(line, &database->ranges.emplace_back()).Ok()) {
            // Takes back the partly written record, so `ranges` holds nothing but lines that
            // parsed.
            database->ranges.pop_back();
            if (++database->rejected <= kRejectedLinesNamed) {
                database->rejectedLines.push_back(lines.Number());
            }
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
        // The separator goes in front of every number but the first: 4 and 9 give "4, 9".
        lines += (lines.empty() ? "" : ", ") + std::to_string(number);
    }
    return std::string(path) + ": " + std::to_string(database.rejected) + " line(s) made no record (line " +
           lines + (database.rejected > database.rejectedLines.size() ? ", ..." : "") + ")";
}

const Range6* FindRange6(const Database6& database, IpAddress address)
{
    for (const Range6& range : database.ranges) {
        if (range.first <= address && address <= range.last) {
            return &range;
        }
    }
    return nullptr;
}
