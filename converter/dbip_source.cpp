/*
 * Reads a CSV of first address, last address and country code into the caller's SourceRanges.
 * ForEachRow hands over rows of three fields, and each one is either added through the
 * SourceReader or reported to it with its line number. A bad row does not stop the reading; Done
 * gives the outcome at the end.
 */
#include "dbip_source.h"

#include <string>
#include <vector>

#include "csv_reader.h"
#include "source_reader.h"

Status ReadDbIp(std::string_view text, SourceRanges* result)
{
    SourceReader reader(result);
    SourceLines lines(text);
    ForEachRow(lines, reader, 3, "expected first,last,CC",
               [&](const std::vector<std::string>& fields, std::string_view line) {
                   const std::string& code = fields[2];
                   IpAddress low{};
                   IpAddress high{};
                   if (!ParseAddressPair(fields[0], fields[1], &low, &high)) {
                       reader.Error(lines.Number(), "the addresses must be two IPv4 or two IPv6 addresses",
                                    line);
                   } else if (high < low) {
                       // Equal addresses pass: a range may be one address.
                       reader.Error(lines.Number(), "the first address is above the last", line);
                   } else if (!IsCode(code)) {
                       reader.Error(lines.Number(),
                                    "the country code must be two capital letters (ZZ for none)", line);
                   } else {
                       // ZZ has passed IsCode as two capitals; here it becomes the empty code.
                       reader.Add(low, high, code == "ZZ" ? std::string() : code, {}, lines.Number());
                   }
               });
    return reader.Done();
}
