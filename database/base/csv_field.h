// Text as a field of CSV (RFC 4180), as every CSV the programs write has it:
// the command's answers and networks, the converter's exports.
#pragma once

#include <string>
#include <string_view>

// A field as RFC 4180 writes it: in quotes, its quotes doubled, when it holds
// a comma, a quote or a line break; as it is otherwise.
std::string CsvQuoted(std::string_view field);

// Whether a spreadsheet would take a field for a formula: it begins with =,
// +, -, @, a tab or a CR (OWASP's rule against CSV injection).
bool CsvFormulaStart(std::string_view field);

// A field whose text a source or a user wrote (an input, a country's or an
// AS's name, a code), for a CSV that people open in a spreadsheet: as
// CsvQuoted writes it, after a leading ' where it would begin a formula.
std::string CsvGuarded(std::string_view field);
