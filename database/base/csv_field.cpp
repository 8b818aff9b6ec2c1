#include "database/base/csv_field.h"

std::string CsvQuoted(std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(field);
    }
    std::string quoted = "\"";
    for (std::size_t at; (at = field.find('"')) != std::string_view::npos;) {
        quoted.append(field.substr(0, at + 1)) += '"';
        field.remove_prefix(at + 1);
    }
    return quoted.append(field) += '"';
}
