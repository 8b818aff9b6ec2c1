/*
 * Writes text as CSV fields, quoted where needed and guarded against being read as formulas.
 */
#include "database/base/csv_field.h"

std::string CsvQuoted(std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(field);
    }
    std::string quoted = "\"";
    // Each pass copies through the next quote and adds a second one, so a"b becomes "a""b".
    for (std::size_t at; (at = field.find('"')) != std::string_view::npos;) {
        quoted.append(field.substr(0, at + 1)) += '"';
        field.remove_prefix(at + 1);
    }
    return quoted.append(field) += '"';
}

bool CsvFormulaStart(std::string_view field)
{
    return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

std::string CsvGuarded(std::string_view field)
{
    return CsvFormulaStart(field) ? CsvQuoted("'" + std::string(field)) : CsvQuoted(field);
}
