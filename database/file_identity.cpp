/*
 * Builds a FileIdentity from a file's device, inode, size and modification and change times; when
 * stat fails, the result is a default FileIdentity.
 */
#include "file_identity.h"

#include <sys/stat.h>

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
