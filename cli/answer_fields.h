// What an answer's fields are, whatever the format writes them: the columns
// --fields names, the status scripts read, and the texts the window would show.
#pragma once

#include <string_view>
#include <vector>

#include "database/base/answer.h"
#include "database/base/result.h"
#include "database/base/typed_address.h"

// What --summary counts by: the answer's text, its two-letter code (LOCAL and
// UNKOWN for the rest), both, or the AS.
enum class SummaryKey { Name, Code, Both, Asn };

// A column of --fields.
enum class Field { Input, Answer, Status, Code2, Code3, Name, First, Last, Line, Column, Asn, AsName };

// Whether any of `fields` is the AS's: the run then reads the AS data.
bool AsksForAs(const std::vector<Field>& fields);

// The fields --fields names, comma-separated, in order; fails naming an
// unknown one. `inLines`: line and column are --in-lines' own.
Result<std::vector<Field>> ParseFields(std::string_view list, bool inLines);

// A field's name, as --fields and the CSV header row spell it.
const char* FieldName(Field field);

// How the answer came about, for scripts: a malformed input and an address
// that no range holds both answer UNKOWN, and a special-purpose address that
// no range holds is "reserved". An IPv4 input with a number written with
// leading zeros ("010.8.8.8", read as decimal: LOCAL) adds "-leading-zeros",
// one with more text after its fourth number (read as the window reads it:
// "8.8.8.8x" is 8.8.8.8) "-trailing-text"; an IPv6 address is "no-ipv6-data"
// where there is no IPv6 database (`ipv6Data` false) to hold it.
std::string_view StatusName(std::string_view input, const Answer& answer, bool ipv6Data = true);

// What the command prints as the answer: what the window would show. An empty
// input (which is no address) gets an empty answer, as the window looks
// nothing up for an empty box.
const char* AnswerText(std::string_view input, const Answer& answer);

// The answer's two-letter code: the country's, or LOCAL or UNKOWN as the text.
const char* AnswerCode(std::string_view input, const Answer& answer);

// What --by asn counts an answer by: its AS ("AS15169"); where it has none,
// LOCAL for a LOCAL address and UNKOWN for any other (empty for an empty input).
std::string AsKey(std::string_view input, const Answer& answer);
// The same and the AS's name, apart at a tab: "AS15169\tGOOGLE", "LOCAL\tLOCAL".
std::string AsCountKey(std::string_view input, const Answer& answer);
