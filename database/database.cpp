#include "database/database.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "database/base/answer.h"
#include "database/base/memory_block.h"
#include "database/base/result.h"
#include "database/base/text_file.h"
#include "database/base/typed_address.h"
#include "database/text/line_conversion.h"

RangeList gDatabase = {nullptr, &gDatabase.head, 0};

namespace {

// The messages the window's loader prints on standard output, word for word
// as the window has always shown them: users and scripts know them.
constexpr char kFileSizeMessage[] = "GetFileSize: Error getting log file size \n";
constexpr char kReadMessage[] = "ReadFileToBuffer: error opening file.";
constexpr char kMemoryMessage[] = "LoadPaths: Error allocating memory.";

void Report(const std::string& message)
{
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
}

// ReadFileToBuffer's work: returns how many bytes it read, or the failure.
Result<std::size_t> ReadUpTo(const char* path, char* buffer, std::int32_t length)
{
    const Result<OpenFile> file = buffer != nullptr || length <= 0 ? OpenRegularFile(path) : Failure{};
    if (!file) {
        return Failure{kReadMessage};
    }
    const Result<std::size_t> got =
        ReadFully(file->fd, buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    ::close(file->fd);
    if (!got) {
        return Failure{kReadMessage};
    }
    return *got;
}

// GetFileSize's work: the size, 0 for an empty file, or the failure.
Result<std::int32_t> FileSize(const char* path)
{
    const Result<OpenFile> file = OpenRegularFile(path);
    if (!file) {
        return Failure{kFileSizeMessage};
    }
    ::close(file->fd);
    if (file->size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return Failure{kFileSizeMessage};
    }
    return static_cast<std::int32_t>(file->size);
}

// Appends a record for every line of `text` that is neither empty nor a
// comment. Lines end at LF (a CR right before it is dropped) or at a zero
// byte. All records of one load and their names share one block, records
// first: FreeRangeList finds each block again at the record that does not
// directly follow the one before it. Fails when there is no memory for the
// block.
Status AppendLines(RangeList* list, std::string_view text)
{
    const std::size_t maxRecords = CountLineEnds(text) + 1;
    const std::size_t recordBytes = maxRecords * sizeof(CountryRange);
    // No name is longer than its line, so the text and a terminator a line bound them all.
    const std::size_t nameBytes = text.size() + maxRecords;
    char* const block = static_cast<char*>(AllocateBlock(recordBytes + nameBytes));
    if (block == nullptr) {
        return Failure{kMemoryMessage};
    }
    CountryRange* const first = reinterpret_cast<CountryRange*>(block);
    CountryRange* record = first;
    char* name = block + recordBytes;

    const bool hasZeroBytes = text.find('\0') != std::string_view::npos;
    std::size_t start = 0;
    bool more = true;
    while (more) {
        const std::size_t lf = text.find('\n', start);
        more = lf != std::string_view::npos;
        std::string_view line = text.substr(start, more ? lf - start : std::string_view::npos);
        if (more && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (hasZeroBytes) {
            line = line.substr(0, line.find('\0'));
        }
        if (!line.empty() && line.front() != '#') {
            CountryRange* range = new (record++) CountryRange{};
            range->next = record;  // the following slot; the last record is unlinked below
            range->name = name;
            name += ConvertLine(line, &range->low, &range->high, range->code2, range->code3, name) + 1;
        }
        start = lf + 1;
    }
    if (record == first) {
        std::free(block);
        return {};
    }
    // Hand the chain over to the list in one append.
    record[-1].next = nullptr;
    *list->tail = first;
    list->tail = &record[-1].next;
    list->count += static_cast<std::int32_t>(record - first);
    return {};
}

}  // namespace

void InitRangeList(RangeList* list)
{
    list->head = nullptr;
    list->tail = &list->head;
    list->count = 0;
}

void FreeRangeList(RangeList* list)
{
    // Each load's records stand one after another at the start of its block,
    // so a record whose successor does not directly follow it is the last of
    // its block. Nothing is allocated here: it must work when memory is short.
    CountryRange* block = list->head;
    for (CountryRange* range = list->head; range != nullptr;) {
        CountryRange* const next = range->next;
        if (next != range + 1) {
            std::free(block);
            block = next;
        }
        range = next;
    }
    InitRangeList(list);
}

std::int32_t GetFileSize(const char* path)
{
    const Result<std::int32_t> size = FileSize(path);
    if (!size) {
        Report(size.Message());
        return 0;
    }
    return *size;
}

std::int32_t ReadFileToBuffer(const char* path, char* buffer, std::int32_t length)
{
    const Result<std::size_t> got = ReadUpTo(path, buffer, length);
    if (!got) {
        Report(got.Message());
    }
    return got ? 1 : 0;
}

Result<std::int32_t> LoadRanges(RangeList* list, const char* path)
{
    if (list == nullptr) {
        return 0;
    }
    const Result<std::int32_t> size = FileSize(path);
    if (!size || *size == 0) {
        return size;
    }
    const auto bytes = static_cast<std::size_t>(*size);
    auto* text = static_cast<char*>(AllocateBlock(bytes + 1));
    if (text == nullptr) {
        return Failure{kMemoryMessage};
    }
    // Only the bytes the read delivers are parsed: the file may have shrunk
    // since its size was taken.
    const Result<std::size_t> got = ReadUpTo(path, text, *size);
    if (!got) {
        std::free(text);
        return got.Why();
    }
    const Status appended = AppendLines(list, std::string_view(text, *got));
    std::free(text);
    if (!appended) {
        return appended.Why();
    }
    return list->count;
}

std::int32_t LoadPaths(RangeList* list, const char* path)
{
    const Result<std::int32_t> loaded = LoadRanges(list, path);
    if (!loaded) {
        Report(loaded.Message());
        return 0;
    }
    return *loaded;
}

std::int32_t LoadDatabase(const char* path)
{
    InitRangeList(&gDatabase);
    return LoadPaths(&gDatabase, path);
}

const CountryRange* FindRange(const RangeList* list, std::uint32_t address)
{
    for (const CountryRange* range = list->head; range != nullptr; range = range->next) {
        if (range->low <= address && address <= range->high) {
            return range;
        }
    }
    return nullptr;
}

const char* LookupCountry(const char* address)
{
    std::uint32_t number = 0;
    switch (ParseAddress(address, &number)) {
        case AddressKind::Local:
            return kLocalAnswer;
        case AddressKind::Invalid:
            break;
        case AddressKind::Address:
            if (const CountryRange* range = FindRange(&gDatabase, number)) {
                return range->name;
            }
            break;
    }
    return kUnknownAnswer;
}
