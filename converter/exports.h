// The database in the formats other engines read, written beside data.dat:
// a MaxMind DB file (nginx, Logstash and the rest), ClickHouse's ip_trie
// dictionaries with their definitions, and a CSV of CIDR blocks; each with
// the AS of its addresses where there is AS data (asn.dat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/export_networks.h"
#include "database/base/as_data.h"
#include "database/base/result.h"
#include "database/country_networks.h"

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
// IPv4 first, in address order, LOCAL blocks left out) and of the AS data
// `as` (nullptr: none; then every file is as it was before there was AS
// data). The CIDR blocks are worked out once, for every export that lists
// them.
class Exporter {
public:
    Exporter(const std::vector<CountryNetwork>& networks, const AsData* as, ExportSource source);

    // The files of one export, for data.dat: data.mmdb, its records with
    // the AS where there is one; data-clickhouse-ipv4.csv and
    // data-clickhouse-ipv6.csv (the country dictionaries' data),
    // data-clickhouse-as-ipv4.csv and data-clickhouse-as-ipv6.csv (the AS
    // dictionaries', with AS data), data-clickhouse.xml and
    // data-clickhouse.sql (the dictionaries); or data-cidr.csv, whose lines
    // end in the AS number and name with AS data. Fails when the file cannot
    // be made.
    Result<std::vector<ExportedFile>> Make(ExportKind kind);

    // How many networks an export lists: of a country, and of an AS.
    std::size_t Networks() const { return networks_.size(); }
    std::size_t AsNetworks() const { return asNetworks_.size(); }
    bool WithAs() const { return as_ != nullptr; }

private:
    // One CSV line a CIDR block of the networks of one family.
    const std::string& Cidr(bool ipv6);
    // The networks of a country or an AS, split where either changes.
    const std::vector<ExportNetwork>& Laid();

    const std::vector<CountryNetwork>& networks_;
    const AsData* as_;
    std::vector<CountryNetwork> asNetworks_;
    ExportSource source_;
    std::optional<std::string> cidr_[2];
    std::optional<std::vector<ExportNetwork>> laid_;
};

// Adds `kind` to `exports` unless it is there.
void AddExport(std::vector<ExportKind>* exports, ExportKind kind);
