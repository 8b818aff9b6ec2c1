// The range lines of the text databases as their loaders read them: for the
// converter, which checks that each line it writes reads back as it meant
// and takes in the user's own lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/base/address_range.h"

struct DataLine {
    // data.dat's IPv4 range or data6.dat's IPv6 range; a data.dat line whose
    // numbers do not convert holds no address (its first is above its last).
    AddressRange range;
    std::string code2;
    std::string code3;
    std::string name;
};

// A data.dat line (without its line end) as the window's loader reads it:
// every line that is neither empty nor a comment makes a record, of what
// converts.
DataLine ReadDataLine(std::string_view line);

// A data6.dat line as its loader reads it, strictly: nothing when it makes
// no record.
std::optional<DataLine> ReadData6Line(std::string_view line);
