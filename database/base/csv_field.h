// Text as a field of CSV (RFC 4180), as every CSV the programs write has it:
// the command's answers and networks, the converter's exports.
#pragma once

#include <string>
#include <string_view>

// A field as RFC 4180 writes it: in quotes, its quotes doubled, when it holds
// a comma, a quote or a line break; as it is otherwise.
std::string CsvQuoted(std::string_view field);
