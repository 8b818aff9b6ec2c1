#include "dbip_source.h"

#include <cstdint>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "database/base/address_text.h"
#include "source_reader.h"

void ReadDbIp(std::string_view text, SourceRanges* result)
{
    SourceReader reader(result);
    SourceLines lines(text);
    ForEachRow(lines, reader, 3, "expected first,last,CC",
               [&](const std::vector<std::string>& fields, std::string_view line) {
                   const std::string& code = fields[2];
                   std::uint32_t low = 0;
                   std::uint32_t high = 0;
                   IpAddress low6{};
                   IpAddress high6{};
                   const bool ipv4 = ParseIPv4(fields[0], &low) && ParseIPv4(fields[1], &high);
                   const bool ipv6 = !ipv4 && fields[0].find(':') != std::string::npos &&
                                     fields[1].find(':') != std::string::npos &&
                                     ParseIPv6(fields[0], &low6) && ParseIPv6(fields[1], &high6);
                   if (!ipv4 && !ipv6) {
                       reader.Error(lines.Number(), "the addresses must be two IPv4 or two IPv6 addresses",
                                    line);
                   } else if (ipv4 ? high < low : high6 < low6) {
                       reader.Error(lines.Number(), "the first address is above the last", line);
                   } else if (!IsCode(code)) {
                       reader.Error(lines.Number(),
                                    "the country code must be two capital letters (ZZ for none)", line);
                   } else if (ipv4) {
                       reader.Add4(low, high, code == "ZZ" ? std::string() : code, {}, lines.Number());
                   } else {
                       reader.AddSplit(low6, high6, code == "ZZ" ? std::string() : code, {}, lines.Number());
                   }
               });
}
