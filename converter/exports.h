// The database in the formats other engines read, written beside data.dat:
// a MaxMind DB file (nginx, Logstash and the rest), ClickHouse's ip_trie
// dictionaries with their definitions, and a CSV of CIDR blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "country_networks.h"
#include "result.h"

enum class ExportKind { Mmdb, ClickHouse, CidrCsv };

// "mmdb", "clickhouse", "cidr-csv".
const char* ExportKindName(ExportKind kind);
std::optional<ExportKind> ExportKindNamed(std::string_view name);
// The names, in a list and for messages: "mmdb, clickhouse, cidr-csv".
std::vector<std::string> ExportKindNameList();
std::string ExportKindNames();

// What the files say of the database they come from.
struct ExportSource {
    std::filesystem::path data;  // data.dat: the files go beside it, named after it
    std::string description;     // its source, in a few words
    std::uint64_t buildEpoch = 0;
};

struct ExportedFile {
    std::filesystem::path path;
    std::string contents;
};

// The files of one export of `networks` (both families, as NetworksOf gives
// them, LOCAL blocks left out): for data.dat, data.mmdb; data-clickhouse-ipv4.csv,
// data-clickhouse-ipv6.csv, data-clickhouse.xml and data-clickhouse.sql; or
// data-cidr.csv. Fails when the file cannot be made.
Result<std::vector<ExportedFile>> MakeExport(ExportKind kind, const std::vector<CountryNetwork>& networks,
                                             const ExportSource& source);
