/*
 * Turns a list of outputs and their contents into replaced files in two phases. PreparedFiles::Add
 * resolves the path, refuses a target it already holds, then writes and completes a temporary
 * file; Commit renames the completed files one by one. The two free functions run both phases in
 * one call, while a caller that wants to read the temporaries back first uses the class itself.
 * OutputLock expects a path that ResolveOutput has already followed, since its lock file is named
 * after the target it is given.
 */
#include "output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "database/base/atomic_file.h"

Result<std::filesystem::path> ResolveOutput(const std::filesystem::path& output)
{
    namespace fs = std::filesystem;
    fs::path target = output;
    for (int hops = 0;; ++hops) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        // A missing file is no failure: the output may not exist yet, and a dangling link resolves
        // to the name it points at.
        if (error && error != std::errc::no_such_file_or_directory) {
            return Failure{"cannot use " + output.string() + " as the output: " + error.message()};
        }
        if (fs::is_symlink(status)) {
            // Links that point at each other would be followed for ever, so the 41st link in a
            // chain is refused.
            if (hops == 40) {
                return Failure{"cannot use " + output.string() + " as the output: too many symbolic links"};
            }
            const fs::path link = fs::read_symlink(target, error);
            // A relative link counts from the folder that holds it, not from the working folder:
            // /a/data.dat pointing at ../b/x.dat gives /a/../b/x.dat.
            target = link.is_absolute() ? link : target.parent_path() / link;
            continue;
        }
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            return Failure{output.string() + " exists and is not a regular file; it was left alone"};
        }
        return target;
    }
}

Result<std::unique_ptr<OutputLock>> OutputLock::Take(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::filesystem::path lock = folder / ("." + target.filename().string() + ".lock");
    // The lock file stays on disk after release. Were it unlinked, one converter could hold the
    // lock on the deleted file while another locked a new one of the same name.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    int result = fd < 0 ? -1 : 0;
    while (result == 0 && ::flock(fd, LOCK_EX) != 0) {
        // A signal that interrupts the wait leaves `result` at 0, so flock is tried again; another
        // error ends the loop.
        result = errno == EINTR ? 0 : -1;
    }
    if (result != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return Failure{"cannot lock " + lock.string() + ": " + std::strerror(error)};
    }
    // Every converter holds the lock while its temporary file exists, so one
    // found while the lock is held was left by a converter that died.
    RemoveLeftTemporaries(target, std::chrono::seconds(0));
    return std::unique_ptr<OutputLock>(new OutputLock(fd));
}

OutputLock::~OutputLock()
{
    ::close(fd_);  // releases the lock
}

Status WriteFileAtomically(const std::filesystem::path& output, std::string_view contents)
{
    return WriteFilesAtomically({{output, contents}});
}

Status WriteFilesAtomically(const std::vector<FileContents>& files)
{
    PreparedFiles prepared;
    for (const FileContents& file : files) {
        if (const Result<std::string> added = prepared.Add(file.output, file.contents); !added) {
            return Failure{added.Message()};
        }
    }
    return prepared.Commit();
}

Result<std::string> PreparedFiles::Add(const std::filesystem::path& output, std::string_view contents,
                                       std::optional<unsigned> mode)
{
    const Result<std::filesystem::path> target = ResolveOutput(output);
    if (!target) {
        return Failure{target.Message()};
    }
    std::error_code error;
    // Compared in canonical form, so that two spellings of one file, such as ./data.dat and
    // data.dat, count as the same.
    const std::filesystem::path same = std::filesystem::weakly_canonical(*target, error);
    for (const std::unique_ptr<AtomicFile>& file : files_) {
        if (std::filesystem::weakly_canonical(file->Target(), error) == same) {
            return Failure{output.string() + " is " + file->Target().string() +
                           ", which this run writes too; no file was written"};
        }
    }
    Result<std::unique_ptr<AtomicFile>> created = AtomicFile::Create(*target);
    if (!created) {
        return Failure{created.Message()};
    }
    Status done = (*created)->Write(contents);
    done = done ? (*created)->Complete(mode ? *mode : ModeToKeep(*target)) : done;
    if (!done) {
        return Failure{done.Message()};
    }
    // Only a completed file gets here, so Commit never renames one that was partly written.
    files_.push_back(std::move(*created));
    return files_.back()->TemporaryPath();
}

Status PreparedFiles::Commit()
{
    // `renamed_` counts the files already in place and outlives the call. If the second of three
    // fails it stays at 1: the message names the first file, and another Commit would start again
    // at the second.
    for (; renamed_ < files_.size(); ++renamed_) {
        if (const Status renamed = files_[renamed_]->Rename(); !renamed) {
            std::string done;
            for (std::size_t i = 0; i < renamed_; ++i) {
                done += (i == 0 ? "" : ", ") + files_[i]->Target().string();
            }
            return Failure{renamed.Message() +
                           (done.empty() ? "; no file was replaced" : "; replaced before it: " + done)};
        }
        if (inPlace_ != nullptr) {
            *inPlace_ = true;
        }
    }
    return {};
}
