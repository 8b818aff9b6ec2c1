// The date a database's source states (its header's "# Source date:"), as a
// day of the calendar, so that its age can be told, and how old the programs
// let it be before they say so.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The day `stated` names: "Thu, 25 Jun 2026 04:33:59 GMT" (as the IPFire
// export writes it), "2026-06-25 ..." or "2026-06 ..." (the first of the
// month); nothing for any other text.
std::optional<std::chrono::sys_days> SourceDay(std::string_view stated);

// Whole days from `day` to `now`.
long DaysSince(std::chrono::sys_days day, std::chrono::system_clock::time_point now);

// The source date a database text's header states, and its age in days.
struct SourceAge {
    std::string stated;
    long days;
};

// Nothing when the header states no date that reads as a day.
std::optional<SourceAge> SourceAgeOf(std::string_view text, std::chrono::system_clock::time_point now);

// How many days old a database's source may be before a program says so,
// when TERRAVOX_MAX_AGE does not set it.
inline constexpr long kDefaultMaxAge = 90;

// The limit the user set: $TERRAVOX_MAX_AGE when it is a number of days (0:
// never say so), kDefaultMaxAge otherwise.
long MaxAgeFromEnvironment();

// Whether `age` is past `maxAge` days; never when the header states no day
// or `maxAge` is 0.
bool TooOld(const std::optional<SourceAge>& age, long maxAge);
