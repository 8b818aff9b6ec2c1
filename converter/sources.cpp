/*
 * Tells which kind of source a text is and hands the text to that kind's reader. RecogniseSource
 * judges a file by its first line that is neither blank nor a comment, and reads no further.
 * RecogniseSources applies it to each file in turn: the first file settles the kind, and later
 * ones are checked against it. ReadSource takes the kind as given and does not compare it with the
 * text, so a wrong kind shows up only as the reader's errors.
 */
#include "sources.h"

#include <algorithm>
#include <array>

#include "asn_csv_source.h"
#include "csv_reader.h"
#include "database/base/text_file.h"
#include "dbip_source.h"
#include "geolite2_source.h"
#include "ip2location_source.h"
#include "kind_names.h"
#include "source_reader.h"
#include "tor_source.h"

namespace {

constexpr const char* kExpectedSources =
    "expected Tor's geoip lines (first,last,CC), DB-IP's IP to Country Lite CSV (first,last,CC with "
    "addresses), "
    "IP2Location's LITE DB1 CSV (\"from\",\"to\",\"CC\",\"name\"), a GeoLite2 Country Blocks CSV (a header "
    "row "
    "network,geoname_id,...), or an ASN CSV (first,last,ASN,organisation as DB-IP's ASN Lite, or "
    "\"from\",\"to\",\"cidr\",\"ASN\",\"AS\" as IP2Location's LITE ASN); --from names the kind";

}  // namespace

Result<SourceKind> RecogniseSource(std::string_view text)
{
    SourceLines lines(text);
    bool comments = false;
    std::string_view line;
    for (;;) {
        if (!lines.Next(&line)) {
            return Failure{"it holds no line of data", FailureKind::NotFound};
        }
        if (!line.empty() && line.front() == '#') {
            comments = true;
        } else if (!line.empty()) {
            break;
        }
    }
    // A search from the end that may only match at position 0 is a test for a prefix.
    if (line.rfind("network,", 0) == 0) {
        return SourceKind::GeoLite2;
    }
    if (line.rfind("geoname_id,", 0) == 0) {
        return Failure{
            "it is a GeoLite2 locations file; give it as --locations and a Blocks file as --ranges"};
    }
    std::vector<std::string> fields;
    if (SplitCsv(line, &fields)) {
        // The opening quote and the two numbers set this shape apart from other lines of four
        // fields, such as an ASN line that begins with addresses.
        if (fields.size() == 4 && line.front() == '"' && AllDigits(fields[0]) && AllDigits(fields[1])) {
            return SourceKind::Ip2Location;
        }
        if (IsAsnCsvShape(line, fields)) {
            return SourceKind::AsnCsv;
        }
        if (fields.size() == 3 && AllDigits(fields[0])) {
            return SourceKind::Tor;
        }
        if (fields.size() == 3 && fields[0].find('.') != std::string::npos) {
            return SourceKind::DbIp;
        }
        if (fields.size() == 3 && fields[0].find(':') != std::string::npos) {
            return comments ? SourceKind::Tor : SourceKind::DbIp;  // Tor's files start with a header
        }
    }
    return Failure{"its first line of data has the shape of no source it knows (the line is not quoted)"};
}

Result<SourceKind> RecogniseSources(const std::vector<SourceText>& files)
{
    std::optional<SourceKind> kind;
    std::string first;  // the file the kind was recognised in
    for (const SourceText& file : files) {
        const Result<SourceKind> found = RecogniseSource(file.text);
        // The kind is unset only while the first file is looked at, as that file either sets it or
        // ends the function. An empty first file is thus a failure, an empty later one is passed
        // over below.
        if (!kind && !found && found.Kind() == FailureKind::NotFound) {
            return Failure{file.path + " holds no range of a known country (" + found.Message() +
                           "); nothing was written"};
        }
        if (!kind && !found) {
            return Failure{file.path + ": not a source this converter reads: " + found.Message() + "; " +
                           kExpectedSources};
        }
        if (!found) {
            continue;  // a later file that fits no kind is read as the first file's kind
        }
        // A Tor IPv6 file without its comment header is recognised as DB-IP, so that answer is
        // accepted once the first file was Tor's. It works in this order only: with such a file
        // first, the kind is DB-IP and a file recognised as Tor's is refused.
        const bool torShape = kind == SourceKind::Tor && *found == SourceKind::DbIp;
        if (!kind) {
            kind = *found;
            first = file.path;
        } else if (*found != kind && !torShape) {
            return Failure{file.path + " is " + InfoOf(*found).title + ", but " + first + " is " +
                           InfoOf(*kind).title};
        }
    }
    // `files` must hold at least one file, or there is no kind to return.
    return *kind;
}

Status ReadSource(SourceKind kind, std::string_view text, SourceRanges* read, Family torFamily,
                  const GeoNames* names)
{
    switch (kind) {
        case SourceKind::Tor:
            return ReadTor(text, torFamily, read);
        case SourceKind::DbIp:
            return ReadDbIp(text, read);
        case SourceKind::Ip2Location:
            return ReadIp2Location(text, read);
        case SourceKind::GeoLite2: {
            // A null `names` is replaced by a default-constructed table, which lives until the
            // reader has returned.
            const GeoNames none;
            return ReadGeoLite2(text, names != nullptr ? *names : none, read);
        }
        case SourceKind::AsnCsv:
            return ReadAsnCsv(text, read);
        case SourceKind::Location:
        case SourceKind::MaxMindDb:
            // These two kinds leave the switch for the failure below. With no default case, a
            // compiler that warns of unhandled enumerators points here when a kind is added.
            break;
    }
    return Failure{"a binary database is read through its library, not as text", FailureKind::Damaged};
}
