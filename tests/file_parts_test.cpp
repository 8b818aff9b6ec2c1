/*
 * Checks that text cut into pieces, whether read from a descriptor round by round or split in
 * memory, joins back to the same bytes, with each cut falling just after a line end. The round
 * tests write text to a scratch file, open it and call Next until it gives false or an error,
 * joining the rounds as they go. Lines over kMaxLineBytes are the exception: they lose their
 * tails, and the stream reader and the round reader must agree on what is left and on how many
 * were cut.
 */
#include "cli/file_parts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Files of every shape a round must cut right: lines longer than a round, no
// final line end, CRLF, empty lines, a line end at a round's last byte.
const std::vector<std::string> kTexts = {
    "",
    "\n",
    "1.2.3.4",
    "1.2.3.4\n",
    "a\nbb\nccc\ndddd\neeeee\n",
    "a line much longer than one round of seven bytes\nshort\n",
    "no line end anywhere in this text at all",
    "1234567\n1234567\n1234567",
    "x\r\ny\r\n\r\n\nz",
};

TEST(FileParts, RoundsEndAtLineEndsAndMakeTheFile)
{
    ScratchDir dir;
    for (const std::string& text : kTexts) {
        // With "1234567\n", 7 stops a round just before the line end and 8 exactly on it. A size
        // of 1 is shorter than nearly every line, so rounds must grow past it to reach a line end.
        for (const std::size_t roundBytes : {1u, 7u, 8u, 4096u}) {
            SCOPED_TRACE(text + " in rounds of " + std::to_string(roundBytes));
            const int fd = ::open(dir.Write("input.txt", text).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            RoundReader reader(fd, roundBytes);
            std::string joined;
            std::string_view round;
            std::size_t rounds = 0;
            // An error ends the loop as the end of the file does, so a read failing midway shows
            // up as joined text that is too short.
            for (Result<bool> more = reader.Next(&round); more && *more; more = reader.Next(&round)) {
                ASSERT_FALSE(round.empty());
                joined += round;
                if (joined.size() < text.size()) {
                    EXPECT_EQ(round.back(), '\n') << "a round that is not the last ends at a line end";
                }
                // Rounds are not empty, so there can be no more of them than bytes; the limit
                // stops a reader that never finishes.
                ASSERT_LT(++rounds, 1000u);
            }
            ::close(fd);
            EXPECT_EQ(joined, text);
        }
    }
}

// A line longer than kMaxLineBytes (a file of garbage with no line end) is
// cut to that, whichever reader reads it, and the lines after it are whole.
TEST(FileParts, LongLinesAreCutAndTheRestIsRead)
{
    const std::string longest(kMaxLineBytes, 'x');
    // Six lines, three of them too long: by two bytes, by twice the limit, and by one byte with no
    // line end. The line of exactly kMaxLineBytes must stay uncut.
    const std::string text = "1.2.3.4\n" + longest + "\n" + longest + "yy\n" +
                             std::string(3 * kMaxLineBytes, 'z') + "\n5.6.7.8\n" +
                             std::string(kMaxLineBytes + 1, 'w');
    const std::vector<std::string> expected = {"1.2.3.4", longest,
                                               longest,   std::string(kMaxLineBytes, 'z'),
                                               "5.6.7.8", std::string(kMaxLineBytes, 'w')};
    const auto lines = [](std::istream& in, std::size_t* cut) {
        LineReader reader(in);
        std::vector<std::string> read;
        for (std::string_view line; reader.Next(&line);) {
            // Copies the view, so the lines outlive the reader.
            read.emplace_back(line);
        }
        *cut = reader.CutLines();
        return read;
    };
    std::istringstream in(text);
    std::size_t cut = 0;
    EXPECT_EQ(lines(in, &cut), expected);
    EXPECT_EQ(cut, 3u);

    ScratchDir dir;
    const std::string path = dir.Write("long", text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RoundReader reader(fd, 64 << 10);
    std::string joined;
    std::string_view round;
    for (Result<bool> more = reader.Next(&round); more && *more; more = reader.Next(&round)) {
        joined += round;
    }
    ::close(fd);
    std::istringstream rounds(joined);
    std::size_t cutAgain = 0;
    EXPECT_EQ(lines(rounds, &cutAgain), expected);
    EXPECT_EQ(cutAgain, 0u) << "the rounds' lines are cut already";
    EXPECT_EQ(reader.CutLines(), 3u);
}

TEST(FileParts, UnreadableFileIsAnError)
{
    ScratchDir dir;
    // A directory opens read-only without error but cannot be read, so the failure comes from Next
    // and not from open.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RoundReader reader(fd, 64);
    std::string_view round;
    const Result<bool> read = reader.Next(&round);
    ::close(fd);
    ASSERT_FALSE(read);
    EXPECT_NE(read.Message().find("directory"), std::string::npos) << read.Message();
}

TEST(FileParts, PartsEndAtLineEndsAndMakeTheText)
{
    for (const std::string& text : kTexts) {
        for (const std::size_t parts : {1u, 2u, 3u, 16u}) {
            SCOPED_TRACE(text + " in " + std::to_string(parts) + " parts");
            const std::vector<std::string_view> cut = SplitAtLineEnds(text, parts);
            // The number of parts is an upper limit: "\n" has one byte and no part may be empty,
            // so asking for 16 gives one.
            EXPECT_LE(cut.size(), parts);
            std::string joined;
            for (std::size_t i = 0; i < cut.size(); ++i) {
                EXPECT_FALSE(cut[i].empty());
                if (i + 1 < cut.size()) {
                    EXPECT_EQ(cut[i].back(), '\n');
                }
                joined += cut[i];
            }
            EXPECT_EQ(joined, text);
        }
    }
}

TEST(FileParts, AfterLinesSkipsWholeLines)
{
    EXPECT_EQ(AfterLines("a\nb\r\nc", 0), "a\nb\r\nc");
    EXPECT_EQ(AfterLines("a\nb\r\nc", 1), "b\r\nc");
    EXPECT_EQ(AfterLines("a\nb\r\nc", 2), "c");
    // The last line counts even without a line end, so skipping three leaves nothing.
    EXPECT_EQ(AfterLines("a\nb\r\nc", 3), "");
    EXPECT_EQ(AfterLines("\n\n", 1), "\n");
    EXPECT_EQ(AfterLines("a\n", 5), "");
}

}  // namespace
