/*
 * Turns one text line into a DataLine: the IPv4 reader passes on whatever ConvertLine left in the
 * fields, while the IPv6 reader returns nothing when ParseRangeLine6 refuses the line.
 */
#include "database/data_lines.h"

#include "database/text/database6.h"
#include "database/text/line_conversion.h"

DataLine ReadDataLine(std::string_view line)
{
    LineFields fields;
    ConvertLine(line, &fields);
    return {AddressRange::IPv4(fields.low, fields.high), fields.code2, fields.code3, fields.name};
}

std::optional<DataLine> ReadData6Line(std::string_view line)
{
    Range6 range;
    if (!ParseRangeLine6(line, &range)) {
        return std::nullopt;
    }
    return DataLine{{range.first, range.last}, range.code2, range.code3, std::move(range.name)};
}
