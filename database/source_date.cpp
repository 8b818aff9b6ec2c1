/*
 * Works out how many days old the data is from the date its header states, and whether that
 * exceeds a limit. SourceAgeOf takes the date text from ReadDataHeader, SourceDay tries the ISO
 * form and then the mail form, and DaysSince counts up to the given time. Text that gives no day
 * yields nullopt, which TooOld takes as not too old.
 */
#include "database/source_date.h"

#include <array>
#include <charconv>
#include <cstdlib>

#include "database/data_header.h"

namespace {

// True only when the number takes up the whole text, so "25x" and empty text fail.
bool Number(std::string_view text, int* value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<std::chrono::sys_days> Day(int year, int month, int day)
{
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Rejects days the calendar lacks, such as 30 February.
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days(date);
}

// "2026-06-25..." or "2026-06 ...".
std::optional<std::chrono::sys_days> IsoDay(std::string_view text)
{
    int year = 0;
    int month = 0;
    // Stays 1 when the text names only a month: "2026-06" counts from 1 June.
    int day = 1;
    if (text.size() < 7 || text[4] != '-' || !Number(text.substr(0, 4), &year) ||
        !Number(text.substr(5, 2), &month)) {
        return std::nullopt;
    }
    if (text.size() >= 10 && text[7] == '-' && !Number(text.substr(8, 2), &day)) {
        return std::nullopt;
    }
    return Day(year, month, day);
}

// "Thu, 25 Jun 2026 04:33:59 GMT".
std::optional<std::chrono::sys_days> MailDay(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::size_t comma = text.find(", ");
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(comma + 2);
    int day = 0;
    int year = 0;
    const std::size_t space = text.find(' ');
    // From the space on, 9 characters are needed: the space, three letters, a space and four
    // digits. The size test must come before text[space + 4] is read.
    if (space == std::string_view::npos || !Number(text.substr(0, space), &day) || text.size() < space + 9 ||
        text[space + 4] != ' ' || !Number(text.substr(space + 5, 4), &year)) {
        return std::nullopt;
    }
    for (std::size_t month = 0; month < kMonths.size(); ++month) {
        if (text.substr(space + 1, 3) == kMonths[month]) {
            return Day(year, static_cast<int>(month) + 1, day);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::sys_days> SourceDay(std::string_view stated)
{
    if (const auto day = IsoDay(stated)) {
        return day;
    }
    return MailDay(stated);
}

long DaysSince(std::chrono::sys_days day, std::chrono::system_clock::time_point now)
{
    // floor rounds down below zero too: a day that begins 12 hours after now gives -1, not 0.
    return static_cast<long>(std::chrono::floor<std::chrono::days>(now - day).count());
}

std::optional<SourceAge> SourceAgeOf(std::string_view text, std::chrono::system_clock::time_point now)
{
    const std::string stated = ReadDataHeader(text).date;
    const std::optional<std::chrono::sys_days> day = SourceDay(stated);
    if (!day) {
        return std::nullopt;
    }
    return SourceAge{stated, DaysSince(*day, now)};
}

long MaxAgeFromEnvironment()
{
    const char* fromEnvironment = std::getenv("TERRAVOX_MAX_AGE");
    if (fromEnvironment == nullptr) {
        return kDefaultMaxAge;
    }
    char* end = nullptr;
    const long days = std::strtol(fromEnvironment, &end, 10);
    // An empty value needs its own test, since strtol then leaves end at the terminating zero. 0
    // is accepted and turns the check off in TooOld.
    return *fromEnvironment != '\0' && *end == '\0' && days >= 0 ? days : kDefaultMaxAge;
}

bool TooOld(const std::optional<SourceAge>& age, long maxAge)
{
    return maxAge > 0 && age && age->days > maxAge;
}
