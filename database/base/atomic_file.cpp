/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target. Create
 * opens the temporary, Write and WriteAt fill it, Complete syncs and closes it, and Rename puts it
 * in place, in that order; Commit does the last two together. The destructor removes a temporary
 * that was never renamed, and RemoveLeftTemporaries clears those whose writer did not get that
 * far.
 */
#include "database/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The start of the names of the temporary files of `target`: ".NAME.", and
// a marker that the six characters mkstemp adds cannot make, so that no
// file of the user's is taken for one.
std::string TemporaryPrefix(const std::filesystem::path& target)
{
    return "." + target.filename().string() + ".terravox~";
}

}  // namespace

mode_t NewFileMode()
{
    // /proc tells the umask without changing it, which umask() cannot do
    // while other threads create files.
    std::FILE* status = std::fopen("/proc/self/status", "re");
    // Stays in force when the status file cannot be opened or has no Umask line, giving mode 0644.
    unsigned mask = 022;
    if (status != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                break;
            }
        }
        std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
}

mode_t ModeToKeep(const std::filesystem::path& target, mode_t fallback)
{
    struct stat info {};
    // stat follows a symbolic link, so the mode is that of the file it leads to; 07777 drops the
    // file type bits and keeps the permission and set-ID bits.
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return info.st_mode & 07777;
    }
    return fallback;
}

void RemoveLeftTemporaries(const std::filesystem::path& target, std::chrono::seconds minimumAge)
{
    // The characters mkstemp puts in place of XXXXXX.
    static constexpr const char* kTemporaryCharacters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name = TemporaryPrefix(target);
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        // The exact length and the character check keep longer or similar names out.
        // is_regular_file follows links, so symbolic links are excluded separately.
        if (file.size() == name.size() + 6 && file.compare(0, name.size(), name) == 0 &&
            file.find_first_not_of(kTemporaryCharacters, name.size()) == std::string::npos &&
            entry.is_regular_file(error) && !entry.is_symlink(error) &&
            now - entry.last_write_time(error) >= minimumAge) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // The same folder keeps both names on one file system, which rename needs. mkostemp overwrites
    // the six X's in this string, which then holds the real name.
    std::string temporary = (folder / (TemporaryPrefix(target) + "XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return Failure{"cannot create a file in " + folder.string() + ": " + std::strerror(errno)};
    }
    return std::unique_ptr<AtomicFile>(new AtomicFile(target, std::move(temporary), fd));
}

AtomicFile::AtomicFile(std::filesystem::path target, std::string temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd)
{
}

AtomicFile::~AtomicFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(temporary_.c_str());
    }
}

Status AtomicFile::Failed(int error)
{
    return Failure{"cannot write " + target_.string() + ": " + std::strerror(error)};
}

Status AtomicFile::Write(std::string_view bytes)
{
    // The end moves only after a full write, so a failed one leaves it where it was; WriteAt by
    // itself does not move it.
    const Status written = WriteAt(end_, bytes);
    if (written) {
        end_ += static_cast<off_t>(bytes.size());
    }
    return written;
}

Status AtomicFile::WriteAt(off_t offset, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes sets no errno and would repeat forever, so it is reported as EIO.
        if (wrote <= 0) {
            return Failed(wrote < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

Status AtomicFile::Commit(mode_t mode)
{
    const Status completed = Complete(mode);
    return completed ? Rename() : completed;
}

Status AtomicFile::Complete(mode_t mode)
{
    int error = 0;
    // The data is synced before any rename, so that a crash cannot leave the target's name on a
    // file whose contents never reached the disk.
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
        error = errno;
    }
    // Closed even after a failure, and the earlier error is the one reported.
    if (::close(fd_) != 0 && error == 0) {
        error = errno;
    }
    // Keeps the destructor from closing the number again, which may belong to another file by
    // then.
    fd_ = -1;
    return error == 0 ? Status() : Failed(error);
}

Status AtomicFile::Rename()
{
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return Failed(errno);
    }
    committed_ = true;
    return {};
}
