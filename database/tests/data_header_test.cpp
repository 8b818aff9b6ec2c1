// A data file's header: what the converter writes reads back as it was,
// whatever bytes the source's paths and texts hold, and the two files'
// headers tell when they are of different sources.
#include "database/data_header.h"

#include <gtest/gtest.h>

#include "database/base/text_file.h"
#include "database/integrity.h"

namespace {

// Writes headers with WriteDataHeader and reads them back with ReadDataHeader, and compares two
// headers with SourceDifference. The reader takes a whole database text, so the tests also fix
// where a header ends and that HeaderText cuts it there without changing what is read. The seal
// that SealLines adds with the ranges is read from the same text by SealedRanges.
TEST(DataHeader, ReadsBackWhatWasWritten)
{
    DataHeader written;
    written.ipv6 = true;
    // A backslash in the source must survive whatever way the writer has of keeping odd bytes on
    // one line.
    written.source = "/data/dir with\\backslash/geoip6";
    written.kind = "tor (Tor's geoip files)";
    written.ranges = "/data/geoip";
    // Written as it stands, the line break would split this field in two, and the second half
    // would no longer be a header line.
    written.ranges6 = "/data/line\nbreak\x1b[31m";
    written.date = "Thu, 25 Jun 2026 04:33:59 GMT";
    written.licence = "CC BY-SA 4.0";
    written.overrides = "/home/a (b)/overrides.dat";
    written.overrideRanges = 2;
    written.exports = "mmdb, clickhouse";
    written.unknownCodes = "QZ (1 range, \"Unrecognised region QZ\")";
    // The header has to come first, because reading stops at the first range.
    const std::string text = WriteDataHeader(written) + SealLines("1;2;AU;AUS;Australia\n");
    EXPECT_EQ(HeaderLines(text).size(), 17u) << "each field on one line:\n" << text;

    const DataHeader read = ReadDataHeader(text);
    EXPECT_TRUE(read.ipv6);
    EXPECT_EQ(read.source, written.source);
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.ranges, written.ranges);
    EXPECT_EQ(read.ranges6, written.ranges6);
    // A field that was not set reads back empty, not as some placeholder text.
    EXPECT_EQ(read.locations, "");
    EXPECT_EQ(read.date, written.date);
    EXPECT_EQ(read.licence, written.licence);
    EXPECT_EQ(read.overrides, written.overrides);
    EXPECT_EQ(read.exports, written.exports);
    EXPECT_EQ(read.unknownCodes, written.unknownCodes);
    // The one range line passed to SealLines is what the seal counts.
    EXPECT_EQ(SealedRanges(text), "1");
}

TEST(DataHeader, WhatIsNotStatedReadsEmpty)
{
    const DataHeader read = ReadDataHeader(WriteDataHeader(DataHeader{}));
    EXPECT_FALSE(read.ipv6);
    EXPECT_EQ(read.date, "");
    EXPECT_EQ(read.licence, "");
    EXPECT_EQ(read.exports, "");
    // The second text has a source line, but below a range, where it must be ignored.
    for (const char* text : {"", "1;2;AU;AUS;Australia\n# Source: after the data\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadDataHeader(text).source, "") << "a header is only what comes before the first range";
        EXPECT_FALSE(SealedRanges(text));
    }
}

// The header as it stands, which the compiled index keeps: up to the first
// line that is not a header line, line ends and all, and read as the text is.
TEST(DataHeader, HeaderTextIsTheTopOfTheText)
{
    // Blank lines between header lines belong to the header and CR LF ends are kept byte for byte.
    // A last line without a line end still counts, so a text cut short gives what it has.
    const struct {
        const char* text;
        const char* header;
    } cases[] = {
        {"# Source: a\n# Source date: 2020-01\n1;2;AU;AUS;Australia\n",
         "# Source: a\n# Source date: 2020-01\n"},
        {"# Source: a\r\n\r\n\n# Source kind: tor\r\n1;2;AU;AUS;Australia\r\n",
         "# Source: a\r\n\r\n\n# Source kind: tor\r\n"},
        {"# Source: cut within its first blo", "# Source: cut within its first blo"},
        {"1;2;AU;AUS;Australia\n# Source: after the data\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HeaderText(c.text), c.header);
        // Reading the cut header must give the same as reading the whole text, so either can be
        // passed to the readers.
        EXPECT_EQ(HeaderLines(HeaderText(c.text)), HeaderLines(c.text));
        EXPECT_EQ(ReadDataHeader(HeaderText(c.text)).source, ReadDataHeader(c.text).source);
    }
}

TEST(DataHeader, SourceDifferenceNamesTheFirstKeyThatDiffers)
{
    DataHeader tor;
    tor.kind = "tor (Tor's geoip files)";
    tor.ranges = "/usr/share/tor/geoip";
    // The copies differ from the first header in one field each, so the key named in the answer
    // can only be that one.
    DataHeader location = tor;
    location.kind = "location (IPFire's location database)";
    DataHeader elsewhere = tor;
    elsewhere.ranges = "/srv/geoip";
    EXPECT_EQ(SourceDifference(tor, tor), "");
    // The second header's value comes first in the message and the first header's after "not", so
    // swapping the arguments changes the text.
    EXPECT_EQ(SourceDifference(tor, location),
              "Source kind: location (IPFire's location database), not tor (Tor's "
              "geoip files)");
    EXPECT_EQ(SourceDifference(tor, elsewhere), "Source ranges: /srv/geoip, not /usr/share/tor/geoip");
    EXPECT_EQ(SourceDifference(tor, DataHeader{}), "") << "a file that names no source differs from none";
}

}  // namespace
