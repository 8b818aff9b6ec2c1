// Any bytes as a compiled index, and a good compiled index with any bytes changed, of
// either kind (countries, AS): the reader must reject it, or answer exactly as
// the text would, or say it is damaged; never crash or read outside the file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "database/base/as_data.h"
#include "database/compiled/compiled_index_as_reader.h"
#include "database/compiled/compiled_index_reader.h"
#include "database/compiled/compiled_index_writer.h"
#include "database/database.h"
#include "database/text/database6.h"
#include "database/text/lookup.h"
#include "database/text/range_index.h"
#include "tests/fuzz/fuzz_support.h"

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
// AS ranges where the addresses the target reads fall: from zero, next to each
// other, to the top, an AS without a name, the largest AS number.
const char kAsText[] =
    "AS1;One\nAS64496;Documentation\nAS4294967295;Top\n"
    "0.0.0.0;0.255.255.255;1\n1.0.0.0;1.0.0.255;64496\n1.0.1.0;1.0.1.0;7\n"
    "128.0.0.0;255.255.255.255;4294967295\n"
    "2001:db8::;2001:db8::f;64496\n2001:db8::10;2001:db8::10;7\n2001:db8::20;2001:db8:0:1::5;1\n";
const FileIdentity kIdentity{1, 2, 3, 4, 5, 6, 7, 1};
const FileIdentity kIdentity6{8, 9, 10, 11, 12, 13, 14, 1};

struct Fixture {
    OwnedRangeList list;
    Database6 database6;
    std::unique_ptr<RangeIndex> index;
    std::unique_ptr<RangeIndex6> index6;
    std::string compiledIndex;  // a good compiled index of both
    AsData asData;
    std::string asIndex;  // a good compiled AS index of it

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
        IndexSources sources;
        sources.data = kIdentity;
        sources.data6 = kIdentity6;
        sources.header = "# A header\n";
        const Status written = WriteCompiledIndex(path, *index, *index6, sources);
        compiledIndex = Written(written, path);
        Result<AsData> parsed = ParseAsData(kAsText);
        FUZZ_CHECK(parsed.Ok(), "the AS fixture did not parse");
        asData = std::move(*parsed);
        asIndex = Written(WriteCompiledAsIndex(path, asData, kIdentity), path);
        ::rmdir(folder);
    }

    // The bytes of the file a writer wrote at `path`, which is removed.
    static std::string Written(const Status& written, const std::string& path)
    {
        FUZZ_CHECK(written.Ok(), "%s", written.Ok() ? "" : written.Message().c_str());
        std::string bytes;
        FILE* file = std::fopen(path.c_str(), "rb");
        for (int c; (c = std::fgetc(file)) != EOF;) {
            bytes += static_cast<char>(c);
        }
        std::fclose(file);
        ::unlink(path.c_str());
        return bytes;
    }
};

bool SameAnswer(const Answer& a, const Answer& b)
{
    return a.kind == b.kind && a.first == b.first && a.last == b.last && std::strcmp(a.code2, b.code2) == 0 &&
           std::strcmp(a.code3, b.code3) == 0 && std::strcmp(a.name, b.name) == 0;
}

// Whether `found` is the text's AS answer, as AsLookup gives it; with
// `range` false, its number and name alone.
template <class Address>
bool SameAs(const AsAnswer& found, const AsData& data, const Address& address, bool range)
{
    IpAddress widened{};
    if constexpr (std::is_same_v<Address, IpAddress>) {
        widened = address;
    } else {
        widened = MappedIPv4(address);
    }
    const AsAnswer held = data.Find(widened);
    return found.asn == held.asn && std::string_view(found.name) == held.name &&
           found.first == (range ? held.first : IpAddress{}) &&
           found.last == (range ? held.last : IpAddress{});
}

// Whether the reader answered `address` (the whole answer, or with `whole`
// false the number and name alone); false when it said the compiled AS
// index is damaged. An answer other than the text's stops the run.
template <class Address>
bool AnsweredAsTheText(CompiledAsIndexReader& reader, const AsData& data, const Address& address, bool whole)
{
    std::optional<AsAnswer> found = whole ? reader.Find(address) : std::optional<AsAnswer>(AsAnswer{});
    if (!whole && !reader.FindAs(address, &*found)) {
        found.reset();
    }
    if (!found) {
        return false;
    }
    FUZZ_CHECK(SameAs(*found, data, address, whole), "AS: answered otherwise than the text");
    return true;
}

void CheckAs(const std::string& bytes, const Fixture& fixture, const std::uint8_t* data, std::size_t size)
{
    const Result<std::unique_ptr<CompiledAsIndexReader>> opened =
        CompiledAsIndexReader::OpenBytes(bytes, kIdentity);
    if (!opened) {
        return;
    }
    CompiledAsIndexReader* reader = opened->get();
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t address;
        std::memcpy(&address, data + i, 4);
        const IpAddress address6{0x2001'0db8'0000'0000u + (address >> 31), address & 0x3F};
        // The whole answer, or the number and name alone, as the input's
        // first byte says: each reads the file its own way.
        const bool whole = (data[0] & 1) != 0;
        if (!AnsweredAsTheText(*reader, fixture.asData, address, whole) ||
            !AnsweredAsTheText(*reader, fixture.asData, address6, whole)) {
            return;  // damaged: the run reads the text instead
        }
    }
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
        FUZZ_CHECK(SameAnswer(*found, AnswerOf(fixture.index->Find(address))),
                   "answered otherwise than the text");
        const IpAddress address6{0x2001'0db8'0000'0000u + (address >> 31), address & 0x3F};
        const std::optional<Answer> found6 = reader->Find(address6);
        if (!found6) {
            return;
        }
        FUZZ_CHECK(SameAnswer(*found6, AnswerOf(fixture.index6->Find(address6))),
                   "IPv6: answered otherwise than the text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Fixture fixture;
    // The bytes themselves as a compiled index of either kind.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    Check(raw, fixture, data, size);
    CheckAs(raw, fixture, data, size);
    // Each good compiled index with the bytes laid over it: pairs of (position, value).
    static std::string bytes;  // kept, so that its memory is not mapped afresh for every input
    for (const bool as : {false, true}) {
        const auto check = as ? CheckAs : Check;
        bytes.assign(as ? fixture.asIndex : fixture.compiledIndex);
        for (std::size_t i = 0; i + 3 <= size; i += 3) {
            const std::size_t at = (std::size_t{data[i]} << 8 | data[i + 1]) * 97 % bytes.size();
            bytes[at] = static_cast<char>(data[i + 2]);
        }
        check(bytes, fixture, data, size);
        if (size > 0) {
            bytes.resize(data[0] * bytes.size() / 256);  // cut short
            check(bytes, fixture, data, size);
        }
    }
    return 0;
}
