// Any bytes as a line of a log, and as a network typed as input: finding the
// addresses never crashes, and each one found is a whole word of the line
// that inet_pton takes, in order and apart; a network read is one whose
// first address is not above its last, and a prefix one ends on the
// prefix's boundary.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/address_finder.h"
#include "cli/network_answer.h"
#include "fuzz_support.h"

namespace {

bool IsWordByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Four decimal numbers of one to three digits, each at most 255 (leading
// zeros allowed, as the command reads them), joined by dots.
bool IsDotted(const std::string& text)
{
    unsigned parts[4];
    int used = 0;
    return text.find_first_not_of("0123456789.") == std::string::npos &&
           std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%n", &parts[0], &parts[1], &parts[2], &parts[3],
                       &used) == 4 &&
           static_cast<std::size_t>(used) == text.size() && parts[0] <= 255 && parts[1] <= 255 &&
           parts[2] <= 255 && parts[3] <= 255;
}

void CheckAddresses(std::string_view line)
{
    AddressFinder finder(line);
    FoundAddress found;
    std::size_t after = 0;  // where the last address ended
    while (finder.Next(&found)) {
        FUZZ_CHECK(found.offset >= after && found.offset + found.text.size() <= line.size(),
                   "in order, apart");
        FUZZ_CHECK(line.substr(found.offset, found.text.size()) == found.text, "its place in the line");
        const bool ipv6 = found.text.find(':') != std::string_view::npos;
        const char before = found.offset > 0 ? line[found.offset - 1] : ' ';
        FUZZ_CHECK(!IsWordByte(before) && before != '.' && !(ipv6 && before == ':'), "a word of its own");
        const std::size_t end = found.offset + found.text.size();
        FUZZ_CHECK(end == line.size() || !IsWordByte(line[end]), "a word of its own, to its end");
        const std::string text(found.text);
        unsigned char bytes[16];
        FUZZ_CHECK(ipv6 ? ::inet_pton(AF_INET6, text.c_str(), bytes) == 1 : IsDotted(text), "an address: %s",
                   text.c_str());
        after = end;
    }
}

void CheckNetwork(std::string_view text)
{
    const Result<std::optional<TypedNetwork>> read = ParseNetwork(text);
    if (!read) {
        FUZZ_CHECK(!read.Message().empty(), "a refusal says why");
        return;
    }
    if (!*read) {
        return;  // not written as a network
    }
    const TypedNetwork& network = **read;
    FUZZ_CHECK(!(network.range.last < network.range.first), "first not above last");
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const std::string written =
            AddressText(network.range.first, network.ipv6Text) + std::string(text.substr(slash));
        const Result<std::optional<TypedNetwork>> again = ParseNetwork(written);
        FUZZ_CHECK(
            again && *again && (*again)->range == network.range && (*again)->ipv6Text == network.ipv6Text,
            "a prefix reads back as itself");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckAddresses(text);
    CheckNetwork(text.substr(0, std::min<std::size_t>(text.size(), 100)));
    const LineField field = FieldOf(text, 1 + (size % 5), size % 2 == 0 ? "" : ",");
    FUZZ_CHECK(field.offset <= text.size() && field.text.size() <= text.size() - field.offset,
               "a field in the line");
    return 0;
}
