// Hostile data6.dat files: every file of database/tests/data/bad6, each with the
// outcome it must have. A line that is not exactly a range makes no record;
// the rest loads.
#include <gtest/gtest.h>

#include "database/text/database6.h"
#include "tests/test_support.h"

namespace {

// Loads hostile files through LoadDatabase6 and compares the records and the count of refused
// lines with a table. The table drives both the parameterised test and the check that the folder
// holds no file without a row. Bad content is not a failed load here: the status must be good even
// when no line makes a record.
const std::filesystem::path kBadData6 = TERRAVOX_BAD_INPUTS6_DIR;

// The first string of a row initialises the LabeledCase base, and the rest follow in the order
// declared here.
struct Outcome6 : LabeledCase {
    std::string file;
    std::size_t ranges;
    long rejected;                   // -1: not counted (random bytes)
    std::vector<std::string> names;  // of the records, when they show the point
};

const std::vector<Outcome6>& Outcomes6()
{
    // A last line cut within its name still has five fields, so "Tw" is a record. The long name
    // loads too, cut to 99 bytes.
    static const std::vector<Outcome6> outcomes = {
        {"Empty", "empty.dat", 0, 0, {}},
        {"OnlyComments", "comments-only.dat", 0, 0, {}},
        {"CrLfLineEnds", "crlf.dat", 2, 0, {"First", "Second"}},
        {"IPv4FileGivenAsIPv6", "ipv4-numbers.dat", 0, 2, {}},
        {"MixedGoodAndBad", "mixed-good-and-bad.dat", 2, 7, {"Good", "Also good"}},
        {"ZeroByteInAName", "nul-bytes.dat", 1, 1, {"Two"}},
        {"TenThousandByteName", "long-name.dat", 1, 0, {std::string(99, 'n')}},
        {"BinaryGarbage", "binary-garbage.bin", 0, -1, {}},
        {"TruncatedLastLine", "truncated-last-line.dat", 2, 0, {"One", "Tw"}},
    };
    return outcomes;
}

class BadData6 : public ::testing::TestWithParam<Outcome6> {};

TEST_P(BadData6, LoadsWhatIsARangeAndCountsTheRest)
{
    const Outcome6& outcome = GetParam();
    const std::string path = (kBadData6 / outcome.file).string();
    Database6 database;
    const Status loaded = LoadDatabase6(path.c_str(), &database);
    ASSERT_TRUE(loaded) << loaded.Message();
    EXPECT_EQ(database.ranges.size(), outcome.ranges);
    if (outcome.rejected >= 0) {
        EXPECT_EQ(database.rejected, static_cast<std::size_t>(outcome.rejected));
        // The note must be empty exactly when no line was refused.
        EXPECT_EQ(RejectedLinesNote(path.c_str(), database).empty(), outcome.rejected == 0);
    }
    for (std::size_t i = 0; i < outcome.names.size() && i < database.ranges.size(); ++i) {
        EXPECT_EQ(database.ranges[i].name, outcome.names[i]) << "record " << i;
    }
    // This also holds for random bytes, whose refused lines are not counted.
    for (const Range6& range : database.ranges) {
        EXPECT_FALSE(range.last < range.first) << "a loaded range holds at least its first address";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadData6, ::testing::ValuesIn(Outcomes6()), LabelName());

TEST(BadData6Folder, EveryFileHasAnOutcome) { ExpectEveryFileHasARow(kBadData6, Outcomes6()); }

}  // namespace
