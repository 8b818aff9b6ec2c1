// Straightforward, independent readings of the data file and of typed
// addresses, written with the C library, for the tests and fuzz targets to
// hold the real loader and lookup against.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"

namespace reference {

// The five fields of one record.
struct Fields {
    std::uint32_t low;
    std::uint32_t high;
    std::string code2;
    std::string code3;
    std::string name;

    bool operator==(const Fields&) const = default;
};

inline void PrintTo(const Fields& fields, std::ostream* out)
{
    *out << fields.low << ';' << fields.high << ";\"" << fields.code2 << "\";\"" << fields.code3 << "\";\""
         << fields.name << '"';
}

// What a line whose two numbers do not both convert gives: a range that holds
// no address (its first above its last, the widest such), and empty codes
// and name.
inline const Fields kUnconverted{0xFFFFFFFFu, 0, "", "", ""};

// The fields of a loaded record, and of every record of a list in order.
inline Fields FieldsOf(const CountryRange& range)
{
    return {range.low, range.high, range.code2, range.code3, range.name};
}

inline std::vector<Fields> ListFields(const RangeList& list)
{
    std::vector<Fields> fields;
    for (const CountryRange* range = list.head; range != nullptr; range = range->next) {
        fields.push_back(FieldsOf(*range));
    }
    return fields;
}

// One line through sscanf and the scan format, adjusted where the loader
// deliberately differs: a number with a minus sign or above 32 bits does not
// convert, and names stop at 99 characters. `line` holds no zero byte.
inline Fields ConvertLine(const std::string& line)
{
    unsigned low = 0;
    unsigned high = 0;
    char code2[3] = "";
    char code3[4] = "";
    char name[100] = "";
    int start1 = -1, end1 = -1, start2 = -1, end2 = -1;
    const int converted = std::sscanf(line.c_str(), "%n%10u%n;%n%10u%n;%2s;%3s;%99[^;]", &start1, &low, &end1,
                                      &start2, &high, &end2, code2, code3, name);
    auto acceptable = [&line](int start, int end) {
        const std::string text = line.substr(start, end - start);
        return text.find('-') == std::string::npos &&
               std::strtoull(text.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
    };
    if (converted < 2 || !acceptable(start1, end1) || !acceptable(start2, end2)) {
        return kUnconverted;
    }
    return {low, high, code2, code3, converted >= 5 ? name : ""};
}

// The lines of a data file that become records: split at LF, a CR right
// before an LF dropped, each line ended by its first zero byte, empty lines
// and lines starting with '#' left out.
inline std::vector<std::string> RecordLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = bytes.size();
        }
        std::string line(bytes.substr(start, end - start));
        if (!last && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        line = line.c_str();  // up to the first zero byte
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
        if (last) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// A typed address read part by part with strtoll: nullopt means "not an
// address"; `local` means the first number is 127 or 10.
struct Address {
    bool local = false;
    std::uint32_t number = 0;
};

inline std::optional<Address> ParseAddress(const char* text)
{
    long long parts[4] = {};
    int count = 0;
    const char* p = text;
    for (; count < 4; ++count) {
        if (count > 0) {
            if (*p != '.') {
                break;
            }
            ++p;
        }
        const char* digits = p;
        while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r')) {
            ++digits;
        }
        if (*digits == '+' || *digits == '-') {
            ++digits;
        }
        if (*digits < '0' || *digits > '9') {
            break;
        }
        char* end = nullptr;
        errno = 0;
        parts[count] = std::strtoll(p, &end, 10);  // saturates on overflow
        p = end;
    }
    if (count >= 1 && (parts[0] == 127 || parts[0] == 10)) {
        return Address{true, 0};
    }
    if (count < 4) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const long long part : parts) {
        if (part < 0 || part > 255) {
            return std::nullopt;
        }
        number = number * 256 + static_cast<std::uint32_t>(part);
    }
    return Address{false, number};
}

}  // namespace reference
