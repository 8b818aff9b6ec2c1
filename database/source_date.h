// The date a database's source states (its header's "# Source date:"), as a
// day of the calendar, so that its age can be told.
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
