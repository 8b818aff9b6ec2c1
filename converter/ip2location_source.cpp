/*
 * Reads rows of two decimal addresses, a country code and a name, and adds each good one to the
 * result as a range. The family of the whole file is settled through Ip2LocationFamily, which also
 * turns the numbers into the addresses stored. A row is reported for the first check it fails and
 * is then left out.
 */
#include "ip2location_source.h"

#include <cstdint>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "source_reader.h"

Status ReadIp2Location(std::string_view text, SourceRanges* result)
{
    SourceReader reader(result);
    SourceLines lines(text);
    Ip2LocationFamily family;
    const std::string expected = "expected \"from\",\"to\",\"CC\",\"name\"";
    ForEachRow(lines, reader, 4, expected,
               [&](const std::vector<std::string>& fields, std::string_view line) {
                   IpAddress low{};
                   IpAddress high{};
                   if (!ParseDecimal128(fields[0], &low) || !ParseDecimal128(fields[1], &high)) {
                       reader.Error(lines.Number(), "the addresses must be decimal numbers", line);
                       return;
                   }
                   // Asked only once both numbers have parsed, so a row with unreadable addresses
                   // has no part in telling the family.
                   const bool ipv6File = family.IPv6(high);
                   const std::string& code = fields[2];
                   // Testing the upper end is enough: a `low` past 4294967295 would then be above
                   // `high`, which the next check refuses.
                   if (!ipv6File && (high.high != 0 || high.low > 0xFFFFFFFFu)) {
                       reader.Error(lines.Number(),
                                    "the addresses must be decimal numbers from 0 to 4294967295", line);
                   } else if (high < low) {
                       reader.Error(lines.Number(), "the first address is above the last", line);
                   } else if (code != "-" && !IsCode(code)) {
                       reader.Error(lines.Number(),
                                    "the country code must be two capital letters (- for none)", line);
                   } else {
                       const std::string known = code == "-" ? std::string() : code;
                       const std::string name = fields[3] == "-" ? std::string() : fields[3];
                       reader.Add(family.Address(low), family.Address(high), known, name, lines.Number());
                   }
               });
    return reader.Done();
}
