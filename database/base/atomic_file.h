// A file replaced whole or not at all: written under a temporary name in the
// same folder (".NAME.terravox~XXXXXX"), synced, and renamed over the file it
// replaces. Until it is renamed, the file it replaces is as it was; a
// temporary file that is not renamed is removed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "database/base/result.h"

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
    Status Commit(mode_t mode);

    // Commit in two steps, so that several files can be completed before
    // any replaces its target: Complete gives the mode and syncs, Rename
    // puts the file in place.
    Status Complete(mode_t mode);
    Status Rename();

    // Where the file is until it is renamed: it can be read back there.
    const std::string& TemporaryPath() const { return temporary_; }
    const std::filesystem::path& Target() const { return target_; }

private:
    AtomicFile(std::filesystem::path target, std::string temporary, int fd);
    Status Failed(int error);

    std::filesystem::path target_;
    std::string temporary_;
    int fd_;
    off_t end_ = 0;
    bool committed_ = false;
};

// The mode a new file gets: 0666 less the process's umask.
mode_t NewFileMode();

// The mode of the file at `target` when it is a regular file (a replacement
// keeps it), otherwise `fallback`.
mode_t ModeToKeep(const std::filesystem::path& target, mode_t fallback = NewFileMode());

// Removes the temporary files of `target` that a writer which was killed left
// behind: regular files of the pattern, not changed for `minimumAge` (zero
// for a writer that holds a lock every writer of `target` takes).
void RemoveLeftTemporaries(const std::filesystem::path& target, std::chrono::seconds minimumAge);
