// --networks-of: the reverse of a lookup, the networks that answer a country,
// as ranges or minimal CIDR blocks, for a script or a firewall's set.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "answer_writer.h"
#include "database/country_networks.h"

enum class NetworksFormat { Tsv, Csv, Json, Nft, Ipset };

// Writes the ranges: TSV one a line (FIRST-LAST, or with `cidr` each block),
// CSV and JSON with their codes and name (with `ofAs`, the networks of ASes:
// their AS number and name), an nftables table with a set of each family, or
// an ipset restore file. `label` names the sets ("de_at" for DE and AT).
// CSV ends its lines and guards its codes and names as `style` says.
void WriteNetworks(std::ostream& out, const std::vector<CountryNetwork>& ranges, NetworksFormat format,
                   bool cidr, const std::string& label, const OutputStyle& style, bool ofAs = false);
