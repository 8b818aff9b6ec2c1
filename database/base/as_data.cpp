/*
 * Turns the text of an AS data file into sorted vectors and answers lookups in them by binary
 * search. Each line goes through AsDataReader, which appends to one shared AsData: a range out of
 * order is refused on arrival, while names may come in any order and are sorted once at the end.
 * The searches rely on that order, so FinishNames has to succeed before the data is handed out.
 * The remaining functions write and read single lines and AS numbers in the same form.
 */
#include "database/base/as_data.h"

#include <algorithm>
#include <charconv>

#include "database/base/address_text.h"
#include "database/base/text_file.h"

namespace {

// Since the ranges ascend without overlapping, the last one that begins at or below the address is
// the only one that can hold it. With ranges 10-20 and 30-40, address 25 leads to 10-20, whose end
// lies below 25, so the result is null.
template <class Address>
const AsRange<Address>* FindIn(const std::vector<AsRange<Address>>& ranges, const Address& address)
{
    auto after =
        std::upper_bound(ranges.begin(), ranges.end(), address,
                         [](const Address& a, const AsRange<Address>& range) { return a < range.first; });
    // No range begins at or below the address, or there are no ranges; stepping back from here
    // would leave the vector.
    if (after == ranges.begin()) {
        return nullptr;
    }
    const AsRange<Address>& range = *(after - 1);
    return address <= range.last ? &range : nullptr;
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Reads one line into `data`; what is wrong with it, or nothing.
class AsDataReader {
public:
    explicit AsDataReader(AsData* data) : data_(*data) {}

    const char* Read(std::string_view line)
    {
        if (line.size() >= 2 && line.substr(0, 2) == "AS") {
            return ReadName(line.substr(2));
        }
        return ReadRange(line);
    }

private:
    const char* ReadName(std::string_view rest)
    {
        // Only the first semicolon separates, so a name may hold others: "AS5;a;b" names AS 5
        // "a;b".
        const std::size_t semicolon = rest.find(';');
        std::uint32_t asn = 0;
        if (semicolon == std::string_view::npos || !ParseAsNumber(rest.substr(0, semicolon), &asn)) {
            return "not \"AS\", an AS number, \";\" and a name";
        }
        const std::string_view name = rest.substr(semicolon + 1);
        if (name.empty() || name.size() > kLargestAsName) {
            return "the name is empty or longer than 255 bytes";
        }
        if (std::any_of(name.begin(), name.end(),
                        [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
            return "the name holds a control byte";
        }
        // Comparing with the previous name alone is enough: if no number fails to rise, the whole
        // list is ascending and free of duplicates. An equal number also sets the flag, which
        // costs a sort but changes no result.
        if (!data_.names.empty() && asn <= data_.names.back().asn) {
            named_ = true;
        }
        data_.names.push_back({asn, std::string(name)});
        return nullptr;
    }

    const char* ReadRange(std::string_view line)
    {
        std::string_view fields[3];
        std::size_t count = 0;
        // A third semicolon brings the loop round with count at 3, and the check must come before
        // the store, which would write past the array. The last field has no semicolon after it,
        // and substr cuts the oversized length to what is left. "a;b" leaves with count 2 and is
        // refused below.
        for (std::size_t from = 0;; ++count) {
            const std::size_t semicolon = line.find(';', from);
            if (count == 3) {
                return "not three fields: first address;last address;AS number";
            }
            fields[count] = line.substr(from, semicolon - from);
            if (semicolon == std::string_view::npos) {
                ++count;
                break;
            }
            from = semicolon + 1;
        }
        bool ipv6 = false;
        bool lastIpv6 = false;
        IpAddress first{};
        IpAddress last{};
        std::uint32_t asn = 0;
        if (count != 3) {
            return "not three fields: first address;last address;AS number";
        }
        if (!ParseEitherFamily(fields[0], &first, &ipv6) || !ParseEitherFamily(fields[1], &last, &lastIpv6)) {
            return "an address is not an IPv4 or IPv6 address";
        }
        if (ipv6 != lastIpv6) {
            return "the two addresses are of different families";
        }
        if (last < first) {
            return "the first address is above the last";
        }
        if (!ParseAsNumber(fields[2], &asn)) {
            return "the AS number is not 1 to 4294967295 in decimal";
        }
        return ipv6 ? Append(&data_.ranges6, {first, last, asn})
                    : Append(&data_.ranges4, {IPv4Number(first), IPv4Number(last), asn});
    }

    template <class Address>
    static const char* Append(std::vector<AsRange<Address>>* ranges, const AsRange<Address>& range)
    {
        // Strictly below, since both ends are inclusive: after a range ending at 9 the next may
        // begin at 10, but not at 9.
        if (!ranges->empty() && !(ranges->back().last < range.first)) {
            return "the range does not begin after the range before it";
        }
        ranges->push_back(range);
        return nullptr;
    }

public:
    // Sorts the names by number; false when one is named twice.
    bool FinishNames()
    {
        if (named_) {
            std::stable_sort(data_.names.begin(), data_.names.end(),
                             [](const AsName& a, const AsName& b) { return a.asn < b.asn; });
        }
        // Equal numbers stand side by side once the names are in order, so comparing neighbours
        // finds every duplicate.
        return std::adjacent_find(data_.names.begin(), data_.names.end(),
                                  [](const AsName& a, const AsName& b) { return a.asn == b.asn; }) ==
               data_.names.end();
    }

private:
    AsData& data_;
    bool named_ = false;  // the names are out of order: sorted at the end
};

}  // namespace

AsAnswer AsData::Find(const IpAddress& address) const
{
    AsAnswer answer;
    // Generic because the two vectors hold different range types; the ends come separately,
    // already as IpAddress, so that IPv4 numbers can be mapped first.
    const auto fill = [this, &answer](const auto* range, const IpAddress& first, const IpAddress& last) {
        answer.asn = range->asn;
        // The names are std::strings, so each ends in a zero byte.
        const std::string_view name = NameOf(range->asn);
        // For an AS without a name the view is a default one, whose data() is null, so the empty
        // literal stands in and the answer's name can still be read as a C string.
        answer.name = name.empty() ? "" : name.data();
        answer.first = first;
        answer.last = last;
    };
    if (IsIPv4(address)) {
        if (const AsRange<std::uint32_t>* range = FindIn(ranges4, IPv4Number(address))) {
            fill(range, MappedIPv4(range->first), MappedIPv4(range->last));
        }
    } else if (const AsRange<IpAddress>* range = FindIn(ranges6, address)) {
        fill(range, range->first, range->last);
    }
    return answer;
}

std::string_view AsData::NameOf(std::uint32_t asn) const
{
    const auto at =
        std::lower_bound(names.begin(), names.end(), asn,
                         [](const AsName& name, std::uint32_t number) { return name.asn < number; });
    // lower_bound gives the first number not below asn, which may be the end or a larger number,
    // so both are ruled out before the name is taken.
    return at != names.end() && at->asn == asn ? std::string_view(at->name) : std::string_view();
}

Result<AsData> ParseAsData(std::string_view text)
{
    AsData data;
    AsDataReader reader(&data);
    TextLines lines(text);
    std::string_view line;
    while (lines.Next(&line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Null means the line was taken; the first bad line ends the reading, and the ranges and
        // names gathered so far are dropped.
        if (const char* wrong = reader.Read(line)) {
            return Failure{"line " + std::to_string(lines.Number()) + ": " + wrong + ": \"" + Excerpt(line) +
                           "\""};
        }
    }
    if (!reader.FinishNames()) {
        return Failure{"an AS is named twice"};
    }
    return data;
}

Result<AsData> LoadAsData(const std::string& path)
{
    Result<std::string> text = ReadRegularFile(path.c_str());
    if (!text) {
        return Failure{path + ": " + text.Message()};
    }
    // The names are copied into the result, so it stays valid after the file's text is freed on
    // return.
    Result<AsData> data = ParseAsData(*text);
    if (!data) {
        return Failure{path + ": " + data.Message()};
    }
    return data;
}

std::string AsNameLine(std::uint32_t asn, std::string_view name)
{
    // Control bytes are replaced before the trimming, so that a tab or CR at either end is trimmed
    // as well.
    std::string fit(name);
    std::replace_if(
        fit.begin(), fit.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }, ' ');
    // Finding nothing covers both an empty name and one of spaces alone; past this check the
    // search for the last non-space is sure to succeed.
    const std::size_t begin = fit.find_first_not_of(' ');
    if (begin == std::string::npos) {
        return {};
    }
    fit.erase(0, begin);
    fit.erase(fit.find_last_not_of(' ') + 1);
    if (fit.size() > kLargestAsName) {
        std::size_t cut = kLargestAsName;
        // fit[cut] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx) the
        // cut would split a character, so it moves back. A three-byte character at 254 to 256
        // moves the cut from 255 to 254 and is dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(fit[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        fit.resize(cut);
    }
    return "AS" + std::to_string(asn) + ";" + fit + "\n";
}

std::string AsRangeLine(const AsRange<std::uint32_t>& range)
{
    return AddressText(MappedIPv4(range.first)) + ";" + AddressText(MappedIPv4(range.last)) + ";" +
           std::to_string(range.asn) + "\n";
}

// FormatAddress6 keeps an IPv4-mapped address in IPv6 text, so ReadRange puts the line back among
// ranges6.
std::string AsRangeLine(const AsRange<IpAddress>& range)
{
    return FormatAddress6(range.first) + ";" + FormatAddress6(range.last) + ";" + std::to_string(range.asn) +
           "\n";
}

std::string AsText(std::uint32_t asn) { return "AS" + std::to_string(asn); }

bool ParseAsText(std::string_view text, std::uint32_t* asn)
{
    return text.size() > 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'S' || text[1] == 's') &&
           ParseAsNumber(text.substr(2), asn);
}

bool ParseAsNumber(std::string_view text, std::uint32_t* asn)
{
    // Refuses "0" as well as leading zeros such as "007".
    if (text.empty() || text.front() == '0') {
        return false;
    }
    // For an unsigned type from_chars takes no sign, and 4294967296 comes back as out of range.
    // "12x" stops at the x, which the comparison with the end catches, but *asn already holds 12
    // by then, so callers use it only on true.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *asn);
    return error == std::errc() && end == text.data() + text.size();
}
