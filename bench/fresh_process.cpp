// One step in a fresh process, timed: "load" runs the window's LoadDatabase on
// the file, "read" reads the file into one buffer of huge pages, as the
// loader's, and counts its lines: the floor for a load. Prints the
// milliseconds. tools/bench.sh runs each many times.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "database.h"

int main(int argc, char* argv[])
{
    if (argc != 3 || (std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "read") != 0)) {
        std::fprintf(stderr, "usage: fresh_process load|read FILE\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    long result = 0;
    if (std::strcmp(argv[1], "load") == 0) {
        result = LoadDatabase(argv[2]);
    } else {
        const int fd = ::open(argv[2], O_RDONLY);
        struct stat info {};
        ::fstat(fd, &info);
        const auto size = static_cast<std::size_t>(info.st_size);
        constexpr std::size_t kHugePage = std::size_t{2} << 20;
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        char* text = static_cast<char*>(std::aligned_alloc(kHugePage, rounded));
        if (text == nullptr) {
            std::fprintf(stderr, "fresh_process: no memory for %zu bytes\n", rounded);
            return 3;
        }
        ::madvise(text, rounded, MADV_HUGEPAGE);
        std::size_t done = 0;
        for (ssize_t got; done < size && (got = ::read(fd, text + done, size - done)) > 0;) {
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
        for (const char* p = text;
             (p = static_cast<const char*>(std::memchr(p, '\n', done - (p - text)))) != nullptr; ++p) {
            ++result;
        }
        std::free(text);
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    std::printf("%.2f\n", took.count());
    return result > 0 ? 0 : 1;
}
