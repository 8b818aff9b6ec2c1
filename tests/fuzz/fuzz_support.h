// Shared by the fuzz targets: a check that stops the run with a message, and
// a regular file in memory that the loader can open by path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, ...)                                      \
    do {                                                                \
        if (!(condition)) {                                             \
            std::fprintf(stderr, "invariant broken: %s: ", #condition); \
            std::fprintf(stderr, __VA_ARGS__);                          \
            std::fprintf(stderr, "\n");                                 \
            std::abort();                                               \
        }                                                               \
    } while (false)

// A memory-backed regular file, rewritten for every input.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("terravox-fuzz", MFD_CLOEXEC))
    {
        FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    const char* Write(std::string_view bytes)
    {
        FUZZ_CHECK(::ftruncate(fd_, 0) == 0, "ftruncate failed");
        FUZZ_CHECK(::pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
                   "pwrite failed");
        return path_.c_str();
    }

    // The file at `size` bytes of zeros, for a reader whose map of it is
    // served from memory (see mmdb_fuzz).
    const char* Size(std::size_t size)
    {
        FUZZ_CHECK(::ftruncate(fd_, static_cast<off_t>(size)) == 0, "ftruncate failed");
        return path_.c_str();
    }

private:
    int fd_;
    std::string path_;
};
