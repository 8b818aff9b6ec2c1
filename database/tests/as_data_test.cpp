// asn.dat: what a strict reading takes and refuses, lookups at the edges of
// the ranges of both families, and the lines the converter writes.
#include "database/base/as_data.h"

#include <gtest/gtest.h>

#include <string>

#include "database/base/address_text.h"

namespace {

// Runs small texts through ParseAsData and asks the result for names and for the AS of single
// addresses, then feeds lines made by AsNameLine and AsRangeLine back into the same parser. This
// text is shared by the lookup and refusal tests, which append to it or read it as it stands. Its
// nine lines include a comment, a blank line, a CR LF end and a name with a semicolon of its own,
// so a change here moves the line number the refusal test expects.
const char kAsData[] =
    "# Source: hand\n"
    "AS15169;GOOGLE\n"
    "AS13335;Cloudflare; Inc.\n"
    "1.0.0.0;1.0.0.255;13335\r\n"
    "8.8.8.0;8.8.8.255;15169\n"
    "\n"
    "8.8.9.0;8.8.9.0;64512\n"
    "2001:4860::;2001:4860:ffff:ffff:ffff:ffff:ffff:ffff;15169\n"
    "2001:4861:0:0:0:0:0:1;2001:4861::ff;1\n";

TEST(AsData, LookupsAtTheEdgesOfEachRange)
{
    Result<AsData> data = ParseAsData(kAsData);
    ASSERT_TRUE(data) << data.Message();
    EXPECT_EQ(data->NameOf(13335), "Cloudflare; Inc.");
    EXPECT_EQ(data->NameOf(64512), "") << "a range's AS need not be named";
    const struct {
        const char* address;
        std::uint32_t asn;  // 0: none
    } cases[] = {
        {"0.255.255.255", 0},
        {"1.0.0.0", 13335},
        {"1.0.0.255", 13335},
        {"1.0.1.0", 0},
        {"8.8.7.255", 0},
        {"8.8.8.0", 15169},
        {"8.8.8.255", 15169},
        {"8.8.9.0", 64512},
        {"8.8.9.1", 0},
        {"255.255.255.255", 0},
        {"2001:485f:ffff:ffff:ffff:ffff:ffff:ffff", 0},
        {"2001:4860::", 15169},
        {"2001:4860:ffff:ffff:ffff:ffff:ffff:ffff", 15169},
        {"2001:4861::", 0},
        {"2001:4861::1", 1},
        {"2001:4861::ff", 1},
        {"2001:4861::100", 0},
        {"::", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        IpAddress address{};
        ASSERT_TRUE(ParseEitherFamily(c.address, &address));
        // Zero can stand for no range because the parser refuses 0 as an AS number.
        EXPECT_EQ(data->Find(address).asn, c.asn);
    }
}

TEST(AsData, AnyBadLineRefusesTheFileNamingIt)
{
    // The texts in `says` are only parts of the messages. 4294967296 is one more than 32 bits
    // hold, and the two overlapping ranges begin inside the last range of their own family.
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"1.0.0.0;1.0.0.255", "not three fields"},
        {"1.0.0.0;1.0.0.255;1;2", "not three fields"},
        {"1.0.0.0;1.0.0.256;1", "not an IPv4 or IPv6 address"},
        {" 1.0.0.0;1.0.0.255;1", "not an IPv4 or IPv6 address"},
        {"1.0.0.0;::1;1", "different families"},
        {"1.0.0.9;1.0.0.8;1", "above the last"},
        {"1.0.0.0;1.0.0.1;0", "AS number"},
        {"1.0.0.0;1.0.0.1;4294967296", "AS number"},
        {"1.0.0.0;1.0.0.1;+7", "AS number"},
        {"1.0.0.0;1.0.0.1;07", "AS number"},
        {"1.0.0.0;1.0.0.1;AS7", "AS number"},
        {"8.8.8.200;8.8.9.0;1", "does not begin after the range before it"},
        {"2001:4860::5;2001:4860::6;1", "does not begin after the range before it"},
        {"AS15169", "not \"AS\", an AS number"},
        {"AS0;Zero", "not \"AS\", an AS number"},
        {"ASx;Name", "not \"AS\", an AS number"},
        {"AS7;", "empty or longer"},
        {"AS7;a\tb", "control byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string(kAsData) + c.line + "\n";
        const Result<AsData> data = ParseAsData(text);
        ASSERT_FALSE(data);
        // rfind with position 0 can match only at the start, which makes this a test of the
        // message's beginning.
        EXPECT_EQ(data.Message().rfind("line 10: ", 0), 0u) << data.Message();
        EXPECT_NE(data.Message().find(c.says), std::string::npos) << data.Message();
    }
    // Two names for one AS are refused with a message that gives no line number, so this case
    // stands apart from the table.
    const Result<AsData> twice = ParseAsData(std::string(kAsData) + "AS15169;Again\n");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.Message(), "an AS is named twice");
    // 256 bytes is one more than a name may have.
    EXPECT_FALSE(ParseAsData(std::string(kAsData) + "AS7;" + std::string(256, 'x') + "\n"));
}

TEST(AsData, WrittenLinesReadBack)
{
    // The text is 254 + 2 = 256 bytes, so a cut at 255 would leave half a character; both its
    // bytes must go.
    const std::string longName = std::string(254, 'x') + "\xc3\xa9";  // é across the 255-byte limit
    std::string text =
        AsNameLine(7, " \tSeven\x1b[31m;Ltd \n") + AsNameLine(8, " \x01 ") + AsNameLine(9, longName) +
        AsRangeLine(AsRange<std::uint32_t>{0, 0xFFFFFFFFu, 7}) +
        AsRangeLine(AsRange<IpAddress>{{0x20010db8'00000000u, 0}, {0x20010db8'00000000u, 0xFF}, 4294967295u});
    EXPECT_EQ(AsNameLine(8, " \x01 "), "") << "a name of nothing makes no line";
    Result<AsData> data = ParseAsData(text);
    ASSERT_TRUE(data) << data.Message() << "\n" << text;
    // The control byte inside the name has become a space and the white space at both ends is
    // gone, while the semicolon stays, since a name runs to the end of its line.
    EXPECT_EQ(data->NameOf(7), "Seven [31m;Ltd");
    EXPECT_EQ(data->NameOf(9), std::string(254, 'x')) << "cut before the character, not inside it";
    EXPECT_EQ(data->Find(MappedIPv4(0xFFFFFFFFu)).asn, 7u);
    EXPECT_EQ(data->Find({0x20010db8'00000000u, 0xFF}).asn, 4294967295u);
    EXPECT_NE(text.find("2001:db8::;2001:db8::ff;4294967295\n"), std::string::npos);
}

TEST(AsData, AsTextIsReadOnlyAsWritten)
{
    std::uint32_t asn = 0;
    EXPECT_TRUE(ParseAsText("AS15169", &asn));
    EXPECT_EQ(asn, 15169u);
    // The prefix is read in either case but written in capitals, and 4294967295 is the highest
    // number taken.
    EXPECT_TRUE(ParseAsText("as4294967295", &asn));
    EXPECT_EQ(AsText(asn), "AS4294967295");
    for (const char* bad :
         {"AS", "AS0", "AS015169", "AS-1", "AS4294967296", "15169", "AS 1", "AS1x", "ASN1"}) {
        EXPECT_FALSE(ParseAsText(bad, &asn)) << bad;
    }
}

}  // namespace
