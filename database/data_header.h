// The header at the top of a data file the converter writes (data.dat,
// data6.dat and asn.dat): what it says of the source, the exports made with it, and the
// seal's count of ranges. Its keys are written and read here only; the
// converter, --info, the age rule and --refresh read a file's header as a
// DataHeader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How much of a data file a program reads for its header: the converter
// writes the header first, and it fits in the first block.
inline constexpr std::size_t kHeaderBlock = std::size_t{8} << 10;

struct DataHeader {
    bool ipv6 = false;    // the file is data6.dat
    bool asData = false;  // the file is asn.dat, the AS data (see as_data.h)
    std::string source;   // the file its ranges come from
    std::string kind;     // the source's kind and title: "tor (Tor's geoip files)"; empty: not named
    std::string ranges;   // the files given as --ranges, --ranges6 and --locations; empty: none
    std::string ranges6;
    std::string locations;
    std::string date;       // the source's date, as the source states it; empty: not stated
    std::string licence;    // empty: not stated
    std::string overrides;  // the user's own ranges written first: their file; empty: none
    std::size_t overrideRanges = 0;
    std::string exports;       // the exports made with it: "mmdb, clickhouse"; empty: none
    std::string exportFolder;  // where they were written; empty: beside the database
    std::string unknownCodes;  // the codes not in ISO 3166 and how they were written; empty: none
};

// The header's lines about the source, as the converter writes them before
// the seal, each ending in LF. Every value is made fit for one line.
std::string WriteDataHeader(const DataHeader& header);

// What the header of the data file `text` (or of its first block) says. A
// file of no header, or one written by hand, reads as an empty DataHeader.
DataHeader ReadDataHeader(std::string_view text);

// How the header of data6.dat, `other`, names another source than the header
// of data.dat, `one`: "Source kind: OTHER, not ONE" (or the same of the
// ranges file); empty when they agree or either names none.
std::string SourceDifference(const DataHeader& one, const DataHeader& other);
