/*
 * Reads a regular file into one string, and picks the header lines off the top of a text.
 * HeaderLines returns views into its argument, so that text must outlive them.
 */
#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Result<std::string> ReadRegularFile(const char* path)
{
    // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so the type check
    // below can refuse it.
    const int fd = path != nullptr ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        return Failure{std::strerror(path != nullptr ? errno : ENOENT)};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Failure{"not a regular file"};
    }
    std::string text;
    // Fixes how much is read: bytes appended to the file after this are left out.
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Saved first, because close may change errno.
            const int cause = errno;
            ::close(fd);
            return Failure{std::strerror(cause)};
        }
        if (got == 0) {
            break;  // the file shrank since its size was taken
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(done);
    return text;
}

std::vector<std::string_view> HeaderLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty() && (text.front() == '#' || text.front() == '\n' || text.front() == '\r')) {
        std::string_view line = text.substr(0, text.find('\n'));
        // Without the min, a last line with no '\n' would go one past the end: "#ab" would remove
        // 4 of 3 characters.
        text.remove_prefix(std::min(line.size() + 1, text.size()));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}
