/*
 * Reads a typed network into a first and last address, and sums up the answers that cover one.
 * ParseNetwork picks the prefix or the range reader by the separator; both keep "not a network"
 * (an empty optional) apart from "a bad network" (a failure). NetworkSummary adds up the parts'
 * sizes under one key for each answer, then writes the single answer or the shares, largest first.
 */
#include "network_answer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "database/base/address_text.h"

namespace {

using NetworkRead = Result<std::optional<TypedNetwork>>;

NetworkRead FromPrefix(std::string_view text)
{
    TypedNetwork network;
    unsigned length = 0;
    switch (ParsePrefix(text, &network.range, &length, &network.ipv6Text)) {
        case PrefixText::NotPrefix:
            return std::optional<TypedNetwork>();
        case PrefixText::LengthNotNumber:
        case PrefixText::LengthTooLarge:
            return Failure{"the prefix length must be a number from 0 to " +
                           std::to_string(network.ipv6Text ? kIPv6Bits : kIPv4Bits)};
        case PrefixText::HostBits:
            return Failure{"host bits are set past the prefix (the network is " +
                           AddressText(network.range.first, network.ipv6Text) + "/" + std::to_string(length) +
                           ")"};
        case PrefixText::Prefix:
            break;
    }
    return std::optional<TypedNetwork>(network);
}

NetworkRead FromRange(std::string_view text, std::size_t dash)
{
    TypedNetwork network;
    bool lastIpv6 = false;
    // A side that is no address makes the text no network rather than a bad one, so a name such as
    // my-host is not refused here.
    if (!ParseEitherFamily(text.substr(0, dash), &network.range.first, &network.ipv6Text) ||
        !ParseEitherFamily(text.substr(dash + 1), &network.range.last, &lastIpv6)) {
        return std::optional<TypedNetwork>();
    }
    if (network.ipv6Text != lastIpv6) {
        return Failure{"a range's first and last address must be of one family"};
    }
    if (network.range.last < network.range.first) {
        return Failure{"a range's first address must not be above its last"};
    }
    return std::optional<TypedNetwork>(network);
}

// What a part's answer counts as in a summary: its code (or by AS, its AS),
// LOCAL or UNKOWN.
std::string KeyOf(const Answer& answer, SummaryKey by)
{
    if (by == SummaryKey::Asn) {
        return AsKey("network", answer);
    }
    if (answer.kind != AnswerKind::Country) {
        return answer.Text();
    }
    return answer.code2;
}

std::string Percent(long double share)
{
    // Neither end is rounded into a false "0 %" or "100 %": 0.4 gives "<1 %", 99.7 gives ">99 %",
    // and only a full share gives "100 %".
    const long double percent = share * 100;
    if (percent > 0 && percent < 0.5L) {
        return "<1 %";
    }
    if (percent < 100 && percent >= 99.5L) {
        return ">99 %";
    }
    // Half away from zero, as std::lround rounds, without the maths library a
    // one-off lookup would load for it: exact for a double in [0, 100].
    return std::to_string(static_cast<int>(static_cast<double>(percent) + 0.5)) + " %";
}

long double SizeOf(const NetworkPart& part)
{
    // The low halves are converted before subtracting because last.low may be the smaller, where
    // unsigned arithmetic would wrap. From high 0, low 2^64-1 to high 1, low 0: 2^64 - (2^64-1) +
    // 1 = 2 addresses. Floating point also holds the 2^128 of ::/0, which no 128-bit integer can.
    const long double high = static_cast<long double>(part.last.high - part.first.high);
    const long double low =
        static_cast<long double>(part.last.low) - static_cast<long double>(part.first.low);
    return high * 18446744073709551616.0L + low + 1;
}

}  // namespace

Result<std::optional<TypedNetwork>> ParseNetwork(std::string_view text)
{
    if (!WrittenAsNetwork(text)) {
        return std::optional<TypedNetwork>();
    }
    if (text.find('/') != std::string_view::npos) {
        return FromPrefix(text);
    }
    // WrittenAsNetwork found a '/' or a '-', and there is no '/', so the dash is there.
    return FromRange(text, text.find('-'));
}

std::string NetworkSummary(const std::vector<NetworkPart>& parts, SummaryKey by)
{
    std::vector<std::pair<std::string, long double>> shares;  // in the order first met
    long double total = 0;
    for (const NetworkPart& part : parts) {
        const std::string key = KeyOf(part.answer, by);
        auto known =
            std::find_if(shares.begin(), shares.end(), [&key](const auto& s) { return s.first == key; });
        if (known == shares.end()) {
            known = shares.insert(shares.end(), {key, 0});
        }
        known->second += SizeOf(part);
        total += SizeOf(part);
    }
    // One key can stand for several parts, all with the same answer, so the first part's text
    // speaks for them.
    if (shares.size() == 1) {
        return by == SummaryKey::Code  ? shares.front().first
               : by == SummaryKey::Asn ? AsCountKey("network", parts.front().answer)
                                       : parts.front().answer.Text();
    }
    // Stable, so equal shares stay in the order first met.
    std::stable_sort(shares.begin(), shares.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string summary = "Mixed:";
    for (const auto& [key, size] : shares) {
        // Comparing addresses finds the first entry; this needs the loop to bind by reference, as
        // a copied key would never match.
        summary += (&key == &shares.front().first ? " " : ", ") + key + " " + Percent(size / total);
    }
    return summary;
}
