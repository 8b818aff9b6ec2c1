// The two text conversions behind the database: one data line into the fields
// of a record, and one typed address into an address number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database.h"

// Longest name a record keeps; longer names are cut to this many characters.
inline constexpr std::size_t kNameCapacity = 99;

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

// The same conversion straight into a record: fills its range and codes (not
// `next` or `name`), writes the name and its terminator to `name`, which has
// room for kNameCapacity + 1 characters or for the line and a terminator, and
// returns the name's length.
std::size_t ConvertLine(std::string_view line, CountryRange* range, char* name);

enum class AddressKind {
    Local,    // the first number is 127 or 10
    Address,  // four numbers of 0 to 255; the address number is stored
    Invalid,  // anything else
};

// Reads a typed address as the scan format "%d.%d.%d.%d" would: each number
// after optional white space and an optional sign, each '.' right after the
// number before it, anything after the fourth number ignored.
AddressKind ParseAddress(const char* text, std::uint32_t* address);
