// Turns a country range list of the form "first,last,CC" (decimal address
// numbers, or IPv6 addresses; one range a line, '#' comments) plus the ISO
// 3166 country tables of iso-codes into the text of a data.dat or data6.dat.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
    std::size_t unknown = 0;            // ranges of unknown country ("??") left out
    std::vector<std::string> errors;    // "line N: what is wrong", one per bad line
    std::vector<std::string> warnings;  // codes the table did not know
};

// Which addresses a range list holds: decimal address numbers (data.dat), or
// IPv6 addresses in text (data6.dat).
enum class Family { IPv4, IPv6 };

// Converts the source text. `sourceName` names the source in the header.
Conversion ConvertRanges(std::string_view source, std::string_view sourceName, const CountryTable& table,
                         Family family = Family::IPv4);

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
