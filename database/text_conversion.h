// The window's lenient readings, as the scan formats of the loader read them:
// a data.dat line into the fields of a record, and typed IPv4 text into an
// address. Strict reading of addresses of both families is in address_text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address_family.h"

struct CountryRange;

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

// The IPv4 addresses ParseAddress (below) answers LOCAL, those whose first
// number is 127 or 10, as first and last address: for answering networks.
inline constexpr std::uint32_t kLocalBlocks4[][2] = {{0x0A00'0000u, 0x0AFF'FFFFu},
                                                     {0x7F00'0000u, 0x7FFF'FFFFu}};

// Whether the address number of four numbers of 0 to 255 lies in kLocalBlocks4.
constexpr bool IsLocal4(std::uint32_t address)
{
    const std::uint32_t first = address >> 24;
    return first == 10 || first == 127;
}

// What the reading of typed IPv4 text saw beside the address, as bits of
// an answer's flags: the answer is the same with or without them.
enum TextFlag : std::uint8_t {
    kLeadingZeros = 1,  // a number written with a leading zero ("010.8.8.8")
    kTrailingText = 2,  // more than white space after the fourth number ("8.8.8.8x", "1.2.3.4.5")
};

// Reads a typed address as the scan format "%d.%d.%d.%d" would: each number
// after optional white space and an optional sign, each '.' right after the
// number before it, anything after the fourth number ignored (and said in
// `flags`, when given, with TextFlag bits).
AddressKind ParseAddress(const char* text, std::uint32_t* address, std::uint8_t* flags = nullptr);

// White space as the C locale's isspace() sees it, whatever locale is active:
// the space and '\t' '\n' '\v' '\f' '\r', which stand together in ASCII.
constexpr bool IsSpace(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }
