#include "networks_of.h"

#include <algorithm>

#include "answer_writer.h"
#include "text_conversion.h"

namespace {

// Adds the parts of `network` that answer one of `codes`, each joined to the
// range before when it goes on from it in the same country. False when the
// database failed.
bool AddParts(IndexedDatabase& database, const Network& network, const std::vector<std::string>& codes,
              std::vector<CountryNetwork>* ranges)
{
    const std::optional<std::vector<NetworkPart>> parts = CoverNetwork(database, network);
    if (!parts) {
        return false;
    }
    for (const NetworkPart& part : *parts) {
        const Answer& answer = part.answer;
        if (answer.kind != AnswerKind::Country) {
            continue;  // LOCAL or no range
        }
        const char* code2 = answer.Code2();
        const char* code3 = answer.Code3();
        if (std::find(codes.begin(), codes.end(), code2) == codes.end() &&
            std::find(codes.begin(), codes.end(), code3) == codes.end()) {
            continue;
        }
        if (!ranges->empty() && ranges->back().ipv6 == network.ipv6 && ranges->back().code2 == code2 &&
            ranges->back().last < part.first && Next(ranges->back().last) == part.first) {
            ranges->back().last = part.last;
        } else {
            ranges->push_back({network.ipv6, part.first, part.last, code2, code3, answer.Text()});
        }
    }
    return true;
}

// Bit `bit` (0: the lowest) of an address.
bool Bit(Address6 address, unsigned bit)
{
    return ((bit >= 64 ? address.high >> (bit - 64) : address.low >> bit) & 1) != 0;
}

// The address with the `count` lowest bits set.
Address6 WithLowBits(Address6 address, unsigned count)
{
    for (unsigned bit = 0; bit < count; ++bit) {
        (bit >= 64 ? address.high : address.low) |= std::uint64_t{1} << (bit % 64);
    }
    return address;
}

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

std::optional<std::vector<CountryNetwork>> NetworksOf(IndexedDatabase& database,
                                                      const std::vector<std::string>& codes)
{
    std::vector<CountryNetwork> ranges;
    const Network networks[] = {{false, {0, 0}, {0, 0xFFFF'FFFFu}},
                                {true, kFirstAddress6, Previous(kFirstMapped)},
                                {true, Next(kLastMapped), kLastAddress6}};
    for (const Network& network : networks) {
        if (!AddParts(database, network, codes, &ranges)) {
            return std::nullopt;
        }
    }
    return ranges;
}

std::vector<std::pair<Address6, unsigned>> CidrBlocks(Address6 first, Address6 last, unsigned bits)
{
    std::vector<std::pair<Address6, unsigned>> blocks;
    for (;;) {
        // The largest block that starts at `first` (its low bits clear) and ends by `last`.
        unsigned size = 0;
        while (size < bits && !Bit(first, size) && !(last < WithLowBits(first, size + 1))) {
            ++size;
        }
        blocks.push_back({first, bits - size});
        const Address6 end = WithLowBits(first, size);
        if (!(end < last)) {
            return blocks;
        }
        first = Next(end);
    }
}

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
