// One step in a fresh process, timed, for tools/bench.sh, which runs each many
// times. Prints the milliseconds (or, for "faults", the microseconds a page
// fault costs):
//   load FILE     the window's LoadDatabase on the file
//   read FILE     the file read into one buffer of huge pages, as the loader
//                 reads it, and its lines counted: the floor for a load
//   records FILE  that, and then a record for each line written once, in a
//                 block as the loader's: the floor for any load into the
//                 window's list, before a line is read
//   faults        a fresh page of 4 KiB touched, 4,096 times
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "database/base/memory_block.h"
#include "database/database.h"

namespace {

// Reads the file into huge pages and counts its lines; -1 without memory.
long ReadAndCount(const char* path, bool writeRecords)
{
    const int fd = ::open(path, O_RDONLY);
    struct stat info {};
    ::fstat(fd, &info);
    const auto size = static_cast<std::size_t>(info.st_size);
    char* text = static_cast<char*>(AllocateBlock(size));
    if (text == nullptr) {
        return -1;
    }
    std::size_t done = 0;
    for (ssize_t got; done < size && (got = ::read(fd, text + done, size - done)) > 0;) {
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    long lines = 0;
    for (const char* p = text;
         (p = static_cast<const char*>(std::memchr(p, '\n', done - (p - text)))) != nullptr; ++p) {
        ++lines;
    }
    if (writeRecords) {
        const std::size_t records = static_cast<std::size_t>(lines) + 1;
        const std::size_t bytes = records * sizeof(CountryRange);
        char* block = static_cast<char*>(AllocateBlock(bytes));
        if (block == nullptr) {
            std::free(text);
            return -1;
        }
        std::memset(block, 0, bytes);
        lines += block[bytes - 1];
        std::free(block);
    }
    std::free(text);
    return lines;
}

// The microseconds one page fault costs: fresh 4 KiB pages, touched once each.
double FaultMicroseconds()
{
    constexpr std::size_t kPages = 4096;
    constexpr std::size_t kPage = 4096;
    void* pages = ::mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return -1;
    }
    ::madvise(pages, kPages * kPage, MADV_NOHUGEPAGE);
    auto* bytes = static_cast<volatile char*>(pages);
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t page = 0; page < kPages; ++page) {
        bytes[page * kPage] = 1;
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
    ::munmap(pages, kPages * kPage);
    return took.count() / kPages;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (mode == "faults" && argc == 2) {
        const double microseconds = FaultMicroseconds();
        std::printf("%.2f\n", microseconds);
        return microseconds > 0 ? 0 : 1;
    }
    if (argc != 3 || (mode != "load" && mode != "read" && mode != "records")) {
        std::fprintf(stderr, "usage: fresh_process load|read|records FILE, or fresh_process faults\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    const long result = mode == "load" ? LoadDatabase(argv[2]) : ReadAndCount(argv[2], mode == "records");
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    if (result < 0) {
        std::fprintf(stderr, "fresh_process: no memory for the blocks\n");
        return 3;
    }
    std::printf("%.2f\n", took.count());
    return result > 0 ? 0 : 1;
}
