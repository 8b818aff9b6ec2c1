// IPv6: the reading of typed text, data6.dat's strict loader, the index, and
// the answers of either family.
#include "database/text/database6.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "database/base/address_text.h"
#include "database/text/lookup.h"
#include "database/text/range_index.h"
#include "database/window_lookup.h"
#include "tests/test_support.h"

namespace {

// An independent reading: the core text an address must be, through inet_pton.
IpAddress Pton(const char* core)
{
    // inet_pton writes the sixteen bytes in network order, the highest first.
    unsigned char bytes[16];
    EXPECT_EQ(::inet_pton(AF_INET6, core, bytes), 1) << core;
    IpAddress address{0, 0};
    // The first eight bytes go into high and the rest into low, each shifting the earlier ones up
    // by eight bits. For 2001:db8:: high becomes 0x20010db800000000 and low stays 0; for ::1 only
    // the last byte is set, so low is 1.
    for (int i = 0; i < 16; ++i) {
        (i < 8 ? address.high : address.low) = ((i < 8 ? address.high : address.low) << 8) | bytes[i];
    }
    return address;
}

// Rows of another kind than Address have a null core, which must not reach Pton.
struct TextCase : LabeledCase {
    std::string text;
    AddressKind kind;
    const char* core;  // for Address: what inet_pton must read the same
};

class Text6 : public ::testing::TestWithParam<TextCase> {};

// Typed text read as IPv6 where the IPv4 reading takes none: an IPv4-mapped
// address as its IPv4 address, which answers as IPv4 (LOCAL for 127 and 10).
TEST_P(Text6, IsReadAsInetPtonReadsItsCore)
{
    const TypedAddress typed = ReadTypedAddress(GetParam().text.c_str());
    // Stops on a wrong kind, since the typed address is compared only when an address is expected.
    ASSERT_EQ(typed.kind, GetParam().kind);
    if (GetParam().kind == AddressKind::Address) {
        EXPECT_EQ(typed.address, Pton(GetParam().core));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Text6,
    ::testing::Values(
        TextCase{{"Unspecified"}, "::", AddressKind::Address, "::"},
        TextCase{{"Loopback"}, "::1", AddressKind::Address, "::1"},
        TextCase{{"FullForm"},
                 "2001:0db8:0000:0000:0000:ff00:0042:8329",
                 AddressKind::Address,
                 "2001:db8::ff00:42:8329"},
        TextCase{{"Compressed"}, "2001:db8::ff00:42:8329", AddressKind::Address, "2001:db8::ff00:42:8329"},
        TextCase{{"UpperCase"}, "2001:DB8::FF00:42:8329", AddressKind::Address, "2001:db8::ff00:42:8329"},
        TextCase{{"HighestAddress"},
                 "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                 AddressKind::Address,
                 "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        TextCase{{"WhiteSpaceAround"}, " \t2001:db8::1 \r\n", AddressKind::Address, "2001:db8::1"},
        TextCase{{"Brackets"}, "[2001:db8::1]", AddressKind::Address, "2001:db8::1"},
        TextCase{{"Zone"}, "fe80::1%eth0", AddressKind::Address, "fe80::1"},
        TextCase{{"ZoneInBrackets"}, "[fe80::1%25]", AddressKind::Address, "fe80::1"},
        TextCase{{"EmbeddedIPv4NotMapped"}, "64:ff9b::1.2.3.4", AddressKind::Address, "64:ff9b::102:304"},
        TextCase{{"MappedIPv4"}, "::ffff:8.8.8.8", AddressKind::Address, "::ffff:8.8.8.8"},
        TextCase{{"MappedIPv4InHex"}, "::FFFF:0808:0404", AddressKind::Address, "::ffff:8.8.4.4"},
        TextCase{{"MappedLoopbackInBrackets"}, "[::ffff:127.0.0.1]", AddressKind::Local, nullptr},
        TextCase{{"TooManyGroups"}, "1:2:3:4:5:6:7:8:9", AddressKind::Invalid, nullptr},
        TextCase{{"TripleColon"}, ":::", AddressKind::Invalid, nullptr},
        TextCase{{"TwoCompressions"}, "1::2::3", AddressKind::Invalid, nullptr},
        TextCase{{"GroupOfFiveDigits"}, "12345::1", AddressKind::Invalid, nullptr},
        TextCase{{"TrailingText"}, "2001:db8::1 x", AddressKind::Invalid, nullptr},
        TextCase{{"PortAfterBrackets"}, "[2001:db8::1]:443", AddressKind::Invalid, nullptr},
        TextCase{{"OpenBracketOnly"}, "[2001:db8::1", AddressKind::Invalid, nullptr},
        TextCase{{"EmptyZone"}, "fe80::1%", AddressKind::Invalid, nullptr},
        TextCase{{"EmptyBrackets"}, "[]", AddressKind::Invalid, nullptr},
        TextCase{{"IPv4Text"}, "8.8.8.8", AddressKind::Address, "::ffff:8.8.8.8"},
        TextCase{{"Empty"}, "", AddressKind::Invalid, nullptr},
        TextCase{{"VeryLong"}, std::string(5000, ':'), AddressKind::Invalid, nullptr}),
    LabelName());

// Ranges chosen so that every answer below has exactly one right source.
const char kFixture4[] =
    "134744064;134744319;US;USA;United States\n"  // 8.8.8.0 - 8.8.8.255
    "167772160;184549375;TN;TEN;Ten Block\n";     // 10.0.0.0/8, answered LOCAL anyway
// The ranges are out of order on purpose of the lookups: the lowest comes fifth, and the second
// lies wholly inside the first, so the order in the file decides between them. One line ends in CR
// LF, and the comment makes no record, which leaves six.
const char kFixture6[] =
    "# data6 fixture\n"
    "2001:db8::;2001:db8::ffff;DB;DBB;Documentation\n"
    "2001:db8::10;2001:db8::20;SH;SHD;Shadowed\r\n"
    "2001:db8:1::;2001:db8:1::;ON;ONE;Single\n"
    "fe80::;fe80::ffff;LL;LLL;Link Range\n"
    "::;::ffff;LO;LOW;Lowest\n"
    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00;ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff;TO;TOP;Top\n";

// Loads the same two texts for both ways of answering: the window's functions, which keep their
// databases between calls, and a Database6 from which a test can build the command's index.
class AnyFamilyLookup : public DatabaseTest {
protected:
    void SetUp() override
    {
        const ScratchDir dir;
        ASSERT_EQ(LoadDatabase(dir.Write("data.dat", kFixture4).c_str()), 2);
        const std::string path = dir.Write("data6.dat", kFixture6);
        // An empty string means that the load succeeded; otherwise it would be shown as the
        // difference.
        ASSERT_EQ(LoadWindowDatabase6(path.c_str()), "");
        const Status loaded = LoadDatabase6(path.c_str(), &database6_);
        ASSERT_TRUE(loaded) << loaded.Message();
        ASSERT_EQ(database6_.ranges.size(), 6u);
    }
    void TearDown() override
    {
        // A missing data6.dat is not an error for this function: it returns an empty string and
        // leaves no IPv6 ranges loaded. Without this call the fixture's ranges would still answer
        // in tests that expect none.
        EXPECT_EQ(LoadWindowDatabase6("no-such-data6.dat"), "");  // none for the next test
        DatabaseTest::TearDown();
    }

    Database6 database6_;
};

struct AnswerCase : LabeledCase {
    const char* text;
    const char* answer;
};

// The command's way: the same answer through the two indexes.
Answer LookupAnyFamily(const RangeIndex& index, const RangeIndex6& index6, const char* text)
{
    // AnswerAnyAddress reads the text and calls the finder for the family it finds: the first
    // takes a 32-bit IPv4 address, the second an IpAddress. Both lambdas hold references, so the
    // indexes must live through the call.
    return AnswerAnyAddress(
        text, [&index](std::uint32_t address) { return index.Find(address); },
        [&index6](IpAddress address) { return index6.Find(address); });
}

// The first base loads the databases and the second supplies the row.
class AnswerOfAnyFamily : public AnyFamilyLookup, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerOfAnyFamily, IsTheWindowsAnswer)
{
    // Both ways are held to the same literal answer, not to each other, so an error they share
    // would still show.
    EXPECT_STREQ(LookupCountryOfAnyFamily(GetParam().text), GetParam().answer);
    // The command's indexes give the same.
    OwnedRangeList list;
    const ScratchDir dir;
    // The IPv4 list is loaded again into a list of this test's own, while the IPv6 index is built
    // from what SetUp read.
    LoadPaths(list.get(), dir.Write("data.dat", kFixture4).c_str());
    const RangeIndex index(list.get());
    const RangeIndex6 index6(database6_);
    EXPECT_STREQ(LookupAnyFamily(index, index6, GetParam().text).Text(), GetParam().answer);
}

// LOCAL goes before the ranges: ::1 lies in Lowest and fe80::1 in Link Range, yet neither name is
// given. The local blocks are tried at both ends, fc00:: to fdff:... and fe80:: to febf:..., and
// just outside. 10::1 is LOCAL because the IPv4 reading gets the text first. 2001:db8::15 lies in
// two ranges and takes the name of the earlier.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerOfAnyFamily,
    ::testing::Values(AnswerCase{{"IPv4Unchanged"}, "8.8.8.8", "United States"},
                      AnswerCase{{"IPv4TextWithPortUnchanged"}, "8.8.8.8:53", "United States"},
                      AnswerCase{{"TenFirstIsLocalAsIPv4Text"}, "10::1", "LOCAL"},
                      AnswerCase{{"FirstOfRange"}, "2001:db8::", "Documentation"},
                      AnswerCase{{"LastOfRange"}, "2001:db8::ffff", "Documentation"},
                      AnswerCase{{"OneAboveLast"}, "2001:db8::1:0", "UNKOWN"},
                      AnswerCase{{"OneBelowFirst"}, "2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", "UNKOWN"},
                      AnswerCase{{"EarlierOverlappingRangeWins"}, "2001:db8::15", "Documentation"},
                      AnswerCase{{"SingleAddressRange"}, "2001:db8:1::", "Single"},
                      AnswerCase{{"SingleAddressRangeNeighbour"}, "2001:db8:1::1", "UNKOWN"},
                      AnswerCase{{"LowestAddress"}, "::", "Lowest"},
                      AnswerCase{{"HighestAddress"}, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "Top"},
                      AnswerCase{{"BracketsAndZone"}, " [2001:DB8::1%eth0] ", "Documentation"},
                      AnswerCase{{"Loopback"}, "::1", "LOCAL"},
                      AnswerCase{{"UniqueLocalFirst"}, "fc00::", "LOCAL"},
                      AnswerCase{{"UniqueLocalLast"}, "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "LOCAL"},
                      AnswerCase{{"BelowUniqueLocal"}, "fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "UNKOWN"},
                      AnswerCase{{"LinkLocalDespiteItsRange"}, "fe80::1", "LOCAL"},
                      AnswerCase{{"LinkLocalLast"}, "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "LOCAL"},
                      AnswerCase{{"AboveLinkLocal"}, "fec0::", "UNKOWN"},
                      AnswerCase{{"MappedIPv4AnswersAsIPv4"}, "::ffff:8.8.8.8", "United States"},
                      AnswerCase{{"MappedLoopbackIsLocal"}, "::ffff:127.0.0.1", "LOCAL"},
                      AnswerCase{{"MappedTenIsLocal"}, "[::ffff:10.1.2.3]", "LOCAL"},
                      AnswerCase{{"MappedWithoutRange"}, "::ffff:9.9.9.9", "UNKOWN"},
                      AnswerCase{{"NotAnAddress"}, "2001:db8::g", "UNKOWN"}),
    LabelName());

// This test uses no fixture, so it relies on nothing being loaded, which the TearDown above
// restores after tests that load ranges.
TEST(LookupWithoutIPv6Database, AnswersIPv6TextUnknownOrLocal)
{
    EXPECT_STREQ(LookupCountryOfAnyFamily("2001:db8::1"), "UNKOWN");
    EXPECT_STREQ(LookupCountryOfAnyFamily("::1"), "LOCAL");
}

// The line is a std::string and not a char pointer so that it can hold a zero byte.
struct Line6Case : LabeledCase {
    std::string line;
    bool record;
};

class Line6 : public ::testing::TestWithParam<Line6Case> {};

TEST_P(Line6, MakesARecordOnlyWhenExactlyRight)
{
    Range6 range;
    // Only whether the line is accepted is checked here; the values read are tested through the
    // loader and the lookups.
    EXPECT_EQ(ParseRangeLine6(GetParam().line, &range).Ok(), GetParam().record);
}

// Five fields are needed, with codes of exactly two and three characters, though the name may be
// empty if its semicolon is there. Brackets, zones and spaces, which typed text may have, are
// refused. The last case passes the length 18 because a plain literal would end at the zero byte
// and leave a valid line.
INSTANTIATE_TEST_SUITE_P(
    Lines, Line6,
    ::testing::Values(Line6Case{{"Plain"}, "2001:db8::;2001:db8::ff;US;USA;United States", true},
                      Line6Case{{"AnyInetPtonForm"}, "2001:0DB8:0:0:0:0:0:0;2001:db8::ff;US;USA;X", true},
                      Line6Case{{"EmptyName"}, "::1;::1;US;USA;", true},
                      Line6Case{{"SingleAddress"}, "::1;::1;US;USA;X", true},
                      Line6Case{{"FourFields"}, "::1;::2;US;USA", false},
                      Line6Case{{"SixFields"}, "::1;::2;US;USA;X;Y", false},
                      Line6Case{{"FirstAboveLast"}, "::2;::1;US;USA;X", false},
                      Line6Case{{"SpaceBeforeAddress"}, " ::1;::2;US;USA;X", false},
                      Line6Case{{"BracketsInFile"}, "[::1];::2;US;USA;X", false},
                      Line6Case{{"ZoneInFile"}, "fe80::1%eth0;fe80::2;US;USA;X", false},
                      Line6Case{{"IPv4Numbers"}, "16777216;16777471;AU;AUS;Australia", false},
                      Line6Case{{"ShortCode2"}, "::1;::2;U;USA;X", false},
                      Line6Case{{"LongCode3"}, "::1;::2;US;USAA;X", false},
                      Line6Case{{"SpaceInCode"}, "::1;::2;U ;USA;X", false},
                      Line6Case{{"ZeroByte"}, std::string("::1;::2;US;USA;X\0Y", 18), false}),
    LabelName());

TEST(LoadDatabase6, LoadsTheRestAndNamesTheFirstBadLines)
{
    const ScratchDir dir;
    std::string text = "# header\r\n\n::1;::1;AA;AAA;First\r\n";
    for (int i = 0; i < 7; ++i) {
        text += "bad line " + std::to_string(i) + "\n";
    }
    text += "::2;::2;BB;BBB;" + std::string(150, 'n') +
            "\n::3;::3;CC;CCC;Last\r";  // no LF: the CR stays, as in data.dat
    const std::string path = dir.Write("data6.dat", text);
    Database6 database;
    ASSERT_TRUE(LoadDatabase6(path.c_str(), &database));
    const std::string said = RejectedLinesNote(path.c_str(), database);
    ASSERT_EQ(database.ranges.size(), 3u);
    EXPECT_EQ(database.ranges[0].name, "First");
    EXPECT_EQ(database.ranges[1].name, std::string(99, 'n'));
    EXPECT_EQ(database.ranges[2].name, "Last\r");
    EXPECT_EQ(database.rejected, 7u);
    // Only the first five line numbers are kept, while the count goes on to seven; the note shows
    // the difference with its dots.
    EXPECT_EQ(database.rejectedLines, (std::vector<std::size_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(said, path + ": 7 line(s) made no record (line 4, 5, 6, 7, 8, ...)");
}

TEST(LoadDatabase6, FileThatCannotBeReadIsAnError)
{
    const ScratchDir dir;
    Database6 database;
    // A record from before the call, which the last check expects to be gone although no load
    // succeeds.
    database.ranges.push_back(Range6{});
    const Status missing = LoadDatabase6((dir.path() / "missing").c_str(), &database);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Message(), "No such file or directory");
    const Status folder = LoadDatabase6(dir.path().c_str(), &database);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.Message(), "not a regular file");
    const std::string huge = dir.Write("huge.dat", "");
    // Extending the empty file gives it its size without writing that much data.
    std::filesystem::resize_file(huge, std::uintmax_t{100} << 30);  // sparse: 100 GiB of nothing
    const Status tooLarge = LoadDatabase6(huge.c_str(), &database);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.Message(), "2 GiB or larger")
        << "bounded as data.dat is, before any memory is asked for";
    EXPECT_TRUE(database.ranges.empty()) << "nothing is kept from before";
}

// The index must give the range the scan gives, at every range edge and its
// neighbours, and at random addresses.
TEST(RangeIndex6, AgreesWithTheScan)
{
    std::mt19937_64 random(6);
    for (int round = 0; round < 30; ++round) {
        Database6 database;
        // Between 1 and 50 ranges, all sharing one high half. The three values of high are an
        // ordinary prefix, the highest possible and zero, so both ends of the address space are
        // met.
        const int count = 1 + static_cast<int>(random() % 50);
        const std::uint64_t tops[] = {0x2001'0db8'0000'0000u, 0xFFFF'FFFF'FFFF'FFFFu, 0};
        const std::uint64_t high = tops[round % 3];
        for (int i = 0; i < count; ++i) {
            Range6 range{};
            range.first = {high, random() % 1000};
            // Starts from 0 to 999 with lengths up to 300 crowd together, so overlaps are common
            // and the rule that the earlier range wins is put to work.
            range.last = {high, range.first.low + random() % 300};
            if (round % 5 == 0 && i == 0) {
                range.first = kFirstAddress;
                // Ends just below {high, 0}, at {high - 1, all ones}. When high is 0 nothing is
                // subtracted, which would wrap, and the range covers the whole low half.
                range.last = {high - (high > 0), ~std::uint64_t{0}};  // across the 64-bit halves
            }
            if (round % 7 == 0 && i == 1) {
                // A range up to the very last address has no address after it, so an index that
                // steps past the end of a range must not wrap to zero here.
                range.last = kLastAddress;
            }
            database.ranges.push_back(range);
        }
        // Built only after the last range is in place, as the changes to the database end here.
        const RangeIndex6 index(database);
        std::vector<IpAddress> addresses = {kFirstAddress, kLastAddress};
        for (const Range6& r : database.ranges) {
            for (const IpAddress edge : {r.first, r.last}) {
                addresses.push_back(edge);
                // The highest address has no next one and the lowest none before it, so those
                // steps are left out.
                if (edge != kLastAddress) {
                    addresses.push_back(Next(edge));
                }
                if (edge != kFirstAddress) {
                    // One below {h, 0} is {h - 1, all ones}: the subtraction must borrow from the
                    // high half.
                    addresses.push_back(edge.low == 0 ? IpAddress{edge.high - 1, ~std::uint64_t{0}}
                                                      : IpAddress{edge.high, edge.low - 1});
                }
            }
        }
        for (int i = 0; i < 500; ++i) {
            // Ranges made the usual way end at 1298 or lower, so values up to 1399 fall inside,
            // between and just above them. The fully random addresses on the next line mostly have
            // another high half.
            addresses.push_back({high, random() % 1400});
            addresses.push_back({random(), random()});
        }
        for (const IpAddress address : addresses) {
            // FindRange6 is the plain reference, so a difference is first to be looked for in the
            // index.
            ASSERT_EQ(index.Find(address), FindRange6(database, address))
                << "round " << round << ", address " << FormatAddress6(address);
        }
    }
}

// The field reader takes exactly what inet_pton takes, as the same address,
// whichever of its two paths reads it.
TEST(IpAddress, FieldIsReadAsInetPtonReadsIt)
{
    std::mt19937 random(66);
    int valid = 0;
    // Pieces are joined with nothing between them, so 1 and ab make the group 1ab, while longer
    // joins make groups of too many digits. Single and double colons are pieces too, and dotted
    // IPv4 text can land at the end, where it is valid, or elsewhere, where it is not.
    const std::string pieces[] = {":",     "::",   "0",       "1", "ab", "FFFF",
                                  "12345", "0db8", "1.2.3.4", ".", "g",  "2001"};
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k) {
            text += pieces[random() % std::size(pieces)];
        }
        unsigned char bytes[16];
        const bool expected = ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
        IpAddress address{};
        ASSERT_EQ(ParseIPv6(text, &address), expected) << text;
        if (expected) {
            // The bytes are filled only when inet_pton accepts the text, so they are read only in
            // this branch.
            ASSERT_EQ(address, AddressFromBytes(bytes)) << text;
            ++valid;
        }
    }
    EXPECT_GT(valid, 1000) << "the generated texts must hold enough valid addresses to compare";
}

TEST(IpAddress, FormatsAsRfc5952)
{
    EXPECT_EQ(FormatAddress6(Pton("2001:0DB8:0000:0000:0000:0000:0000:0001")), "2001:db8::1");
    // The run of three zero groups is shortened and the single zero group before it stays, since
    // :: may stand only once and goes to the longest run.
    EXPECT_EQ(FormatAddress6(Pton("2001:db8:0:1:0:0:0:1")), "2001:db8:0:1::1");
    EXPECT_EQ(FormatAddress6(kFirstAddress), "::");
}

}  // namespace
