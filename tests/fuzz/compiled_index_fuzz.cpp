// Any bytes as a compiled index, and a good compiled index with any bytes changed: the
// reader must reject it, or answer exactly as the index of the text would, or
// say it is damaged; never crash or read outside the file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "database/compiled_index_reader.h"
#include "database/compiled_index_writer.h"
#include "database/database.h"
#include "database/database6.h"
#include "database/range_index.h"
#include "fuzz_support.h"

namespace {

const char kData[] =
    "0;2147483647;LO;LOW;Lower half\n"
    "16777216;16777471;AU;AUS;Australia\n"
    "2147483648;4294967295;HI;HIG;Upper half\n"
    "2164260864;2181038079;NE;NES;Shadowed\n";
const char kData6[] =
    "2001:db8::;2001:db8::ffff;DB;DBB;Documentation\n"
    "2001:db8::10;2001:db8::20;SH;SHD;Shadowed\n"
    "::;::ffff;LO;LOW;Lowest\n";
const FileIdentity kIdentity{1, 2, 3, 4, 5, 6, 7, 1};
const FileIdentity kIdentity6{8, 9, 10, 11, 12, 13, 14, 1};

struct Fixture {
    OwnedRangeList list;
    Database6 database6;
    std::unique_ptr<RangeIndex> index;
    std::unique_ptr<RangeIndex6> index6;
    std::string compiledIndex;  // a good compiled index of both

    Fixture()
    {
        static MemoryFile data;
        FUZZ_CHECK(LoadPaths(list.get(), data.Write(kData)) == 4, "the fixture did not load");
        static MemoryFile data6;
        FUZZ_CHECK(LoadDatabase6(data6.Write(kData6), &database6).Ok(), "the IPv6 fixture did not load");
        index = std::make_unique<RangeIndex>(list.get());
        index6 = std::make_unique<RangeIndex6>(database6);
        char folder[] = "/tmp/terravox-index-fuzz-XXXXXX";
        FUZZ_CHECK(::mkdtemp(folder) != nullptr, "mkdtemp failed");
        const std::string path = std::string(folder) + "/index.idx";
        const Status written = WriteCompiledIndex(path, *index, *index6, kIdentity, kIdentity6);
        FUZZ_CHECK(written.Ok(), "%s", written.Ok() ? "" : written.Message().c_str());
        FILE* file = std::fopen(path.c_str(), "rb");
        for (int c; (c = std::fgetc(file)) != EOF;) {
            compiledIndex += static_cast<char>(c);
        }
        std::fclose(file);
        ::unlink(path.c_str());
        ::rmdir(folder);
    }
};

bool SameAnswer(const Answer& a, const Answer& b)
{
    return a.kind == b.kind && a.ipv6 == b.ipv6 && a.first == b.first && a.last == b.last &&
           std::strcmp(a.code2, b.code2) == 0 && std::strcmp(a.code3, b.code3) == 0 &&
           std::strcmp(a.name, b.name) == 0;
}

void Check(const std::string& bytes, const Fixture& fixture, const std::uint8_t* data, std::size_t size)
{
    const Result<std::unique_ptr<CompiledIndexReader>> opened =
        CompiledIndexReader::OpenBytes(bytes, kIdentity, kIdentity6);
    if (!opened) {
        return;
    }
    CompiledIndexReader* reader = opened->get();
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t address;
        std::memcpy(&address, data + i, 4);
        const std::optional<Answer> found = reader->Find(address);
        if (!found) {
            return;  // damaged: the command reads the text instead
        }
        FUZZ_CHECK(SameAnswer(*found, Answer::Of(fixture.index->Find(address))),
                   "answered otherwise than the text");
        const Address6 address6{0x2001'0db8'0000'0000u + (address >> 31), address & 0x3F};
        const std::optional<Answer> found6 = reader->Find6(address6);
        if (!found6) {
            return;
        }
        FUZZ_CHECK(SameAnswer(*found6, Answer::Of(fixture.index6->Find(address6))),
                   "IPv6: answered otherwise than the text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Fixture fixture;
    // The bytes themselves as a compiled index.
    Check(std::string(reinterpret_cast<const char*>(data), size), fixture, data, size);
    // The good compiled index with the bytes laid over it: pairs of (position, value).
    static std::string bytes;  // kept, so that its memory is not mapped afresh for every input
    bytes.assign(fixture.compiledIndex);
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        const std::size_t at = (std::size_t{data[i]} << 8 | data[i + 1]) * 97 % bytes.size();
        bytes[at] = static_cast<char>(data[i + 2]);
    }
    Check(bytes, fixture, data, size);
    if (size > 0) {
        bytes.resize(data[0] * bytes.size() / 256);  // cut short
        Check(bytes, fixture, data, size);
    }
    return 0;
}
