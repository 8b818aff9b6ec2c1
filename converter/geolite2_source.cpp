/*
 * Turns GeoLite2's CSV text into ranges in two steps that must run in order: ReadGeoNames makes
 * the table from geoname_id to country, and ReadGeoLite2 looks up the ids of each network in it. A
 * network's row is parsed first for its range, then for its country, then for its flags, which can
 * replace the country; the first of these to fail reports the row, and nothing of it is added.
 * ReadGeoNames gathers its bad lines and fails at the end with all of them, while ReadGeoLite2
 * leaves that to SourceReader.
 */
#include "geolite2_source.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "country_table.h"
#include "csv_reader.h"
#include "database/base/address_text.h"
#include "database/base/text_file.h"
#include "source_reader.h"

namespace {

// Takes the whole of `text` or fails: from_chars alone would read "12ab" as 12, which the test of
// `end` refuses. An empty text, or a number above 18446744073709551615, fails through `error`.
// `value` may be written even on failure, so it counts only when this returns true.
bool ParseDecimal64(std::string_view text, std::uint64_t* value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return AllDigits(text) && error == std::errc() && end == text.data() + text.size();
}

// A network in CIDR form, "1.0.0.0/24" or "2001:db8::/32"; fails saying what
// is wrong with it.
Status ReadNetwork(std::string_view text, AddressRange* network)
{
    // Only `ipv6` is read after the call, to name the limit that was passed: 128 or 32.
    unsigned length = 0;
    bool ipv6 = false;
    switch (ParsePrefix(text, network, &length, &ipv6)) {
        case PrefixText::NotPrefix:
        case PrefixText::LengthNotNumber:
            return Failure{"the network must be an address and a prefix length, as 1.0.0.0/24"};
        case PrefixText::LengthTooLarge:
            return Failure{ipv6 ? "an IPv6 prefix length is at most 128"
                                : "an IPv4 prefix length is at most 32"};
        case PrefixText::HostBits:
            return Failure{"the network has address bits set past its prefix length"};
        case PrefixText::Prefix:
            break;
    }
    return {};
}

// The country of a GeoLite2 network: of its geoname_id, else of its
// registered country's; empty for neither. Fails when an id is bad.
Status GeoLite2Country(const std::vector<std::string>& fields, const Columns& columns, const GeoNames& names,
                       std::string* code, std::string* name)
{
    // The order of the columns is the order of preference.
    for (const char* column : {"geoname_id", "registered_country_geoname_id"}) {
        const std::string& id = fields[columns.at(column)];
        std::uint64_t number = 0;
        // Tests the code, not whether a place was found: a continent's id leaves the code empty,
        // so the registered country is still tried and, when given, replaces the continent's name
        // too. Once a code is set, the second id is not checked at all.
        if (id.empty() || !code->empty()) {
            continue;
        }
        if (!ParseDecimal64(id, &number)) {
            return Failure{std::string("the ") + column + " must be a number"};
        }
        const auto place = names.byId.find(number);
        if (place == names.byId.end()) {
            return Failure{"the geoname_id " + id + " is not in the locations file"};
        }
        *code = place->second.code;
        *name = place->second.name;
    }
    return {};
}

// The flags of networks that have no country of their own, as the special
// codes of the other sources. Fails when a flag is neither 0 nor 1.
Status GeoLite2Flags(const std::vector<std::string>& fields, const Columns& columns, std::string* code,
                     std::string* name)
{
    struct Flag {
        const char* column;
        const char* code;
    };
    constexpr Flag kFlags[] = {
        {"is_anonymous_proxy", "A1"}, {"is_satellite_provider", "A2"}, {"is_anycast", "A3"}};
    // No early exit: each flag present is checked, and the last one set wins, so a row with both
    // is_anonymous_proxy and is_satellite_provider at 1 gets A2.
    for (const Flag& flag : kFlags) {
        // Uses find where the required columns use at: ReadGeoLite2 does not ask the header for
        // the flag columns, and a file without one reads as if the flag were not set.
        const auto column = columns.find(flag.column);
        if (column == columns.end()) {
            continue;
        }
        const std::string& value = fields[column->second];
        if (value != "" && value != "0" && value != "1") {
            return Failure{std::string("the ") + flag.column + " flag must be 0 or 1"};
        }
        // Replaces what GeoLite2Country found, so this function has to run after it; the name is
        // cleared because it belonged to the replaced country.
        if (value == "1") {
            *code = flag.code;
            name->clear();
        }
    }
    return {};
}

}  // namespace

Status ReadGeoLite2(std::string_view text, const GeoNames& names, SourceRanges* result)
{
    SourceReader reader(result);
    SourceLines lines(text);
    std::string_view line;
    const Result<HeaderRow> header =
        ReadHeaderRow(lines, {"network", "geoname_id", "registered_country_geoname_id"},
                      "network,geoname_id,registered_country_geoname_id,...", &line);
    if (!header) {
        reader.Error(lines.Number(), header.Message(), line);
        return reader.Done();
    }
    const Columns& columns = header->columns;
    const std::string expected =
        "expected " + std::to_string(header->width) + " fields, as the header row names";
    ForEachRow(lines, reader, header->width, expected,
               [&](const std::vector<std::string>& fields, std::string_view line) {
                   AddressRange network;
                   std::string code;
                   std::string name;
                   // Each step runs only if the ones before it succeeded, so `read` ends up
                   // holding the first failure of the row.
                   Status read = ReadNetwork(fields[columns.at("network")], &network);
                   read = read ? GeoLite2Country(fields, columns, names, &code, &name) : read;
                   read = read ? GeoLite2Flags(fields, columns, &code, &name) : read;
                   if (!read) {
                       reader.Error(lines.Number(), read.Message(), line);
                   } else {
                       reader.Add(network.first, network.last, code, name, lines.Number());
                   }
               });
    return reader.Done();
}

Result<GeoNames> ReadGeoNames(std::string_view text)
{
    GeoNames names;
    SourceLines lines(text);
    std::string_view line;
    std::string errors;  // "line N: what is wrong: "the line"", one per line
    // Captures by reference, so it numbers and quotes the line read last; call it before moving on
    // to the next one.
    auto error = [&](const std::string& problem) {
        errors += (errors.empty() ? "line " : "\nline ") + std::to_string(lines.Number()) + ": " + problem +
                  ": \"" + Excerpt(line) + "\"";
    };
    // A country's name in UTF-8, noted with its line when it was not (a
    // continent's, without a code, is never used).
    auto utf8 = [&](const std::string& code, const std::string& name) {
        return code.empty()
                   ? name
                   : InUtf8(name, "line " + std::to_string(lines.Number()) + ": " + code, &names.notes);
    };
    Result<HeaderRow> header = ReadHeaderRow(lines, {"geoname_id", "country_iso_code", "country_name"},
                                             "geoname_id,...,country_iso_code,country_name,...", &line);
    // A header failure with no line to quote gets its own message; otherwise the line is quoted
    // below.
    if (!header && line.empty()) {
        return Failure{"it holds no line: expected the header row geoname_id,...", FailureKind::Damaged};
    }
    if (!header) {
        error(header.Message());
        return Failure{errors, FailureKind::Damaged};
    }
    auto& columns = header->columns;
    const std::size_t width = header->width;
    std::vector<std::string> fields;
    for (; lines.Next(&line);) {
        if (line.empty()) {
            continue;
        }
        std::uint64_t id = 0;
        // The field count is settled first, because the later branches index `fields` with
        // positions taken from the header row.
        if (!SplitCsv(line, &fields) || fields.size() != width) {
            error("expected " + std::to_string(width) + " fields, as the header row names");
        } else if (!ParseDecimal64(fields[columns["geoname_id"]], &id)) {
            error("the geoname_id must be a number");
        } else if (const std::string& code = fields[columns["country_iso_code"]];
                   !code.empty() && !IsCode(code)) {
            // An empty code passes this test, and the row is kept: a network that points at it
            // then falls back to its registered country.
            error("the country_iso_code must be two capital letters");
        } else if (!names.byId.emplace(id, GeoNames::Place{code, utf8(code, fields[columns["country_name"]])})
                        .second) {
            // emplace keeps the first place and reports false, so a repeated id is an error even
            // when both rows agree.
            error("the geoname_id is given twice");
        }
    }
    if (!errors.empty()) {
        return Failure{errors, FailureKind::Damaged};
    }
    return names;
}
