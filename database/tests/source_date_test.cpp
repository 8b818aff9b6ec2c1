// The source date of a database's header, read as a day, and its age.
#include "database/source_date.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;

// Text after the date is ignored, and a month without a day counts as its first day. A date the
// calendar lacks, such as 31 Feb or month 13, gives no value instead of rolling over into the next
// month or year.
TEST(SourceDate, ReadsTheFormsTheConverterWrites)
{
    struct Case {
        const char* stated;
        std::optional<sys_days> day;
    };
    const Case cases[] = {
        {"Thu, 25 Jun 2026 04:33:59 GMT", sys_days(year(2026) / 6 / 25)},
        {"Mon, 1 Dec 2025 00:00:00 GMT", sys_days(year(2025) / 12 / 1)},
        {"2026-06-02 (from the folder name)", sys_days(year(2026) / 6 / 2)},
        {"2026-06 (from the file name)", sys_days(year(2026) / 6 / 1)},
        {"2026-12-15 10:00:00 UTC (the file's modification time)", sys_days(year(2026) / 12 / 15)},
        {"not stated", std::nullopt},
        {"today", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"Thu, 31 Feb 2026 04:33:59 GMT", std::nullopt},
        {"Thu, 25 Jum 2026 04:33:59 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stated);
        EXPECT_EQ(SourceDay(c.stated), c.day);
    }
}

TEST(SourceDate, AgeIsInWholeDaysFromTheHeader)
{
    // From 25 June to 15 December is 5 + 31 + 31 + 30 + 31 + 30 + 15 = 173 days; the eleven hours
    // on top must not round it up.
    const auto now = sys_days(year(2026) / 12 / 15) + std::chrono::hours(11);
    const std::optional<SourceAge> age = SourceAgeOf(
        "# Terravox Locator country database\n# Source date: Thu, 25 Jun 2026 04:33:59 GMT\n1;2;A;B;C\n",
        now);
    // Must stop the test when there is no value, because the next lines dereference `age`.
    ASSERT_TRUE(age);
    EXPECT_EQ(age->days, 173);
    EXPECT_EQ(age->stated, "Thu, 25 Jun 2026 04:33:59 GMT");
    EXPECT_FALSE(SourceAgeOf("# Source date: not stated\n", now));
    // The first record line ends the header, so a date comment after it is not looked at.
    EXPECT_FALSE(SourceAgeOf("1;2;A;B;C\n# Source date: 2026-01-01\n", now)) << "only the header counts";
}

}  // namespace
