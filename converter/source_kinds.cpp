/*
 * Looks up a source kind's name, title and licence in one constant table, searched by kind or,
 * through the helpers of kind_names.h, by name.
 */
#include "source_kinds.h"

#include <algorithm>
#include <array>

#include "kind_names.h"

namespace {

// A kind added to the enum needs a row here and the 7 raised; an array larger than its list of
// rows ends in zero-filled ones, whose name is null.
constexpr std::array<SourceKindInfo, 7> kKinds = {{
    {SourceKind::Tor, "tor", "Tor's geoip files", nullptr},
    {SourceKind::DbIp, "dbip", "DB-IP IP to Country Lite",
     "CC BY 4.0; IP geolocation by DB-IP, https://db-ip.com"},
    {SourceKind::Ip2Location, "ip2location", "IP2Location LITE DB1",
     "CC BY-SA 4.0; IP2Location LITE data, https://lite.ip2location.com"},
    {SourceKind::GeoLite2, "geolite2", "GeoLite2 Country CSV",
     "GeoLite2 End User License Agreement; GeoLite2 data created by MaxMind, https://www.maxmind.com"},
    {SourceKind::Location, "location", "IPFire's location database", nullptr},
    {SourceKind::MaxMindDb, "mmdb", "a MaxMind DB file", nullptr},
    // DB-IP's ASN Lite and IP2Location's LITE ASN come under the licences of
    // their country files; which one a file is, its shape and name tell.
    {SourceKind::AsnCsv, "asn-csv", "an ASN CSV file of DB-IP or IP2Location", nullptr},
}};

}  // namespace

const SourceKindInfo& InfoOf(SourceKind kind)
{
    // The result is dereferenced without a test for the end, so each SourceKind must have its row
    // in the table.
    return *std::find_if(kKinds.begin(), kKinds.end(),
                         [kind](const SourceKindInfo& info) { return info.kind == kind; });
}

std::optional<SourceKind> SourceKindNamed(std::string_view name) { return KindNamed(kKinds, name); }

std::vector<std::string> SourceKindNameList() { return KindNameList(kKinds); }

std::string SourceKindNames() { return KindNames(kKinds); }
