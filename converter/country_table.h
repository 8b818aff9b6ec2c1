// The country names the converter writes: ISO 3166 from the tables of
// iso-codes, and what it makes of codes that are not ISO 3166-1 countries.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/result.h"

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
// Fails on JSON it cannot read.
Result<CountryTable> MakeCountryTable(std::string_view iso3166Part1Json, std::string_view iso3166Part3Json);

// `text` as it is when it is UTF-8; otherwise read as Latin-1 (ISO 8859-1,
// each byte one character: what an old file that is not UTF-8 holds) and
// converted to UTF-8, with a note after `where` (a code, and the file and
// line it came from where known) in `notes`, unless that is null. Every name
// from a source or overrides.dat passes here, so that the database and its
// exports (a MaxMind DB's strings must be UTF-8) hold UTF-8 only.
std::string InUtf8(std::string_view text, const std::string& where, std::vector<std::string>* notes);

// `name` fit for a database line: InUtf8, then ';' written as ',' and control
// characters (a tab would break the command's columns) as spaces, and cut to
// what the database keeps, at a character boundary; each change noted after
// `where` in `notes`, unless that is null.
std::string MendedName(std::string name, const std::string& where, std::vector<std::string>* notes);

// Fails unless the table holds the well-known countries: a table without
// them would turn every range into an unrecognised region.
Status RequireWellKnownCountries(const CountryTable& table);

// The country a source's code `code` (with the source's own name for it,
// maybe empty) is written as: the table's, or for a code it does not know
// "X" and the code with the source's name or "Unrecognised region CC".
// The source's name is mended as the table's are (after InUtf8); the notes
// on it go to `notes`.
Country CountryOf(const CountryTable& table, const std::string& code, const std::string& sourceName,
                  std::vector<std::string>* notes);
