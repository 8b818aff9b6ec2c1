// Any bytes as a source of any kind (the first byte chooses the kind and, for
// Tor's files, the family): reading never crashes, and whatever it accepts is
// written as databases that load back as exactly the ranges written, sorted
// and apart, each address answered as the first range of the source that
// holds it. The same bytes as an ASN CSV: whatever it accepts is written as
// AS data that reads back, each range's edges answered with its AS.
#include <string>

#include "converter/as_data_writer.h"
#include "converter/country_table.h"
#include "converter/database_writer.h"
#include "converter/sources.h"
#include "database/base/as_data.h"
#include "database/database.h"
#include "database/integrity.h"
#include "database/text/database6.h"
#include "database/text/lookup.h"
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

// The AS data of an ASN CSV: written whenever the reader takes the file, and
// read back with every range's edges answered as the source says (its
// ranges do not overlap).
void CheckAsData(std::string_view text)
{
    const SourceRanges read = ReadSource(SourceKind::AsnCsv, text);
    if (!read.errors.empty()) {
        return;
    }
    const AsConversion written = WriteAsData(read.as, read.as, SourceDescription{});
    FUZZ_CHECK(written.errors.empty(), "asn.dat not written: %s", written.errors.front().c_str());
    FUZZ_CHECK(CheckIntegrity(written.text).integrity == Integrity::Intact,
               "the seal of asn.dat does not hold");
    const Result<AsData> back = ParseAsData(written.text);
    FUZZ_CHECK(back.Ok(), "asn.dat does not read back: %s", back.Ok() ? "" : back.Message().c_str());
    FUZZ_CHECK(back->ranges4.size() + back->ranges6.size() == written.ranges,
               "%zu ranges read for %zu written", back->ranges4.size() + back->ranges6.size(),
               written.ranges);
    for (std::size_t i = 0; i < read.as.ipv4.size() && i < 64; ++i) {
        const AsSourceRange<std::uint32_t>& range = read.as.ipv4[i];
        for (const std::uint32_t address : {range.first, range.last}) {
            FUZZ_CHECK(back->Find(MappedIPv4(address)).asn == range.asn,
                       "address %u answered otherwise than the source", address);
        }
    }
    for (std::size_t i = 0; i < read.as.ipv6.size() && i < 64; ++i) {
        const AsSourceRange<IpAddress>& range = read.as.ipv6[i];
        for (const IpAddress address : {range.first, range.last}) {
            FUZZ_CHECK(back->Find(address).asn == range.asn,
                       "an IPv6 address answered otherwise than the source");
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
    static const GeoNames names = ReadGeoNames(kLocations);
    constexpr SourceKind kKinds[] = {SourceKind::Tor, SourceKind::DbIp, SourceKind::Ip2Location,
                                     SourceKind::GeoLite2};
    const SourceKind kind = kKinds[data[0] % 4];
    const Family family = (data[0] & 4) != 0 ? Family::IPv6 : Family::IPv4;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    (void)RecogniseSource(text);
    ReadGeoNames(text);
    CheckAsData(text);
    const SourceRanges read = ReadSource(kind, text, family, &names);
    if (!read.errors.empty()) {
        return 0;
    }

    const Conversion ipv4 = WriteDatabase(read.ipv4, read.noCountry4, SourceDescription{}, table);
    if (ipv4.errors.empty()) {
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
        for (std::size_t i = 0; i < read.ipv4.size() && i < 64; ++i) {
            for (const std::uint32_t address : {read.ipv4[i].first, read.ipv4[i].last}) {
                const SourceRange<std::uint32_t>* expected = nullptr;
                for (const auto& range : read.ipv4) {
                    if (range.first <= address && address <= range.last) {
                        expected = &range;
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

    const Conversion ipv6 = WriteDatabase(read.ipv6, read.noCountry6, SourceDescription{}, table);
    if (ipv6.errors.empty()) {
        FUZZ_CHECK(CheckIntegrity(ipv6.text).integrity == Integrity::Intact, "the IPv6 seal does not hold");
        static MemoryFile file6;
        Database6 database;
        const Status loaded = LoadDatabase6(file6.Write(ipv6.text), &database);
        FUZZ_CHECK(loaded.Ok() || ipv6.ranges == 0, "the IPv6 database does not load: %s",
                   loaded.Ok() ? "" : loaded.Message().c_str());
        FUZZ_CHECK(database.ranges.size() == ipv6.ranges, "%zu records for %zu ranges",
                   database.ranges.size(), ipv6.ranges);
        for (std::size_t i = 1; i < database.ranges.size(); ++i) {
            FUZZ_CHECK(database.ranges[i - 1].last < database.ranges[i].first,
                       "ranges out of order or overlapping");
        }
        for (std::size_t i = 0; i < read.ipv6.size() && i < 64; ++i) {
            const IpAddress address = read.ipv6[i].first;
            const SourceRange<IpAddress>* expected = nullptr;
            for (const auto& range : read.ipv6) {
                if (!(address < range.first) && !(range.last < address)) {
                    expected = &range;
                    break;
                }
            }
            const Range6* found = FindRange6(database, address);
            FUZZ_CHECK(
                found != nullptr && expected != nullptr && found->code2 == Written(table, expected->code),
                "an IPv6 address answered otherwise than the source");
        }
    }
    return 0;
}
