#include "network_answer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "database/address_text.h"

namespace {

NetworkText FromPrefix(std::string_view text, AddressRange* network, std::string* why)
{
    unsigned length = 0;
    switch (ParsePrefix(text, network, &length)) {
        case PrefixText::NotPrefix:
            return NetworkText::NotNetwork;
        case PrefixText::LengthNotNumber:
        case PrefixText::LengthTooLarge:
            *why = "the prefix length must be a number from 0 to " + std::to_string(network->Bits());
            return NetworkText::Bad;
        case PrefixText::HostBits:
            *why = "host bits are set past the prefix (the network is " +
                   AddressText(network->ipv6, network->first) + "/" + std::to_string(length) + ")";
            return NetworkText::Bad;
        case PrefixText::Prefix:
            break;
    }
    return NetworkText::Network;
}

NetworkText ParseRange(std::string_view text, std::size_t dash, AddressRange* network, std::string* why)
{
    bool ipv6 = false;
    bool lastIpv6 = false;
    Address6 first{};
    Address6 last{};
    if (!ParseEitherFamily(text.substr(0, dash), &ipv6, &first) ||
        !ParseEitherFamily(text.substr(dash + 1), &lastIpv6, &last)) {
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

NetworkText ParseNetwork(std::string_view text, AddressRange* network, std::string* why)
{
    if (text.find('/') != std::string_view::npos) {
        return FromPrefix(text, network, why);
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
