// Turns a source's country ranges (see sources.h) plus the ISO 3166 country
// tables of iso-codes into the text of a data.dat or data6.dat.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources.h"

struct Country {
    std::string code2;
    std::string code3;
    std::string name;
};

struct CountryTable {
    std::map<std::string, Country> byCode;  // by the source's two-letter code
    std::vector<std::string> notes;         // names that had to be mended, and why
};

// Builds the table from the JSON texts of iso_3166-1.json and iso_3166-3.json:
// the common English short name where there is one, otherwise the official
// one; the codes that are not in ISO 3166-1 as the converter treats them. A
// name holding ';' or a control character is mended, one longer than the
// database keeps is cut at a character boundary; each change goes to `notes`.
// Throws std::runtime_error on JSON it cannot read.
CountryTable MakeCountryTable(std::string_view iso3166Part1Json, std::string_view iso3166Part3Json);

struct Conversion {
    std::string text;                   // the data.dat text, sealed; empty if errors is not
    std::size_t ranges = 0;             // range lines written
    std::size_t unknown = 0;            // ranges of no country ("??", "ZZ", "-", none) left out
    std::size_t shadowed = 0;           // ranges left out: wholly under ranges before them in the source
    std::size_t merged = 0;             // ranges joined with an overlapping range of the same country
    std::vector<std::string> errors;    // "line N: what is wrong", one per bad line
    std::vector<std::string> warnings;  // codes the table did not know
};

// What the header says of the source, and what a refresh reads again.
struct SourceDescription {
    SourceKind kind = SourceKind::Tor;
    std::string name;    // the file this database comes from
    std::string ranges;  // the files given as --ranges, --ranges6 and --locations; empty: none
    std::string ranges6;
    std::string locations;
    std::string date;     // empty: not stated
    std::string licence;  // empty: not stated
    std::string header;   // the source's own leading comment lines
};

// Writes the database of a source's ranges of one family. The ranges are
// written by first address; where two overlap, the one first in the source
// keeps the addresses they share (the database answers with the first range
// in file order that holds an address, so its answers are the source's).
// Overlapping ranges of one country become one.
Conversion WriteDatabase(const std::vector<SourceRange<std::uint32_t>>& ranges, std::size_t noCountry,
                         const SourceDescription& source, const CountryTable& table);
Conversion WriteDatabase(const std::vector<SourceRange<Address6>>& ranges, std::size_t noCountry,
                         const SourceDescription& source, const CountryTable& table);

// Converts the text of one of Tor's files, whose lines are "first,last,CC"
// (decimal address numbers for IPv4, IPv6 addresses for IPv6) after a header
// of '#' comments. `sourceName` names the source in the header.
Conversion ConvertRanges(std::string_view source, std::string_view sourceName, const CountryTable& table,
                         Family family = Family::IPv4);

// The whole file at `path`, uncompressed when it is gzip. A FIFO is read
// until its writer closes it. Throws std::runtime_error when it cannot.
std::string ReadSourceFile(const std::string& path);

// The date of a source file for the header: `stated` (from its own header)
// when there is one, otherwise from its file name (DB-IP's
// "dbip-country-lite-2026-06.csv") or folder name (GeoLite2's
// "GeoLite2-Country-CSV_20260602"), otherwise its modification time; each
// labelled with where it comes from.
std::string SourceDate(SourceKind kind, const std::string& path, const std::string& stated);

// The header line "# Key: value" of a database text, with what HeaderField
// escaped restored; nothing when there is none.
std::optional<std::string> DatabaseHeaderValue(std::string_view text, std::string_view key);

// Throws std::runtime_error unless the table holds the well-known countries:
// a table without them would turn every range into an unrecognised region.
void RequireWellKnownCountries(const CountryTable& table);

// The file that writing to `output` replaces: `output` itself, or the file a
// symbolic link there leads to, followed to its end. Throws std::runtime_error
// when that exists and is not a regular file (a device, a FIFO, a folder).
std::filesystem::path ResolveOutput(const std::filesystem::path& output);

// An exclusive lock on a resolved output, held by a file beside it
// (".data.dat.lock" for data.dat): a second converter for the same output
// waits until the first is done. Taking it removes the temporary files that a
// converter which died left beside the output. Throws std::runtime_error when
// the lock cannot be taken.
class OutputLock {
public:
    explicit OutputLock(const std::filesystem::path& target);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    int fd_ = -1;
};

// Writes `contents` to `output` (see ResolveOutput) through a temporary file
// in the same folder and a rename, so that the file is either left as it was
// or fully replaced. Throws std::runtime_error when it cannot.
void WriteFileAtomically(const std::filesystem::path& output, std::string_view contents);
