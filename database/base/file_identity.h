// What identifies a file's content without reading it: the compiled index
// names the identities of the text files it was made from.
#pragma once

#include <cstdint>
#include <string>

// What identifies a file's content without reading it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::uint64_t present = 0;  // 1 when the file exists

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`; a missing file gives present == 0.
FileIdentity IdentityOf(const char* path);

// `path` as headers and compiled indexes name a file: absolute and without
// "." or ".." parts. An empty path stays empty.
std::string AbsolutePath(const std::string& path);
