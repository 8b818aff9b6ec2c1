// Networks as input (8.8.8.0/24, 2001:4860::/32, 1.0.0.0-1.255.255.255):
// which answers cover their addresses, and in what shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer_writer.h"
#include "database/base/answer.h"
#include "database/base/result.h"
#include "database/network_cover.h"

// A network as input gives it: its addresses, and whether its text was IPv6
// (its parts are then written as IPv6, an IPv4-mapped network's too).
struct TypedNetwork {
    AddressRange range;
    bool ipv6Text = false;
};

// Reads ADDRESS/PREFIX or FIRST-LAST (both of one family, first not above
// last): the network; nothing when the text is not written as a network (an
// address, or nothing); a failure saying what is wrong when it is written as
// one but is none. A prefix with host bits set past it is refused, naming
// the network that was meant.
Result<std::optional<TypedNetwork>> ParseNetwork(std::string_view text);

// Whether ParseNetwork reads the text as a network, or as a bad one: it
// holds a '/' or a '-'.
inline bool WrittenAsNetwork(std::string_view text)
{
    return text.find('/') != std::string_view::npos || text.find('-') != std::string_view::npos;
}

// The network's answer in one line: the country's name (or LOCAL, or
// UNKOWN) when one answer covers it all, otherwise "Mixed: US 75 %, EU 25 %"
// with each answer's share, largest first (UNKOWN for what no range holds).
// By code, one answer is its code (or LOCAL, or UNKOWN).
std::string NetworkSummary(const std::vector<NetworkPart>& parts, SummaryKey by = SummaryKey::Name);
