#include "network_answer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "database/text_conversion.h"

namespace {

bool ParseIPv4(std::string_view text, std::uint32_t* address)
{
    char buffer[16];
    if (text.empty() || text.size() >= sizeof buffer) {
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    in_addr parsed{};
    if (::inet_pton(AF_INET, buffer, &parsed) != 1) {
        return false;
    }
    *address = ntohl(parsed.s_addr);
    return true;
}

// An address of either family; IPv4 as its number in `low`.
bool ParseEither(std::string_view text, bool* ipv6, Address6* address)
{
    std::uint32_t ipv4 = 0;
    if (ParseIPv4(text, &ipv4)) {
        *ipv6 = false;
        *address = {0, ipv4};
        return true;
    }
    *ipv6 = true;
    return ParseAddressField6(text, address);
}

// The addresses of a prefix: the mask of its host bits, in `bits` bits.
Address6 HostBits(unsigned prefix, unsigned bits)
{
    Address6 host{};
    for (unsigned bit = prefix; bit < bits; ++bit) {
        const unsigned from = bits - 1 - bit;  // counted from the lowest
        (from >= 64 ? host.high : host.low) |= std::uint64_t{1} << (from % 64);
    }
    return host;
}

NetworkText ParsePrefix(std::string_view text, std::size_t slash, Network* network, std::string* why)
{
    Address6 address{};
    if (!ParseEither(text.substr(0, slash), &network->ipv6, &address)) {
        return NetworkText::NotNetwork;
    }
    const std::string_view digits = text.substr(slash + 1);
    const unsigned bits = network->ipv6 ? 128 : 32;
    unsigned prefix = 0;
    const bool number =
        !digits.empty() && digits.size() <= 3 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    for (const char c : number ? digits : std::string_view()) {
        prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (!number || prefix > bits) {
        *why = "the prefix length must be a number from 0 to " + std::to_string(bits);
        return NetworkText::Bad;
    }
    const Address6 host = HostBits(prefix, bits);
    const Address6 first{address.high & ~host.high, address.low & ~host.low};
    if (!(first == address)) {
        network->first = first;
        *why = "host bits are set past the prefix (the network is " + AddressText(network->ipv6, first) +
               "/" + std::to_string(prefix) + ")";
        return NetworkText::Bad;
    }
    network->first = first;
    network->last = {address.high | host.high, address.low | host.low};
    return NetworkText::Network;
}

NetworkText ParseRange(std::string_view text, std::size_t dash, Network* network, std::string* why)
{
    bool ipv6 = false;
    bool lastIpv6 = false;
    Address6 first{};
    Address6 last{};
    if (!ParseEither(text.substr(0, dash), &ipv6, &first) ||
        !ParseEither(text.substr(dash + 1), &lastIpv6, &last)) {
        return NetworkText::NotNetwork;
    }
    if (ipv6 != lastIpv6) {
        *why = "a range's first and last address must be of one family";
        return NetworkText::Bad;
    }
    if (last < first) {
        *why = "a range's first address must not be above its last";
        return NetworkText::Bad;
    }
    *network = {ipv6, first, last};
    return NetworkText::Network;
}

// What a part's answer counts as in a summary: its code, LOCAL or UNKOWN.
std::string KeyOf(const Answer& answer)
{
    if (answer.kind != AnswerKind::Country) {
        return answer.Text();
    }
    return answer.code2;
}

std::string Percent(long double share)
{
    const long double percent = share * 100;
    if (percent > 0 && percent < 0.5L) {
        return "<1 %";
    }
    if (percent < 100 && percent >= 99.5L) {
        return ">99 %";
    }
    return std::to_string(static_cast<int>(std::lround(static_cast<double>(percent)))) + " %";
}

long double SizeOf(const NetworkPart& part)
{
    const long double high = static_cast<long double>(part.last.high - part.first.high);
    const long double low =
        static_cast<long double>(part.last.low) - static_cast<long double>(part.first.low);
    return high * 18446744073709551616.0L + low + 1;
}

}  // namespace

NetworkText ParseNetwork(std::string_view text, Network* network, std::string* why)
{
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        return ParsePrefix(text, slash, network, why);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        return ParseRange(text, dash, network, why);
    }
    return NetworkText::NotNetwork;
}

std::string NetworkSummary(const std::vector<NetworkPart>& parts, SummaryKey by)
{
    std::vector<std::pair<std::string, long double>> shares;  // in the order first met
    long double total = 0;
    for (const NetworkPart& part : parts) {
        const std::string key = KeyOf(part.answer);
        auto known =
            std::find_if(shares.begin(), shares.end(), [&key](const auto& s) { return s.first == key; });
        if (known == shares.end()) {
            known = shares.insert(shares.end(), {key, 0});
        }
        known->second += SizeOf(part);
        total += SizeOf(part);
    }
    if (shares.size() == 1) {
        return by == SummaryKey::Code ? shares.front().first : parts.front().answer.Text();
    }
    std::stable_sort(shares.begin(), shares.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string summary = "Mixed:";
    for (const auto& [key, size] : shares) {
        summary += (&key == &shares.front().first ? " " : ", ") + key + " " + Percent(size / total);
    }
    return summary;
}
