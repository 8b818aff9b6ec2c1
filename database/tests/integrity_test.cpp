// The converter's seal, and how a file that no longer matches it is told from
// an intact one and from one written by hand, and a file cut short from one
// edited.
#include "database/integrity.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace {

// Checks the seal from both ends: the exact lines `SealLines` produces for a body, then the
// verdict and line count `CheckIntegrity` gives for whole files. The files are built from two
// sealed texts, a three-line one and a 100-line one, which `Replaced` edits and `Through` cuts.
// Each damaged text is a row of one parameter table, run through a single test body.
const std::string kBody = "1;2;AA;AAA;One\n3;4;BB;BBB;Two\n5;6;CC;CCC;Three\n";
// The seal is computed over the range lines alone, so the comments and the blank line around it
// can change without breaking it.
const std::string kSealed = "# header\n" + SealLines(kBody) + "# more header\n\n" + kBody;

// 100 range lines: a checkpoint every 4th.
std::string LongBody()
{
    std::string body;
    for (int line = 1; line <= 100; ++line) {
        body +=
            std::to_string(line) + ";" + std::to_string(line) + ";AA;AAA;Line " + std::to_string(line) + "\n";
    }
    return body;
}
const std::string kLong = "# header\n" + SealLines(LongBody()) + LongBody();

// With three lines there is a checkpoint after each one, so the third equals the checksum of the
// whole body, e4d497b3.
TEST(Seal, NamesTheRangeLinesAndTheirChecksum)
{
    // The checksums as zlib.crc32 in Python gives them for the same bytes: of
    // the first line, the first two, all three; of the last line alone.
    EXPECT_EQ(
        SealLines(kBody),
        "# Ranges: 3\n# Checksum: CRC-32 e4d497b3\n"
        "# Checkpoints: CRC-32 every 1 range lines: e2fa0c0a 062a3e86 e4d497b3; of the last: 3ffe5025\n");
    EXPECT_EQ(SealLines(""), "# Ranges: 0\n# Checksum: CRC-32 00000000\n") << "nothing to cut short";
}

struct IntegrityCase : LabeledCase {
    std::string text;
    Integrity integrity;
    // Range lines found in the text, not the number its seal states: with the last line lost, 2 is
    // expected although the seal says 3.
    std::size_t ranges;
};

class CheckIntegrityTest : public ::testing::TestWithParam<IntegrityCase> {};

TEST_P(CheckIntegrityTest, TellsIntactChangedCutShortAndUnsealed)
{
    const IntegrityCheck check = CheckIntegrity(GetParam().text);
    EXPECT_EQ(check.integrity, GetParam().integrity) << Describe(check.integrity);
    EXPECT_EQ(check.ranges, GetParam().ranges);
}

// Replaces the first match only. `from` must occur in the text, or `replace` throws
// std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// `text` up to the end of the first `last` in it.
std::string Through(const std::string& text, const std::string& last)
{
    return text.substr(0, text.find(last) + last.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckIntegrityTest,
    ::testing::Values(
        IntegrityCase{{"AsWritten"}, kSealed, Integrity::Intact, 3},
        IntegrityCase{{"CommentsAddedOrRemoved"},
                      Replaced(kSealed, "# more header\n", "#\n\n# other\n"),
                      Integrity::Intact,
                      3},
        IntegrityCase{{"OneByteChanged"}, Replaced(kSealed, "Two", "Twp"), Integrity::Changed, 3},
        IntegrityCase{{"CutInsideALine"}, kSealed.substr(0, kSealed.size() - 8), Integrity::CutShort, 3},
        IntegrityCase{{"LastLineLost"}, kSealed.substr(0, kSealed.size() - 17), Integrity::CutShort, 2},
        IntegrityCase{{"LineAppended"}, kSealed + "7;8;DD;DDD;Four\n", Integrity::Changed, 4},
        IntegrityCase{{"LineAppendedWithoutItsLineEnd"}, kSealed + "7;8;DD;DDD;Four", Integrity::Changed, 4},
        IntegrityCase{{"CutAtALineEnd"}, Through(kLong, "Line 50\n"), Integrity::CutShort, 50},
        IntegrityCase{{"CutAtALineEndAndCommented"},
                      Replaced(Through(kLong, "Line 50\n"), "\n7;", "\n# mine\n7;"),
                      Integrity::CutShort,
                      50},
        IntegrityCase{
            {"LineRemovedEarly"}, Replaced(kLong, "10;10;AA;AAA;Line 10\n", ""), Integrity::Changed, 99},
        IntegrityCase{{"LineRemovedPastTheLastCheckpoint"},
                      Replaced(kLong, "98;98;AA;AAA;Line 98\n", ""),
                      Integrity::Changed,
                      99},
        IntegrityCase{{"LineChangedThenCut"},
                      Replaced(Through(kLong, "Line 50\n"), "Line 3\n", "Mine\n"),
                      Integrity::Changed,
                      50},
        IntegrityCase{{"SealedBeforeCheckpointsWithFewerLines"},
                      "# Ranges: 3\n# Checksum: CRC-32 e4d497b3\n" + Through(kBody, "Two\n"),
                      Integrity::CutShort,
                      2},
        IntegrityCase{{"LineEndsMadeCrLf"}, Replaced(kSealed, "One\n", "One\r\n"), Integrity::Changed, 3},
        IntegrityCase{{"ChecksumGarbled"}, Replaced(kSealed, "CRC-32 ", "CRC-32 zz"), Integrity::Changed, 3},
        IntegrityCase{{"ChecksumLineLost"}, "# Ranges: 3\n" + kBody, Integrity::Changed, 3},
        IntegrityCase{{"EmptySealedFile"}, SealLines(""), Integrity::Intact, 0},
        IntegrityCase{{"WrittenByHand"}, "# my ranges\n" + kBody, Integrity::Unsealed, 3},
        IntegrityCase{{"BinaryGarbage"},
                      std::string("\x7f"
                                  "ELF\x02\x01\x01\0\0\n\xff\xfe",
                                  13),
                      Integrity::Unsealed,
                      2}),
    LabelName());

}  // namespace
