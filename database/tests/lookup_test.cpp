/*
 * Checks the answer LookupCountry gives for an address typed as text: a record's name, "LOCAL" or
 * "UNKOWN". The LookupTest fixture loads ten records into the global gDatabase before each of its
 * tests, and the tables then vary the text: the edges of ranges, the local addresses and loosely
 * written input. The order of decisions matters throughout: a first number of 10 or 127 is
 * answered before the records are asked, and among overlapping records the one listed first wins.
 * One test runs without the fixture to show what is answered with no records.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "tests/test_support.h"

namespace {

// Ranges chosen so that every answer below has exactly one right source.
const char kFixture[] =
    "# lookup fixture\n"
    "16777216;16777471;AU;AUS;Australia\n"        // 1.0.0.0 - 1.0.0.255
    "16777472;16778239;CN;CHN;China\n"            // 1.0.1.0 - 1.0.3.255
    "134744064;134744319;US;USA;United States\n"  // 8.8.8.0 - 8.8.8.255
    "134744072;134744072;XX;XXX;Shadowed\n"       // 8.8.8.8, listed later: loses
    "167772160;184549375;TN;TEN;Ten Block\n"      // 10.0.0.0 - 10.255.255.255
    "2130706432;2147483647;LO;LOO;Loopback\n"     // 127.0.0.0 - 127.255.255.255
    "0;0;ZE;ZER;Zero\n"                           // 0.0.0.0
    "4294967295;4294967295;TO;TOP;Top\n"          // 255.255.255.255
    "3355443200;3355443455;EM;EMP;\n"             // 200.0.0.0 - 200.0.0.255, empty name
    "3000000000;2000000000;IN;INV;Inverted\n";    // low above high: holds nothing

class LookupTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        const ScratchDir dir;
        // All lines but the comment count, the inverted range included, since loading keeps
        // records that can never match. Were the load to fail unnoticed, the many "UNKOWN" cases
        // would still pass, hence the ASSERT.
        ASSERT_EQ(LoadDatabase(dir.Write("data.dat", kFixture).c_str()), 10);
    }
};

struct LookupCase : LabeledCase {
    std::string address;
    const char* answer;
};

// Takes the parameter through WithParamInterface because LookupTest already brings in
// ::testing::Test; TestWithParam would add a second copy of that base.
class Lookup : public LookupTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, AnswersTheTypedAddress)
{
    EXPECT_STREQ(LookupCountry(GetParam().address.c_str()), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(RangeEdges, Lookup,
                         ::testing::Values(LookupCase{"FirstOfRange", "1.0.0.0", "Australia"},
                                           LookupCase{"LastOfRange", "1.0.0.255", "Australia"},
                                           LookupCase{"OneAboveIntoTheNextRange", "1.0.1.0", "China"},
                                           LookupCase{"OneBelowFirstRange", "0.255.255.255", "UNKOWN"},
                                           LookupCase{"OneAboveLastRange", "1.0.4.0", "UNKOWN"},
                                           LookupCase{"LowestAddress", "0.0.0.0", "Zero"},
                                           LookupCase{"HighestAddress", "255.255.255.255", "Top"},
                                           LookupCase{"EarlierOverlappingRangeWins", "8.8.8.8",
                                                      "United States"},
                                           LookupCase{"EmptyNameIsTheAnswer", "200.0.0.1", ""},
                                           LookupCase{"InvertedRangeHoldsNothing", "150.0.0.0", "UNKOWN"}),
                         LabelName());

// The first number alone decides, so what follows 10 or 127 may be missing, out of range or no
// number at all. It is read as decimal: as octal, 0127 would be 87. It must not wrap either:
// 4294967423 is 4294967296 + 127 and would pass for 127 if cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(LocalAddresses, Lookup,
                         ::testing::Values(LookupCase{"LoopbackDespiteItsRange", "127.0.0.1", "LOCAL"},
                                           LookupCase{"TenBlockDespiteItsRange", "10.20.30.40", "LOCAL"},
                                           LookupCase{"FirstNumberAlone", "127", "LOCAL"},
                                           LookupCase{"TenFollowedByAnything", "10abc", "LOCAL"},
                                           LookupCase{"TenWithPartsOutOfRange", "10.999.-1", "LOCAL"},
                                           LookupCase{"LeadingWhiteSpaceAndSign", " \t+127.1.1.1", "LOCAL"},
                                           LookupCase{"LeadingZerosAreDecimal", "0127.0.0.1", "LOCAL"},
                                           LookupCase{"OtherPrivateBlocksAreNotLocal", "192.168.1.1",
                                                      "UNKOWN"},
                                           LookupCase{"NegativeFirstNumber", "-127.0.0.1", "UNKOWN"},
                                           LookupCase{"FirstNumberPast32Bits", "4294967423.0.0.1", "UNKOWN"}),
                         LabelName());

INSTANTIATE_TEST_SUITE_P(
    TypedText, Lookup,
    ::testing::Values(LookupCase{"LeadingSpace", " 8.8.8.8", "United States"},
                      LookupCase{"PortSuffix", "8.8.8.8:53", "United States"},
                      LookupCase{"FifthPartIgnored", "8.8.8.8.8", "United States"},
                      LookupCase{"TrailingLetters", "8.8.8.8abc", "United States"},
                      LookupCase{"AnyWhiteSpaceBeforeNumbers", "\t8.\n8.\v8.\f8", "United States"},
                      LookupCase{"SpaceAfterDot", "8. 8.\t8. 8", "United States"},
                      LookupCase{"PlusSigns", "+8.+8.+8.+8", "United States"},
                      LookupCase{"LeadingZerosAreDecimal", "008.008.008.010", "United States"},
                      LookupCase{"MinusZeroIsZero", "1.0.0.-0", "Australia"},
                      LookupCase{"SpaceBeforeDot", "8 .8.8.8", "UNKOWN"},
                      LookupCase{"PartAbove255DoesNotCarry", "1.0.0.256", "UNKOWN"},
                      LookupCase{"FirstPartAbove255", "256.8.8.8", "UNKOWN"},
                      LookupCase{"LargestIntPart", "8.8.8.2147483647", "UNKOWN"},
                      LookupCase{"TwoSigns", "+-8.8.8.8", "UNKOWN"},
                      LookupCase{"NegativePartDoesNotWrap", "-1.255.255.255", "UNKOWN"},
                      LookupCase{"ThreeParts", "8.8.8", "UNKOWN"},
                      LookupCase{"EmptyPart", "8..8.8", "UNKOWN"},
                      LookupCase{"TrailingDotOnly", "8.8.8.", "UNKOWN"},
                      LookupCase{"Letters", "abc", "UNKOWN"},
                      LookupCase{"HexIsNotRead", "0x8.8.8.8", "UNKOWN"},
                      LookupCase{"HugeParts", "99999999999999999999.1.1.99999999999999999999", "UNKOWN"},
                      LookupCase{"TenThousandDigits", std::string(10000, '9'), "UNKOWN"},
                      LookupCase{"BytesAbove127", "\xC3\xA9.\xFF.8.8", "UNKOWN"},
                      LookupCase{"WhiteSpaceOnly", "   ", "UNKOWN"}),
    LabelName());

TEST(LookupWithoutDatabase, AnswersOnlyLocalOrUnknown)
{
    // The test relies on earlier ones leaving the global list empty; with records left behind, the
    // answers below would prove nothing.
    ASSERT_EQ(gDatabase.head, nullptr);
    EXPECT_STREQ(LookupCountry("8.8.8.8"), "UNKOWN");
    EXPECT_STREQ(LookupCountry("0.0.0.0"), "UNKOWN");
    EXPECT_STREQ(LookupCountry("127.0.0.1"), "LOCAL");
    EXPECT_STREQ(LookupCountry("10.0.0.1"), "LOCAL");
}

TEST_F(LookupTest, AnswerIsTheRecordsOwnName)
{
    EXPECT_EQ(LookupCountry("1.0.0.1"), gDatabase.head->name) << "no copy: it lives as long as the database";
}

}  // namespace
