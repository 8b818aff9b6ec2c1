#include "database.h"
#include "format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RangeList gDatabase = {nullptr, &gDatabase.head, 0};

namespace {

void Report(const char* message)
{
    std::fputs(message, stdout);
    std::fflush(stdout);
}

// Opens `path` for reading if it is a regular file, or returns -1. O_NONBLOCK
// keeps a FIFO from blocking the open until a writer appears; it has no effect
// on reads from a regular file.
int OpenRegularFile(const char* path)
{
    if (path == nullptr) {
        return -1;
    }
    int fd = -1;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void AppendRange(RangeList* list, CountryRange* range)
{
    range->next = nullptr;
    *list->tail = range;
    list->tail = &range->next;
    ++list->count;
}

bool AppendLine(RangeList* list, std::string_view line)
{
    LineFields fields;
    ConvertLine(line, &fields);
    auto* range = static_cast<CountryRange*>(std::calloc(1, sizeof(CountryRange)));
    if (range == nullptr) {
        return false;
    }
    range->name = static_cast<char*>(std::malloc(fields.nameLength + 1));
    if (range->name == nullptr) {
        std::free(range);
        return false;
    }
    std::memcpy(range->name, fields.name, fields.nameLength + 1);
    std::memcpy(range->code2, fields.code2, sizeof range->code2);
    std::memcpy(range->code3, fields.code3, sizeof range->code3);
    range->low = fields.low;
    range->high = fields.high;
    AppendRange(list, range);
    return true;
}

// Splits `text` into lines at LF (dropping a CR right before it) and appends a
// record for every line that is neither empty nor a comment. A zero byte ends
// the line it stands in.
bool AppendLines(RangeList* list, std::string_view text)
{
    std::size_t start = 0;
    bool more = true;
    while (more) {
        const std::size_t lf = text.find('\n', start);
        more = lf != std::string_view::npos;
        std::string_view line = text.substr(start, more ? lf - start : std::string_view::npos);
        if (more && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = line.substr(0, line.find('\0'));
        if (!line.empty() && line.front() != '#' && !AppendLine(list, line)) {
            return false;
        }
        start = lf + 1;
    }
    return true;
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
    CountryRange* range = list->head;
    while (range != nullptr) {
        CountryRange* next = range->next;
        std::free(range->name);
        std::free(range);
        range = next;
    }
    InitRangeList(list);
}

std::int32_t GetFileSize(const char* path)
{
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        Report("GetFileSize: Error getting log file size \n");
        return 0;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) {
        Report("GetFileSize: Error getting log file size \n");
        return 0;
    }
    return static_cast<std::int32_t>(size);
}

std::int32_t ReadFileToBuffer(const char* path, char* buffer, std::int32_t length)
{
    const int fd = (buffer != nullptr || length <= 0) ? OpenRegularFile(path) : -1;
    if (fd < 0) {
        Report("ReadFileToBuffer: error opening file.");
        return 0;
    }
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::size_t done = 0;
    bool failed = false;
    while (done < wanted) {
        const ssize_t got = ::read(fd, buffer + done, wanted - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (failed) {
        Report("ReadFileToBuffer: error opening file.");
        return 0;
    }
    return 1;
}

std::int32_t LoadPaths(RangeList* list, const char* path)
{
    if (list == nullptr) {
        return 0;
    }
    const std::int32_t size = GetFileSize(path);
    if (size == 0) {
        return 0;
    }
    // Zero-filled, so that bytes the read does not deliver (a file that shrank
    // since its size was taken) read as the end of the text, never as garbage.
    const std::size_t bytes = static_cast<std::size_t>(size);
    auto* text = static_cast<char*>(std::calloc(bytes + 1, 1));
    if (text == nullptr) {
        Report("LoadPaths: Error allocating memory.");
        return 0;
    }
    if (ReadFileToBuffer(path, text, size) == 0) {
        std::free(text);
        return 0;
    }
    const bool complete = AppendLines(list, std::string_view(text, bytes));
    std::free(text);
    return complete ? list->count : 0;
}

std::int32_t LoadDatabase(const char* path)
{
    InitRangeList(&gDatabase);
    return LoadPaths(&gDatabase, path);
}
