// The strict reading of address text of both families, and networks written
// as an address and a prefix length.
#include "database/base/address_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The strict reading takes exactly the IPv4 text inet_pton takes, as the same
// address; with leading zeros allowed it takes those too, as their numbers.
TEST(AddressText, IPv4IsReadAsInetPtonReadsIt)
{
    // The fixed seed repeats the same sequence of random numbers on every run, so a text that
    // fails can be met again.
    std::mt19937 random(4);
    const std::string numbers[] = {"0", "1", "25", "255", "256", "00", "010", "1000", "", "x", "-1", "+1"};
    // Plain dots fill five of the eight places so that valid texts turn up. One needs four numbers
    // (1 in 3), three dots (5/8 each) and four of the 4 good numbers in 12, which makes about 200
    // in 200000 texts.
    const std::string dots[] = {".", ".", ".", ".", ".", "..", " ", ":"};
    int valid = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text = numbers[random() % std::size(numbers)];
        // Adds two, three or four numbers to the first, so a text has one too few, the right count
        // or one too many.
        for (int k = 3 + static_cast<int>(random() % 3) - 1; k > 0; --k) {
            text += dots[random() % std::size(dots)] + numbers[random() % std::size(numbers)];
        }
        in_addr parsed{};
        const bool expected = ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
        std::uint32_t address = 0;
        ASSERT_EQ(ParseIPv4(text, &address), expected) << text;
        if (expected) {
            // inet_pton stores network byte order, while ParseIPv4 gives a host number with the
            // first part highest, so ntohl must come before the comparison.
            ASSERT_EQ(address, ntohl(parsed.s_addr)) << text;
            ++valid;
        }
    }
    EXPECT_GT(valid, 100) << "the generated texts must hold enough valid addresses to compare";

    std::uint32_t address = 0;
    EXPECT_FALSE(ParseIPv4("010.001.0.09", &address));
    ASSERT_TRUE(ParseIPv4("010.001.0.09", &address, true));
    // 010 counts as ten, not as octal eight, so the address is 10.1.0.9.
    EXPECT_EQ(address, 0x0A01'0009u);
    // Zeros may pad a number to three digits at most; 0010 has four.
    EXPECT_FALSE(ParseIPv4("0010.1.1.1", &address, true));
    EXPECT_FALSE(ParseIPv4("1.2.3.4:80", &address, true));
}

// A string left empty switches off its check in the loop, so refused texts give neither and
// HostBits gives just the network.
struct PrefixCase {
    const char* text;
    PrefixText expected;
    const char* first = "";  // the network's first address, or the network meant
    const char* last = "";
};

TEST(AddressText, PrefixesAtTheirEdges)
{
    // Lengths 63, 64 and 65 sit on either side of the boundary between the two 64-bit halves of an
    // address. With /63 the lowest bit of the fourth group is free, so the last address has 1
    // there.
    const PrefixCase cases[] = {
        {"8.8.8.0/24", PrefixText::Prefix, "8.8.8.0", "8.8.8.255"},
        {"0.0.0.0/0", PrefixText::Prefix, "0.0.0.0", "255.255.255.255"},
        {"8.8.8.8/32", PrefixText::Prefix, "8.8.8.8", "8.8.8.8"},
        {"8.8.8.8/31", PrefixText::Prefix, "8.8.8.8", "8.8.8.9"},
        {"8.8.8.9/31", PrefixText::HostBits, "8.8.8.8"},
        {"8.8.8.1/24", PrefixText::HostBits, "8.8.8.0"},
        {"8.8.8.0/024", PrefixText::Prefix, "8.8.8.0", "8.8.8.255"},
        {"8.8.8.0/33", PrefixText::LengthTooLarge},
        {"8.8.8.0/0024", PrefixText::LengthNotNumber},
        {"8.8.8.0/", PrefixText::LengthNotNumber},
        {"8.8.8.0/+8", PrefixText::LengthNotNumber},
        {"8.8.8.0/24 ", PrefixText::LengthNotNumber},
        {"::/0", PrefixText::Prefix, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8::/64", PrefixText::Prefix, "2001:db8::", "2001:db8::ffff:ffff:ffff:ffff"},
        {"2001:db8::/63", PrefixText::Prefix, "2001:db8::", "2001:db8:0:1:ffff:ffff:ffff:ffff"},
        {"2001:db8::/65", PrefixText::Prefix, "2001:db8::", "2001:db8::7fff:ffff:ffff:ffff"},
        {"2001:db8::1/128", PrefixText::Prefix, "2001:db8::1", "2001:db8::1"},
        {"2001:db8::1/127", PrefixText::HostBits, "2001:db8::"},
        {"2001:db8:0:1::/63", PrefixText::HostBits, "2001:db8::"},
        {"2001:db8::/129", PrefixText::LengthTooLarge},
        {"08.8.8.0/24", PrefixText::NotPrefix},
        {"8.8.8.0", PrefixText::NotPrefix},
        {"/24", PrefixText::NotPrefix},
    };
    for (const PrefixCase& c : cases) {
        AddressRange range;
        unsigned length = 0;
        bool ipv6 = false;
        ASSERT_EQ(ParsePrefix(c.text, &range, &length, &ipv6), c.expected) << c.text;
        if (*c.first != '\0') {
            // The range is filled for HostBits too, and the flag from ParsePrefix selects the
            // family in which the address is written.
            EXPECT_EQ(AddressText(range.first, ipv6), c.first) << c.text;
        }
        if (*c.last != '\0') {
            EXPECT_EQ(AddressText(range.last, ipv6), c.last) << c.text;
        }
    }
}

}  // namespace
