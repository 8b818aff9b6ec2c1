/*
 * Works out from the headers of databases already on disk which source files a refresh has to read
 * again. ReadRefreshed drives it: it reads the country databases and the AS database where they
 * exist, has SourcesOf or AsSourcesOf turn each header into a SourceFiles, and lets RequireSources
 * confirm that the files are there. The first failure ends the work with a message that names the
 * path concerned. Nothing is written to disk here.
 */
#include "existing_database.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "database/data_header.h"
#include "database/integrity.h"
#include "exports.h"
#include "source_files.h"
#include "sources.h"

namespace {

// The source kind a header names, or nothing when it names none.
Result<std::optional<SourceKind>> KindNamedBy(const std::string& path, const DataHeader& header)
{
    // No kind is not a failure at this point, because the callers differ: SourcesOf falls back to
    // Tor, while AsSourcesOf refuses the database.
    if (header.kind.empty()) {
        return std::optional<SourceKind>();
    }
    // The header holds the kind's name, a space and its title in brackets, so only the text before
    // the first space is looked up. Without a space, find gives npos and substr takes the whole
    // field.
    const std::optional<SourceKind> kind = SourceKindNamed(header.kind.substr(0, header.kind.find(' ')));
    if (!kind) {
        return Failure{path + " names a source kind this converter does not know: \"" + header.kind + "\""};
    }
    return kind;
}

// Fails when the files a header named cannot be read again as a source.
Status RequireNamedFiles(const std::string& path, const SourceFiles& sources)
{
    if (sources.ranges.empty()) {
        return Failure{path + " does not name its source; make it with --ranges (see --help)"};
    }
    for (const std::string* named : {&sources.ranges, &sources.ranges6, &sources.locations}) {
        // The system's file calls take a path as ending at its first zero byte, so such a name
        // would reach another file than the one the header states.
        if (named->find('\0') != std::string::npos) {
            return Failure{
                path + " names a source with a zero byte in its path; make it with --ranges (see --help)"};
        }
    }
    return {};
}

// The sources named in the header of the database `text` (at `path`), beside
// the IPv6 database `text6`.
Result<SourceFiles> SourcesOf(const std::string& path, const std::string& text, const std::string& text6)
{
    SourceFiles sources;
    const DataHeader header = ReadDataHeader(text);
    const Result<std::optional<SourceKind>> kind = KindNamedBy(path, header);
    if (!kind) {
        return Failure{kind.Message()};
    }
    if (*kind) {
        sources.kind = *kind;
        sources.ranges = header.ranges;
        sources.ranges6 = header.ranges6;
        sources.locations = header.locations;
    } else {
        // Without a kind, each database's own `source` field names its file, so the IPv6 one comes
        // from the header of `text6` and not from this one.
        sources.kind = SourceKind::Tor;
        sources.ranges = header.source;
        sources.ranges6 = ReadDataHeader(text6).source;
    }
    if (const Status named = RequireNamedFiles(path, sources); !named) {
        return Failure{named.Message()};
    }
    if (const Status exports = ExportsNamedBy(path, text, &sources.exports); !exports) {
        return Failure{exports.Message()};
    }
    sources.exportFolder = header.exportFolder;
    return sources;
}

// The source the header of asn.dat, `text` (at `path`), names: one that
// carries AS data.
Result<SourceFiles> AsSourcesOf(const std::string& path, const std::string& text)
{
    const DataHeader header = ReadDataHeader(text);
    const Result<std::optional<SourceKind>> kind = KindNamedBy(path, header);
    if (!kind) {
        return Failure{kind.Message()};
    }
    // `*kind` opens the Result and `**kind` the optional inside it, so an empty optional has to be
    // turned away before CarriesAs and InfoOf are given its value.
    if (!*kind) {
        return Failure{path + " does not name its source; make it with --ranges (see --help)"};
    }
    if (!CarriesAs(**kind)) {
        return Failure{path + " names " + InfoOf(**kind).title +
                       " as its source, which holds no AS data; make it with --ranges (see --help)"};
    }
    // Only the kind and the two range files are taken over; a locations file or exports in this
    // header are not carried into the refresh.
    SourceFiles sources;
    sources.kind = *kind;
    sources.ranges = header.ranges;
    sources.ranges6 = header.ranges6;
    if (const Status named = RequireNamedFiles(path, sources); !named) {
        return Failure{named.Message()};
    }
    return sources;
}

// Fails, saying what installs it, when a source file the header names is not
// there: a copy of the data package's database names Tor's files where
// Debian's tor-geoipdb installs them.
Status RequireSources(const std::string& path, const SourceFiles& sources)
{
    for (const std::string* named : {&sources.ranges, &sources.ranges6, &sources.locations}) {
        std::error_code missing;
        // A file that is plainly absent leaves `missing` clear. An error there means the check
        // itself failed, for example on a folder that may not be searched, and that is not
        // reported as a missing file.
        if (named->empty() || std::filesystem::exists(*named, missing) || missing) {  // there, or unknown
            continue;
        }
        std::string remedy = "put it back, or make the database anew with --ranges (see --help)";
        // A database whose header has no kind gets this advice too, since SourcesOf has set its
        // kind to Tor.
        if (sources.kind == SourceKind::Tor) {
            remedy =
                "install Debian's tor-geoipdb, which puts Tor's geoip files in /usr/share/tor, or " + remedy;
        } else if (sources.kind == SourceKind::Location) {
            remedy =
                "install Debian's libloc-database (\"location update\" fetches a newer one), or " + remedy;
        }
        return Failure{"cannot refresh " + path + ": its source " + *named + " is not there; " + remedy};
    }
    return {};
}

}  // namespace

Status ExportsNamedBy(const std::string& path, const std::string& text, std::vector<ExportKind>* exports)
{
    // `names` and `name` are views into `listed`, which therefore has to outlive the loop.
    const std::string listed = ReadDataHeader(text).exports;
    std::string_view names = listed;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        // Each turn takes one name and its comma off the front, so the loop ends: "mmdb,
        // clickhouse" gives "mmdb", then " clickhouse", whose leading space is dropped below. When
        // a later name is unknown, the earlier ones have already gone to AddExport.
        names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        while (!name.empty() && name.front() == ' ') {
            name.remove_prefix(1);
        }
        const std::optional<ExportKind> kind = ExportKindNamed(name);
        if (!kind) {
            return Failure{path + " names an export this converter does not know: \"" + std::string(name) +
                           "\" (it knows " + ExportKindNames() + ")"};
        }
        AddExport(exports, *kind);
    }
    return {};
}

ExistingDatabase DescribeExisting(const std::string& text)
{
    ExistingDatabase existing;
    // Without a count from the seal, the value ExistingDatabase starts with stays; the date below
    // is treated alike.
    existing.ranges = SealedRanges(text).value_or(existing.ranges);
    if (const std::string date = ReadDataHeader(text).date; !date.empty()) {
        existing.date = date;
    }
    return existing;
}

Result<RefreshedDatabases> ReadRefreshed(const std::string& output, const std::string& output6,
                                         const std::string& outputAs)
{
    std::error_code missing;
    const bool data = std::filesystem::exists(output, missing);
    const bool as = std::filesystem::exists(outputAs, missing);
    // One of the two is enough for a refresh. With the error_code form, a path that cannot be
    // checked counts as not existing instead of throwing.
    if (!data && !as) {
        return Failure{"cannot refresh " + output + ": it does not exist; make it first (see --help)"};
    }
    RefreshedDatabases databases;
    if (data) {
        Result<std::string> before = ReadSourceFile(output);
        if (!before) {
            return Failure{before.Message()};
        }
        databases.text = std::move(*before);
        // The IPv6 database is optional and looked at only beside `output`. It has to be read
        // before SourcesOf, which may need its header; otherwise `text6` stays empty.
        if (std::filesystem::exists(output6, missing)) {
            Result<std::string> before6 = ReadSourceFile(output6);
            if (!before6) {
                return Failure{before6.Message()};
            }
            databases.text6 = std::move(*before6);
        }
        Result<SourceFiles> named = SourcesOf(output, databases.text, databases.text6);
        if (!named) {
            return Failure{named.Message()};
        }
        if (const Status there = RequireSources(output, *named); !there) {
            return Failure{there.Message()};
        }
        databases.sources = std::move(*named);
    }
    if (as) {
        const Result<std::string> text = ReadSourceFile(outputAs);
        if (!text) {
            return Failure{text.Message()};
        }
        Result<SourceFiles> named = AsSourcesOf(outputAs, *text);
        if (!named) {
            return Failure{named.Message()};
        }
        if (const Status there = RequireSources(outputAs, *named); !there) {
            return Failure{there.Message()};
        }
        // Kept apart from `sources`, because the header of the AS database may name other files
        // than the country database does.
        databases.asSources = std::move(*named);
    }
    return databases;
}
