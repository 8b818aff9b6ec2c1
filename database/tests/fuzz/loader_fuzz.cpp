// Any bytes as a data file: the loader must not crash, and must build exactly
// the records an independent reading of the same bytes gives.
#include <cstring>

#include "database/database.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemoryFile file;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    RangeList list;
    InitRangeList(&list);
    const std::int32_t result = LoadPaths(&list, file.Write(bytes));

    // The reference reader splits the same bytes on its own, so its lines give both the expected
    // count and, in order, the expected records.
    const std::vector<std::string> lines = reference::RecordLines(bytes);
    FUZZ_CHECK(list.count == static_cast<std::int32_t>(lines.size()), "count %d, lines %zu", list.count,
               lines.size());
    FUZZ_CHECK(result == list.count, "returned %d for %d records", result, list.count);

    std::size_t index = 0;
    // Follows the address of the pointer that leads to the next record. It starts at head, so for
    // an empty list tail must point at head.
    CountryRange** slot = &list.head;
    for (const CountryRange* range = list.head; range != nullptr; range = range->next, ++index) {
        FUZZ_CHECK(index < lines.size(), "more records than lines");
        // strnlen stops at the array's size, so a code without its zero byte fails the check
        // instead of being read past its end.
        FUZZ_CHECK(::strnlen(range->code2, sizeof range->code2) < sizeof range->code2, "code2 unterminated");
        FUZZ_CHECK(::strnlen(range->code3, sizeof range->code3) < sizeof range->code3, "code3 unterminated");
        FUZZ_CHECK(range->name != nullptr && std::strlen(range->name) <= 99, "name missing or too long");
        FUZZ_CHECK(std::strpbrk(range->name, ";\n") == nullptr, "name holds ';' or LF: %s", range->name);
        const reference::Fields actual = reference::FieldsOf(*range);
        FUZZ_CHECK(actual == reference::ConvertLine(lines[index]), "record %zu differs from line \"%s\"",
                   index, lines[index].c_str());
        slot = &const_cast<CountryRange*>(range)->next;
    }
    // Appending goes through tail, so a stale one would lose records.
    FUZZ_CHECK(list.tail == slot, "tail is not the last record's next slot");
    // The list is made anew for each input, so its records are freed before returning.
    FreeRangeList(&list);
    return 0;
}
