// Any bytes as a data6.dat, and its lines as typed text: the IPv6 loader must
// not crash, must account for every line, and must keep only well-formed
// records; the index and every answer must agree with a scan of the records.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/address_text.h"
#include "database/text/database6.h"
#include "database/text/lookup.h"
#include "database/text/range_index.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The lines of a data6.dat that are neither empty nor comments.
std::vector<std::string> RecordLines(std::string_view bytes)
{
    // Holds what the loader is measured against, split with none of the loader's code:
    // "a\r\n#b\nc" gives "a" and "c".
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        std::string line(bytes.substr(0, lf));
        // Without the npos case, npos + 1 would wrap to 0, nothing would be removed and the loop
        // would not end on a last line without LF.
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
        // CR is dropped as part of a CR LF pair alone, so a CR at the very end of the bytes stays
        // in its line, while "\r\n" becomes empty and is not counted.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemoryFile file;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Database6 database;
    const Status loaded = LoadDatabase6(file.Write(bytes), &database);
    FUZZ_CHECK(loaded.Ok(), "a regular file did not load: %s", loaded.Ok() ? "" : loaded.Message().c_str());

    const std::vector<std::string> lines = RecordLines(bytes);
    // A line ends up either as a record or in the rejected count, so a line lost or counted twice
    // breaks the sum.
    FUZZ_CHECK(database.ranges.size() + database.rejected == lines.size(),
               "%zu records and %zu rejected for %zu lines", database.ranges.size(), database.rejected,
               lines.size());
    for (const Range6& range : database.ranges) {
        FUZZ_CHECK(range.first <= range.last, "a record's first address is above its last");
        FUZZ_CHECK(std::strlen(range.code2) == 2 && std::strlen(range.code3) == 3,
                   "a code of the wrong length");
        FUZZ_CHECK(range.name.size() <= 99 && range.name.find_first_of(";\n") == std::string::npos,
                   "name too long or holding ';' or LF");
    }

    // The index hands out pointers into `database`, which dies with this call, so Rebuild must
    // come before the first Find of each input.
    static RangeIndex6 index{Database6()};
    index.Rebuild(database);
    auto find6 = [](IpAddress address) { return index.Find(address); };
    // No IPv4 data is loaded here, so IPv4 lookups find nothing and the check below leaves IPv4
    // addresses out.
    auto find4 = [](std::uint32_t) -> const CountryRange* { return nullptr; };
    for (const std::string& line : lines) {
        // The line as typed text, and the edges of every record.
        const Answer answer = AnswerAnyAddress(line.c_str(), find4, find6);
        const TypedAddress typed = ReadTypedAddress(line.c_str());
        const IpAddress& address = typed.address;
        if (typed.kind == AddressKind::Address && !IsIPv4(address) && answer.kind != AnswerKind::Local) {
            const Range6* range = FindRange6(database, address);
            // The name is compared as a pointer: the answer must come from the very record the
            // scan found, not from another with the same text.
            const bool same = range == nullptr
                                  ? answer.kind == AnswerKind::NotFound
                                  : answer.kind == AnswerKind::Country && answer.first == range->first &&
                                        answer.last == range->last && answer.name == range->name.c_str();
            FUZZ_CHECK(same || IsLocal6(address), "typed address answered by the wrong range");
        }
    }
    for (const Range6& range : database.ranges) {
        for (const IpAddress edge : {range.first, range.last}) {
            // Compares record pointers, so where ranges overlap, index and scan must pick the same
            // record.
            FUZZ_CHECK(index.Find(edge) == FindRange6(database, edge), "index and scan differ at an edge");
            // The last address has no successor to look up.
            if (edge != kLastAddress) {
                FUZZ_CHECK(index.Find(Next(edge)) == FindRange6(database, Next(edge)),
                           "index and scan differ");
            }
        }
    }
    return 0;
}
