// Turns a country range list of the form "first,last,CC" (decimal address
// numbers, one range a line, '#' comments) plus the ISO 3166 country tables of
// iso-codes into the text of a data.dat.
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
    std::string text;                   // the data.dat text; empty if errors is not
    std::size_t ranges = 0;             // range lines written
    std::size_t unknown = 0;            // ranges of unknown country ("??") left out
    std::vector<std::string> errors;    // "line N: what is wrong", one per bad line
    std::vector<std::string> warnings;  // codes the table did not know
};

// Converts the source text. `sourceName` names the source in the header.
Conversion ConvertRanges(std::string_view source, std::string_view sourceName, const CountryTable& table);

// Writes `contents` to `target` through a temporary file in the same folder
// and a rename, so that `target` is either left as it was or fully replaced.
// Throws std::runtime_error when it cannot.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view contents);
