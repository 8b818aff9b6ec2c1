// The AS data: which autonomous system (the network that routes it) holds an
// address, and the AS's name, kept in asn.dat beside data.dat with the same
// header and seal as the country files.
//
// After the header ('#' lines) asn.dat holds lines of two kinds, each ended by
// LF (or CR LF); empty lines and '#' lines are skipped:
//
//     AS15169;GOOGLE                    the name of an AS: the rest of the line
//     8.8.8.0;8.8.8.255;15169           a range of one family and its AS
//     2001:4860::;2001:4860:ffff:ffff:ffff:ffff:ffff:ffff;15169
//
// The file is read strictly, as a whole: an AS number is 1 to 4294967295 in
// decimal without leading zeros (0 means "none" and is not written); a name is
// 1 to kLargestAsName bytes, no control byte, each AS named once; a range's
// two addresses are of one family, in any form inet_pton takes, the first not
// above the last; the ranges of each family come in ascending order, none
// overlapping the one before. An AS may hold ranges without a name. Any other
// line fails the whole file, naming its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/address.h"
#include "database/base/address_range.h"
#include "database/base/answer.h"
#include "database/base/result.h"

inline constexpr char kAsDataName[] = "asn.dat";
inline constexpr std::size_t kLargestAsName = 255;

template <class Address>
struct AsRange {
    Address first;
    Address last;  // inclusive
    std::uint32_t asn;
};

struct AsName {
    std::uint32_t asn;
    std::string name;
};

struct AsData {
    std::vector<AsRange<std::uint32_t>> ranges4;  // ascending, none overlapping
    std::vector<AsRange<IpAddress>> ranges6;
    std::vector<AsName> names;  // ascending by number

    // The AS of an address of either family, as a lookup answers it: its
    // number (0: none), its name ("" where the data names it not), which lives
    // as long as the data, and the range of the AS that holds the address,
    // IPv4's as IPv4-mapped addresses.
    AsAnswer Find(const IpAddress& address) const;
    // An AS's name; empty when the data names it not.
    std::string_view NameOf(std::uint32_t asn) const;
};

// Reads the text of an asn.dat; fails with "line N: what is wrong: "the line"".
Result<AsData> ParseAsData(std::string_view text);

// Loads the asn.dat at `path`; fails with "PATH: " and what ReadRegularFile or
// ParseAsData says.
Result<AsData> LoadAsData(const std::string& path);

// The lines the converter writes, each with its LF. A name is made fit for
// its line: control bytes become spaces, white space around it is dropped,
// and it is cut to kLargestAsName bytes (at a UTF-8 character's start); a
// name that is left empty gives no line.
std::string AsNameLine(std::uint32_t asn, std::string_view name);
// A range's line: IPv4's in dotted text, IPv6's in IPv6 text (an IPv4-mapped
// address of asn.dat's IPv6 ranges too, as it was written).
std::string AsRangeLine(const AsRange<std::uint32_t>& range);
std::string AsRangeLine(const AsRange<IpAddress>& range);

// "AS15169" and back: the AS number of "AS15169" or "as15169" (nothing else),
// as --only and --networks-of take it; false for anything else.
std::string AsText(std::uint32_t asn);
bool ParseAsText(std::string_view text, std::uint32_t* asn);
// A decimal AS number of 1 to 4294967295, no sign, no leading zero.
bool ParseAsNumber(std::string_view text, std::uint32_t* asn);
