#include "networks_of.h"

#include <algorithm>

#include "answer_writer.h"
#include "database/text_conversion.h"
#include "database/text_file.h"
#include "network_answer.h"

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

void WriteNft(std::ostream& out, const std::vector<CountryNetwork>& ranges, const std::string& label)
{
    out << "table inet terravox {\n";
    for (const bool ipv6 : {false, true}) {
        std::string elements;
        for (const CountryNetwork& range : ranges) {
            if (range.ipv6 != ipv6) {
                continue;
            }
            for (const auto& [first, prefix] : CidrBlocks(range.first, range.last, ipv6 ? 128 : 32)) {
                elements += (elements.empty() ? "" : ",\n\t\t\t") + AddressText(ipv6, first) + '/' +
                            std::to_string(prefix);
            }
        }
        out << "\tset " << Lower(label) << (ipv6 ? "_v6" : "_v4") << " {\n\t\ttype "
            << (ipv6 ? "ipv6_addr" : "ipv4_addr") << "\n\t\tflags interval\n";
        if (!elements.empty()) {
            out << "\t\telements = {\n\t\t\t" << elements << "\n\t\t}\n";
        }
        out << "\t}\n";
    }
    out << "}\n";
}

void WriteIpset(std::ostream& out, const std::vector<CountryNetwork>& ranges, const std::string& label)
{
    for (const bool ipv6 : {false, true}) {
        const std::string set = "terravox-" + Lower(label) + (ipv6 ? "-v6" : "-v4");
        out << "create " << set << " hash:net family " << (ipv6 ? "inet6" : "inet") << " -exist\n";
        for (const CountryNetwork& range : ranges) {
            if (range.ipv6 != ipv6) {
                continue;
            }
            for (const auto& [first, prefix] : CidrBlocks(range.first, range.last, ipv6 ? 128 : 32)) {
                out << "add " << set << ' ' << AddressText(ipv6, first) << '/' << prefix << " -exist\n";
            }
        }
    }
}

}  // namespace

void WriteNetworks(std::ostream& out, const std::vector<CountryNetwork>& ranges, NetworksFormat format,
                   bool cidr, const std::string& label, const char* csvLineEnd)
{
    if (format == NetworksFormat::Nft) {
        return WriteNft(out, ranges, label);
    }
    if (format == NetworksFormat::Ipset) {
        return WriteIpset(out, ranges, label);
    }
    if (format == NetworksFormat::Csv) {
        out << (cidr ? "network" : "first,last") << ",code2,code3,name" << csvLineEnd;
    }
    for (const CountryNetwork& range : ranges) {
        std::vector<std::string> texts;
        if (cidr) {
            for (const auto& [first, prefix] : CidrBlocks(range.first, range.last, range.ipv6 ? 128 : 32)) {
                texts.push_back(AddressText(range.ipv6, first) + '/' + std::to_string(prefix));
            }
        } else {
            texts.push_back(AddressText(range.ipv6, range.first) +
                            (format == NetworksFormat::Tsv ? "-" : ",") +
                            AddressText(range.ipv6, range.last));
        }
        for (const std::string& text : texts) {
            switch (format) {
                case NetworksFormat::Tsv:
                    out << text << '\n';
                    break;
                case NetworksFormat::Csv:
                    out << text << ',' << CsvQuoted(range.code2) << ',' << CsvQuoted(range.code3) << ','
                        << CsvQuoted(range.name) << csvLineEnd;
                    break;
                default:
                    out << (cidr ? "{\"network\":\"" + text + '"'
                                 : "{\"first\":\"" + AddressText(range.ipv6, range.first) + "\",\"last\":\"" +
                                       AddressText(range.ipv6, range.last) + '"')
                        << ",\"code2\":" << JsonQuoted(range.code2)
                        << ",\"code3\":" << JsonQuoted(range.code3) << ",\"name\":" << JsonQuoted(range.name)
                        << "}\n";
                    break;
            }
        }
    }
}
