// The converter's seal, and how a file that no longer matches it is told from
// an intact one and from one written by hand.
#include "database/integrity.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// The lines are 15, 15 and 17 bytes long with their newlines, and the cut cases below count on it:
// 17 bytes less drops the third line whole, 8 bytes less leaves it as "5;6;CC;CC".
const std::string kBody = "1;2;AA;AAA;One\n3;4;BB;BBB;Two\n5;6;CC;CCC;Three\n";
// Must stay below kBody, as constants in one file are initialised in the order they are written.
const std::string kSealed = "# header\n" + SealLines(kBody) + "# more header\n\n" + kBody;

TEST(Seal, NamesTheRangeLinesAndTheirChecksum)
{
    // The checksum as zlib.crc32 in Python gives it for the same bytes.
    EXPECT_EQ(SealLines(kBody), "# Ranges: 3\n# Checksum: CRC-32 e4d497b3\n");
}

struct IntegrityCase : LabeledCase {
    std::string text;
    Integrity integrity;
    // The lines found in the body, not the figure the seal states: with a fourth line appended the
    // seal still says 3 and this is 4.
    std::size_t ranges;
};

class CheckIntegrityTest : public ::testing::TestWithParam<IntegrityCase> {};

TEST_P(CheckIntegrityTest, TellsIntactChangedAndUnsealed)
{
    const IntegrityCheck check = CheckIntegrity(GetParam().text);
    EXPECT_EQ(check.integrity, GetParam().integrity) << Describe(check.integrity);
    EXPECT_EQ(check.ranges, GetParam().ranges);
}

// Changes the first match. A `from` that does not occur makes find return npos and replace throw
// std::out_of_range, so a case cannot run on unchanged text by mistake.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// The binary case gives its length because the text holds zero bytes; 13 includes the literal's
// closing zero. Its one newline makes two lines, hence 2 ranges.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckIntegrityTest,
    ::testing::Values(
        IntegrityCase{{"AsWritten"}, kSealed, Integrity::Intact, 3},
        IntegrityCase{{"CommentsAddedOrRemoved"},
                      Replaced(kSealed, "# more header\n", "#\n\n# other\n"),
                      Integrity::Intact,
                      3},
        IntegrityCase{{"OneByteChanged"}, Replaced(kSealed, "Two", "Twp"), Integrity::Changed, 3},
        IntegrityCase{{"CutInsideALine"}, kSealed.substr(0, kSealed.size() - 8), Integrity::Changed, 3},
        IntegrityCase{{"LastLineLost"}, kSealed.substr(0, kSealed.size() - 17), Integrity::Changed, 2},
        IntegrityCase{{"LineAppended"}, kSealed + "7;8;DD;DDD;Four\n", Integrity::Changed, 4},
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
