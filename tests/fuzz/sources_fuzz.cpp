// Any bytes as a source of any kind (the first byte chooses the kind and, for
// Tor's files, the family): reading never crashes, and whatever it accepts is
// written as databases that load back as exactly the ranges written, sorted
// and apart, each address answered as the first range of the source that
// holds it. The same bytes as an ASN CSV: whatever it accepts is written as
// AS data that reads back, each range's edges answered with its AS.
#include <string>
#include <vector>

#include "converter/as_data_writer.h"
#include "converter/country_table.h"
#include "converter/database_writer.h"
#include "converter/sources.h"
#include "database/base/as_data.h"
#include "database/base/text_file.h"
#include "database/data_lines.h"
#include "database/database.h"
#include "database/integrity.h"
#include "fuzz_support.h"

namespace {

const char kPart1[] = R"({"3166-1": [
  {"alpha_2": "AU", "alpha_3": "AUS", "name": "Australia"},
  {"alpha_2": "GB", "alpha_3": "GBR", "name": "United Kingdom"},
  {"alpha_2": "JP", "alpha_3": "JPN", "name": "Japan"},
  {"alpha_2": "US", "alpha_3": "USA", "name": "United States"}
]})";
const char kLocations[] =
    "geoname_id,locale_code,continent_code,continent_name,country_iso_code,country_name,is_in_european_"
    "union\n"
    "2077456,en,OC,Oceania,AU,Australia,0\n"
    "6252001,en,NA,\"North America\",US,\"United States\",0\n"
    "6255148,en,EU,Europe,,,0\n";

// The two-letter code the database writes for a source's code.
std::string Written(const CountryTable& table, const std::string& code)
{
    const auto found = table.byCode.find(code);
    return found != table.byCode.end() ? found->second.code2 : code;
}

// The ranges of one family (`ipv6`) of what a source file held, in source order.
std::vector<const SourceRange*> RangesOf(const SourceRanges& read, bool ipv6)
{
    std::vector<const SourceRange*> ranges;
    for (const SourceRange& range : read.ranges) {
        if (IsIPv6Range(read, range.first) == ipv6) {
            ranges.push_back(&range);
        }
    }
    return ranges;
}

// The AS data of an ASN CSV: written whenever the reader takes the file, and
// read back with every range's edges answered as the source says (its
// ranges do not overlap).
void CheckAsData(std::string_view text)
{
    SourceRanges read;
    if (!ReadSource(SourceKind::AsnCsv, text, &read)) {
        return;
    }
    const Result<AsConversion> converted = WriteAsData(read.as, read.as, SourceDescription{});
    FUZZ_CHECK(converted.Ok(), "asn.dat not written: %s", converted.Ok() ? "" : converted.Message().c_str());
    const AsConversion& written = *converted;
    FUZZ_CHECK(CheckIntegrity(written.text).integrity == Integrity::Intact,
               "the seal of asn.dat does not hold");
    const Result<AsData> back = ParseAsData(written.text);
    FUZZ_CHECK(back.Ok(), "asn.dat does not read back: %s", back.Ok() ? "" : back.Message().c_str());
    FUZZ_CHECK(back->ranges4.size() + back->ranges6.size() == written.ranges,
               "%zu ranges read for %zu written", back->ranges4.size() + back->ranges6.size(),
               written.ranges);
    for (std::size_t i = 0; i < read.as.ranges.size() && i < 128; ++i) {
        const AsSourceRange& range = read.as.ranges[i];
        for (const IpAddress address : {range.first, range.last}) {
            FUZZ_CHECK(back->Find(address).asn == range.asn, "an address answered otherwise than the source");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const CountryTable table = *MakeCountryTable(kPart1, R"({"3166-3": []})");
    static const GeoNames names = *ReadGeoNames(kLocations);
    constexpr SourceKind kKinds[] = {SourceKind::Tor, SourceKind::DbIp, SourceKind::Ip2Location,
                                     SourceKind::GeoLite2};
    const SourceKind kind = kKinds[data[0] % 4];
    const Family family = (data[0] & 4) != 0 ? Family::IPv6 : Family::IPv4;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    (void)RecogniseSource(text);
    (void)ReadGeoNames(text);
    CheckAsData(text);
    SourceRanges read;
    if (!ReadSource(kind, text, &read, family, &names)) {
        return 0;
    }

    const std::vector<const SourceRange*> ranges4 = RangesOf(read, false);
    const Result<Conversion> converted4 = WriteDatabase(read, false, SourceDescription{}, table);
    if (converted4) {
        const Conversion& ipv4 = *converted4;
        FUZZ_CHECK(CheckIntegrity(ipv4.text).integrity == Integrity::Intact, "the IPv4 seal does not hold");
        static MemoryFile file;
        OwnedRangeList list;
        const std::int32_t loaded = LoadPaths(list.get(), file.Write(ipv4.text));
        FUZZ_CHECK(loaded == static_cast<std::int32_t>(ipv4.ranges), "%d records for %zu ranges", loaded,
                   ipv4.ranges);
        const CountryRange* previous = nullptr;
        for (const CountryRange* range = list.get()->head; range != nullptr; range = range->next) {
            FUZZ_CHECK(range->low <= range->high, "a range written backwards");
            FUZZ_CHECK(previous == nullptr || previous->high < range->low,
                       "ranges out of order or overlapping");
            previous = range;
        }
        for (std::size_t i = 0; i < ranges4.size() && i < 64; ++i) {
            for (const std::uint32_t address :
                 {IPv4Number(ranges4[i]->first), IPv4Number(ranges4[i]->last)}) {
                const SourceRange* expected = nullptr;
                for (const SourceRange* range : ranges4) {
                    if (IPv4Number(range->first) <= address && address <= IPv4Number(range->last)) {
                        expected = range;
                        break;
                    }
                }
                const CountryRange* found = FindRange(list.get(), address);
                FUZZ_CHECK(
                    found != nullptr && expected != nullptr && found->code2 == Written(table, expected->code),
                    "address %u answered otherwise than the source", address);
            }
        }
    }

    const std::vector<const SourceRange*> ranges6 = RangesOf(read, true);
    const Result<Conversion> converted6 = WriteDatabase(read, true, SourceDescription{}, table);
    if (converted6) {
        const Conversion& ipv6 = *converted6;
        FUZZ_CHECK(CheckIntegrity(ipv6.text).integrity == Integrity::Intact, "the IPv6 seal does not hold");
        // Read back line by line as data6.dat's loader reads each.
        std::vector<DataLine> records;
        TextLines lines(ipv6.text);
        for (std::string_view line; lines.Next(&line);) {
            if (line.empty() || line.front() == '#') {
                continue;
            }
            std::optional<DataLine> record = ReadData6Line(line);
            FUZZ_CHECK(record.has_value(), "a line written makes no record");
            records.push_back(std::move(*record));
        }
        FUZZ_CHECK(records.size() == ipv6.ranges, "%zu records for %zu ranges", records.size(), ipv6.ranges);
        for (std::size_t i = 1; i < records.size(); ++i) {
            FUZZ_CHECK(records[i - 1].range.last < records[i].range.first,
                       "ranges out of order or overlapping");
        }
        for (std::size_t i = 0; i < ranges6.size() && i < 64; ++i) {
            const IpAddress address = ranges6[i]->first;
            const SourceRange* expected = nullptr;
            for (const SourceRange* range : ranges6) {
                if (!(address < range->first) && !(range->last < address)) {
                    expected = range;
                    break;
                }
            }
            const auto found = std::find_if(records.begin(), records.end(), [&](const DataLine& record) {
                return !(address < record.range.first) && !(record.range.last < address);
            });
            FUZZ_CHECK(found != records.end() && expected != nullptr &&
                           found->code2 == Written(table, expected->code),
                       "an IPv6 address answered otherwise than the source");
        }
    }
    return 0;
}
