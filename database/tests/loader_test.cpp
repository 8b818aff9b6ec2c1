/*
 * Checks how a file's bytes become a linked list of records, and the file helpers that loading
 * rests on. Most tests write a small file into a ScratchDir, load it with LoadPaths into an
 * OwnedRangeList and compare the list, in order, with expected Fields. LoadPaths appends to the
 * list it is given, whereas LoadDatabase replaces the contents of the global gDatabase, so the
 * tests of the latter must look after the records it held before. Captured standard output is part
 * of the checks: success prints nothing, and failures print exact messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "database/base/text_file.h"
#include "database/database.h"
#include "tests/reference.h"
#include "tests/test_support.h"

namespace {

using namespace std::string_literals;

using reference::Fields;
using reference::kUnconverted;

struct FileCase : LabeledCase {
    std::string bytes;
    std::vector<Fields> records;
};

class LoadFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(LoadFile, GivesTheRecordsInFileOrder)
{
    const ScratchDir dir;
    const std::string path = dir.Write("data.dat", GetParam().bytes);
    OwnedRangeList owned;

    ::testing::internal::CaptureStdout();
    const std::int32_t count = LoadPaths(owned.get(), path.c_str());
    // Taking the captured text also ends the capture, so failures reported further down reach the
    // console again.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    const auto& expected = GetParam().records;
    EXPECT_EQ(count, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(owned->count, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(reference::ListFields(*owned.get()), expected);
    // `tail` is the address of the pointer that the next record will be stored in, not of the last
    // record. The walk finds that slot independently: with two records it goes from &head to the
    // first `next` and then the second, and with an empty file it stays at &head.
    CountryRange** lastSlot = &owned->head;
    while (*lastSlot != nullptr) {
        lastSlot = &(*lastSlot)->next;
    }
    EXPECT_EQ(owned->tail, lastSlot) << "the next record must go after the last one";
}

const Fields kOne{1, 2, "AA", "AAA", "One"};
const Fields kTwo{3, 4, "BB", "BBB", "Two"};

// Lines end at '\n', and a '\r' directly before it is dropped; any other '\r' is data. So
// "One\r3;4;BB" is one line whose name runs to the next ';' and becomes "One\r3". Lines that are
// empty or start with '#' or a zero byte give no record, but a line that fails to convert still
// does. The `s` suffix keeps literals with a zero byte whole. Two literals are split after their
// escapes because "\01" would read as one octal escape and "\xBF1" as one overlong hex escape.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFile,
    ::testing::Values(
        FileCase{"EmptyFile", "", {}},
        FileCase{"LfLineEnds", "1;2;AA;AAA;One\n3;4;BB;BBB;Two\n", {kOne, kTwo}},
        FileCase{"CrLfLineEnds", "1;2;AA;AAA;One\r\n3;4;BB;BBB;Two\r\n", {kOne, kTwo}},
        FileCase{"LastLineWithoutLineEnd", "1;2;AA;AAA;One\n3;4;BB;BBB;Two", {kOne, kTwo}},
        FileCase{"LastLineEndingInCrKeepsIt", "1;2;AA;AAA;One\r", {{1, 2, "AA", "AAA", "One\r"}}},
        FileCase{
            "CrWithoutLfStaysInTheLine", "1;2;AA;AAA;One\r3;4;BB;BBB;Two\n", {{1, 2, "AA", "AAA", "One\r3"}}},
        FileCase{"CommentsAndBlankLinesOnly", "# header\n\n#1;2;AA;AAA;One\r\n\r\n", {}},
        FileCase{
            "CommentsBetweenRecords", "# source\n1;2;AA;AAA;One\n\n# more\n3;4;BB;BBB;Two\n", {kOne, kTwo}},
        FileCase{"IndentedHashIsNoComment", " #1;2;AA;AAA;One\n", {kUnconverted}},
        FileCase{"WhiteSpaceLineIsARecord", "  \t\n1;2;AA;AAA;One\n", {kUnconverted, kOne}},
        FileCase{"DuplicatesAndOverlapsKept",
                 "1;2;AA;AAA;One\n1;2;AA;AAA;One\n0;9;BB;BBB;Two\n",
                 {kOne, kOne, {0, 9, "BB", "BBB", "Two"}}},
        FileCase{"BadNumbersNeverBorrowFromTheLineBefore",
                 "1;2;AA;AAA;One\nx;y;BB;BBB;Two\n",
                 {kOne, kUnconverted}},
        FileCase{"ZeroByteEndsOnlyItsLine",
                 "1;2;AA;AAA;On\0e\n3;4;BB;BBB;Two\n"s,
                 {{1, 2, "AA", "AAA", "On"}, kTwo}},
        FileCase{"LineStartingWithZeroByteIsSkipped",
                 "\0"
                 "1;2;AA;AAA;One\n3;4;BB;BBB;Two"s,
                 {kTwo}},
        FileCase{"ByteOrderMarkSpoilsTheFirstLine",
                 "\xEF\xBB\xBF"
                 "1;2;AA;AAA;One\n3;4;BB;BBB;Two\n",
                 {kUnconverted, kTwo}},
        FileCase{"LongNameIsCut",
                 "1;2;AA;AAA;" + std::string(10000, 'n') + "\n3;4;BB;BBB;Two\n",
                 {{1, 2, "AA", "AAA", std::string(99, 'n')}, kTwo}}),
    LabelName());

// LoadPaths returns the length of the whole list, not the number of records it added: the second
// load of a one-record file gives 2.
TEST(LoadFailures, LoadingAppendsToTheCallersList)
{
    const ScratchDir dir;
    const std::string path = dir.Write("data.dat", "1;2;AA;AAA;One\n");
    OwnedRangeList owned;
    EXPECT_EQ(LoadPaths(owned.get(), path.c_str()), 1);
    EXPECT_EQ(LoadPaths(owned.get(), path.c_str()), 2);
    EXPECT_EQ(reference::ListFields(*owned.get()), (std::vector<Fields>{kOne, kOne}));
}

// An empty list's tail points into the list object itself, so a move that copied the pointers as
// they are would leave one list appending through the other. Both directions are covered:
// construction from a filled list, and assignment of an empty list over a filled one.
TEST(OwnedRangeList, MovingHandsTheRecordsOverAndLeavesBothListsUsable)
{
    const ScratchDir dir;
    const std::string path = dir.Write("data.dat", "1;2;AA;AAA;One\n");
    OwnedRangeList first;
    ASSERT_EQ(LoadPaths(first.get(), path.c_str()), 1);
    OwnedRangeList second(std::move(first));
    EXPECT_EQ(first->head, nullptr);
    EXPECT_EQ(first->tail, &first->head) << "an emptied list appends at its own head";
    EXPECT_EQ(LoadPaths(second.get(), path.c_str()), 2) << "the moved list appends after its last record";

    OwnedRangeList empty;
    second = std::move(empty);  // frees the two records; LeakSanitizer checks it
    EXPECT_EQ(second->count, 0);
    EXPECT_EQ(second->tail, &second->head) << "not at the moved-from list's head";
    EXPECT_EQ(LoadPaths(second.get(), path.c_str()), 1);
    EXPECT_EQ(reference::ListFields(*second.get()), (std::vector<Fields>{kOne}));
}

// The loaders size their records by the line ends, counted a word at a time:
// every length and alignment, with the bytes a word-wise count could confuse
// with '\n' (0x8A, 0x0B, 0x00, 0xFF).
TEST(FileHelpers, CountLineEndsCountsEveryLineEnd)
{
    std::mt19937 random(7);
    // '\n' is listed twice, so about a quarter of the bytes are line ends and neighbouring ones
    // are common. 0x8A is '\n' with the top bit set, and 0x09 and 0x0B are its neighbours, which
    // catch a borrow or carry between the bytes of a word.
    const char bytes[] = {'\n', '\n', '\x8A', '\x0B', '\0', '\xFF', 'a', '\x09'};
    for (std::size_t length = 0; length < 80; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string text(length, ' ');
            for (char& c : text) {
                c = bytes[random() % sizeof bytes];
            }
            // Dropping 0 to 8 leading bytes moves the start through each offset within an
            // eight-byte word. The limit by `length` is needed because substr throws when the
            // start lies past the end.
            for (std::size_t from = 0; from <= std::min<std::size_t>(length, 8); ++from) {
                const std::string_view view = std::string_view(text).substr(from);
                EXPECT_EQ(CountLineEnds(view),
                          static_cast<std::size_t>(std::count(view.begin(), view.end(), '\n')))
                    << "length " << view.size();
            }
        }
    }
}

TEST(FileHelpers, GetFileSizeGivesTheSizeInBytes)
{
    const ScratchDir dir;
    const std::string path = dir.Write("data.dat", "12345\n\0\r"s);
    ::testing::internal::CaptureStdout();
    // Five digits, '\n', the zero byte and '\r' make 8: neither line ends nor zero bytes may be
    // translated or end the count.
    EXPECT_EQ(GetFileSize(path.c_str()), 8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(FileHelpers, ReadFileToBufferReadsUpToTheLength)
{
    const ScratchDir dir;
    const std::string path = dir.Write("data.dat", "abcdef");
    // Seven dashes and the terminating zero fill the buffer. The dashes left after each read show
    // that nothing is written past the bytes read, not even a terminating zero; the buffer's own
    // last byte ends the string.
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
    // A directory exists but has no bytes to give, so it must end in the same result and message
    // as the missing file.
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
    OwnedRangeList previous;  // the program keeps its records; the test gives them back
    // Has to happen before the second load, which overwrites gDatabase.head and with it the last
    // pointer to these records. Only the head is set, which is enough to free the chain; count and
    // tail still describe an empty list, so nothing may be appended to `previous`.
    previous->head = gDatabase.head;

    EXPECT_EQ(LoadDatabase(second.c_str()), 1);
    EXPECT_EQ(gDatabase.count, 1);
    EXPECT_EQ(reference::ListFields(gDatabase), (std::vector<Fields>{kTwo}));
}

// The size message appears without the read message, so loading gives up once the size cannot be
// had. The database is left as a proper empty list, with its tail at its own head.
TEST_F(LoadDatabaseTest, MissingFileGivesZeroAndTheSizeMessage)
{
    const ScratchDir dir;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(LoadDatabase((dir.path() / "data.dat").c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kSizeMessage);
    EXPECT_EQ(gDatabase.count, 0);
    EXPECT_EQ(gDatabase.tail, &gDatabase.head);
}

}  // namespace
