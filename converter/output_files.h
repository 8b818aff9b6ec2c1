// Writing the converter's output files: where a path leads, the lock that
// makes two converters take turns, and the atomic replacement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/atomic_file.h"
#include "database/base/result.h"

// The file that writing to `output` replaces: `output` itself, or the file a
// symbolic link there leads to, followed to its end. Fails when that exists
// and is not a regular file (a device, a FIFO, a folder).
Result<std::filesystem::path> ResolveOutput(const std::filesystem::path& output);

// An exclusive lock on a resolved output, held by a file beside it
// (".data.dat.lock" for data.dat): a second converter for the same output
// waits until the first is done. Taking it removes the temporary files that a
// converter which died left beside the output.
class OutputLock {
public:
    // Fails when the lock cannot be taken.
    static Result<std::unique_ptr<OutputLock>> Take(const std::filesystem::path& target);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    explicit OutputLock(int fd) : fd_(fd) {}
    int fd_;
};

// Writes `contents` to `output` (see ResolveOutput) through a temporary file
// in the same folder and a rename, so that the file is either left as it was
// or fully replaced, with the mode it had. Fails, saying why, when it cannot.
Status WriteFileAtomically(const std::filesystem::path& output, std::string_view contents);

// The same for several files at once: every file is written and synced
// before the first replaces its output, so a failure (a full disk) leaves
// all of them as they were.
struct FileContents {
    std::filesystem::path output;
    std::string_view contents;
};
Status WriteFilesAtomically(const std::vector<FileContents>& files);

// Files written whole under temporary names beside their outputs, then put
// in place together: until Commit, every output is as it was, and a file
// that is not committed is removed.
class PreparedFiles {
public:
    // `inPlace`, where given, is set when a file is put in place, for a
    // caller that must say so even when the run stops short.
    explicit PreparedFiles(bool* inPlace = nullptr) : inPlace_(inPlace) {}

    // Writes `contents` for `output` (a symbolic link resolved, anything but
    // a regular file refused, as is a file added before) and syncs it, with
    // `mode` or else the mode the output keeps; gives where it can be read back.
    Result<std::string> Add(const std::filesystem::path& output, std::string_view contents,
                            std::optional<unsigned> mode = std::nullopt);

    // Renames every file over its output, in the order they were added.
    // Fails naming the file that could not be put in place and those that
    // were.
    Status Commit();

private:
    std::vector<std::unique_ptr<AtomicFile>> files_;
    std::size_t renamed_ = 0;
    bool* inPlace_;
};
