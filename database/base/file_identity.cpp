/*
 * Takes a file's identity from stat and makes paths absolute.
 */
#include "database/base/file_identity.h"

#include <sys/stat.h>

#include <filesystem>

FileIdentity IdentityOf(const char* path)
{
    struct stat info {};
    if (::stat(path, &info) != 0) {
        return FileIdentity{};
    }
    return {static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec,
            1};
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ignored;
    // An empty path stays empty. lexically_normal works on the text alone, so "/a/../b" becomes
    // "/b" even where a is a symbolic link.
    return path.empty() ? path : std::filesystem::absolute(path, ignored).lexically_normal().string();
}
