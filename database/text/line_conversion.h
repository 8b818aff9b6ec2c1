// The lines of data.dat read as the window's loader reads them, as the scan
// format "%10u;%10u;%2s;%3s;%[^;]" would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/base/text_file.h"

// A range that holds no address, given to lines whose two numbers do not both
// convert.
inline constexpr std::uint32_t kEmptyRangeLow = 0xFFFFFFFFu;
inline constexpr std::uint32_t kEmptyRangeHigh = 0;

struct LineFields {
    std::uint32_t low;
    std::uint32_t high;
    char code2[3];
    char code3[4];
    char name[kNameCapacity + 1];
    std::size_t nameLength;
};

// Converts one data line (without its line end; it holds no zero byte) as the
// scan format "%10u;%10u;%2s;%3s;%[^;]" would, stopping at the first field or
// separator that does not match. Fields after that point are empty. A number
// with a minus sign or above 4294967295 does not convert.
void ConvertLine(std::string_view line, LineFields* fields);

// The same conversion straight into a record's range and codes: writes the
// name and its terminator to `name`, which has room for kNameCapacity + 1
// characters or for the line and a terminator, and returns the name's length.
std::size_t ConvertLine(std::string_view line, std::uint32_t* low, std::uint32_t* high, char (&code2)[3],
                        char (&code3)[4], char* name);
