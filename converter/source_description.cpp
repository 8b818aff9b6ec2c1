/*
 * Gathers what the header of one output database will say of its origin, from the request's paths,
 * the ranges just read and the user's overrides. It is called once per address family, and `ipv6`
 * changes only which override lines and count are taken. Paths are made absolute, so they still
 * hold when a later run starts in another folder.
 */
#include "source_description.h"

#include <filesystem>

#include "database/base/file_identity.h"
#include "exports.h"
#include "source_files.h"

SourceDescription DescribeSource(const SourceFiles& sources, const std::string& path,
                                 const SourceRanges& read, const Overrides& overrides, bool ipv6)
{
    // The kind must have been settled before this call; an unset optional is not checked for here.
    const SourceKind kind = *sources.kind;
    SourceDescription description;
    description.kind = kind;
    description.name = AbsolutePath(path);
    description.ranges = AbsolutePath(sources.ranges);
    description.ranges6 = AbsolutePath(sources.ranges6);
    description.locations = AbsolutePath(sources.locations);
    description.date = SourceDate(kind, path, read.date);
    // A licence stated by the source wins over the one listed for its kind.
    description.licence =
        read.licence.empty() && InfoOf(kind).licence != nullptr ? InfoOf(kind).licence : read.licence;
    // Lines of first,last,CC (or first,last,ASN,organisation) are DB-IP's
    // shape, but only DB-IP's own file names carry DB-IP's licence: any other
    // is a range list of its own.
    const std::string name = std::filesystem::path(path).filename().string();
    if ((kind == SourceKind::DbIp || kind == SourceKind::AsnCsv) && read.licence.empty()) {
        description.licence = name.rfind("dbip-", 0) == 0
                                  ? InfoOf(SourceKind::DbIp).licence
                                  : "not stated by the source; see where it came from";
    }
    description.header = read.header;
    for (const ExportKind kind : sources.exports) {
        description.exports += (description.exports.empty() ? "" : ", ") + std::string(ExportKindName(kind));
    }
    description.exportFolder = AbsolutePath(sources.exportFolder);
    // An overrides file with ranges of the other family only is still named here, with no lines
    // and a count of 0.
    if (!overrides.path.empty()) {
        description.overridesPath = AbsolutePath(overrides.path);
        description.overrides = ipv6 ? overrides.lines6 : overrides.lines4;
        description.overrideRanges = ipv6 ? overrides.ranges6 : overrides.ranges4;
    }
    return description;
}
