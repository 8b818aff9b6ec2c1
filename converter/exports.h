// The database in the formats other engines read, written beside data.dat:
// a MaxMind DB file (nginx, Logstash and the rest), ClickHouse's ip_trie
// dictionaries with their definitions, and a CSV of CIDR blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/country_networks.h"
#include "database/result.h"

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

// Makes the exports of `networks` (both families, as NetworksOf gives them:
// IPv4 first, in address order, LOCAL blocks left out). The CIDR blocks are
// worked out once, for every export that lists them.
class Exporter {
public:
    Exporter(const std::vector<CountryNetwork>& networks, ExportSource source)
        : networks_(networks), source_(std::move(source))
    {
    }

    // The files of one export: for data.dat, data.mmdb; data-clickhouse-ipv4.csv,
    // data-clickhouse-ipv6.csv, data-clickhouse.xml and data-clickhouse.sql;
    // or data-cidr.csv. Fails when the file cannot be made.
    Result<std::vector<ExportedFile>> Make(ExportKind kind);

private:
    // One CSV line a CIDR block of the networks of one family.
    const std::string& Cidr(bool ipv6);

    const std::vector<CountryNetwork>& networks_;
    ExportSource source_;
    std::optional<std::string> cidr_[2];
};

// Adds `kind` to `exports` unless it is there.
void AddExport(std::vector<ExportKind>* exports, ExportKind kind);
