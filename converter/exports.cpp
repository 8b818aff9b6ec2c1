#include "exports.h"

#include <algorithm>
#include <array>
#include <span>

#include "database/as_networks.h"
#include "database/base/address_text.h"
#include "database/base/csv_field.h"
#include "database/base/text_file.h"
#include "database/network_cover.h"
#include "kind_names.h"
#include "mmdb_writer.h"

namespace {

struct ExportInfo {
    ExportKind kind;
    const char* name;
};

constexpr std::array<ExportInfo, 3> kExports = {
    {{ExportKind::Mmdb, "mmdb"}, {ExportKind::ClickHouse, "clickhouse"}, {ExportKind::CidrCsv, "cidr-csv"}}};

// The file beside data.dat named after it: "data" + `suffix`.
std::filesystem::path Beside(const std::filesystem::path& data, const std::string& suffix)
{
    return data.parent_path() / (data.stem().string() + suffix);
}

// Adds a CSV line for each CIDR block of `range`: "prefix" + `rest`.
void AddCidrLines(const AddressRange& range, const std::string& rest, std::string* lines)
{
    for (const auto& [first, prefix] : CidrBlocks(range)) {
        *lines += AddressText(first, !range.IsIPv4()) + '/' + std::to_string(prefix) + rest;
    }
}

// A field as CsvQuoted writes it, and in quotes too where it begins with a
// single quote, which ClickHouse's CSV reader takes for the start of a field
// in single quotes ("'Nothing But Air' Services B.V.", an AS's name).
std::string CsvField(std::string_view field)
{
    std::string quoted = CsvQuoted(field);
    return !quoted.empty() && quoted.front() == '\'' ? '"' + quoted + '"' : quoted;
}

// A country's fields: "code2,code3,name".
std::string CountryFields(const CountryNetwork& network)
{
    return CsvField(network.code2) + ',' + CsvField(network.code3) + ',' + CsvField(network.name);
}

// An AS's fields: "asn,as_name" (the name empty where the data names it not).
std::string AsFields(const CountryNetwork& network)
{
    return std::to_string(network.asn) + ',' + CsvField(network.name);
}

// One CSV line a CIDR block of the networks of one family: "prefix," and
// the network's fields, CountryFields or AsFields.
std::string CidrLines(const std::vector<CountryNetwork>& networks, bool ipv6,
                      std::string (*fields)(const CountryNetwork&))
{
    std::string lines;
    for (const CountryNetwork& network : networks) {
        if (network.IsIPv4() != ipv6) {
            AddCidrLines(network, ',' + fields(network) + '\n', &lines);
        }
    }
    return lines;
}

// The CIDR CSV with AS data: a line a CIDR block of the country networks
// split where the AS changes, "prefix,code2,code3,name,asn,as_name", the last
// two empty where no AS answers. Addresses of an AS and no country are not
// listed: every line has its country, as in the file without AS data.
std::string CidrLinesWithAs(const std::vector<ExportNetwork>& networks)
{
    std::string lines;
    for (const ExportNetwork& network : networks) {
        if (network.country != nullptr) {
            AddCidrLines(network,
                         ',' + CountryFields(*network.country) + ',' +
                             (network.as != nullptr ? AsFields(*network.as) : ",") + '\n',
                         &lines);
        }
    }
    return lines;
}

std::string XmlEscaped(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// `text` fit for an XML comment, which cannot hold "--" nor end in '-' (a
// space goes between), nor a control character but tab, LF and CR (a space
// instead). Markup means nothing in a comment: '<' and '&' stay.
std::string XmlCommentText(std::string_view text)
{
    std::string comment;
    for (const char c : text) {
        if (c == '-' && !comment.empty() && comment.back() == '-') {
            comment += ' ';
        }
        const bool control = static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
        comment += control ? ' ' : c;
    }
    if (!comment.empty() && comment.back() == '-') {
        comment += ' ';
    }
    return comment;
}

std::string SqlQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted += '\'';
}

// A dictionary's attribute (the key, prefix, aside): its name, type and the
// value where no network holds an address.
struct Attribute {
    const char* name;
    const char* type;
    const char* nullValue;
};

constexpr Attribute kCountryAttributes[] = {
    {"code2", "String", ""}, {"code3", "String", ""}, {"name", "String", ""}};
constexpr Attribute kAsAttributes[] = {{"asn", "UInt32", "0"}, {"as_name", "String", ""}};

// One ip_trie dictionary and the data file it reads.
struct Dictionary {
    std::string name;
    std::filesystem::path csv;
    std::span<const Attribute> attributes;
    std::string lines;
};

// The dictionary as ClickHouse's dictionaries_config reads it.
std::string XmlDictionary(const Dictionary& dictionary)
{
    std::string xml =
        "    <dictionary>\n        <name>" + dictionary.name +
        "</name>\n        <source>\n            <file>\n                <path>" +
        XmlEscaped(dictionary.csv.string()) +
        "</path>\n                <format>CSV</format>\n            </file>\n        </source>\n"
        "        <lifetime>3600</lifetime>\n        <layout>\n            <ip_trie/>\n"
        "        </layout>\n        <structure>\n            <key>\n                <attribute>\n"
        "                    <name>prefix</name>\n                    <type>String</type>\n"
        "                </attribute>\n            </key>\n";
    for (const Attribute& attribute : dictionary.attributes) {
        xml += "            <attribute>\n                <name>" + std::string(attribute.name) +
               "</name>\n                <type>" + attribute.type + "</type>\n                <null_value>" +
               attribute.nullValue + "</null_value>\n            </attribute>\n";
    }
    return xml + "        </structure>\n    </dictionary>\n";
}

// The same for servers that take CREATE DICTIONARY, reading the file from
// their user_files folder.
std::string SqlDictionary(const Dictionary& dictionary)
{
    std::string columns = "prefix String";
    for (const Attribute& attribute : dictionary.attributes) {
        columns += ", " + std::string(attribute.name) + ' ' + attribute.type;
    }
    return "CREATE DICTIONARY IF NOT EXISTS " + dictionary.name + " (" + columns +
           ")\nPRIMARY KEY prefix\nSOURCE(FILE(PATH " + SqlQuoted(dictionary.csv.filename().string()) +
           " FORMAT 'CSV'))\nLAYOUT(IP_TRIE())\nLIFETIME(3600);\n";
}

// One dictionary a family, of the countries (from the CSV lines of each
// family) and, with AS data (`ases` not null), of the ASes: ClickHouse answers
// some addresses wrongly from one ip_trie that holds both families.
std::vector<ExportedFile> ClickHouseFiles(const ExportSource& source, const std::string& ipv4Lines,
                                          const std::string& ipv6Lines,
                                          const std::vector<CountryNetwork>* ases)
{
    const std::filesystem::path folder = std::filesystem::absolute(source.data).parent_path();
    const std::filesystem::path data = folder / source.data.filename();
    std::vector<Dictionary> dictionaries = {
        {"terravox_ipv4", Beside(data, "-clickhouse-ipv4.csv"), kCountryAttributes, ipv4Lines},
        {"terravox_ipv6", Beside(data, "-clickhouse-ipv6.csv"), kCountryAttributes, ipv6Lines}};
    if (ases != nullptr) {
        dictionaries.push_back({"terravox_as_ipv4", Beside(data, "-clickhouse-as-ipv4.csv"), kAsAttributes,
                                CidrLines(*ases, false, AsFields)});
        dictionaries.push_back({"terravox_as_ipv6", Beside(data, "-clickhouse-as-ipv6.csv"), kAsAttributes,
                                CidrLines(*ases, true, AsFields)});
    }
    const std::string what =
        std::string("Terravox Locator's country database") + (ases != nullptr ? " and AS data" : "");
    const std::string each = ases != nullptr ? "one a family for each" : "one a family";
    std::string xml = "<!-- " + what + " (" + XmlCommentText(source.description) +
                      ") as ClickHouse ip_trie dictionaries, " + each +
                      ".\n     Name this file in the server's dictionaries_config. -->\n<dictionaries>\n";
    std::string sql = "-- " + what + " (" + source.description + ") as ClickHouse ip_trie dictionaries, " +
                      each + ",\n-- for servers that take CREATE DICTIONARY: copy " +
                      (ases != nullptr ? "the CSV files" : "both CSV files") +
                      " into the server's user_files folder first.\n";
    std::vector<ExportedFile> files;
    for (Dictionary& dictionary : dictionaries) {
        xml += XmlDictionary(dictionary);
        sql += SqlDictionary(dictionary);
        files.push_back({dictionary.csv, std::move(dictionary.lines)});
    }
    files.push_back({Beside(data, "-clickhouse.xml"), xml + "</dictionaries>\n"});
    files.push_back({Beside(data, "-clickhouse.sql"), sql});
    return files;
}

}  // namespace

const char* ExportKindName(ExportKind kind)
{
    for (const ExportInfo& info : kExports) {
        if (info.kind == kind) {
            return info.name;
        }
    }
    return "";
}

std::optional<ExportKind> ExportKindNamed(std::string_view name) { return KindNamed(kExports, name); }

std::vector<std::string> ExportKindNameList() { return KindNameList(kExports); }

std::string ExportKindNames() { return KindNames(kExports); }

void AddExport(std::vector<ExportKind>* exports, ExportKind kind)
{
    if (std::find(exports->begin(), exports->end(), kind) == exports->end()) {
        exports->push_back(kind);
    }
}

Exporter::Exporter(const std::vector<CountryNetwork>& networks, const AsData* as, ExportSource source)
    : networks_(networks), as_(as), source_(std::move(source))
{
    if (as_ != nullptr) {
        asNetworks_ = AsNetworksOf(*as_, {});
    }
}

Result<std::vector<ExportedFile>> Exporter::Make(ExportKind kind)
{
    switch (kind) {
        case ExportKind::Mmdb: {
            Result<std::string> file =
                WriteMmdb(Laid(), {"Terravox-Country", source_.description, source_.buildEpoch, 0});
            if (!file) {
                return Failure{file.Message()};
            }
            return std::vector<ExportedFile>{{Beside(source_.data, ".mmdb"), std::move(*file)}};
        }
        case ExportKind::ClickHouse:
            return ClickHouseFiles(source_, Cidr(false), Cidr(true), as_ != nullptr ? &asNetworks_ : nullptr);
        case ExportKind::CidrCsv:
            break;
    }
    const std::filesystem::path csv = Beside(source_.data, "-cidr.csv");
    if (as_ == nullptr) {
        return std::vector<ExportedFile>{{csv, "network,code2,code3,name\n" + Cidr(false) + Cidr(true)}};
    }
    return std::vector<ExportedFile>{
        {csv, "network,code2,code3,name,asn,as_name\n" + CidrLinesWithAs(Laid())}};
}

const std::string& Exporter::Cidr(bool ipv6)
{
    std::optional<std::string>& lines = cidr_[ipv6 ? 1 : 0];
    if (!lines) {
        lines = CidrLines(networks_, ipv6, CountryFields);
    }
    return *lines;
}

const std::vector<ExportNetwork>& Exporter::Laid()
{
    if (!laid_) {
        laid_ = ExportNetworksOf(networks_, asNetworks_);
    }
    return *laid_;
}
