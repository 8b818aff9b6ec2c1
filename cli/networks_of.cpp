#include "networks_of.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "answer_writer.h"
#include "database/base/address_text.h"
#include "database/base/csv_field.h"
#include "database/base/text_file.h"
#include "network_answer.h"

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The kernels' limits on a set's name, without the terminating zero byte.
constexpr std::size_t kNftNameLength = 255;
constexpr std::size_t kIpsetNameLength = 31;

// ipset's hash:net holds 65,536 elements unless it is created with a larger
// maxelem, and `create -exist` refuses a set that exists with another one:
// every set gets 1,048,576 (or the power of two that holds it), so that a
// refresh that grows or shrinks the set past 65,536 still loads. The kernel
// grows the set's table with its elements, not with maxelem.
constexpr std::size_t kIpsetElements = 1048576;

// The set name's part from the codes (`label`, lower case) in at most `room`
// characters: the label when it fits, else its first codes, '_' and eight
// hexadecimal digits of a hash of the whole label (FNV-1a). A label is codes
// of two or three characters, so a shortened one cannot be taken for another.
std::string SetLabel(const std::string& label, std::size_t room)
{
    if (label.size() <= room) {
        return label;
    }
    std::uint32_t hash = 2166136261u;
    for (const char c : label) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", hash);
    std::string prefix = label.substr(0, room - 9);
    const std::size_t cut = label[prefix.size()] == '_' ? prefix.size() : prefix.rfind('_');
    prefix.resize(cut == std::string::npos ? 0 : cut);
    return (prefix.empty() ? "" : prefix + '_') + digits;
}

// The CIDR blocks of one family, as "address/prefix".
std::vector<std::string> Blocks(const std::vector<CountryNetwork>& ranges, bool ipv6)
{
    std::vector<std::string> blocks;
    for (const CountryNetwork& range : ranges) {
        if (range.IsIPv4() == ipv6) {
            continue;
        }
        for (const auto& [first, prefix] : CidrBlocks(range)) {
            blocks.push_back(AddressText(first, ipv6) + '/' + std::to_string(prefix));
        }
    }
    return blocks;
}

// The table and its sets declared (as nft does nothing to ones that exist),
// each set flushed, then its elements added: loading it again, with other
// data, replaces the sets' elements in one transaction.
void WriteNft(std::ostream& out, const std::vector<CountryNetwork>& ranges, const std::string& label)
{
    const std::string name = SetLabel(Lower(label), kNftNameLength - 3);
    out << "table inet terravox {\n";
    for (const bool ipv6 : {false, true}) {
        out << "\tset " << name << (ipv6 ? "_v6" : "_v4") << " {\n\t\ttype "
            << (ipv6 ? "ipv6_addr" : "ipv4_addr") << "\n\t\tflags interval\n\t}\n";
    }
    out << "}\n";
    for (const bool ipv6 : {false, true}) {
        out << "flush set inet terravox " << name << (ipv6 ? "_v6" : "_v4") << '\n';
    }
    for (const bool ipv6 : {false, true}) {
        const std::vector<std::string> blocks = Blocks(ranges, ipv6);
        if (blocks.empty()) {
            continue;
        }
        out << "add element inet terravox " << name << (ipv6 ? "_v6" : "_v4") << " {\n";
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            out << '\t' << blocks[i] << (i + 1 < blocks.size() ? ",\n" : "\n");
        }
        out << "}\n";
    }
}

// Each set created unless it exists, and flushed, so that a refresh leaves
// none of the elements of before.
void WriteIpset(std::ostream& out, const std::vector<CountryNetwork>& ranges, const std::string& label)
{
    const std::string name = "terravox-" + SetLabel(Lower(label), kIpsetNameLength - 12);
    for (const bool ipv6 : {false, true}) {
        const std::string set = name + (ipv6 ? "-v6" : "-v4");
        const std::vector<std::string> blocks = Blocks(ranges, ipv6);
        out << "create " << set << " hash:net family " << (ipv6 ? "inet6" : "inet") << " maxelem "
            << std::max(kIpsetElements, std::bit_ceil(blocks.size())) << " -exist\nflush " << set << '\n';
        for (const std::string& block : blocks) {
            out << "add " << set << ' ' << block << " -exist\n";
        }
    }
}

}  // namespace

void WriteNetworks(std::ostream& out, const std::vector<CountryNetwork>& ranges, NetworksFormat format,
                   bool cidr, const std::string& label, const OutputStyle& style, bool ofAs)
{
    const char* csvLineEnd = style.csvLineEnd;
    const auto csv = [&style](std::string_view text) {
        return style.csvFormulasNeutralised ? CsvGuarded(text) : CsvQuoted(text);
    };
    if (format == NetworksFormat::Nft) {
        return WriteNft(out, ranges, label);
    }
    if (format == NetworksFormat::Ipset) {
        return WriteIpset(out, ranges, label);
    }
    if (format == NetworksFormat::Csv) {
        out << (cidr ? "network" : "first,last") << (ofAs ? ",asn,as_name" : ",code2,code3,name")
            << csvLineEnd;
    }
    for (const CountryNetwork& range : ranges) {
        std::vector<std::string> texts;
        if (cidr) {
            for (const auto& [first, prefix] : CidrBlocks(range)) {
                texts.push_back(AddressText(first, !range.IsIPv4()) + '/' + std::to_string(prefix));
            }
        } else {
            texts.push_back(AddressText(range.first, !range.IsIPv4()) +
                            (format == NetworksFormat::Tsv ? "-" : ",") +
                            AddressText(range.last, !range.IsIPv4()));
        }
        for (const std::string& text : texts) {
            switch (format) {
                case NetworksFormat::Tsv:
                    out << text << '\n';
                    break;
                case NetworksFormat::Csv:
                    out << text << ',';
                    if (ofAs) {
                        out << range.asn << ',' << csv(range.name) << csvLineEnd;
                    } else {
                        out << csv(range.code2) << ',' << csv(range.code3) << ',' << csv(range.name)
                            << csvLineEnd;
                    }
                    break;
                default:
                    out << (cidr ? "{\"network\":\"" + text + '"'
                                 : "{\"first\":\"" + AddressText(range.first, !range.IsIPv4()) +
                                       "\",\"last\":\"" + AddressText(range.last, !range.IsIPv4()) + '"')
                        << (ofAs ? ",\"asn\":" + std::to_string(range.asn) + ",\"as_name\":" +
                                       (range.name.empty() ? "null" : JsonQuoted(range.name))
                                 : ",\"code2\":" + JsonQuoted(range.code2) + ",\"code3\":" +
                                       JsonQuoted(range.code3) + ",\"name\":" + JsonQuoted(range.name))
                        << "}\n";
                    break;
            }
        }
    }
}
