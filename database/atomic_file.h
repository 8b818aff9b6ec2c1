// A file replaced whole or not at all: written under a temporary name in the
// same folder (".NAME.XXXXXX"), synced, and renamed over the file it
// replaces. Until Commit, the file it replaces is as it was; a temporary
// file that is not committed is removed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

class AtomicFile {
public:
    // Creates the temporary file for `target`, which is replaced as it is
    // (a symbolic link there is replaced, not followed: resolve it first).
    static Result<std::unique_ptr<AtomicFile>> Create(const std::filesystem::path& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes `bytes` at the end, or at `offset`.
    Status Write(std::string_view bytes);
    Status WriteAt(off_t offset, std::string_view bytes);

    // Gives the file `mode`, syncs it and renames it over the target.
    Status Commit(mode_t mode = 0644);

    const std::string& TemporaryPath() const { return temporary_; }

private:
    AtomicFile(std::filesystem::path target, std::string temporary, int fd);
    Status Failed(int error);

    std::filesystem::path target_;
    std::string temporary_;
    int fd_;
    off_t end_ = 0;
    bool committed_ = false;
};

// The pattern of the temporary files of `target`: ".NAME." and six characters.
std::string TemporaryPrefix(const std::filesystem::path& target);

// Removes the temporary files of `target` that a writer which was killed left
// behind: regular files of the pattern, not changed for `minimumAge` (zero
// for a writer that holds a lock every writer of `target` takes).
void RemoveLeftTemporaries(const std::filesystem::path& target, std::chrono::seconds minimumAge);
