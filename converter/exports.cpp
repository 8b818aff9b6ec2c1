#include "exports.h"

#include <algorithm>
#include <array>

#include "database/address_text.h"
#include "database/network_cover.h"
#include "database/text_file.h"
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

// One CSV line a CIDR block of the networks of one family:
// "prefix,code2,code3,name".
std::string CidrLines(const std::vector<CountryNetwork>& networks, bool ipv6)
{
    std::string lines;
    for (const CountryNetwork& network : networks) {
        if (network.ipv6 != ipv6) {
            continue;
        }
        const std::string rest = ',' + CsvQuoted(network.code2) + ',' + CsvQuoted(network.code3) + ',' +
                                 CsvQuoted(network.name) + '\n';
        for (const auto& [first, prefix] : CidrBlocks(network)) {
            lines += AddressText(network.ipv6, first) + '/' + std::to_string(prefix) + rest;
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

constexpr const char* kAttributes[] = {"code2", "code3", "name"};

// The dictionary of one family as ClickHouse's dictionaries_config reads it.
std::string XmlDictionary(const std::string& name, const std::filesystem::path& csv)
{
    std::string xml =
        "    <dictionary>\n        <name>" + name +
        "</name>\n        <source>\n            <file>\n                <path>" + XmlEscaped(csv.string()) +
        "</path>\n                <format>CSV</format>\n            </file>\n        </source>\n"
        "        <lifetime>3600</lifetime>\n        <layout>\n            <ip_trie/>\n"
        "        </layout>\n        <structure>\n            <key>\n                <attribute>\n"
        "                    <name>prefix</name>\n                    <type>String</type>\n"
        "                </attribute>\n            </key>\n";
    for (const char* attribute : kAttributes) {
        xml += "            <attribute>\n                <name>" + std::string(attribute) +
               "</name>\n                <type>String</type>\n                <null_value></null_value>\n"
               "            </attribute>\n";
    }
    return xml + "        </structure>\n    </dictionary>\n";
}

// The same for servers that take CREATE DICTIONARY, reading the file from
// their user_files folder.
std::string SqlDictionary(const std::string& name, const std::filesystem::path& csv)
{
    return "CREATE DICTIONARY IF NOT EXISTS " + name +
           " (prefix String, code2 String, code3 String, name String)\nPRIMARY KEY "
           "prefix\nSOURCE(FILE(PATH " +
           SqlQuoted(csv.filename().string()) + " FORMAT 'CSV'))\nLAYOUT(IP_TRIE())\nLIFETIME(3600);\n";
}

// One dictionary a family: ClickHouse answers some addresses wrongly from one
// ip_trie that holds both.
std::vector<ExportedFile> ClickHouseFiles(const ExportSource& source, const std::string& ipv4Lines,
                                          const std::string& ipv6Lines)
{
    const std::filesystem::path folder = std::filesystem::absolute(source.data).parent_path();
    const std::filesystem::path data = folder / source.data.filename();
    const std::filesystem::path csv[2] = {Beside(data, "-clickhouse-ipv4.csv"),
                                          Beside(data, "-clickhouse-ipv6.csv")};
    const char* names[2] = {"terravox_ipv4", "terravox_ipv6"};
    std::string xml = "<!-- Terravox Locator's country database (" + XmlCommentText(source.description) +
                      ") as ClickHouse ip_trie dictionaries, one a family.\n     Name this file in the "
                      "server's dictionaries_config. -->\n<dictionaries>\n";
    std::string sql = "-- Terravox Locator's country database (" + source.description +
                      ") as ClickHouse ip_trie dictionaries, one a family,\n-- for servers that take "
                      "CREATE DICTIONARY: copy both CSV files into the server's user_files folder first.\n";
    std::vector<ExportedFile> files;
    for (std::size_t family = 0; family < 2; ++family) {
        files.push_back({csv[family], family == 0 ? ipv4Lines : ipv6Lines});
        xml += XmlDictionary(names[family], csv[family]);
        sql += SqlDictionary(names[family], csv[family]);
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

Result<std::vector<ExportedFile>> Exporter::Make(ExportKind kind)
{
    switch (kind) {
        case ExportKind::Mmdb: {
            Result<std::string> file =
                WriteMmdb(networks_, {"Terravox-Country", source_.description, source_.buildEpoch});
            if (!file) {
                return Failure{file.Message()};
            }
            return std::vector<ExportedFile>{{Beside(source_.data, ".mmdb"), std::move(*file)}};
        }
        case ExportKind::ClickHouse:
            return ClickHouseFiles(source_, Cidr(false), Cidr(true));
        case ExportKind::CidrCsv:
            break;
    }
    return std::vector<ExportedFile>{
        {Beside(source_.data, "-cidr.csv"), "network,code2,code3,name\n" + Cidr(false) + Cidr(true)}};
}

const std::string& Exporter::Cidr(bool ipv6)
{
    std::optional<std::string>& lines = cidr_[ipv6 ? 1 : 0];
    if (!lines) {
        lines = CidrLines(networks_, ipv6);
    }
    return *lines;
}
