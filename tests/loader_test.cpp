/*
 * Checks the range-file loader against files written to scratch folders. A table of small files
 * runs through LoadPaths, which must give the expected records, count and tail slot; separate
 * tests cover repeated loads, the two file helpers and LoadDatabase, which fills the program's own
 * gDatabase. Records turns a linked list into plain values, so whole results compare at once and
 * print when they differ. The loader reports trouble on standard output, so a test that expects a
 * message, or none, captures just around the call.
 */
#include "database.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string kSizeMessage = "GetFileSize: Error getting log file size \n";
const std::string kReadMessage = "ReadFileToBuffer: error opening file.";

struct Record {
    std::uint32_t low;
    std::uint32_t high;
    std::string code2;
    std::string code3;
    std::string name;

    bool operator==(const Record&) const = default;
};

// PrintToString quotes and escapes the text, so a trailing \r or an empty field can be seen in a
// failure message.
void PrintTo(const Record& r, std::ostream* out)
{
    *out << r.low << ';' << r.high << ';' << ::testing::PrintToString(r.code2) << ';'
         << ::testing::PrintToString(r.code3) << ';' << ::testing::PrintToString(r.name);
}

// Follows the next pointers up to the null one and ignores list.count, so a count that disagrees
// with the chain shows up in the separate count checks.
std::vector<Record> Records(const RangeList& list)
{
    std::vector<Record> records;
    for (const CountryRange* range = list.head; range != nullptr; range = range->next) {
        records.push_back({range->low, range->high, range->code2, range->code3, range->name});
    }
    return records;
}

// Used with a high of 0: low is above high, so no address can lie between them. A line whose
// numbers cannot be read becomes such a record, with empty texts.
constexpr std::uint32_t kNo = 0xFFFFFFFFu;  // low of a range that holds no address

struct FileCase {
    const char* label;
    std::string bytes;
    std::vector<Record> records;
};

// Test names carry the label; the case itself is not printed into them.
void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.label;
}

class LoadFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(LoadFile, GivesTheRecordsInFileOrder)
{
    const ScratchDir dir;
    const std::string path = dir.Write("data.dat", GetParam().bytes);
    OwnedList owned;

    ::testing::internal::CaptureStdout();
    const std::int32_t count = LoadPaths(&owned.list, path.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    const auto& expected = GetParam().records;
    EXPECT_EQ(count, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(owned.list.count, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Records(owned.list), expected);
    // tail holds the address of the pointer to fill next: &head in an empty list, otherwise &next
    // of the last record. The walk finds that slot from the head, so a stale tail is caught even
    // when the records are right.
    CountryRange** lastSlot = &owned.list.head;
    while (*lastSlot != nullptr) {
        lastSlot = &(*lastSlot)->next;
    }
    EXPECT_EQ(owned.list.tail, lastSlot) << "the next record must go after the last one";
}

const Record kOne{1, 2, "AA", "AAA", "One"};
const Record kTwo{3, 4, "BB", "BBB", "Two"};

// The bare \r case reads "1;2;AA;AAA;One\r3;4;BB;BBB;Two" as one line: the fifth field runs to the
// next semicolon, giving "One\r3", and the rest is dropped. Texts with a zero byte inside carry
// the s suffix, since a plain literal would end there, and "\0" stands apart from "1;2" so that
// the two are not read as one octal escape.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFile,
    ::testing::Values(
        FileCase{"EmptyFile", "", {}},
        FileCase{"LfLineEnds", "1;2;AA;AAA;One\n3;4;BB;BBB;Two\n", {kOne, kTwo}},
        FileCase{"CrLfLineEnds", "1;2;AA;AAA;One\r\n3;4;BB;BBB;Two\r\n", {kOne, kTwo}},
        FileCase{"LastLineWithoutLineEnd", "1;2;AA;AAA;One\n3;4;BB;BBB;Two", {kOne, kTwo}},
        FileCase{"LastLineEndingInCrKeepsIt", "1;2;AA;AAA;One\r", {{1, 2, "AA", "AAA", "One\r"}}},
        FileCase{"CrWithoutLfStaysInTheLine", "1;2;AA;AAA;One\r3;4;BB;BBB;Two\n", {{1, 2, "AA", "AAA", "One\r3"}}},
        FileCase{"CommentsAndBlankLinesOnly", "# header\n\n#1;2;AA;AAA;One\r\n\r\n", {}},
        FileCase{"CommentsBetweenRecords", "# source\n1;2;AA;AAA;One\n\n# more\n3;4;BB;BBB;Two\n", {kOne, kTwo}},
        FileCase{"IndentedHashIsNoComment", " #1;2;AA;AAA;One\n", {{kNo, 0, "", "", ""}}},
        FileCase{"WhiteSpaceLineIsARecord", "  \t\n1;2;AA;AAA;One\n", {{kNo, 0, "", "", ""}, kOne}},
        FileCase{"DuplicatesAndOverlapsKept", "1;2;AA;AAA;One\n1;2;AA;AAA;One\n0;9;BB;BBB;Two\n",
                 {kOne, kOne, {0, 9, "BB", "BBB", "Two"}}},
        FileCase{"BadNumbersNeverBorrowFromTheLineBefore", "1;2;AA;AAA;One\nx;y;BB;BBB;Two\n",
                 {kOne, {kNo, 0, "", "", ""}}},
        FileCase{"ZeroByteEndsOnlyItsLine", "1;2;AA;AAA;On\0e\n3;4;BB;BBB;Two\n"s,
                 {{1, 2, "AA", "AAA", "On"}, kTwo}},
        FileCase{"LineStartingWithZeroByteIsSkipped", "\0" "1;2;AA;AAA;One\n3;4;BB;BBB;Two"s, {kTwo}},
        FileCase{"ByteOrderMarkSpoilsTheFirstLine", "\xEF\xBB\xBF" "1;2;AA;AAA;One\n3;4;BB;BBB;Two\n",
                 {{kNo, 0, "", "", ""}, kTwo}},
        FileCase{"LongNameIsCut", "1;2;AA;AAA;" + std::string(10000, 'n') + "\n3;4;BB;BBB;Two\n",
                 {{1, 2, "AA", "AAA", std::string(99, 'n')}, kTwo}}),
    LabelName());

// The second call returns 2, the length of the list, although it read one line.
TEST(LoadFailures, LoadingAppendsToTheCallersList)
{
    const ScratchDir dir;
    const std::string path = dir.Write("data.dat", "1;2;AA;AAA;One\n");
    OwnedList owned;
    EXPECT_EQ(LoadPaths(&owned.list, path.c_str()), 1);
    EXPECT_EQ(LoadPaths(&owned.list, path.c_str()), 2);
    EXPECT_EQ(Records(owned.list), (std::vector<Record>{kOne, kOne}));
}

TEST(FileHelpers, GetFileSizeGivesTheSizeInBytes)
{
    const ScratchDir dir;
    // Five digits, \n, \0 and \r make 8 bytes; neither the zero byte nor the line-end bytes are
    // dropped or translated.
    const std::string path = dir.Write("data.dat", "12345\n\0\r"s);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(GetFileSize(path.c_str()), 8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(FileHelpers, ReadFileToBufferReadsUpToTheLength)
{
    const ScratchDir dir;
    const std::string path = dir.Write("data.dat", "abcdef");
    // Seven dashes and the closing zero. Reading 4 bytes leaves "---" behind them, so no
    // terminator is added; the dashes also show where a read stopped.
    char buffer[8] = "-------";
    EXPECT_EQ(ReadFileToBuffer(path.c_str(), buffer, 4), 1);
    EXPECT_EQ(std::string(buffer), "abcd---");
    EXPECT_EQ(ReadFileToBuffer(path.c_str(), buffer, 7), 1);
    EXPECT_EQ(std::string(buffer), "abcdef-") << "a shorter file ends the read";
}

TEST(FileHelpers, ReadFileToBufferReportsAFileItCannotOpen)
{
    const ScratchDir dir;
    char buffer[4] = {};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ReadFileToBuffer((dir.path() / "missing").c_str(), buffer, 4), 0);
    // The path of a folder fails in the same way as a missing one.
    EXPECT_EQ(ReadFileToBuffer(dir.path().c_str(), buffer, 4), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kReadMessage + kReadMessage)
        << "the messages have no line end and run together";
}

class LoadDatabaseTest : public DatabaseTest {};

TEST_F(LoadDatabaseTest, ReplacesTheProgramsDatabase)
{
    const ScratchDir dir;
    const std::string first = dir.Write("first.dat", "1;2;AA;AAA;One\n3;4;BB;BBB;Two\n");
    const std::string second = dir.Write("second.dat", "3;4;BB;BBB;Two\n");

    EXPECT_EQ(LoadDatabase(first.c_str()), 2);
    OwnedList previous;  // the program keeps its records; the test gives them back
    // Taken before the second load, which starts gDatabase afresh and would leave nothing pointing
    // at the first two records.
    previous.list.head = gDatabase.head;

    EXPECT_EQ(LoadDatabase(second.c_str()), 1);
    EXPECT_EQ(gDatabase.count, 1);
    EXPECT_EQ(Records(gDatabase), (std::vector<Record>{kTwo}));
}

TEST_F(LoadDatabaseTest, MissingFileGivesZeroAndTheSizeMessage)
{
    const ScratchDir dir;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(LoadDatabase((dir.path() / "data.dat").c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kSizeMessage);
    EXPECT_EQ(gDatabase.count, 0);
    // A failed load leaves a valid empty list, with tail at head, so a record could be appended to
    // it.
    EXPECT_EQ(gDatabase.tail, &gDatabase.head);
}

}  // namespace
