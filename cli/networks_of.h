// --networks-of: the reverse of a lookup, the networks that answer a country,
// as ranges or minimal CIDR blocks, for a script or a firewall's set.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "address_family.h"
#include "indexed_database.h"
#include "network_answer.h"

// One range of addresses of one family; IPv4 holds its numbers in `low`.
struct CountryNetwork {
    bool ipv6;
    Address6 first;
    Address6 last;
    std::string code2;
    std::string code3;
    std::string name;
};

// Every range of both families whose addresses answer one of `codes` (two-
// or three-letter, upper case), as typed addresses are answered (a range
// shadowed by an earlier one in the file, or in a LOCAL block, answers
// nothing there), with neighbouring parts of one country joined; IPv4 first,
// in address order; IPv4-mapped IPv6 addresses only as IPv4. Nothing when the
// database failed (its Failed() says why).
std::optional<std::vector<CountryNetwork>> NetworksOf(IndexedDatabase& database,
                                                      const std::vector<std::string>& codes);

// The fewest CIDR blocks that make up first..last of a family of `bits` bits,
// in order, each as its first address and prefix length.
std::vector<std::pair<Address6, unsigned>> CidrBlocks(Address6 first, Address6 last, unsigned bits);

enum class NetworksFormat { Tsv, Csv, Json, Nft, Ipset };

// Writes the ranges: TSV one a line (FIRST-LAST, or with `cidr` each block),
// CSV and JSON with their codes and name, an nftables table with a set of
// each family, or an ipset restore file. `label` names the sets
// ("de_at" for DE and AT).
void WriteNetworks(std::ostream& out, const std::vector<CountryNetwork>& ranges, NetworksFormat format,
                   bool cidr, const std::string& label, const char* csvLineEnd);
